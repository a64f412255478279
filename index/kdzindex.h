// KDZINDEX: reads the driver database KDZ.DAT class by class (plotters, fonts, printers,
// screens), resolves each name's driver codes to the byte positions of the drivers' definitions,
// sorts the plotter and printer names, and writes the binary index KDZ.IND as four groups of
// records, each a count record and one record per name, echoing every record on the console and
// ending with a short report.
#ifndef INDEX_KDZINDEX_H_
#define INDEX_KDZINDEX_H_

#include <cstddef>
#include <cstdint>

#include "index/platform.h"
#include "index/rec_file.h"
#include "index/text_file.h"

namespace kdzindex {

// The most names of one class.
constexpr int MAX_NAMES = 300;
// The highest driver code.
constexpr std::int32_t MAX_CODE = 999;
// The exit status of a run that met the end of KDZ.DAT before a marker or a section's end line.
constexpr int END_OF_DATA = 100;
// The exit status of a run that met more than MAX_NAMES names in one names section.
constexpr int TOO_MANY_NAMES = 201;

// The state of one run. The program keeps its one run state in static storage: the read
// buffer and the name table are too large for a small stack.
struct KDZ {
  PLATFORM* SYSTEM = nullptr;
  TEXT_FILE F;
  REC_FILE G;
  REC NAMES[MAX_NAMES];  // the names of one class; positions 1 to NAME_COUNT are NAMES[0..]
  std::int16_t NAME_COUNT = 0;
  std::int32_t ADR[MAX_CODE + 1] = {};  // the position of each driver code's definition
  std::int16_t INDEX = 0;               // the code of the header line being read
  std::int32_t ENTRIES = 0;             // name records written
  std::int32_t COUNT = 0;               // bytes the written names take when packed
  bool GROUPS_OPEN = false;             // a console line of header groups awaits its line end
  int GROUP = 0;          // the group being written: 0 plotters, 1 fonts, 2 printers, 3 screens
  int RECORD_NUMBER = 0;  // the record of the group being written: 0 its count record, then 1..
  // -q: a run shows nothing on the console but the line that stops it; a check shows nothing
  // when the index is up to date.
  bool QUIET = false;
  // --check: the records are compared with those of the existing KDZ.IND instead of written,
  // and nothing but the outcome is shown.
  bool CHECKING = false;
  REC_READER EXISTING;         // the existing KDZ.IND, unless there is none
  bool INDEX_MISSING = false;  // there is no KDZ.IND
  bool DIFFERS = false;        // a record differs; the first one is:
  int DIFFERING_GROUP = 0;     // its group,
  int DIFFERING_NUMBER = 0;    // its number in the group (0 the count record, -1 one after the end)
  REC DIFFERING_BUILT;         // the record the run would write there,
  REC DIFFERING_FOUND;         // the record KDZ.IND holds there,
  std::size_t DIFFERING_GOT = 0;  // and the bytes of it that KDZ.IND holds (RECSIZE when whole)
  // The database and the index as the run's messages name them: with the folder given on the
  // command line, if any.
  const char* DAT_NAME = "KDZ.DAT";
  const char* IND_NAME = "KDZ.IND";
};

// R becomes a record without drivers and with an empty, blank-filled name.
void CLEAR(REC& R);

// Sorts NAMES[0..NAME_COUNT - 1] by name, bytes compared unsigned, a beginning before the whole.
void SORT_NAMES(KDZ& STATE);

// The whole run in the folder of the run of SYSTEM (its current directory unless it was told
// another). Returns the exit status: 0 after a complete run, else the number that the run's
// last line gives.
int RUN(PLATFORM& SYSTEM);

// The exit status of --check when KDZ.IND differs from the index a run would write, or is
// missing.
constexpr int NOT_UP_TO_DATE = 104;
// The exit status of --list when the file is not a whole index.
constexpr int NOT_AN_INDEX = 105;
// The exit status of a command line with an unknown option, or options that do not go together.
constexpr int USAGE = 2;

// The program. Options stand anywhere until "--": --help and --version print the help or the
// version line and touch no file. --check reads KDZ.DAT as RUN does and compares the index it
// would write with KDZ.IND, writing nothing and showing only the outcome: "KDZ.IND is up to
// date." and 0, or the first record that differs, what differs in it, and NOT_UP_TO_DATE; the
// errors of a run stop it as in a run. --list [FILE] shows the index FILE (KDZ.IND without one)
// as text, group by group, and 0; a file that is not a whole index, of any size, is shown as
// far as it is whole, then refused with NOT_AN_INDEX. Without an option, RUN. -q (--quiet)
// shows nothing of a run or a check but the line that stops it, with the same files and
// status; --list refuses it. A run and a check take one other argument, a folder or the path
// of its KDZ.DAT, and work there, naming their files by that path; one that is neither, or a
// second one, is refused with a line on standard error and USAGE, as is a standard output or
// error that is a file of the run. An unknown option is refused with a line naming it, the
// usage and a pointer at --help, on standard error, and USAGE. Returns the exit status.
int MAIN(PLATFORM& SYSTEM, int ARGC, const char* const* ARGV);

}  // namespace kdzindex

#endif  // INDEX_KDZINDEX_H_
