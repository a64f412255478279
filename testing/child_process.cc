/*
 * Prepares strings for exec, turns a wait status into one number, and ends the test process on a
 * system error.
 */
#include "testing/child_process.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace testing_support {

void die(const char* what) {
  std::perror(what);
  std::abort();
}

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // A process ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace testing_support
