// Runs a built program as a child process, the way a user would from a shell, and collects
// what it printed and how it ended.
#ifndef TESTING_RUN_PROGRAM_H_
#define TESTING_RUN_PROGRAM_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

struct program_result {
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
  int exit_status = -1;  // exit status, or 128 + signal number when killed by a signal
};

// Runs `program` with `args` in directory `dir`. Standard input is /dev/null unless `input`
// names a file to read it from; standard output goes to `output_file` when that is given
// (then `out` stays empty). Aborts the test process when the program cannot be started.
program_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& dir, const std::string& input = "",
                           const std::string& output_file = "");

// Starts `program` with `args` in directory `dir`, its standard input read from `input` and
// its standard output and error written to the files `output` and `error` (/dev/null will do),
// and returns its process id without waiting. Aborts the test process when it cannot start.
pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& dir, const std::string& input, const std::string& output,
                    const std::string& error);

// Starts `program` with `args` in `dir`, its standard input /dev/null, its standard output the
// open file that `out` is open on (shared with the test), its standard error into the file
// `error`, with every signal at its default action and none blocked, whatever the test was
// started with; in the process group `group` (0: one of its own; below 0: the test's).
// Returns its process id without waiting. Aborts the test process when it cannot start.
pid_t start_with_output(const std::string& program, const std::vector<std::string>& args,
                        const std::string& dir, int out, const std::string& error,
                        pid_t group = -1);

// A program started with its standard output into a pipe.
struct piped_program {
  pid_t pid = -1;
  int read_end = -1;  // the pipe's end to read from; -1 when it was closed before the start
};

// Starts `program` with `args` in `dir`, its standard input /dev/null, its standard output into
// a pipe of the smallest size (4,096 bytes, which a little output fills) and its standard error
// into the file `error`, with every signal at its default action and none blocked, whatever
// the test was started with. With `reader_closed` the pipe has no reader from the start, so
// that a write into it fails. Aborts the test process when the program cannot be started.
piped_program start_into_pipe(const std::string& program, const std::vector<std::string>& args,
                              const std::string& dir, const std::string& error, bool reader_closed);

// Waits for the end of the program and closes the pipe's read end; returns the exit status, or
// 128 + signal number when a signal ended it.
int wait_for(const piped_program& child);

// As run_program, but with the standard descriptors whose bit is set in `closed` (bit 0 for
// standard input, 1 for output, 2 for error) left closed in the child instead of connected:
// what the program writes to a closed one goes nowhere, and its field of the result stays
// empty.
program_result run_program_with_closed(const std::string& program,
                                       const std::vector<std::string>& args, const std::string& dir,
                                       int closed);

// The full path of the tool `name` found in PATH or the system's folders; empty when it is
// not installed.
std::string find_tool(const std::string& name);

// Whether run_unprivileged can run a program: as root it needs setpriv (package util-linux).
bool can_run_unprivileged();

// As run_program (standard input /dev/null), but as an unprivileged user, as most users run a
// program: as nobody through setpriv when the test runs as root, whose permissions would not
// bind, else as the test's own user.
program_result run_unprivileged(const std::string& program, const std::vector<std::string>& args,
                                const std::string& dir);

}  // namespace testing_support

#endif  // TESTING_RUN_PROGRAM_H_
