// The pieces that the pseudo-terminal runners share: opening a terminal, typing into it,
// reading what it shows, and preparing a child for exec.
#ifndef TESTING_PTY_IO_H_
#define TESTING_PTY_IO_H_

#include <chrono>
#include <string>

namespace testing_support::pty_io {

using clock_type = std::chrono::steady_clock;

// Milliseconds from now until `when` (0 once it has passed).
int ms_until(clock_type::time_point when);

// The master side, and the slave side opened in this process too (without making it a
// controlling terminal): it keeps the terminal alive after the program has ended, so that its
// modes can still be read. Both are closed on exec.
struct terminal_pair {
  int master = -1;
  int slave = -1;
};
terminal_pair open_terminal();

// Writes all of `bytes` to `fd`; a terminal that is gone is left to show in the outcome.
void write_all(int fd, const std::string& bytes);

// Appends what the master side has to give within `timeout_ms`; false when nothing more can
// come (every slave descriptor closed).
bool read_some(int master, int timeout_ms, std::string& out);

// Reads what is left once the test's own slave descriptor is closed, for at most two seconds
// (a process that the program left behind may still hold the terminal), then closes both.
void drain_and_close(terminal_pair& terminal, std::string& out);

// In a child between fork and exec, once it has the terminal: makes `slave` its standard input,
// output and error, goes to `dir`, gives every signal its default action with none blocked, so
// that the program starts as from a fresh shell, and executes `argv`. Exit status 125: the
// terminal could not be taken, 126: no such directory, 127: no program. Async-signal-safe.
[[noreturn]] void exec_on_terminal(int slave, const char* dir, char* const* argv);

}  // namespace testing_support::pty_io

#endif  // TESTING_PTY_IO_H_
