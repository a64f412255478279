#include "index/kdzindex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace kdzindex {
namespace {

constexpr const char* KDZDAT = "KDZ.DAT";
constexpr const char* KDZIND = "KDZ.IND";
// The exit status of a run that memory ran out for (the system's ENOMEM).
constexpr int NO_MEMORY = 12;
constexpr const char* LOOKING_FOR = "looking for";
constexpr const char* READING = "reading";
// The last line of a run's report, and what --version prints.
constexpr const char* VERSION_LINE = "KDZINDEX version 4.0";
// The characters of a code field on a name line, and the column of the next field.
constexpr std::size_t FIELD = 3;
constexpr std::size_t NEXT_FIELD = 4;
// The most characters kept of a name line after a code field is taken off.
constexpr std::size_t REST = 99;
// The column (from 0) of the code on a driver's header line.
constexpr std::size_t HEADER_CODE = 2;

// Why the run stops: its exit status and the line that says so. Every procedure of the run
// returns one; one that does not STOP is the run going on.
struct REASON {
  REASON() { MESSAGE[0] = '\0'; }
  bool STOPS() const { return CODE != 0; }

  int CODE = 0;            // the exit status; 0 while the run goes on
  bool ON_STDERR = false;  // standard output itself failed, so the line goes to standard error
  char MESSAGE[320];       // the line, without its line end
};

// The reason of a stop with CODE, its line made from FORMAT and what follows.
template <typename... ARGS>
REASON STOPPING(int CODE, bool ON_STDERR, const char* FORMAT, ARGS... VALUES) {
  REASON WHY;
  WHY.CODE = CODE;
  WHY.ON_STDERR = ON_STDERR;
  std::snprintf(WHY.MESSAGE, sizeof WHY.MESSAGE, FORMAT, VALUES...);
  return WHY;
}

// One class of device: its sections and how its names are treated.
struct CLASS {
  const char* NAMES_HEADER;
  int LAST_DRIVER;
  const char* DRIVERS_HEADER;  // nullptr when the class has no driver section
  bool SORTED;
};

constexpr CLASS CLASSES[] = {
    {"\\PLOTTER NAMES", 1, "\\PLOTTERS", true},
    {"\\FONT NAMES", 1, nullptr, false},
    {"\\PRINTER NAMES", 3, "\\PRINTERS", true},
    {"\\SCREEN NAMES", 1, "\\SCREENS", false},
};

// Console text being composed; what does not fit is cut.
struct CONSOLE_TEXT {
  std::size_t LEN = 0;
  char CH[512] = {};
};

void ADD(CONSOLE_TEXT& TO, const char* DATA, std::size_t N) {
  N = std::min(N, sizeof TO.CH - TO.LEN);
  std::memcpy(TO.CH + TO.LEN, DATA, N);
  TO.LEN += N;
}

void ADD(CONSOLE_TEXT& TO, const char* TEXT_Z) {
  ADD(TO, TEXT_Z, std::strlen(TEXT_Z));
}

// VALUE in decimal, right-aligned in WIDTH characters; a longer number is written whole.
void ADD_NUMBER(CONSOLE_TEXT& TO, std::int32_t VALUE, int WIDTH) {
  char DIGITS[16];
  const int N = std::snprintf(DIGITS, sizeof DIGITS, "%*d", WIDTH, static_cast<int>(VALUE));
  if (N > 0) ADD(TO, DIGITS, std::min(static_cast<std::size_t>(N), sizeof DIGITS - 1));
}

REASON CONSOLE_FAILED(const STATUS& DONE) {
  return STOPPING(DONE.CODE, true, "KDZINDEX: cannot write to standard output: %s (error %d)",
                  DONE.MESSAGE, DONE.CODE);
}

REASON FILE_FAILED(const char* OPERATION, const char* NAME, const STATUS& DONE) {
  return STOPPING(DONE.CODE, false, "KDZINDEX: cannot %s %s: %s (error %d)", OPERATION, NAME,
                  DONE.MESSAGE, DONE.CODE);
}

REASON DATA_ENDED(const char* DOING, const char* HEADER) {
  return STOPPING(END_OF_DATA, false, "KDZINDEX: unexpected end of %s while %s %s (error %d)",
                  KDZDAT, DOING, HEADER, END_OF_DATA);
}

// Memory ran out: the line goes to standard error, where a user looks when a program fails.
REASON OUT_OF_MEMORY() {
  return STOPPING(NO_MEMORY, true, "KDZINDEX: out of memory (error %d)", NO_MEMORY);
}

REASON TOO_MANY(const char* HEADER) {
  return STOPPING(TOO_MANY_NAMES, false, "KDZINDEX: more than %d names in %s (error %d)", MAX_NAMES,
                  HEADER, TOO_MANY_NAMES);
}

// Console text goes out as soon as it is composed, each piece in one write, so that a run that
// a signal ends has shown all it composed.
REASON PUT(KDZ& STATE, const CONSOLE_TEXT& TEXT) {
  std::size_t WRITTEN = 0;
  STATUS DONE = STATE.SYSTEM->CONSOLE_WRITE(TEXT.CH, TEXT.LEN, WRITTEN);
  if (DONE.OK() && WRITTEN < TEXT.LEN) DONE = SHORT_WRITE_STATUS();
  return DONE.OK() ? REASON{} : CONSOLE_FAILED(DONE);
}

// Writes DATA (N bytes) and a line end.
REASON PUT_LINE(KDZ& STATE, const char* DATA, std::size_t N) {
  CONSOLE_TEXT TEXT;
  ADD(TEXT, DATA, N);
  ADD(TEXT, "\n");
  STATE.GROUPS_OPEN = false;
  return PUT(STATE, TEXT);
}

REASON PUT_LINE(KDZ& STATE, const char* TEXT_Z) {
  return PUT_LINE(STATE, TEXT_Z, std::strlen(TEXT_Z));
}

REASON NEW_LINE(KDZ& STATE) {
  return PUT_LINE(STATE, "", 0);
}

// Writes "Error " and the N characters at TEXT_N as a line.
REASON PUT_ERROR(KDZ& STATE, const char* TEXT_N, std::size_t N) {
  CONSOLE_TEXT TEXT;
  ADD(TEXT, "Error ");
  ADD(TEXT, TEXT_N, N);
  return PUT_LINE(STATE, TEXT.CH, TEXT.LEN);
}

// Reads the next line of F into S, passing over comment lines (";" in column 1) and empty
// lines. The end of the data stops the run, the line telling that it came while DOING
// ("looking for" or "reading") HEADER.
REASON GETLINE(KDZ& STATE, LINE& S, const char* DOING, const char* HEADER) {
  for (;;) {
    switch (READLN(STATE.F, S)) {
      case READ_RESULT::GOT:
        if (S.LEN > 0 && S.CH[0] != ';') return REASON{};
        break;
      case READ_RESULT::END:
        return DATA_ENDED(DOING, HEADER);
      case READ_RESULT::FAILED:
        return FILE_FAILED("read", KDZDAT, STATE.F.FAILURE);
    }
  }
}

// Reads lines until one equals HEADER.
REASON FIND(KDZ& STATE, LINE& LINE_READ, const char* HEADER) {
  const std::size_t N = std::strlen(HEADER);
  do {
    if (REASON WHY = GETLINE(STATE, LINE_READ, LOOKING_FOR, HEADER); WHY.STOPS()) return WHY;
  } while (LINE_READ.LEN != N || std::memcmp(LINE_READ.CH, HEADER, N) != 0);
  return REASON{};
}

int DIGIT(char CH, int BASE) {
  if (CH >= '0' && CH <= '9') return CH - '0';
  if (BASE == 16 && CH >= 'A' && CH <= 'F') return CH - 'A' + 10;
  if (BASE == 16 && CH >= 'a' && CH <= 'f') return CH - 'a' + 10;
  return -1;
}

// Reads the code field of LENGTH (at most FIELD) characters at TEXT: leading blanks, an optional
// sign, then decimal digits or "$" and hexadecimal digits, to the field's last character. False,
// and VALUE = 0, when the field is not such a number.
bool VAL(const char* TEXT, std::size_t LENGTH, std::int32_t& VALUE) {
  VALUE = 0;
  LENGTH = std::min(LENGTH, FIELD);
  std::size_t I = 0;
  while (I < LENGTH && TEXT[I] == ' ') ++I;
  const bool NEGATIVE = I < LENGTH && TEXT[I] == '-';
  if (I < LENGTH && (TEXT[I] == '-' || TEXT[I] == '+')) ++I;
  int BASE = 10;
  if (I < LENGTH && TEXT[I] == '$') {
    BASE = 16;
    ++I;
  }
  if (I == LENGTH) return false;
  std::int32_t MAGNITUDE = 0;
  for (; I < LENGTH; ++I) {
    const int VALUE_OF_DIGIT = DIGIT(TEXT[I], BASE);
    if (VALUE_OF_DIGIT < 0) return false;
    MAGNITUDE = MAGNITUDE * BASE + VALUE_OF_DIGIT;
  }
  VALUE = NEGATIVE ? -MAGNITUDE : MAGNITUDE;
  return true;
}

// A name line while its code fields are taken off.
struct WORKING_LINE {
  std::size_t LEN = 0;
  char CH[LINESIZE] = {};
};

// The working line after a code field: its characters from column 5 on, at most REST of them.
void DROP_FIELD(WORKING_LINE& WORK) {
  const std::size_t N = WORK.LEN > NEXT_FIELD ? std::min(WORK.LEN - NEXT_FIELD, REST) : 0;
  std::memmove(WORK.CH, WORK.CH + NEXT_FIELD, N);
  WORK.LEN = N;
}

// Fills ENTRY from the name line LINE_READ: its code fields, then its name.
REASON READ_NAME_LINE(KDZ& STATE, const LINE& LINE_READ, REC& ENTRY, int LAST_DRIVER,
                      bool RESOLVED) {
  WORKING_LINE WORK;
  WORK.LEN = LINE_READ.LEN;
  std::memcpy(WORK.CH, LINE_READ.CH, LINE_READ.LEN);
  for (int I = 0; I < LAST_DRIVER; ++I) {
    std::int32_t CODE = 0;
    bool VALID = VAL(WORK.CH, WORK.LEN, CODE);
    // A code that could not be looked up is treated like one that could not be read.
    if (VALID && RESOLVED && CODE != UNKNOWN && (CODE < 0 || CODE > MAX_CODE)) VALID = false;
    ENTRY.DRIVER[I] = VALID ? CODE : 0;
    if (!VALID) {
      if (REASON WHY = PUT_ERROR(STATE, WORK.CH, WORK.LEN); WHY.STOPS()) return WHY;
    }
    DROP_FIELD(WORK);
  }
  ENTRY.TXT.LEN = static_cast<std::uint8_t>(std::min(WORK.LEN, NAMESIZE));
  std::memcpy(ENTRY.TXT.CH, WORK.CH, ENTRY.TXT.LEN);
  return REASON{};
}

// Echoes HEADER, finds it from the first byte of KDZ.DAT and reads the names section it opens
// into NAMES, LAST_DRIVER (1 or 3) code fields on each line. For a class whose codes are
// RESOLVED, a code other than UNKNOWN outside 0 to MAX_CODE counts as an invalid field.
REASON READ_NAMES(KDZ& STATE, const char* HEADER, int LAST_DRIVER, bool RESOLVED) {
  if (REASON WHY = PUT_LINE(STATE, HEADER); WHY.STOPS()) return WHY;
  if (!TEXTSEEK(STATE.F, 0)) return FILE_FAILED("rewind", KDZDAT, STATE.F.FAILURE);
  LINE LINE_READ;
  if (REASON WHY = FIND(STATE, LINE_READ, HEADER); WHY.STOPS()) return WHY;
  STATE.NAME_COUNT = 0;
  // The line after the marker is a name line whatever it holds, even an end line.
  if (REASON WHY = GETLINE(STATE, LINE_READ, READING, HEADER); WHY.STOPS()) return WHY;
  do {
    if (STATE.NAME_COUNT == MAX_NAMES) return TOO_MANY(HEADER);
    REC& ENTRY = STATE.NAMES[STATE.NAME_COUNT++];
    CLEAR(ENTRY);
    if (REASON WHY = READ_NAME_LINE(STATE, LINE_READ, ENTRY, LAST_DRIVER, RESOLVED); WHY.STOPS()) {
      return WHY;
    }
    if (REASON WHY = GETLINE(STATE, LINE_READ, READING, HEADER); WHY.STOPS()) return WHY;
  } while (LINE_READ.CH[0] != '\\');
  return REASON{};
}

// The steps of READ_DRIVERS.

// Clears the positions of all codes, so that none of an earlier class is used for this one.
void INIT(KDZ& STATE) {
  std::fill(std::begin(STATE.ADR), std::end(STATE.ADR), 0);
}

void SAVE(KDZ& STATE, std::int32_t I, std::int32_t T) {
  if (I >= 0 && I <= MAX_CODE) STATE.ADR[I] = T;
}

void EXIT(KDZ& STATE) {
  for (int NUMBER = 0; NUMBER < STATE.NAME_COUNT; ++NUMBER) {
    for (std::int32_t& SLOT : STATE.NAMES[NUMBER].DRIVER) {
      if (SLOT != UNKNOWN) SLOT = SLOT >= 0 && SLOT <= MAX_CODE ? STATE.ADR[SLOT] : 0;
    }
  }
}

// Records the definition that the header line LINE_READ opens: its code and the position of
// the line after it, echoed as one group of the console line of groups.
REASON READ_HEADER(KDZ& STATE, const LINE& LINE_READ) {
  std::int32_t CODE = 0;
  const bool VALID = LINE_READ.LEN > HEADER_CODE &&
                     VAL(LINE_READ.CH + HEADER_CODE, LINE_READ.LEN - HEADER_CODE, CODE);
  if (VALID && (CODE < 0 || CODE > MAX_CODE)) {
    if (STATE.GROUPS_OPEN) {
      if (REASON WHY = NEW_LINE(STATE); WHY.STOPS()) return WHY;
    }
    return PUT_ERROR(STATE, LINE_READ.CH, LINE_READ.LEN);
  }
  STATE.INDEX = static_cast<std::int16_t>(CODE);
  const std::int32_t POSITION = TEXTPOS(STATE.F);
  CONSOLE_TEXT GROUP;
  ADD_NUMBER(GROUP, STATE.INDEX, 8);
  ADD_NUMBER(GROUP, POSITION, 8);
  if (REASON WHY = PUT(STATE, GROUP); WHY.STOPS()) return WHY;
  STATE.GROUPS_OPEN = true;
  SAVE(STATE, STATE.INDEX, POSITION);
  return REASON{};
}

// Finds HEADER from where F stands, records the position of every driver definition of the
// section in ADR, echoing each, and replaces the codes in NAMES by those positions.
REASON READ_DRIVERS(KDZ& STATE, const char* HEADER) {
  LINE LINE_READ;
  if (REASON WHY = FIND(STATE, LINE_READ, HEADER); WHY.STOPS()) return WHY;
  INIT(STATE);
  for (;;) {
    if (REASON WHY = GETLINE(STATE, LINE_READ, READING, HEADER); WHY.STOPS()) return WHY;
    if (LINE_READ.CH[0] == '\\') break;
    if (LINE_READ.CH[0] == '*') {
      if (REASON WHY = READ_HEADER(STATE, LINE_READ); WHY.STOPS()) return WHY;
    }
  }
  EXIT(STATE);
  return REASON{};
}

// True when name A sorts before name B: bytes compared unsigned, a beginning before the whole.
bool LESS(const NAME_TEXT& A, const NAME_TEXT& B) {
  const std::size_t N = std::min(A.LEN, B.LEN);
  const int ORDER = std::memcmp(A.CH, B.CH, N);
  return ORDER < 0 || (ORDER == 0 && A.LEN < B.LEN);
}

// Sorts NAMES[L..R] by name. Written out rather than taken from the library: its partitions
// give equal names the order that the index has always had, which no library sort promises.
void QSORT(KDZ& STATE, int L, int R) {
  // The pivot copy and the exchange buffer are in use only before the recursive calls: one of
  // each serves every level, so that a level's frame holds little more than its bounds, and
  // the depth may reach the number of names on a small stack.
  static REC X;
  static REC Y;
  int I = L;
  int J = R;
  X = STATE.NAMES[(L + R) / 2];
  do {
    while (LESS(STATE.NAMES[I].TXT, X.TXT)) ++I;
    while (LESS(X.TXT, STATE.NAMES[J].TXT)) --J;
    if (I <= J) {
      Y = STATE.NAMES[I];
      STATE.NAMES[I] = STATE.NAMES[J];
      STATE.NAMES[J] = Y;
      ++I;
      --J;
    }
  } while (I <= J);
  if (L < J) QSORT(STATE, L, J);
  if (I < R) QSORT(STATE, I, R);
}

// Echoes R on the console and appends it to KDZ.IND.
REASON RECWRITE(KDZ& STATE, REC R) {
  CONSOLE_TEXT TEXT;
  for (const std::int32_t SLOT : R.DRIVER) {
    ADD_NUMBER(TEXT, SLOT, 6);
    ADD(TEXT, " ");
  }
  ADD(TEXT, R.TXT.CH, R.TXT.LEN);
  ADD(TEXT, "\n");
  if (REASON WHY = PUT(STATE, TEXT); WHY.STOPS()) return WHY;
  const STATUS DONE = REC_WRITE(STATE.G, R);
  return DONE.OK() ? REASON{} : FILE_FAILED("write", KDZIND, DONE);
}

// Writes the class in NAMES: its count record, then its names; adds to ENTRIES and COUNT.
REASON WRITE_NAMES(KDZ& STATE) {
  REC COUNT_RECORD;
  CLEAR(COUNT_RECORD);
  COUNT_RECORD.DRIVER[0] = STATE.NAME_COUNT;
  if (REASON WHY = NEW_LINE(STATE); WHY.STOPS()) return WHY;
  if (REASON WHY = RECWRITE(STATE, COUNT_RECORD); WHY.STOPS()) return WHY;
  STATE.ENTRIES += STATE.NAME_COUNT;
  for (int NUMBER = 0; NUMBER < STATE.NAME_COUNT; ++NUMBER) {
    if (REASON WHY = RECWRITE(STATE, STATE.NAMES[NUMBER]); WHY.STOPS()) return WHY;
    STATE.COUNT += 12 + 1 + STATE.NAMES[NUMBER].TXT.LEN;
  }
  return NEW_LINE(STATE);
}

REASON WRITE_REPORT(KDZ& STATE) {
  CONSOLE_TEXT NAMES_LINE;
  ADD_NUMBER(NAMES_LINE, STATE.ENTRIES, 0);
  ADD(NAMES_LINE, " names in file");
  CONSOLE_TEXT BYTES_LINE;
  ADD_NUMBER(BYTES_LINE, STATE.COUNT, 0);
  ADD(BYTES_LINE, " bytes in buffer");
  for (const CONSOLE_TEXT* LINE_TEXT : {&NAMES_LINE, &BYTES_LINE}) {
    if (REASON WHY = NEW_LINE(STATE); WHY.STOPS()) return WHY;
    if (REASON WHY = PUT_LINE(STATE, LINE_TEXT->CH, LINE_TEXT->LEN); WHY.STOPS()) return WHY;
  }
  if (REASON WHY = NEW_LINE(STATE); WHY.STOPS()) return WHY;
  return PUT_LINE(STATE, VERSION_LINE);
}

REASON INDEX_CLASS(KDZ& STATE, const CLASS& KIND) {
  const bool RESOLVED = KIND.DRIVERS_HEADER != nullptr;
  if (REASON WHY = READ_NAMES(STATE, KIND.NAMES_HEADER, KIND.LAST_DRIVER, RESOLVED); WHY.STOPS()) {
    return WHY;
  }
  if (RESOLVED) {
    if (REASON WHY = READ_DRIVERS(STATE, KIND.DRIVERS_HEADER); WHY.STOPS()) return WHY;
  }
  if (KIND.SORTED) SORT_NAMES(STATE);
  return WRITE_NAMES(STATE);
}

REASON MAIN_SEQUENCE(KDZ& STATE) {
  STATE.COUNT = 0;
  STATE.ENTRIES = 0;
  STATUS DONE = OPEN_TEXT(STATE.F, *STATE.SYSTEM, KDZDAT);
  if (!DONE.OK()) return FILE_FAILED("open", KDZDAT, DONE);
  // An index that the user keeps from being written, that is not a file, or that is the
  // database itself under another name, stays as it is.
  DONE = STATE.SYSTEM->PREPARE_REPLACE(KDZIND, STATE.F.ID);
  if (!DONE.OK()) return FILE_FAILED("open", KDZIND, DONE);
  DONE = REC_CREATE(STATE.G, *STATE.SYSTEM);
  if (!DONE.OK()) return FILE_FAILED("create", KDZIND, DONE);
  for (const CLASS& KIND : CLASSES) {
    if (REASON WHY = INDEX_CLASS(STATE, KIND); WHY.STOPS()) return WHY;
  }
  if (REASON WHY = WRITE_REPORT(STATE); WHY.STOPS()) return WHY;
  DONE = CLOSE_TEXT(STATE.F);
  if (!DONE.OK()) return FILE_FAILED("close", KDZDAT, DONE);
  DONE = REC_CLOSE(STATE.G);
  if (!DONE.OK()) return FILE_FAILED("close", KDZIND, DONE);
  DONE = REC_COMMIT(STATE.G, KDZIND);
  return DONE.OK() ? REASON{} : FILE_FAILED("replace", KDZIND, DONE);
}

// Tells why the run stopped: on standard output, on its own line, unless standard output is
// what failed or fails now. Returns the exit status, that of WHY whatever happens here.
int REPORT_STOP(KDZ& STATE, const REASON& WHY) {
  CONSOLE_TEXT TEXT;
  ADD(TEXT, WHY.MESSAGE);
  ADD(TEXT, "\n");
  if (!WHY.ON_STDERR) {
    CONSOLE_TEXT SHOWN;
    if (STATE.GROUPS_OPEN) ADD(SHOWN, "\n");
    ADD(SHOWN, TEXT.CH, TEXT.LEN);
    if (!PUT(STATE, SHOWN).STOPS()) return WHY.CODE;
  }
  STATE.SYSTEM->ERROR_WRITE(TEXT.CH, TEXT.LEN);
  return WHY.CODE;
}

// What --help prints, a line each.
constexpr const char* HELP[] = {
    "KDZINDEX builds the driver index KDZ.IND from the driver database KDZ.DAT.",
    "",
    "Usage:  kdzindex",
    "        kdzindex --help | --version",
    "",
    "Reads KDZ.DAT in the current folder and writes KDZ.IND beside it: the names of",
    "the plotters, fonts, printers and screens, with the positions of their drivers",
    "in KDZ.DAT. Every record written is shown, and a short report ends the run.",
    "KDZ.IND is replaced only by a complete new index: a run that stops early",
    "leaves the earlier one as it was.",
    "",
    "Arguments are ignored, except --help or --version as the first one.",
    "",
    "Exit status: 0 after a complete run, otherwise the error number that the last",
    "line gives.",
};

// The state of the run, in static storage: its read buffer and name table are far larger than
// a small stack.
KDZ RUN_STATE;

// The run state, made new for a run on SYSTEM.
KDZ& NEW_STATE(PLATFORM& SYSTEM) {
  std::destroy_at(&RUN_STATE);
  std::construct_at(&RUN_STATE);
  RUN_STATE.SYSTEM = &SYSTEM;
  return RUN_STATE;
}

// Prints the lines of an option; the status is that of the console.
int PRINT_LINES(PLATFORM& SYSTEM, const char* const* LINES, std::size_t N) {
  KDZ& STATE = NEW_STATE(SYSTEM);
  for (std::size_t I = 0; I < N; ++I) {
    if (REASON WHY = PUT_LINE(STATE, LINES[I]); WHY.STOPS()) return REPORT_STOP(STATE, WHY);
  }
  return 0;
}

}  // namespace

void CLEAR(REC& R) {
  std::fill(std::begin(R.DRIVER), std::end(R.DRIVER), UNKNOWN);
  std::fill(std::begin(R.TXT.CH), std::end(R.TXT.CH), ' ');
  R.TXT.LEN = 0;
}

void SORT_NAMES(KDZ& STATE) {
  if (STATE.NAME_COUNT > 1) QSORT(STATE, 0, STATE.NAME_COUNT - 1);
}

int RUN(PLATFORM& SYSTEM) {
  KDZ& STATE = NEW_STATE(SYSTEM);
  REASON WHY;
  // The run allocates nothing of its own; memory that the system or a library cannot give
  // still ends it with a line, never with an abort.
  try {
    WHY = MAIN_SEQUENCE(STATE);
  } catch (const std::bad_alloc&) {
    WHY = OUT_OF_MEMORY();
  }
  if (!WHY.STOPS()) return 0;
  REC_ABANDON(STATE.G);
  CLOSE_TEXT(STATE.F);
  return REPORT_STOP(STATE, WHY);
}

int MAIN(PLATFORM& SYSTEM, int ARGC, const char* const* ARGV) {
  if (ARGC > 1 && std::strcmp(ARGV[1], "--help") == 0) {
    return PRINT_LINES(SYSTEM, HELP, std::size(HELP));
  }
  if (ARGC > 1 && std::strcmp(ARGV[1], "--version") == 0) {
    return PRINT_LINES(SYSTEM, &VERSION_LINE, 1);
  }
  return RUN(SYSTEM);
}

}  // namespace kdzindex
