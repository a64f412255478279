// The POSIX system support in child processes of the test: the descriptor guard, writing
// everything, and the temporaries that an ending signal removes, also for the signals of a
// fault when another process sent them, while a real fault keeps its own action.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "system/descriptors_posix.h"
#include "system/signals_posix.h"
#include "system/temporary_posix.h"
#include "testing/child_process.h"
#include "testing/sanitizers.h"
#include "testing/scratch_dir.h"
#include "testing/waiting.h"

namespace {

using testing_support::exit_status_of;
using testing_support::scratch_dir;

// Runs `body` in a child process (which ends with what it returns) and gives its exit status,
// 128 + the signal that ended it.
template <typename F>
int in_child(F body) {
  const pid_t pid = fork();
  if (pid < 0) testing_support::die("fork");
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return exit_status_of(status);
}

class EndingSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    getrlimit(RLIMIT_CORE, &saved_);
    const rlimit none{0, saved_.rlim_max};
    setrlimit(RLIMIT_CORE, &none);
  }
  void TearDown() override { setrlimit(RLIMIT_CORE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(StandardDescriptors, ClosedOnesAreFilledAndAClosedOutputIsTold) {
  for (const int closed : {0, 1, 2, 7}) {
    SCOPED_TRACE("closed mask " + std::to_string(closed));
    const int status = in_child([closed] {
      for (int fd = 0; fd < 3; ++fd) {
        if ((closed & (1 << fd)) != 0) close(fd);
      }
      const bool output_closed = system_support::fill_standard_descriptors();
      for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) return 10 + fd;
      }
      // The next file opened takes a number of its own.
      const int next = open("/dev/null", O_RDONLY);
      if (next < 3) return 20;
      return output_closed == ((closed & 2) != 0) ? 0 : 30;
    });
    EXPECT_EQ(status, 0);
  }
}

TEST(WriteFully, EveryByteReachesASlowReaderOfANonBlockingPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  const std::string text(300000, 'x');
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
  });
  std::size_t written = 0;
  EXPECT_EQ(system_support::write_fully(fds[1], text.data(), text.size(), &written), 0);
  EXPECT_EQ(written, text.size());
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(got, text);
}

// A child that makes a temporary and waits for a signal; the signal, the file left behind.
struct signalled_run {
  int status;
  bool temporary_left;
};

signalled_run signal_a_waiting_temporary(const scratch_dir& dir, int signal_number, bool named) {
  const std::string made = dir.file("made");
  const pid_t pid = fork();
  if (pid < 0) testing_support::die("fork");
  if (pid == 0) {
    system_support::handle_ending_signals(system_support::ending_policy{});
    system_support::temporary file;
    if (file.create(AT_FDCWD, (dir.path() + "/.hidden").c_str(), 0600) < 0) _exit(3);
    if (named) {
      const system_support::held_signals held;
      if (rename((dir.path() + "/.hidden").c_str(), (dir.path() + "/named").c_str()) != 0) {
        _exit(4);
      }
      file.named();
    }
    close(open(made.c_str(), O_WRONLY | O_CREAT, 0600));
    for (;;) pause();
  }
  EXPECT_TRUE(testing_support::wait_until(std::chrono::seconds(10),
                                          [&] { return access(made.c_str(), F_OK) == 0; }));
  kill(pid, signal_number);
  int status = 0;
  waitpid(pid, &status, 0);
  unlink(made.c_str());
  const bool left = access((dir.path() + "/.hidden").c_str(), F_OK) == 0;
  return {exit_status_of(status), left};
}

TEST_F(EndingSignals, ASignalFromAnotherProcessRemovesTheTemporary) {
  scratch_dir dir;
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGRTMIN,
                                  SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    SCOPED_TRACE(strsignal(signal_number));
    const signalled_run run = signal_a_waiting_temporary(dir, signal_number, false);
    EXPECT_EQ(run.status, 128 + signal_number);
    EXPECT_FALSE(run.temporary_left);
  }
}

TEST_F(EndingSignals, ANamedTemporaryIsKept) {
  scratch_dir dir;
  const signalled_run run = signal_a_waiting_temporary(dir, SIGTERM, true);
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_TRUE(dir.exists("named"));
}

TEST_F(EndingSignals, TheProgramsOwnFaultKeepsItsDefaultAction) {
  scratch_dir dir;
  const std::string name = dir.path() + "/.hidden";
  // abort() of the program itself: nothing runs, the signal's own action ends it.
  const int aborted = in_child([&] {
    system_support::handle_ending_signals(system_support::ending_policy{});
    system_support::temporary file;
    if (file.create(AT_FDCWD, name.c_str(), 0600) < 0) return 3;
    std::abort();
  });
  EXPECT_EQ(aborted, 128 + SIGABRT);
  EXPECT_TRUE(dir.exists(".hidden"));
  unlink(name.c_str());
  if (testing_support::address_sanitized) return;  // its own report takes a real fault
  const int faulted = in_child([&] {
    system_support::handle_ending_signals(system_support::ending_policy{});
    system_support::temporary file;
    if (file.create(AT_FDCWD, name.c_str(), 0600) < 0) return 3;
    volatile int* volatile nowhere = nullptr;
    return *nowhere;
  });
  EXPECT_EQ(faulted, 128 + SIGSEGV);
  EXPECT_TRUE(dir.exists(".hidden"));
}

// Ends the program later when the signal came.
bool never_now(int) {
  return false;
}

TEST(WriteFully, AnEndingSignalStopsAWriteThatAFullPipeBlocks) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid < 0) testing_support::die("fork");
  if (pid == 0) {
    close(fds[0]);
    system_support::ending_policy policy;
    policy.may_end_now = never_now;
    system_support::handle_ending_signals(policy);
    const std::string text(1 << 20, 'x');
    std::size_t written = 0;
    const int error = system_support::write_fully(fds[1], text.data(), text.size(), &written);
    const int pending = system_support::ending_signal_pending();
    _exit(error == EINTR && pending == SIGTERM && written < text.size() ? 0 : 1);
  }
  close(fds[1]);
  // The pipe is full and nobody reads it: the child waits in its write.
  testing_support::wait_until(std::chrono::seconds(10), [&] {
    int waiting = 0;
    ioctl(fds[0], FIONREAD, &waiting);
    return waiting >= fcntl(fds[0], F_GETPIPE_SZ);
  });
  kill(pid, SIGTERM);
  // A program blocked for good would not end.
  EXPECT_EQ(testing_support::wait_for_end(pid, std::chrono::seconds(10)), 0);
  close(fds[0]);
}

void marker(int) {}

// The last words of a program: a pipe that nobody reads takes what fits, and then the write
// gives up in time. The open file's status flags, which other programs share, never change,
// and the program's own SIGALRM action, mask and timer are as before.
TEST(WriteWithin, GivesUpOnAFullPipeAndLeavesTheFlagsAndTheAlarmAsTheyWere) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  const int flags = fcntl(fds[1], F_GETFL);
  const pid_t pid = fork();
  if (pid < 0) testing_support::die("fork");
  if (pid == 0) {
    close(fds[0]);
    std::signal(SIGALRM, marker);
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm_only, nullptr);  // as in a handler of an ending signal
    const std::string text(1 << 20, 'x');
    std::size_t written = 0;
    const int error = system_support::write_within(fds[1], text.data(), text.size(), &written, 300);
    if (error != EAGAIN || written == 0 || written == text.size()) _exit(1);
    itimerval timer{};
    getitimer(ITIMER_REAL, &timer);
    if (timer.it_value.tv_sec != 0 || timer.it_value.tv_usec != 0) _exit(2);
    struct sigaction action {};
    sigaction(SIGALRM, nullptr, &action);
    if (action.sa_handler != marker) _exit(3);
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    _exit(sigismember(&mask, SIGALRM) == 1 ? 0 : 4);
  }
  // The test's own descriptor of the write end shares the child's open file: looked at while
  // the write waits, and after.
  bool changed = false;
  testing_support::wait_until(std::chrono::milliseconds(400), [&] {
    changed = changed || fcntl(fds[1], F_GETFL) != flags;
    return false;
  });
  EXPECT_EQ(testing_support::wait_for_end(pid, std::chrono::seconds(10)), 0);
  EXPECT_FALSE(changed);
  EXPECT_EQ(fcntl(fds[1], F_GETFL), flags);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
