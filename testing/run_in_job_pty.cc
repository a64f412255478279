#include "testing/run_in_job_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "testing/child_process.h"
#include "testing/pty_io.h"
#include "testing/run_in_pty.h"

namespace testing_support {
namespace {

using pty_io::clock_type;
using pty_io::ms_until;

// What the shell tells the test, one record per write (atomic on a pipe).
struct message {
  char kind = 0;  // 'p' the job's process id, 'a' a command done, 's' stopped, 'c' continued,
                  // 'x' ended
  int value = 0;
};

void send(int fd, char kind, int value) {
  const message m{kind, value};
  while (write(fd, &m, sizeof m) < 0 && errno == EINTR) {
  }
}

// The job, between fork and exec: a process group of its own, made the terminal's foreground
// group before the program starts unless it starts in the background (SIGTTOU is still ignored
// here, as in the shell).
[[noreturn]] void start_job(int slave, const char* dir, char* const* argv, bool background) {
  if (setpgid(0, 0) != 0 || (!background && tcsetpgrp(slave, getpid()) != 0)) _exit(125);
  pty_io::exec_on_terminal(slave, dir, argv);
}

// The shell: leads the terminal's session, starts the job, serves the test's commands ('f':
// give the terminal to the job, 't': take it) and reports what waitpid tells of the job. It
// ignores the terminal's job-control and keyboard signals, as interactive shells do.
[[noreturn]] void run_shell(int slave, int commands, int events, const char* dir, char* const* argv,
                            bool background) {
  if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(125);
  for (const int s : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT}) std::signal(s, SIG_IGN);
  const pid_t job = fork();
  if (job < 0) _exit(125);
  if (job == 0) {
    close(commands);
    close(events);
    start_job(slave, dir, argv, background);
  }
  setpgid(job, job);  // as the job does itself; whichever comes first
  send(events, 'p', job);
  bool test_gone = false;
  for (;;) {
    pollfd p{commands, POLLIN, 0};
    if (test_gone) {
      usleep(2000);
    } else if (poll(&p, 1, 2) > 0) {
      char command = 0;
      const ssize_t n = read(commands, &command, 1);
      if (n == 1) {
        tcsetpgrp(slave, command == 'f' ? job : getpgrp());
        send(events, 'a', 0);
      } else if (n == 0) {
        test_gone = true;
        kill(-job, SIGKILL);
      }
    }
    int status = 0;
    if (waitpid(job, &status, WNOHANG | WUNTRACED | WCONTINUED) != job) continue;
    if (WIFSTOPPED(status)) {
      tcsetpgrp(slave, getpgrp());
      send(events, 's', WSTOPSIG(status));
    } else if (WIFCONTINUED(status)) {
      send(events, 'c', 0);
    } else {
      send(events, 'x', exit_status_of(status));
      _exit(0);
    }
  }
}

// The test's side of the session: the shell's messages, the steps, the modes seen.
class job_session {
 public:
  job_session(const std::vector<job_step>& steps, job_result& result,
              const pty_io::terminal_pair& terminal, int commands, int events)
      : steps_(steps),
        result_(result),
        terminal_(terminal),
        commands_(commands),
        events_(events),
        modes_(result.before) {}

  pid_t job() const { return job_; }
  bool ended() const { return ended_; }
  bool reading() const { return reading_; }

  // Takes the shell's messages that have come, waiting up to `timeout_ms` for the first; false
  // when the shell is gone.
  bool take_messages(int timeout_ms) {
    pollfd p{events_, POLLIN, 0};
    while (poll(&p, 1, timeout_ms) > 0) {
      message m;
      const ssize_t n = read(events_, &m, sizeof m);
      if (n < 0 && errno == EINTR) continue;
      if (n != static_cast<ssize_t>(sizeof m)) return false;
      take(m);
      timeout_ms = 0;
    }
    return true;
  }

  // Reads the terminal's modes and notes a change.
  const termios& sample_modes() {
    termios now{};
    if (tcgetattr(terminal_.slave, &now) != 0) die("tcgetattr");
    if (!same_modes(now, modes_)) result_.changes.push_back({next_, now});
    modes_ = now;
    return modes_;
  }

  // Carries out every step that is due.
  void advance() {
    while (next_ < steps_.size()) {
      const job_step& step = steps_[next_];
      if (!text_seen_ && !step.wait_for.empty()) {
        const std::size_t at = result_.out.find(step.wait_for, search_from_);
        if (at == std::string::npos) return;
        search_from_ = at + step.wait_for.size();
      }
      text_seen_ = true;
      if (step.wait_stopped && !stopped_) return;
      if (step.wait_modes && !step.wait_modes(sample_modes())) return;
      if (!delay_started_) {
        delay_started_ = true;
        mark_ = clock_type::now();
      }
      if (clock_type::now() < mark_ + std::chrono::milliseconds(step.delay_ms)) return;
      carry_out(step);
      ++next_;
      result_.steps_done = next_;
      text_seen_ = false;
      delay_started_ = false;
    }
  }

 private:
  void take(const message& m) {
    switch (m.kind) {
      case 'p':
        job_ = m.value;
        break;
      case 'a':
        acknowledged_ = true;
        break;
      case 's':
        stopped_ = true;
        result_.events.push_back({job_event::kind::stopped, m.value, next_});
        break;
      case 'c':
        stopped_ = false;
        result_.events.push_back({job_event::kind::continued, 0, next_});
        break;
      case 'x':
        ended_ = true;
        result_.exit_status = m.value;
        result_.events.push_back({job_event::kind::ended, m.value, next_});
        break;
      default:
        break;
    }
  }

  // Sends the shell a command and waits until it is done.
  void command(char c) {
    acknowledged_ = false;
    if (write(commands_, &c, 1) != 1) die("write to the shell");
    while (!acknowledged_ && !ended_) {
      if (!take_messages(1000)) die("the shell is gone");
    }
  }

  void carry_out(const job_step& step) {
    result_.modes_at.push_back(sample_modes());
    if (step.change_modes) {
      termios changed = modes_;
      step.change_modes(changed);
      if (tcsetattr(terminal_.slave, TCSANOW, &changed) != 0) die("tcsetattr");
      sample_modes();
    }
    if (step.control == job_control::foreground) command('f');
    if (step.control == job_control::background ||
        (step.control == job_control::foreground && stopped_)) {
      kill(-job_, SIGCONT);
    }
    if (step.control != job_control::none) stopped_ = false;
    if (step.reading != output_reading::unchanged) {
      reading_ = step.reading == output_reading::resume;
      // What is read from now on was written after the terminal last discarded its output.
      if (reading_) search_from_ = std::max(search_from_, result_.out.size());
    }
    if (!step.keys.empty()) pty_io::write_all(terminal_.master, step.keys);
    if (step.signal_number != 0) kill(-job_, step.signal_number);
  }

  const std::vector<job_step>& steps_;
  job_result& result_;
  const pty_io::terminal_pair& terminal_;
  int commands_;
  int events_;
  pid_t job_ = 0;
  bool ended_ = false;
  bool stopped_ = false;
  bool acknowledged_ = false;
  bool reading_ = true;
  termios modes_;
  std::size_t next_ = 0;
  std::size_t search_from_ = 0;
  bool text_seen_ = false;
  bool delay_started_ = false;
  clock_type::time_point mark_;
};

}  // namespace

std::size_t job_result::stops() const {
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const auto& e) {
    return e.what == job_event::kind::stopped;
  }));
}

bool in_key_modes(const termios& modes) {
  return (modes.c_lflag & (ICANON | ECHO)) == 0;
}

job_result run_in_job_pty(const std::string& program, const std::vector<std::string>& args,
                          const std::string& dir, const std::vector<job_step>& steps,
                          int time_limit_ms, job_start start) {
  job_result result;
  pty_io::terminal_pair terminal = pty_io::open_terminal();
  if (tcgetattr(terminal.slave, &result.before) != 0) die("tcgetattr");
  int commands[2];
  int events[2];
  if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(events, O_CLOEXEC) != 0) die("pipe2");

  std::vector<char*> argv = argv_of(program, args);
  std::fflush(nullptr);  // nothing buffered here may come out twice
  const pid_t shell = fork();
  if (shell < 0) die("fork");
  if (shell == 0) {
    close(terminal.master);
    close(commands[1]);
    close(events[0]);
    run_shell(terminal.slave, commands[0], events[1], dir.c_str(), argv.data(),
              start == job_start::background);
  }
  close(commands[0]);
  close(events[1]);

  job_session session(steps, result, terminal, commands[1], events[0]);
  while (session.job() == 0) {
    if (!session.take_messages(10000)) die("the shell did not start the job");
  }
  const auto deadline = clock_type::now() + std::chrono::milliseconds(time_limit_ms);
  for (;;) {
    const bool shell_there = session.take_messages(0);
    session.sample_modes();
    if (!shell_there || session.ended()) break;
    session.advance();
    if (!result.timed_out && clock_type::now() >= deadline) {
      kill(-session.job(), SIGKILL);
      result.timed_out = true;
    } else if (result.timed_out && clock_type::now() >= deadline + std::chrono::seconds(5)) {
      kill(shell, SIGKILL);  // the shell does not answer: give up on it
      break;
    }
    pollfd p[2] = {{events[0], POLLIN, 0}, {terminal.master, POLLIN, 0}};
    const int wait_ms = result.timed_out ? 5 : std::min(5, ms_until(deadline));
    if (poll(p, session.reading() ? 2 : 1, wait_ms) > 0 && session.reading() &&
        (p[1].revents & POLLIN) != 0) {
      pty_io::read_some(terminal.master, 0, result.out);
    }
  }
  if (tcgetattr(terminal.slave, &result.after) != 0) die("tcgetattr");
  // What waits in the terminal's input, also an unfinished line, is read in non-canonical
  // mode; then the modes are put back.
  termios raw = result.after;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(terminal.slave, TCSANOW, &raw) != 0) die("tcsetattr");
  char unread[256];
  ssize_t n = 0;
  while ((n = read(terminal.slave, unread, sizeof unread)) > 0) {
    result.unread_input.append(unread, static_cast<std::size_t>(n));
  }
  if (tcsetattr(terminal.slave, TCSANOW, &result.after) != 0) die("tcsetattr");
  close(commands[1]);
  close(events[0]);
  while (waitpid(shell, nullptr, 0) < 0 && errno == EINTR) {
  }
  pty_io::drain_and_close(terminal, result.out);
  return result;
}

}  // namespace testing_support
