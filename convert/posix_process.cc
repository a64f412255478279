#include "convert/posix_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "system/posix.h"

namespace convert::posix_process {
namespace {

bool guarded = false;

// ---- Console

constexpr std::size_t console_capacity = 32768;
char console_text[console_capacity];
volatile std::size_t console_used = 0;
// Set while the program itself puts text into the console or writes it out: a handler then
// leaves the text alone (it could not tell what of it is written, or whole), and a signal that
// ends the program takes effect once the program is done with it.
volatile std::sig_atomic_t console_busy = 0;
// errno of the failure of standard output, -1 for a write that made no progress, 0 while fine.
volatile std::sig_atomic_t console_error = 0;
// The bytes of console text appended and written out since the program started.
volatile std::size_t console_appended = 0;
volatile std::size_t console_written = 0;

// ---- Outputs named before their line is written out

// The outputs named whose lines the console has not written out yet, in the order of their
// naming: the folder and the name of each (in `named_names`), and the console text up to the
// next line end appended after its naming (`line_end`, 0 while that has not been appended yet).
// A signal that ends the program removes those whose lines did not go out.
struct named_output {
  int dir_fd;
  std::size_t name_at;
  volatile std::size_t line_end;
};
constexpr std::size_t named_capacity = 2048;
named_output named_outputs[named_capacity];
char named_names[65536];
volatile std::size_t named_count = 0;
std::size_t names_used = 0;

// Folders that the platform has done with, kept open while outputs held in them wait for their
// lines; -1 for a free place.
int retired_folders[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

bool folder_in_use(int dir_fd) {
  for (std::size_t i = 0; i < named_count; ++i) {
    if (named_outputs[i].dir_fd == dir_fd) return true;
  }
  return false;
}

// Closes the retired folders that no output held refers to any more.
void close_retired_folders() {
  for (int& fd : retired_folders) {
    if (fd >= 0 && !folder_in_use(fd)) {
      close(fd);
      fd = -1;
    }
  }
}

bool line_written(const named_output& n) {
  const std::size_t end = n.line_end;
  return end != 0 && end <= console_written;
}

// Lets go of the outputs whose lines are written out (all of them with `all`): they keep their
// names. With the console busy, or the signals held.
void release_named_outputs(bool all) {
  const std::size_t count = named_count;
  std::size_t kept = 0;
  while (kept < count && (all || line_written(named_outputs[kept]))) ++kept;
  if (kept == 0) return;
  const system_support::held_signals held;
  const std::size_t from = kept < count ? named_outputs[kept].name_at : names_used;
  for (std::size_t i = kept; i < count; ++i) {
    named_outputs[i - kept] = named_outputs[i];
    named_outputs[i - kept].name_at -= from;
  }
  std::memmove(named_names, named_names + from, names_used - from);
  names_used -= from;
  named_count = count - kept;
  close_retired_folders();
}

// Removes the outputs whose lines did not go out. Async-signal-safe.
void remove_unwritten_named_outputs() {
  const std::size_t count = named_count;
  for (std::size_t i = 0; i < count; ++i) {
    const named_output& n = named_outputs[i];
    if (!line_written(n)) unlinkat(n.dir_fd, named_names + n.name_at, 0);
  }
  named_count = 0;
}

// Gives the outputs waiting for their line the end of the first line in the `size` bytes of
// text just appended at `at`.
void mark_line_ends(const char* text, std::size_t size, std::size_t at) {
  const std::size_t count = named_count;
  if (count == 0 || named_outputs[count - 1].line_end != 0) return;
  const void* line_end = std::memchr(text, '\n', size);
  if (line_end == nullptr) return;
  const std::size_t end =
      at + static_cast<std::size_t>(static_cast<const char*>(line_end) - text) + 1;
  for (std::size_t i = count; i > 0 && named_outputs[i - 1].line_end == 0; --i) {
    named_outputs[i - 1].line_end = end;
  }
}

// Called from signal handlers: what is held goes out, as far as the console still takes it.
// A reader that takes nothing more (a full pipe, a pager that stopped reading) gets what it
// takes within half a second: the signal ends the program within a second all the same.
void flush_from_handler() {
  if (console_busy != 0 || console_error != 0) return;
  const std::size_t used = console_used;
  std::size_t written = 0;
  system_support::write_within(STDOUT_FILENO, console_text, used, &written, 500);
  std::memmove(console_text, console_text + written, used - written);
  console_used = used - written;
  console_written = console_written + written;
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

// The converters' last words before a signal ends the program (the layer then removes the
// temporaries): the console text, and the terminal's modes. The text goes out on SIGPIPE too,
// which need not come from standard output (kill -PIPE, another pipe); a standard output that
// is the closed pipe only refuses it.
// The outputs whose lines did not go out lose their names with the temporaries.
void before_ending(int) {
  flush_from_handler();
  remove_unwritten_named_outputs();
  restore_modes();
}

// Interrupted in the middle of the console text, perhaps in a write to a terminal or pipe that
// has taken part of it, the program ends as soon as it is done with the text: at once when the
// write was blocked, since the interrupted write returns.
bool may_end_now(int) {
  return console_busy == 0;
}

// Marks the end of the program's work on the console text; ends the program there if an ending
// signal came meanwhile.
void leave_console() {
  console_busy = 0;
  const int deferred = system_support::ending_signal_pending();
  if (deferred == 0) return;
  const system_support::held_signals held;
  system_support::end_by_signal(deferred);
}

// Ctrl-Z: the terminal gets its modes back before the program stops; when it continues as the
// foreground job, the keys are taken again over the modes it finds then.
void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  flush_from_handler();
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

void at_exit() {
  console_flush();
  release_named_outputs(true);
  restore_modes();
}

}  // namespace

void guard() {
  if (guarded) return;
  guarded = true;
  if (system_support::fill_standard_descriptors()) console_error = EBADF;
  // Reading or setting the terminal from the background never stops the program.
  std::signal(SIGTTOU, SIG_IGN);
  std::signal(SIGTTIN, SIG_IGN);
  system_support::ending_policy policy;
  policy.closed_pipe_ends = true;
  policy.may_end_now = may_end_now;
  policy.before_ending = before_ending;
  system_support::handle_ending_signals(policy);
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
    mark_line_ends(text, piece, console_appended);
    console_appended = console_appended + piece;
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
  std::size_t written = 0;
  const int error =
      system_support::write_fully(STDOUT_FILENO, console_text, console_used, &written);
  console_written = console_written + written;
  if (error == EINTR && system_support::ending_signal_pending() != 0) {
    // Cut short by a signal that ends the program: the rest is its last words.
    std::memmove(console_text, console_text + written, console_used - written);
    console_used = console_used - written;
  } else {
    console_used = 0;
    if (error != 0) console_error = error;
  }
  // Without a console no line is ever written out: the outputs keep their names, as they do
  // at the end of the run; but not those of a run that a signal ends now (SIGPIPE from the
  // closed pipe that standard output is).
  release_named_outputs(console_error != 0 && system_support::ending_signal_pending() == 0);
  leave_console();
  return error == 0;
}

const char* console_failure() {
  if (console_error == 0) return nullptr;
  if (console_error < 0) return "nothing could be written";
  return std::strerror(console_error);
}

int reserve_named_output() {
  for (;;) {
    if (console_error != 0) return -1;
    const std::size_t count = named_count;
    if (count < named_capacity &&
        names_used + system_support::temporary_name_size <= sizeof named_names) {
      return static_cast<int>(count);
    }
    // Full of outputs whose lines are appended already: writing them out makes room.
    if (console_used == 0 || !console_flush()) return -1;
  }
}

void hold_named_output(int place, int dir_fd, const char* name) {
  const std::size_t size = std::strlen(name) + 1;
  if (place < 0 || static_cast<std::size_t>(place) != named_count ||
      size > sizeof named_names - names_used) {
    return;
  }
  named_output& n = named_outputs[place];
  n.dir_fd = dir_fd;
  n.name_at = names_used;
  n.line_end = 0;
  std::memcpy(named_names + names_used, name, size);
  names_used += size;
  // The entry is whole before a handler may look at it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  named_count = named_count + 1;
}

bool drop_named_output(int place) {
  if (place < 0 || static_cast<std::size_t>(place) + 1 != named_count) return false;
  const system_support::held_signals held;
  const named_output& n = named_outputs[place];
  unlinkat(n.dir_fd, named_names + n.name_at, 0);
  names_used = n.name_at;
  named_count = named_count - 1;
  return true;
}

void release_all_named_outputs() {
  if (named_count == 0) return;
  console_flush();
  release_named_outputs(true);
}

void retire_folder(int dir_fd) {
  if (dir_fd < 0) return;
  if (!folder_in_use(dir_fd)) {
    close(dir_fd);
    return;
  }
  for (int& fd : retired_folders) {
    if (fd < 0) {
      fd = dir_fd;
      return;
    }
  }
  // No place to keep it open: the outputs held in it wait no longer.
  release_all_named_outputs();
  close(dir_fd);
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
  system_support::serve_signal(SIGTSTP, on_stop_signal, &previous_stop_action);
  system_support::serve_signal(SIGCONT, on_continue_signal, &previous_continue_action);
  // In the background (started with &), the modes are set once the job is in the foreground.
  const system_support::held_signals held;
  set_key_modes_if_foreground();
  return true;
}

void give_back_terminal() {
  if (terminal_taken == 0) return;
  console_flush();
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
  if (foreground && modes_changed == 0) {
    set_key_modes_if_foreground();
  } else if (!foreground && modes_changed != 0) {
    restore_modes();
  }
  return modes_changed != 0;
}

}  // namespace convert::posix_process
