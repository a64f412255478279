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

inline constexpr const char* KDZDAT = "KDZ.DAT";
inline constexpr const char* KDZIND = "KDZ.IND";
// The most names of one class.
constexpr int MAX_NAMES = 300;
// The highest driver code.
constexpr std::int32_t MAX_CODE = 999;
// The exit status of a run that met the end of KDZ.DAT before a marker or a section's end line.
constexpr int END_OF_DATA = 100;
// The exit status of a run that met more than MAX_NAMES names in one names section.
constexpr int TOO_MANY_NAMES = 201;
// The exit status of a run that memory ran out for (the system's ENOMEM).
constexpr int NO_MEMORY = 12;

// Why a run stopped before its end.
struct STOP {
  int CODE = 0;            // the exit status; 0 while the run goes on
  bool ON_STDERR = false;  // standard output itself failed, so the message goes to standard error
  char MESSAGE[320] = {};  // the message line, without its line end
};

// The state of one run.
struct KDZ {
  PLATFORM* P = nullptr;
  TEXT_FILE F;
  REC_FILE G;
  REC NAMES[MAX_NAMES];  // the names of one class; positions 1 to NAME_COUNT are NAMES[0..]
  std::int16_t NAME_COUNT = 0;
  std::int32_t ADR[MAX_CODE + 1] = {};  // the position of each driver code's definition
  std::int16_t INDEX = 0;               // the code of the header line being read
  std::int32_t ENTRIES = 0;             // name records written
  std::int32_t COUNT = 0;               // bytes the written names take when packed
  bool GROUPS_OPEN = false;             // a console line of header groups awaits its line end
  STOP STOPPED;
};

// Each procedure below returns true when the run goes on, and false when it is to stop, with
// K.STOPPED saying why.

// R becomes a record without drivers and with an empty, blank-filled name.
void CLEAR(REC& R);
// Reads the next line of F into S, passing over comment lines (";" in column 1) and empty
// lines. The end of the data stops the run, the message telling that it came while DOING
// ("looking for" or "reading") HEADER.
bool GETLINE(KDZ& K, LINE& S, const char* DOING, const char* HEADER);
// Echoes HEADER, finds it from the first byte of KDZ.DAT and reads the names section it opens
// into NAMES, LAST_DRIVER (1 or 3) code fields on each line. For a class whose codes are
// RESOLVED, a code other than UNKNOWN outside 0 to MAX_CODE counts as an invalid field.
bool READ_NAMES(KDZ& K, const char* HEADER, int LAST_DRIVER, bool RESOLVED);
// Finds HEADER from where F stands, records the position of every driver definition of the
// section in ADR, echoing each, and replaces the codes in NAMES by those positions.
bool READ_DRIVERS(KDZ& K, const char* HEADER);
// Sorts NAMES[L..R] by name.
void QSORT(KDZ& K, int L, int R);
void SORT_NAMES(KDZ& K);
// Echoes R on the console and appends it to KDZ.IND.
bool RECWRITE(KDZ& K, REC R);
// Writes the class in NAMES: its count record, then its names; adds to ENTRIES and COUNT.
bool WRITE_NAMES(KDZ& K);

// The whole run in the current directory of P. Returns the exit status: 0 after a complete run.
int RUN(PLATFORM& P);

// The program: with --help or --version as the first argument, prints the help or the version
// line and touches no file; otherwise, whatever the arguments, RUN. Returns the exit status.
int MAIN(PLATFORM& P, int ARGC, const char* const* ARGV);

}  // namespace kdzindex

#endif  // INDEX_KDZINDEX_H_
