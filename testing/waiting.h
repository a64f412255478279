// Waiting within a time limit for what another process does, so that a program that never
// does it fails the test instead of hanging it.
#ifndef TESTING_WAITING_H_
#define TESTING_WAITING_H_

#include <sys/types.h>

#include <chrono>
#include <thread>

namespace testing_support {

// Asks `done` about every millisecond until it says true or `limit` has passed; what it said
// last.
template <typename Done>
bool wait_until(std::chrono::steady_clock::duration limit, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Waits up to `limit` for the child process `pid` to end: its exit status, or 128 + the signal
// that ended it; -1 when it was still running then (it is killed with SIGKILL and reaped, so
// that it outlives neither the limit nor the test).
int wait_for_end(pid_t pid, std::chrono::steady_clock::duration limit);

}  // namespace testing_support

#endif  // TESTING_WAITING_H_
