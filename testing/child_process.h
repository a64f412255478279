// What every runner of a child process needs: giving up when the system refuses, the argument
// vector that exec takes, and the exit status that a shell would report.
#ifndef TESTING_CHILD_PROCESS_H_
#define TESTING_CHILD_PROCESS_H_

#include <string>
#include <vector>

namespace testing_support {

// Prints the system's reason and aborts the test process.
[[noreturn]] void die(const char* what);

// `program` and `args` as execv and posix_spawn take them (pointing into the strings).
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args);

// The exit status in a status from waitpid, or 128 + signal number when a signal ended the
// process; -1 when it has not ended.
int exit_status_of(int wait_status);

}  // namespace testing_support

#endif  // TESTING_CHILD_PROCESS_H_
