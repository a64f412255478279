#include "convert/posix_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace convert::posix_process {
namespace {

// ---- Signals

// The signals whose default action ends the program and that a program may catch: the
// terminal's (hang-up, Ctrl-C, Ctrl-\), kills and alarms of every kind, a closed pipe, and
// abort. The faults of the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS) are
// left to their default and to the sanitizers.
constexpr int fixed_ending_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,
    SIGUSR1,   SIGUSR2, SIGABRT, SIGXCPU, SIGPROF, SIGVTALRM,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

sigset_t served_signals;  // the ending signals handled, SIGTSTP and SIGCONT
bool guarded = false;

template <typename F>
void for_each_ending_signal(F f) {
  for (const int s : fixed_ending_signals) f(s);
#ifdef SIGRTMIN
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) f(s);
#endif
}

// Lets the signal do what it would have done without us: its default action, taken as soon as
// it is unblocked again.
void end_as_signal(int signal_number) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  raise(signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// ---- Console

constexpr std::size_t console_capacity = 32768;
char console_text[console_capacity];
volatile std::size_t console_used = 0;
// Set while the program itself puts text into the console or writes it out: a handler then
// leaves the text alone (it could not tell what of it is written, or whole), and a signal that
// ends the program takes effect once the program is done with it.
volatile std::sig_atomic_t console_busy = 0;
// The ending signal that came while the console was busy, 0 while none has.
volatile std::sig_atomic_t deferred_signal = 0;
// errno of the failure of standard output, -1 for a write that made no progress, 0 while fine.
volatile std::sig_atomic_t console_error = 0;

// Called from signal handlers: what is held goes out, as far as the console still takes it.
void flush_from_handler() {
  if (console_busy != 0 || console_error != 0) return;
  const std::size_t used = console_used;
  if (used > 0 && write_fully(STDOUT_FILENO, console_text, used) == 0) console_used = 0;
}

// ---- Temporaries

struct temporary {
  volatile std::sig_atomic_t in_use = 0;
  int dir_fd = AT_FDCWD;
  volatile int fd = -1;  // open on the file, or -1 once the program closes it
  char name[temporary_name_size] = {};
};
temporary temporaries[max_temporaries];

void remove_temporaries() {
  for (temporary& t : temporaries) {
    if (t.in_use == 0) continue;
    if (t.fd >= 0) close(t.fd);
    unlinkat(t.dir_fd, t.name, 0);
    t.in_use = 0;
  }
}

// ---- Terminal

termios saved_modes{};                          // the modes to give back
volatile std::sig_atomic_t modes_changed = 0;   // the key modes are set now
volatile std::sig_atomic_t terminal_taken = 0;  // the keys are ours (also while stopped)
struct sigaction previous_stop_action {};
struct sigaction previous_continue_action {};

termios key_modes(const termios& modes) {
  termios keys = modes;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C still works
  keys.c_cc[VMIN] = 0;
  keys.c_cc[VTIME] = 0;
  return keys;
}

void set_modes(const termios& modes) {
  while (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0 && errno == EINTR) {
  }
}

void restore_modes() {
  if (modes_changed == 0) return;
  set_modes(saved_modes);
  modes_changed = 0;
}

// Takes the key modes over the terminal's present ones, if the process is its foreground job.
void set_key_modes_if_foreground() {
  termios now{};
  if (tcgetpgrp(STDIN_FILENO) != getpgrp() || tcgetattr(STDIN_FILENO, &now) != 0) return;
  saved_modes = now;
  const termios keys = key_modes(now);
  modes_changed = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) modes_changed = 0;
}

// Writes out the console text, removes the temporaries, gives the terminal its modes back and
// ends the program as `signal_number` does. The text goes out on SIGPIPE too, which need not
// come from standard output (kill -PIPE, another pipe); a standard output that is the closed
// pipe only refuses it.
void end_by_signal(int signal_number) {
  flush_from_handler();
  remove_temporaries();
  restore_modes();
  end_as_signal(signal_number);
}

void on_ending_signal(int signal_number) {
  const int saved_errno = errno;
  if (console_busy != 0) {
    // Interrupted in the middle of the console text, perhaps in a write to a terminal or pipe
    // that has taken part of it: the program ends as soon as it is done with the text.
    deferred_signal = signal_number;
  } else {
    end_by_signal(signal_number);
  }
  errno = saved_errno;
}

// Marks the end of the program's work on the console text; ends the program there if an ending
// signal came meanwhile.
void leave_console() {
  console_busy = 0;
  const int deferred = deferred_signal;
  if (deferred == 0) return;
  sigprocmask(SIG_BLOCK, &served_signals, nullptr);
  end_by_signal(deferred);
}

// Ctrl-Z: the terminal gets its modes back before the program stops; when it continues as the
// foreground job, the keys are taken again over the modes it finds then.
void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  flush_from_handler();
  restore_modes();
  struct sigaction handler {};
  sigaction(signal_number, nullptr, &handler);
  end_as_signal(signal_number);  // the program stops here
  sigaction(signal_number, &handler, nullptr);
  if (terminal_taken != 0 && modes_changed == 0) set_key_modes_if_foreground();
  errno = saved_errno;
}

// Continued after a stop, also one that Ctrl-Z did not make (bg, then fg): the keys are taken
// again when the program is the foreground job once more.
void on_continue_signal(int) {
  const int saved_errno = errno;
  if (terminal_taken != 0 && modes_changed == 0) set_key_modes_if_foreground();
  errno = saved_errno;
}

// True when the terminals open on `a` and `b` are one: the same device, or one of them is
// /dev/tty (a device of its own that stands for the controlling terminal) and the other is the
// controlling terminal too.
bool same_terminal(int a, int b) {
  struct stat first {};
  struct stat second {};
  if (fstat(a, &first) != 0 || fstat(b, &second) != 0 || !S_ISCHR(first.st_mode) ||
      !S_ISCHR(second.st_mode)) {
    return false;
  }
  if (first.st_rdev == second.st_rdev) return true;
  struct stat tty {};
  if (stat("/dev/tty", &tty) != 0 || !S_ISCHR(tty.st_mode) ||
      (first.st_rdev != tty.st_rdev && second.st_rdev != tty.st_rdev)) {
    return false;
  }
  const pid_t session = getsid(0);
  return session >= 0 && tcgetsid(a) == session && tcgetsid(b) == session;
}

void at_exit() {
  console_flush();
  restore_modes();
}

// Serves `signal_number` with `handler`, unless it was ignored; `previous` (when given)
// receives what to put back.
void install(int signal_number, void (*handler)(int), struct sigaction* previous) {
  struct sigaction old {};
  if (sigaction(signal_number, nullptr, &old) != 0) return;
  if (previous != nullptr) *previous = old;
  if (old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = served_signals;
  sigaction(signal_number, &action, nullptr);
}

// Opens /dev/null (or, without it, the root folder, which cannot be written) on a closed
// standard descriptor, so that it is taken before any file the program opens.
void fill_descriptor(int fd) {
  if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) return;
  int got = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (got < 0) got = open("/", O_RDONLY);
  if (got >= 0 && got != fd) {
    dup2(got, fd);
    close(got);
  }
}

}  // namespace

int write_fully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor left in non-blocking mode by someone else: wait until it takes more.
      pollfd out{fd, POLLOUT, 0};
      if (poll(&out, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return n < 0 ? errno : -1;
  }
  return 0;
}

void guard() {
  if (guarded) return;
  guarded = true;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const bool closed = fcntl(fd, F_GETFD) < 0 && errno == EBADF;
    fill_descriptor(fd);
    if (closed && fd == STDOUT_FILENO) console_error = EBADF;
  }
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGTTOU, SIG_IGN);
  std::signal(SIGTTIN, SIG_IGN);
  sigemptyset(&served_signals);
  for_each_ending_signal([](int s) { sigaddset(&served_signals, s); });
  sigaddset(&served_signals, SIGTSTP);
  sigaddset(&served_signals, SIGCONT);
  for_each_ending_signal([](int s) { install(s, on_ending_signal, nullptr); });
  std::atexit(at_exit);
}

bool console_append(const char* text, std::size_t size) {
  if (console_error != 0) return false;
  while (size > 0) {
    if (console_used == console_capacity && !console_flush()) return false;
    const std::size_t piece = std::min(size, console_capacity - console_used);
    console_busy = 1;
    std::memcpy(console_text + console_used, text, piece);
    console_used = console_used + piece;
    leave_console();
    text += piece;
    size -= piece;
  }
  return true;
}

bool console_flush() {
  if (console_error != 0) return false;
  if (console_used == 0) return true;
  console_busy = 1;
  const int error = write_fully(STDOUT_FILENO, console_text, console_used);
  console_used = 0;
  if (error != 0) console_error = error;
  leave_console();
  return error == 0;
}

const char* console_failure() {
  if (console_error == 0) return nullptr;
  if (console_error < 0) return "nothing could be written";
  return std::strerror(console_error);
}

int register_temporary(int dir_fd, const char* name, int fd) {
  const std::size_t size = std::strlen(name);
  for (int slot = 0; slot < static_cast<int>(std::size(temporaries)); ++slot) {
    temporary& t = temporaries[slot];
    if (t.in_use != 0 || size >= sizeof t.name) continue;
    t.dir_fd = dir_fd;
    t.fd = fd;
    std::memcpy(t.name, name, size + 1);
    t.in_use = 1;
    return slot;
  }
  return -1;
}

void temporary_closed(int slot) {
  if (slot >= 0 && slot < static_cast<int>(std::size(temporaries))) temporaries[slot].fd = -1;
}

void release_temporary(int slot) {
  if (slot >= 0 && slot < static_cast<int>(std::size(temporaries))) temporaries[slot].in_use = 0;
}

held_signals::held_signals() {
  sigprocmask(SIG_BLOCK, &served_signals, &previous_);
}

held_signals::~held_signals() {
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

bool take_terminal() {
  if (terminal_taken != 0) return false;
  termios modes{};
  if (tcgetattr(STDIN_FILENO, &modes) != 0) return false;  // not a terminal
  // Only the controlling terminal tells whether the process is its foreground job.
  if (tcgetpgrp(STDIN_FILENO) < 0) return false;
  // A pager reading the same terminal gets its keys: the keys are taken only when the dialogue
  // goes to that very terminal.
  if (!same_terminal(STDIN_FILENO, STDOUT_FILENO)) return false;
  terminal_taken = 1;
  install(SIGTSTP, on_stop_signal, &previous_stop_action);
  install(SIGCONT, on_continue_signal, &previous_continue_action);
  // In the background (started with &), the modes are set once the job is in the foreground.
  const held_signals held;
  set_key_modes_if_foreground();
  return true;
}

void give_back_terminal() {
  if (terminal_taken == 0) return;
  console_flush();
  {
    const held_signals held;
    restore_modes();
    terminal_taken = 0;
    sigaction(SIGTSTP, &previous_stop_action, nullptr);
    sigaction(SIGCONT, &previous_continue_action, nullptr);
  }
}

bool keys_of_the_foreground_job() {
  if (terminal_taken == 0) return false;
  const held_signals held;
  const bool foreground = tcgetpgrp(STDIN_FILENO) == getpgrp();
  if (foreground && modes_changed == 0) {
    set_key_modes_if_foreground();
  } else if (!foreground && modes_changed != 0) {
    restore_modes();
  }
  return modes_changed != 0;
}

}  // namespace convert::posix_process
