// The pseudo-terminal runner on small programs of the system: what it types and shows, the
// terminal the program runs on, the modes it reports, the signals it sends and its time limit.
#include "testing/run_in_pty.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>

#include <climits>
#include <string>

#include "testing/scratch_dir.h"

namespace {

using testing_support::scratch_dir;

TEST(RunInPty, TypesKeysAndCollectsTheOutput) {
  scratch_dir dir;
  using testing_support::type_after;
  // The first step waits for nothing, so its keys are typed ahead before cat starts. The second
  // waits for both copies of the line, then types 0x04, the terminal's end-of-file character: on
  // an empty line in canonical mode it ends cat's input, and cat exits with 0.
  const auto r = testing_support::run_in_pty(
      "/bin/cat", {}, dir.path(),
      {testing_support::type_after_delay(0, "hello\n"), type_after("hello\r\nhello\r\n", "\x04")});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.steps_done, 2u);
  EXPECT_EQ(r.out, "hello\r\nhello\r\n");  // the echo, then cat's copy
  EXPECT_NE(r.before.c_lflag & ECHO, 0u);
  EXPECT_TRUE(testing_support::same_modes(r.before, r.after));
}

TEST(RunInPty, ProgramRunsInTheDirectoryOnItsControllingTerminal) {
  scratch_dir dir;
  char real[PATH_MAX];
  // Symbolic links are resolved here because `pwd -P` prints the path without them.
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  const auto r = testing_support::run_in_pty(
      "/bin/sh",
      {"-c", "pwd -P; test -t 0 && test -t 1 && test -t 2 && echo tty; : </dev/tty && echo ctty"},
      dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, std::string(real) + "\r\ntty\r\nctty\r\n");
}

TEST(RunInPty, ReportsTheModesAProgramLeftAndSendsSignals) {
  scratch_dir dir;
  // The modes change before "ready" is printed, so the signal cannot come too early. `exec` keeps
  // the shell's process id, so SIGTERM ends sleep itself.
  const auto r = testing_support::run_in_pty(
      "/bin/sh", {"-c", "stty -echo -icanon; echo ready; exec sleep 10"}, dir.path(),
      {testing_support::signal_after("ready", SIGTERM)});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 128 + SIGTERM);
  EXPECT_NE(r.before.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_EQ(r.after.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_FALSE(testing_support::same_modes(r.before, r.after));
}

TEST(RunInPty, TimeLimitEndsTheProgram) {
  scratch_dir dir;
  // The awaited text never comes, so the step stays undone until SIGKILL ends sleep after 200 ms:
  // 128 + 9 = 137.
  const auto r = testing_support::run_in_pty(
      "/bin/sleep", {"10"}, dir.path(), {testing_support::type_after("never shown", "x")}, 200);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_status, 128 + SIGKILL);
  EXPECT_EQ(r.steps_done, 0u);
}

}  // namespace
