#include "testing/run_in_pty.h"

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include "testing/child_process.h"
#include "testing/pty_io.h"

namespace testing_support {
namespace {

using pty_io::clock_type;
using pty_io::ms_until;

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void start_child(int slave, const char* dir, char* const* argv) {
  if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(125);
  pty_io::exec_on_terminal(slave, dir, argv);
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
      if (!step.keys.empty()) pty_io::write_all(master_, step.keys);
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
  pty_io::terminal_pair terminal = pty_io::open_terminal();
  if (tcgetattr(terminal.slave, &result.before) != 0) die("tcgetattr");

  // Keys to be typed at once are typed ahead, before the program starts, so that they wait in
  // the terminal's input whatever the order in which the two processes are scheduled (a
  // program quicker than this process would otherwise have ended before they came).
  std::size_t first_step = 0;
  for (; first_step < steps.size(); ++first_step) {
    const pty_step& step = steps[first_step];
    if (!step.wait_for.empty() || step.delay_ms != 0 || step.signal_number != 0) break;
    pty_io::write_all(terminal.master, step.keys);
  }
  const std::vector<pty_step> later_steps(steps.begin() + static_cast<std::ptrdiff_t>(first_step),
                                          steps.end());

  std::vector<char*> argv = argv_of(program, args);
  std::fflush(nullptr);  // nothing buffered here may come out twice
  const pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) start_child(terminal.slave, dir.c_str(), argv.data());

  const auto deadline = clock_type::now() + std::chrono::milliseconds(time_limit_ms);
  step_runner runner(later_steps, child, terminal.master);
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
    pty_io::read_some(terminal.master, std::min(wait_ms, ms_until(deadline)), result.out);
  }
  result.exit_status = exit_status_of(wait_status);
  result.steps_done = first_step + runner.done();
  if (tcgetattr(terminal.slave, &result.after) != 0) die("tcgetattr");

  pty_io::drain_and_close(terminal, result.out);
  return result;
}

}  // namespace testing_support
