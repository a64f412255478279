// The conversion run: the command line, the search pattern and output names, the loop over the
// matching files with the key test between them, and the summary.
#ifndef CONVERT_RUN_H_
#define CONVERT_RUN_H_

#include "convert/platform.h"
#include "convert/run_state.h"

namespace convert {

// Runs the converter over the files that the arguments name (argv[1] to argv[argc - 1]) and
// returns the exit status: 0 when files were found and every one handled was converted, 1 when
// one was not or none was found, 2 when the patterns were not as the system's command line
// takes them (none, or more than one where only one is taken). The first argument may instead
// be an option: --help prints the banner, the usage line and the converter's help, --version
// the program's name and the project's version, both ending the run with 0; -- is passed over,
// so that every argument after it is a pattern, even one that begins with "--". When standard
// output fails, the run ends after the current file, says so on standard error and returns 1;
// so it does when memory runs out.
int conversion_run(const converter& conv, platform& pf, int argc, const char* const* argv);

// Fills `input_path` with the pattern (the argument as it stands, with the converter's
// extension forced onto its name part unless that already ends with it), `output_path` with a
// copy, and the name part offsets. False when the pattern does not fit the path areas.
bool build_search_pattern(run_state& rs, const converter& conv, const char* argument);

}  // namespace convert

#endif  // CONVERT_RUN_H_
