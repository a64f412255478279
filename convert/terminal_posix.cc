#include "convert/terminal_posix.h"

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "convert/console_posix.h"
#include "system/signals_posix.h"

namespace convert::posix_terminal {
namespace {

// Another converter of the same job (xargs -P, a shell's `&`) may take the keys of the same
// terminal before this one, or give its modes back while this one runs: the modes found when
// the keys are taken may be the other's key modes. So the modes are given back only while the
// terminal still has the very key modes set here (else another program has set its own since,
// and the last to set them gives them back), and a key test that finds them changed takes the
// keys again over what it finds. Whatever the order in which they start and end, the terminal
// has its first modes back at the end.
termios saved_modes{};                          // the modes to give back
volatile std::sig_atomic_t modes_saved = 0;     // once the keys were taken
termios keys_set{};                             // the key modes as the terminal took them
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

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Whether the terminal has the key modes set here. Async-signal-safe.
bool keys_still_set() {
  termios now{};
  return tcgetattr(STDIN_FILENO, &now) == 0 && same_modes(now, keys_set);
}

// Takes the key modes over the terminal's present ones, if the process is its foreground job.
// The modes found are the ones to give back, unless they read single keys themselves (another
// program changed the key modes set here, or set its own) and modes from before are known.
void set_key_modes_if_foreground() {
  termios now{};
  if (tcgetpgrp(STDIN_FILENO) != getpgrp() || tcgetattr(STDIN_FILENO, &now) != 0) return;
  if (modes_saved == 0 || (now.c_lflag & ICANON) != 0) saved_modes = now;
  modes_saved = 1;
  const termios keys = key_modes(now);
  modes_changed = 1;
  // What the terminal took of them, to tell them from the modes another program sets.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0 || tcgetattr(STDIN_FILENO, &keys_set) != 0) {
    modes_changed = 0;
  }
}

// Ctrl-Z: the dialogue held goes out and the terminal gets its modes back before the program
// stops; when it continues as the foreground job, the keys are taken again over the modes it
// finds then.
void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  posix_console::write_out_last_words();
  restore_modes();
  struct sigaction handler {};
  sigaction(signal_number, nullptr, &handler);
  system_support::take_default_action(signal_number);  // the program stops here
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

}  // namespace

void restore_modes() {
  if (modes_changed == 0) return;
  if (keys_still_set()) set_modes(saved_modes);
  modes_changed = 0;
}

bool take() {
  if (terminal_taken != 0) return false;
  termios modes{};
  if (tcgetattr(STDIN_FILENO, &modes) != 0) return false;  // not a terminal
  // Only the controlling terminal tells whether the process is its foreground job.
  if (tcgetpgrp(STDIN_FILENO) < 0) return false;
  // A pager reading the same terminal gets its keys: the keys are taken only when the dialogue
  // goes to that very terminal.
  if (!same_terminal(STDIN_FILENO, STDOUT_FILENO)) return false;
  terminal_taken = 1;
  system_support::serve_signal(SIGTSTP, on_stop_signal, &previous_stop_action);
  system_support::serve_signal(SIGCONT, on_continue_signal, &previous_continue_action);
  // In the background (started with &), the modes are set once the job is in the foreground.
  const system_support::held_signals held;
  set_key_modes_if_foreground();
  return true;
}

void give_back() {
  if (terminal_taken == 0) return;
  posix_console::flush();
  {
    const system_support::held_signals held;
    restore_modes();
    terminal_taken = 0;
    sigaction(SIGTSTP, &previous_stop_action, nullptr);
    sigaction(SIGCONT, &previous_continue_action, nullptr);
  }
}

bool keys_of_the_foreground_job() {
  if (terminal_taken == 0) return false;
  const system_support::held_signals held;
  const bool foreground = tcgetpgrp(STDIN_FILENO) == getpgrp();
  // Modes given back or changed meanwhile by another program count as not set.
  if (modes_changed != 0 && !keys_still_set()) modes_changed = 0;
  if (foreground && modes_changed == 0) {
    set_key_modes_if_foreground();
  } else if (!foreground && modes_changed != 0) {
    restore_modes();
  }
  return modes_changed != 0;
}

}  // namespace convert::posix_terminal
