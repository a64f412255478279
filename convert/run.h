// The conversion run: the command line, the search pattern and output names, the loop over the
// matching files with the key test between them, and the summary.
#ifndef CONVERT_RUN_H_
#define CONVERT_RUN_H_

#include "convert/platform.h"
#include "convert/run_state.h"

namespace convert {

// Runs the converter over the files that the arguments name and returns the exit status: 0
// when files were found and every one handled was converted; 1 when one was not, none was
// found, one of several patterns found none (each such is named on standard error) or a folder
// of a tree could not be read, and then, when files were found, the last line on standard
// error says how many of them were not converted; 2 when the patterns were not as the system's
// command line takes them (none, or more than one where only one is taken) or an option was
// unknown. An argument that begins with "-" (but "-" alone) is an option wherever it stands,
// until "--"; short ones alone or combined: -k (--keep-date) gives each KLZ file its input's
// modification time, -q (--quiet) shows only the files with an error line, without banner and
// summary, -r (--recursive) searches each pattern's folder and the folders below it; --help
// prints the banner, the usage line and the help, --version the program's name and the
// project's version, each ending the run with 0 (so does "/?" alone where the system takes it
// so). An unknown option is named on standard error, with the way to a file of that name, the
// usage lines and where the help is; so is the help without a pattern. A pattern without
// wildcards that finds no file but names a folder stands for every file in it. When standard
// output fails, the run ends after the current file, says so on standard error and returns 1;
// so it does when memory runs out.
int conversion_run(const converter& conv, platform& pf, int argc, const char* const* argv);

// Fills `input_path` with the pattern (the argument as it stands, with the converter's
// extension forced onto its name part unless that already ends with it), `output_path` with a
// copy, and the name part offsets. False when the pattern does not fit the path areas.
bool build_search_pattern(run_state& rs, const converter& conv, const char* argument);

}  // namespace convert

#endif  // CONVERT_RUN_H_
