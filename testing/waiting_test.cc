// Waiting for a child process within a limit, which the tests of the built programs lean on
// where a program may never end.
#include "testing/waiting.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "testing/child_process.h"

namespace {

TEST(WaitForEnd, GivesTheExitStatusOrEndsTheProgramAtTheLimit) {
  const pid_t done = fork();
  if (done < 0) testing_support::die("fork");
  if (done == 0) _exit(3);
  EXPECT_EQ(testing_support::wait_for_end(done, std::chrono::seconds(10)), 3);
  const pid_t stuck = fork();
  if (stuck < 0) testing_support::die("fork");
  if (stuck == 0) {
    for (;;) pause();
  }
  EXPECT_EQ(testing_support::wait_for_end(stuck, std::chrono::milliseconds(100)), -1);
  // Killed and reaped: no such process is left.
  EXPECT_EQ(kill(stuck, 0), -1);
}

}  // namespace
