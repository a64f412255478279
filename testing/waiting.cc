/*
 * Polls for a child's end without blocking; past the limit it kills the child and reaps it,
 * leaving no zombie.
 */
#include "testing/waiting.h"

#include <signal.h>
#include <sys/wait.h>

#include "testing/child_process.h"

namespace testing_support {

int wait_for_end(pid_t pid, std::chrono::steady_clock::duration limit) {
  int status = 0;
  if (wait_until(limit, [&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    return exit_status_of(status);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace testing_support
