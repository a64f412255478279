// Runs of a converter that a signal ends part way, and what such a run may leave in its folder.
#ifndef TESTING_KILLED_RUN_H_
#define TESTING_KILLED_RUN_H_

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// Starts `program` with `args` in `dir`, its standard streams on /dev/null, sends it
// `signal_number` `delay` after its start (unless it has ended by then) and waits for its end;
// true when the signal ended it.
bool run_and_signal(const std::string& program, const std::vector<std::string>& args,
                    const std::string& dir, int signal_number,
                    std::chrono::steady_clock::duration delay);

// The output name in `name` when it is the hidden temporary ".<output name>.XXXXXX" of the
// output of one of the inputs of `batch` (by name); empty for every other name.
std::string hidden_temporary_of(const std::string& name,
                                const std::map<std::string, std::string>& batch);

// Whether `bytes` may be what the hidden temporary of `output` holds when the run is killed:
// the start of that output as `converted` (by output name) has it, or of one that its
// translation went on to refuse (an output that `converted` does not have).
bool may_be_left_in_temporary(const std::string& output, const std::string& bytes,
                              const std::map<std::string, std::string>& converted);

}  // namespace testing_support

#endif  // TESTING_KILLED_RUN_H_
