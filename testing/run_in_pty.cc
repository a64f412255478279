#include "testing/run_in_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace testing_support {
namespace {

using clock_type = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::abort();
}

int ms_until(clock_type::time_point when) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(when - clock_type::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000000));
}

// The master side, and the slave side opened in this process too: it keeps the terminal
// alive after the program has ended, so that its modes can still be read.
struct terminal_pair {
  int master = -1;
  int slave = -1;
};

terminal_pair open_terminal() {
  terminal_pair t;
  t.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (t.master < 0) die("posix_openpt");
  if (fcntl(t.master, F_SETFD, FD_CLOEXEC) != 0) die("fcntl");
  if (grantpt(t.master) != 0 || unlockpt(t.master) != 0) die("grantpt/unlockpt");
  const char* name = ptsname(t.master);
  if (name == nullptr) die("ptsname");
  t.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (t.slave < 0) die(name);
  return t;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void start_child(int slave, const char* dir, char* const* argv) {
  if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(125);
  for (int fd = 0; fd <= 2; ++fd) {
    if (dup2(slave, fd) < 0) _exit(125);
  }
  if (chdir(dir) != 0) _exit(126);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int s = 1; s < NSIG; ++s) sigaction(s, &fallback, nullptr);  // SIGKILL etc. refuse
  execv(argv[0], argv);
  _exit(127);
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the terminal is gone; the outcome shows in the result
    done += static_cast<std::size_t>(n);
  }
}

// Appends what the master side has to give within `timeout_ms`; false when nothing more can
// come (every slave descriptor closed).
bool read_some(int master, int timeout_ms, std::string& out) {
  pollfd p{master, POLLIN, 0};
  const int ready = poll(&p, 1, timeout_ms);
  if (ready <= 0) return ready == 0 || errno == EINTR;
  char chunk[4096];
  const ssize_t n = read(master, chunk, sizeof chunk);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  out.append(chunk, static_cast<std::size_t>(n));
  return true;
}

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// Carries out the steps in order while the program runs.
class step_runner {
 public:
  step_runner(const std::vector<pty_step>& steps, pid_t child, int master)
      : steps_(steps), child_(child), master_(master), mark_(clock_type::now()) {}

  std::size_t done() const { return next_; }

  // Carries out every step that is due; returns how long the next one may wait at most.
  int advance(const std::string& out) {
    while (next_ < steps_.size()) {
      const pty_step& step = steps_[next_];
      if (!text_seen_) {
        const std::size_t at = out.find(step.wait_for, search_from_);
        if (at == std::string::npos) return poll_interval_ms;
        search_from_ = at + step.wait_for.size();
        text_seen_ = true;
        mark_ = clock_type::now();
      }
      const auto due = mark_ + std::chrono::milliseconds(step.delay_ms);
      if (clock_type::now() < due) return std::min(poll_interval_ms, ms_until(due));
      if (!step.keys.empty()) write_all(master_, step.keys);
      if (step.signal_number != 0) kill(child_, step.signal_number);
      ++next_;
      text_seen_ = false;
      mark_ = clock_type::now();
    }
    return poll_interval_ms;
  }

 private:
  static constexpr int poll_interval_ms = 5;
  const std::vector<pty_step>& steps_;
  pid_t child_;
  int master_;
  std::size_t next_ = 0;
  std::size_t search_from_ = 0;
  bool text_seen_ = false;
  clock_type::time_point mark_;
};

}  // namespace

pty_step type_after(std::string text, std::string keys) {
  pty_step step;
  step.wait_for = std::move(text);
  step.keys = std::move(keys);
  return step;
}

pty_step type_after_delay(int delay_ms, std::string keys) {
  pty_step step;
  step.delay_ms = delay_ms;
  step.keys = std::move(keys);
  return step;
}

pty_step signal_after(std::string text, int signal_number) {
  pty_step step;
  step.wait_for = std::move(text);
  step.signal_number = signal_number;
  return step;
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

pty_result run_in_pty(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const std::vector<pty_step>& steps,
                      int time_limit_ms) {
  pty_result result;
  const terminal_pair terminal = open_terminal();
  if (tcgetattr(terminal.slave, &result.before) != 0) die("tcgetattr");

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);  // nothing buffered here may come out twice
  const pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) start_child(terminal.slave, dir.c_str(), argv.data());

  const auto deadline = clock_type::now() + std::chrono::milliseconds(time_limit_ms);
  step_runner runner(steps, child, terminal.master);
  int wait_status = 0;
  for (;;) {
    const int wait_ms = runner.advance(result.out);
    const pid_t ended = waitpid(child, &wait_status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) die("waitpid");
    if (clock_type::now() >= deadline) {
      kill(child, SIGKILL);
      while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
      }
      result.timed_out = true;
      break;
    }
    read_some(terminal.master, std::min(wait_ms, ms_until(deadline)), result.out);
  }
  result.exit_status = status_of(wait_status);
  result.steps_done = runner.done();
  if (tcgetattr(terminal.slave, &result.after) != 0) die("tcgetattr");

  // With the last slave descriptor closed the master gives what is left, then reports the
  // end (unless a process the program left behind still holds the terminal).
  close(terminal.slave);
  const auto drain_deadline = clock_type::now() + std::chrono::seconds(2);
  while (clock_type::now() < drain_deadline &&
         read_some(terminal.master, ms_until(drain_deadline), result.out)) {
  }
  close(terminal.master);
  return result;
}

}  // namespace testing_support
