// Runs a program in a new pseudo-terminal, as a user would from an interactive shell: types
// keys to it or sends it signals at given moments, collects what the terminal shows, and
// reports the terminal's modes before the program started and after it ended, so that a test
// can check that a program which changed them gave them back.
#ifndef TESTING_RUN_IN_PTY_H_
#define TESTING_RUN_IN_PTY_H_

#include <termios.h>

#include <cstddef>
#include <string>
#include <vector>

namespace testing_support {

// One action of the user. It waits until `wait_for` has appeared in the output (searched
// after the text that the previous step waited for; an empty text is there at once), then
// `delay_ms` more, then types `keys` (if any) and then sends `signal_number` (if not 0) to the
// program.
struct pty_step {
  std::string wait_for;
  int delay_ms = 0;
  std::string keys;
  int signal_number = 0;
};

// Types `keys` once `text` has appeared.
pty_step type_after(std::string text, std::string keys);
// Types `keys` `delay_ms` after the previous step.
pty_step type_after_delay(int delay_ms, std::string keys);
// Sends `signal_number` to the program once `text` has appeared.
pty_step signal_after(std::string text, int signal_number);

struct pty_result {
  // Everything the terminal showed: the program's output and, while echo is on, the typed
  // keys. The terminal's output processing turns each LF into CR LF.
  std::string out;
  int exit_status = -1;        // exit status, or 128 + signal number when a signal ended it
  bool timed_out = false;      // the program outlived the time limit and was killed
  std::size_t steps_done = 0;  // how many of the steps were carried out
  termios before{};            // the terminal's modes just before the program started
  termios after{};             // and after it had ended
};

// True when two sets of modes agree in everything a program may change: the input, output,
// control and local flags and the control characters.
bool same_modes(const termios& a, const termios& b);

// Runs `program` (a path; no search) with `args` in directory `dir`, on a new terminal that
// is its controlling terminal and its standard input, output and error, in a session of its
// own and with default signal dispositions. The terminal starts in the system's default modes
// for a new pseudo-terminal (canonical input with echo). The first steps that type keys at
// once (nothing to wait for, no delay, no signal) are typed ahead, before the program starts;
// the others are carried out in order while the program runs; a step whose text does not appear
// holds back the later ones. A program still running after `time_limit_ms` is killed with SIGKILL.
// Exit status 125 to 127: the child could not be made ready (controlling terminal, directory,
// exec). Aborts the test process when no terminal can be opened or no process started.
pty_result run_in_pty(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const std::vector<pty_step>& steps = {},
                      int time_limit_ms = 10000);

}  // namespace testing_support

#endif  // TESTING_RUN_IN_PTY_H_
