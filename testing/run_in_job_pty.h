// Runs a program on a new pseudo-terminal as a job of an interactive shell: a small shell
// process leads the terminal's session, the program runs in a process group of its own that is
// the terminal's foreground group, and the shell waits for it with WUNTRACED, taking the
// terminal back when the job stops, as job-control shells do. The test drives the job as a user
// at that shell would: types keys (Ctrl-Z among them), sends signals, brings the job to the
// foreground (fg) or lets it go on in the background (bg), changes the terminal's modes while
// the shell has it (stty), and holds the terminal's output back. It collects what the terminal
// showed, how the job stopped, went on and ended, and the terminal's modes at every step and
// whenever they changed, so that a test can tell which modes the program set and when.
//
// The shell never changes the terminal's modes itself (a real shell gives a job back the modes
// it had when it stopped, which would hide a program that does not restore them).
#ifndef TESTING_RUN_IN_JOB_PTY_H_
#define TESTING_RUN_IN_JOB_PTY_H_

#include <termios.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "testing/run_in_pty.h"

namespace testing_support {

enum class job_control {
  none,
  // fg: the shell gives the terminal to the job's group, then sends it SIGCONT if it is
  // stopped; a job that runs (in the background) gets no signal, as from a shell.
  foreground,
  background,  // bg: the shell sends the job's group SIGCONT and keeps the terminal
};

// How the shell starts the job: as the foreground job, or in the background ("program &"),
// keeping the terminal for itself.
enum class job_start { foreground, background };

enum class output_reading {
  unchanged,
  // The test stops reading what the terminal shows: once the terminal's buffer (some tens of KB
  // on Linux) is full, the program waits in its next write. A run whose output is larger than
  // that cannot end while the output is held, which makes "the run is still going" certain.
  hold,
  resume,
};

// One step of the user. It waits for each condition that is given, in this order: `wait_for`
// in the output (searched after the text that an earlier step waited for, and after what was
// read before a step resumed reading), the job stopped,
// the terminal's modes satisfying `wait_modes`; then `delay_ms` more. Then the terminal's modes
// are recorded (job_result::modes_at), and these are carried out in this order: `change_modes`
// on the terminal's modes (set at once, as the shell's stty), `control`, `reading`, typing
// `keys`, sending `signal_number` (if not 0) to the job's process group. While the output is
// held, a step must not wait for text.
struct job_step {
  std::string wait_for;
  bool wait_stopped = false;
  std::function<bool(const termios&)> wait_modes;
  int delay_ms = 0;
  std::function<void(termios&)> change_modes;
  job_control control = job_control::none;
  output_reading reading = output_reading::unchanged;
  std::string keys;
  int signal_number = 0;
};

// What the shell saw of the job, in order.
struct job_event {
  enum class kind { stopped, continued, ended };
  kind what = kind::ended;
  int number = 0;         // stopped: the signal; ended: the exit status (128 + signal)
  std::size_t steps = 0;  // how many steps had been carried out when the shell saw it
};

// What a run on a terminal gives (the job is the program; timed_out: it outlived the time
// limit and was killed), and what the shell saw of the job.
struct job_result : pty_result {
  std::vector<termios> modes_at;  // at each step carried out, before its actions
  std::vector<job_event> events;
  // Every change of the terminal's modes that the test saw while the job ran (sampled every
  // few milliseconds, and at every step), with how many steps had been carried out then.
  struct modes_change {
    std::size_t steps = 0;
    termios modes{};
  };
  std::vector<modes_change> changes;
  // What was typed and left unread on the terminal when the job ended: what the shell would
  // read next.
  std::string unread_input;
  // How many stops the shell saw.
  std::size_t stops() const;
};

// Runs `program` (a path; no search) with `args` in directory `dir` as described above, with
// standard input, output and error on the terminal and default signal dispositions, started as
// `start` says. The terminal
// starts in the system's default modes for a new pseudo-terminal (canonical input with echo). A
// job still running after `time_limit_ms` is killed with SIGKILL (and counts as timed out).
// Exit status 125 to 127: the job could not be made ready (terminal, directory, exec). Aborts
// the test process when no terminal can be opened or no process started.
job_result run_in_job_pty(const std::string& program, const std::vector<std::string>& args,
                          const std::string& dir, const std::vector<job_step>& steps,
                          int time_limit_ms = 30000, job_start start = job_start::foreground);

// The terminal's modes while a program takes single keys: no canonical input, no echo.
bool in_key_modes(const termios& modes);

}  // namespace testing_support

#endif  // TESTING_RUN_IN_JOB_PTY_H_
