/*
 * Signals a program after a delay, and judges whether a name and its bytes can be the trace of a
 * run that was cut short.
 */
#include "testing/killed_run.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "testing/run_program.h"

namespace testing_support {

bool run_and_signal(const std::string& program, const std::vector<std::string>& args,
                    const std::string& dir, int signal_number,
                    std::chrono::steady_clock::duration delay) {
  const pid_t pid = start_program(program, args, dir, "/dev/null", "/dev/null", "/dev/null");
  std::this_thread::sleep_for(delay);
  // Until waitpid collects it, a child that has already ended keeps its pid, so the signal cannot
  // reach another process.
  kill(pid, signal_number);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
}

std::string hidden_temporary_of(const std::string& name,
                                const std::map<std::string, std::string>& batch) {
  // A period, the output name, a period and six letters or digits.
  const std::size_t suffix = 7;
  // Twelve characters at least leave four for the output name, which the `.KLZ` comparison below
  // needs. In `.C0000.KLZ.a1B2c3`, 17 long, the second period is looked for at 10 and the output
  // name is the 9 characters from 1.
  if (name.size() < 1 + 4 + suffix || name[0] != '.' || name[name.size() - suffix] != '.') {
    return "";
  }
  for (std::size_t i = name.size() - suffix + 1; i < name.size(); ++i) {
    const char c = name[i];
    const bool alphanumeric =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alphanumeric) return "";
  }
  const std::string output = name.substr(1, name.size() - 1 - suffix);
  if (output.compare(output.size() - 4, 4, ".KLZ") != 0) return "";
  std::string input = output;
  input.back() = 'W';
  return batch.count(input) != 0 ? output : "";
}

bool may_be_left_in_temporary(const std::string& output, const std::string& bytes,
                              const std::map<std::string, std::string>& converted) {
  const auto found = converted.find(output);
  // An empty temporary passes; one longer than the full output does not.
  return found == converted.end() || found->second.compare(0, bytes.size(), bytes) == 0;
}

}  // namespace testing_support
