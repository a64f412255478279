#include "index/kdzindex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "klz_version.h"

namespace kdzindex {
namespace {

constexpr const char* KDZDAT = "KDZ.DAT";
constexpr const char* KDZIND = "KDZ.IND";
// The exit status of a run that memory ran out for (the system's ENOMEM).
constexpr int NO_MEMORY = 12;
constexpr const char* LOOKING_FOR = "looking for";
constexpr const char* READING = "reading";
// The last line of a run's report, the version of the index format the run writes.
constexpr const char* VERSION_LINE = "KDZINDEX version 4.0";
// The characters of a code field on a name line, and the column of the next field.
constexpr std::size_t FIELD = 3;
constexpr std::size_t NEXT_FIELD = 4;
// The most characters kept of a name line after a code field is taken off.
constexpr std::size_t REST = 99;
// The column (from 0) of the code on a driver's header line.
constexpr std::size_t HEADER_CODE = 2;

// The room for the line that stops a run, which holds every line but one that names a long
// path or argument.
constexpr std::size_t SHORT_ROOM = 1024;

// The line that stops the run: in static storage when it fits SHORT_ROOM, else in room taken
// from the heap once the line is known, as long as the line is (a path of 4,095 bytes on
// POSIX, of 32,767 characters on Windows, named twice; an argument of any length). Static
// room of that size would make the program too large to start under a tight address space
// limit. Byte 0 of either is kept for a line end that may have to come before the line, and
// there is room after it for its own.
char SHORT_LINE[1 + SHORT_ROOM + 1];
std::unique_ptr<char[]> LONG_LINE;

// The reason of a stop with CODE, its line made from FORMAT and what follows. Where memory
// for a long line cannot be had, the line is cut to SHORT_ROOM rather than lost.
template <typename... ARGS>
STATUS STOPPING(int CODE, bool ON_STDERR, const char* FORMAT, ARGS... VALUES) {
  STATUS WHY;
  WHY.CODE = CODE;
  WHY.ROOM = SHORT_LINE;
  WHY.ON_STDERR = ON_STDERR;
  const int N = std::snprintf(SHORT_LINE + 1, SHORT_ROOM, FORMAT, VALUES...);
  const std::size_t LENGTH = N < 0 ? 0 : static_cast<std::size_t>(N);
  WHY.LEN = std::min(LENGTH, SHORT_ROOM - 1);
  if (LENGTH >= SHORT_ROOM) {
    LONG_LINE.reset(new (std::nothrow) char[LENGTH + 3]);
    if (LONG_LINE != nullptr) {
      std::snprintf(LONG_LINE.get() + 1, LENGTH + 1, FORMAT, VALUES...);
      WHY.ROOM = LONG_LINE.get();
      WHY.LEN = LENGTH;
    }
  }
  return WHY;
}

// One class of device: its sections, how its names are treated, and how its group is named.
struct CLASS {
  const char* NAMES_HEADER;
  int LAST_DRIVER;             // the code fields of a name line, and the slots its record uses
  const char* DRIVERS_HEADER;  // nullptr when the class has no driver section
  bool SORTED;
  const char* GROUP_NAME;  // in a line about its group
  const char* TITLE;       // the heading of its group in a listing
};

constexpr CLASS CLASSES[] = {
    {"\\PLOTTER NAMES", 1, "\\PLOTTERS", true, "plotters", "Plotters"},
    {"\\FONT NAMES", 1, nullptr, false, "fonts", "Fonts"},
    {"\\PRINTER NAMES", 3, "\\PRINTERS", true, "printers", "Printers"},
    {"\\SCREEN NAMES", 1, "\\SCREENS", false, "screens", "Screens"},
};
constexpr int GROUPS = static_cast<int>(std::size(CLASSES));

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

STATUS CONSOLE_FAILED(const STATUS& DONE) {
  return STOPPING(DONE.CODE, true, "KDZINDEX: cannot write to standard output: %s (error %d)",
                  DONE.MESSAGE, DONE.CODE);
}

STATUS FILE_FAILED(const char* OPERATION, const char* NAME, const STATUS& DONE) {
  return STOPPING(DONE.CODE, false, "KDZINDEX: cannot %s %s: %s (error %d)", OPERATION, NAME,
                  DONE.MESSAGE, DONE.CODE);
}

// The end of the data came while DOING ("looking for" or "reading") HEADER. Where KDZ.DAT has
// line ends of another system, they are the likely cause: the reader took them for characters
// of one long line, and an index of such a file would hold positions that the product does not
// find. Whether there are any is looked up only here, once the run has stopped anyway.
STATUS DATA_ENDED(KDZ& STATE, const char* DOING, const char* HEADER) {
  const char* DAT = STATE.DAT_NAME;
  if (!TEXTSEEK(STATE.F, 0)) return FILE_FAILED("rewind", DAT, STATE.F.FAILURE);
  const READ_RESULT LONE_LF = FIND_LONE_LF(STATE.F);
  if (LONE_LF == READ_RESULT::FAILED) return FILE_FAILED("read", DAT, STATE.F.FAILURE);
  if (LONE_LF == READ_RESULT::GOT) {
    return STOPPING(END_OF_DATA, false,
                    "KDZINDEX: %s has lines that end in LF alone; the product reads CR LF "
                    "(unix2dos %s) (error %d)",
                    DAT, DAT, END_OF_DATA);
  }
  return STOPPING(END_OF_DATA, false, "KDZINDEX: unexpected end of %s while %s %s (error %d)",
                  STATE.DAT_NAME, DOING, HEADER, END_OF_DATA);
}

// Memory ran out: the line goes to standard error, where a user looks when a program fails.
STATUS OUT_OF_MEMORY() {
  return STOPPING(NO_MEMORY, true, "KDZINDEX: out of memory (error %d)", NO_MEMORY);
}

STATUS TOO_MANY(const char* HEADER) {
  return STOPPING(TOO_MANY_NAMES, false, "KDZINDEX: more than %d names in %s (error %d)", MAX_NAMES,
                  HEADER, TOO_MANY_NAMES);
}

// The record NUMBER of GROUP in a line about it: "the count record of the plotters", "record 3
// of the plotters".
struct RECORD_NAME {
  char TEXT[64];
};

RECORD_NAME DESCRIBE(int GROUP, int NUMBER) {
  RECORD_NAME NAME;
  const char* GROUP_NAME = CLASSES[GROUP].GROUP_NAME;
  if (NUMBER == 0) {
    std::snprintf(NAME.TEXT, sizeof NAME.TEXT, "the count record of the %s", GROUP_NAME);
  } else {
    std::snprintf(NAME.TEXT, sizeof NAME.TEXT, "record %d of the %s", NUMBER, GROUP_NAME);
  }
  return NAME;
}

// The characters of a name that a line shows: those within its length, at most NAMESIZE.
int SHOWN_LENGTH(const NAME_TEXT& NAME) {
  return static_cast<int>(std::min<std::size_t>(NAME.LEN, NAMESIZE));
}

bool SAME_NAME(const NAME_TEXT& A, const NAME_TEXT& B) {
  return A.LEN == B.LEN && std::memcmp(A.CH, B.CH, SHOWN_LENGTH(A)) == 0;
}

// Whether the first COUNT slots of A and B are the same.
bool SAME_SLOTS(const REC& A, const REC& B, int COUNT) {
  return std::equal(A.DRIVER, A.DRIVER + COUNT, B.DRIVER);
}

// The first COUNT slots of R as a line shows them: "155 155 -1".
struct SLOTS_TEXT {
  char TEXT[48];
};

SLOTS_TEXT SLOTS_OF(const REC& R, int COUNT) {
  SLOTS_TEXT SLOTS;
  int AT = 0;
  for (int SLOT = 0; SLOT < COUNT; ++SLOT) {
    AT += std::snprintf(SLOTS.TEXT + AT, sizeof SLOTS.TEXT - static_cast<std::size_t>(AT),
                        SLOT == 0 ? "%d" : " %d", static_cast<int>(R.DRIVER[SLOT]));
  }
  return SLOTS;
}

// What a check says of the first record that differs, without the line around it.
struct DIFFERENCE {
  char TEXT[256];
};

// The DIFFERENCE made from FORMAT and what follows.
template <typename... ARGS>
DIFFERENCE SAYING(const char* FORMAT, ARGS... VALUES) {
  DIFFERENCE WHAT;
  std::snprintf(WHAT.TEXT, sizeof WHAT.TEXT, FORMAT, VALUES...);
  return WHAT;
}

// What differs in a name record of KDZ.IND that is not the one a run would write, WHICH: its
// name, its driver positions (a font's code), or the bytes that a run writes as -1 or blanks.
DIFFERENCE NAME_RECORD_DIFFERENCE(const KDZ& STATE, const char* WHICH) {
  const REC& BUILT = STATE.DIFFERING_BUILT;
  const REC& FOUND = STATE.DIFFERING_FOUND;
  const CLASS& KIND = CLASSES[STATE.DIFFERING_GROUP];
  if (!SAME_NAME(BUILT.TXT, FOUND.TXT)) {
    return SAYING("the name of %s is \"%.*s\" in KDZ.DAT, \"%.*s\" in KDZ.IND", WHICH,
                  SHOWN_LENGTH(BUILT.TXT), BUILT.TXT.CH, SHOWN_LENGTH(FOUND.TXT), FOUND.TXT.CH);
  }
  if (!SAME_SLOTS(BUILT, FOUND, KIND.LAST_DRIVER)) {
    const char* WHAT = KIND.DRIVERS_HEADER == nullptr ? "the font code"
                       : KIND.LAST_DRIVER == 1        ? "the driver position"
                                                      : "the driver positions";
    return SAYING("%s of %s, \"%.*s\", %s %s in KDZ.DAT, %s in KDZ.IND", WHAT, WHICH,
                  SHOWN_LENGTH(BUILT.TXT), BUILT.TXT.CH, KIND.LAST_DRIVER == 1 ? "is" : "are",
                  SLOTS_OF(BUILT, KIND.LAST_DRIVER).TEXT, SLOTS_OF(FOUND, KIND.LAST_DRIVER).TEXT);
  }
  return SAYING("%s, \"%.*s\", differs in its unused bytes", WHICH, SHOWN_LENGTH(BUILT.TXT),
                BUILT.TXT.CH);
}

// What differs in the first record of KDZ.IND that is not the one a run would write.
DIFFERENCE FIRST_DIFFERENCE(const KDZ& STATE) {
  if (STATE.DIFFERING_NUMBER < 0) {
    return SAYING("it goes on after the %s", CLASSES[GROUPS - 1].GROUP_NAME);
  }
  const RECORD_NAME WHICH = DESCRIBE(STATE.DIFFERING_GROUP, STATE.DIFFERING_NUMBER);
  const REC& BUILT = STATE.DIFFERING_BUILT;
  const bool COUNT_RECORD = STATE.DIFFERING_NUMBER == 0;
  if (STATE.DIFFERING_GOT < RECSIZE) {
    // The name, for a name record: "record 1 of the printers, "Matrix"".
    return SAYING("it ends %s %s%s%.*s%s", STATE.DIFFERING_GOT == 0 ? "before" : "inside",
                  WHICH.TEXT, COUNT_RECORD ? "" : ", \"",
                  COUNT_RECORD ? 0 : SHOWN_LENGTH(BUILT.TXT), BUILT.TXT.CH,
                  COUNT_RECORD ? "" : "\"");
  }
  if (!COUNT_RECORD) return NAME_RECORD_DIFFERENCE(STATE, WHICH.TEXT);
  const std::int32_t FOUND_COUNT = STATE.DIFFERING_FOUND.DRIVER[0];
  if (BUILT.DRIVER[0] != FOUND_COUNT) {
    return SAYING("the count of the %s is %d in KDZ.DAT, %d in KDZ.IND",
                  CLASSES[STATE.DIFFERING_GROUP].GROUP_NAME, static_cast<int>(BUILT.DRIVER[0]),
                  static_cast<int>(FOUND_COUNT));
  }
  return SAYING("%s differs in its unused bytes", WHICH.TEXT);
}

// The outcome of --check when KDZ.IND is not the index that a run would write: the first
// record that differs, and what differs in it.
STATUS OUT_OF_DATE(const KDZ& STATE) {
  const char* IND = STATE.IND_NAME;
  if (STATE.INDEX_MISSING) {
    return STOPPING(NOT_UP_TO_DATE, false,
                    "KDZINDEX: %s is not up to date: there is no %s (error %d)", IND, IND,
                    NOT_UP_TO_DATE);
  }
  return STOPPING(NOT_UP_TO_DATE, false, "KDZINDEX: %s is not up to date: %s (error %d)", IND,
                  FIRST_DIFFERENCE(STATE).TEXT, NOT_UP_TO_DATE);
}

// The outcome of --list for a file NAME that is not a whole index, DETAIL saying why.
template <typename... ARGS>
STATUS NOT_WHOLE(const char* NAME, const char* DETAIL, ARGS... VALUES) {
  char WHY[160];
  std::snprintf(WHY, sizeof WHY, DETAIL, VALUES...);
  return STOPPING(NOT_AN_INDEX, false, "KDZINDEX: %s is not a whole index: %s (error %d)", NAME,
                  WHY, NOT_AN_INDEX);
}

// Writes TEXT to standard output.
STATUS SHOW(KDZ& STATE, const CONSOLE_TEXT& TEXT) {
  std::size_t WRITTEN = 0;
  STATUS DONE = STATE.SYSTEM->CONSOLE_WRITE(TEXT.CH, TEXT.LEN, WRITTEN);
  if (DONE.OK() && WRITTEN < TEXT.LEN) DONE = SHORT_WRITE_STATUS();
  return DONE.OK() ? STATUS{} : CONSOLE_FAILED(DONE);
}

// Whether the console text of the run is shown: not in a check, nor in a quiet run.
bool SHOWS_RUN(const KDZ& STATE) {
  return !STATE.CHECKING && !STATE.QUIET;
}

// Console text of the run goes out as soon as it is composed, each piece in one write, so that
// a run that a signal ends has shown all it composed.
STATUS PUT(KDZ& STATE, const CONSOLE_TEXT& TEXT) {
  return SHOWS_RUN(STATE) ? SHOW(STATE, TEXT) : STATUS{};
}

// Writes DATA (N bytes) and a line end.
STATUS PUT_LINE(KDZ& STATE, const char* DATA, std::size_t N) {
  CONSOLE_TEXT TEXT;
  ADD(TEXT, DATA, N);
  ADD(TEXT, "\n");
  STATE.GROUPS_OPEN = false;
  return PUT(STATE, TEXT);
}

STATUS PUT_LINE(KDZ& STATE, const char* TEXT_Z) {
  return PUT_LINE(STATE, TEXT_Z, std::strlen(TEXT_Z));
}

STATUS NEW_LINE(KDZ& STATE) {
  return PUT_LINE(STATE, "", 0);
}

// Writes "Error " and the N characters at TEXT_N as a line.
STATUS PUT_ERROR(KDZ& STATE, const char* TEXT_N, std::size_t N) {
  CONSOLE_TEXT TEXT;
  ADD(TEXT, "Error ");
  ADD(TEXT, TEXT_N, N);
  return PUT_LINE(STATE, TEXT.CH, TEXT.LEN);
}

// Reads the next line of F into S, passing over comment lines (";" in column 1) and empty
// lines. The end of the data stops the run, the line telling that it came while DOING
// ("looking for" or "reading") HEADER.
STATUS GETLINE(KDZ& STATE, LINE& S, const char* DOING, const char* HEADER) {
  for (;;) {
    switch (READLN(STATE.F, S)) {
      case READ_RESULT::GOT:
        if (S.LEN > 0 && S.CH[0] != ';') return STATUS{};
        break;
      case READ_RESULT::END:
        return DATA_ENDED(STATE, DOING, HEADER);
      case READ_RESULT::FAILED:
        return FILE_FAILED("read", STATE.DAT_NAME, STATE.F.FAILURE);
    }
  }
}

// Reads lines until one equals HEADER.
STATUS FIND(KDZ& STATE, LINE& LINE_READ, const char* HEADER) {
  const std::size_t N = std::strlen(HEADER);
  do {
    if (STATUS WHY = GETLINE(STATE, LINE_READ, LOOKING_FOR, HEADER); !WHY.OK()) return WHY;
  } while (LINE_READ.LEN != N || std::memcmp(LINE_READ.CH, HEADER, N) != 0);
  return STATUS{};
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
STATUS READ_NAME_LINE(KDZ& STATE, const LINE& LINE_READ, REC& ENTRY, int LAST_DRIVER,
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
      if (STATUS WHY = PUT_ERROR(STATE, WORK.CH, WORK.LEN); !WHY.OK()) return WHY;
    }
    DROP_FIELD(WORK);
  }
  ENTRY.TXT.LEN = static_cast<std::uint8_t>(std::min(WORK.LEN, NAMESIZE));
  std::memcpy(ENTRY.TXT.CH, WORK.CH, ENTRY.TXT.LEN);
  return STATUS{};
}

// Echoes HEADER, finds it from the first byte of KDZ.DAT and reads the names section it opens
// into NAMES, LAST_DRIVER (1 or 3) code fields on each line. For a class whose codes are
// RESOLVED, a code other than UNKNOWN outside 0 to MAX_CODE counts as an invalid field.
STATUS READ_NAMES(KDZ& STATE, const char* HEADER, int LAST_DRIVER, bool RESOLVED) {
  if (STATUS WHY = PUT_LINE(STATE, HEADER); !WHY.OK()) return WHY;
  if (!TEXTSEEK(STATE.F, 0)) return FILE_FAILED("rewind", STATE.DAT_NAME, STATE.F.FAILURE);
  LINE LINE_READ;
  if (STATUS WHY = FIND(STATE, LINE_READ, HEADER); !WHY.OK()) return WHY;
  STATE.NAME_COUNT = 0;
  // The line after the marker is a name line whatever it holds, even an end line.
  if (STATUS WHY = GETLINE(STATE, LINE_READ, READING, HEADER); !WHY.OK()) return WHY;
  do {
    if (STATE.NAME_COUNT == MAX_NAMES) return TOO_MANY(HEADER);
    REC& ENTRY = STATE.NAMES[STATE.NAME_COUNT++];
    CLEAR(ENTRY);
    if (STATUS WHY = READ_NAME_LINE(STATE, LINE_READ, ENTRY, LAST_DRIVER, RESOLVED); !WHY.OK()) {
      return WHY;
    }
    if (STATUS WHY = GETLINE(STATE, LINE_READ, READING, HEADER); !WHY.OK()) return WHY;
  } while (LINE_READ.CH[0] != '\\');
  return STATUS{};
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
STATUS READ_HEADER(KDZ& STATE, const LINE& LINE_READ) {
  std::int32_t CODE = 0;
  const bool VALID = LINE_READ.LEN > HEADER_CODE &&
                     VAL(LINE_READ.CH + HEADER_CODE, LINE_READ.LEN - HEADER_CODE, CODE);
  if (VALID && (CODE < 0 || CODE > MAX_CODE)) {
    if (STATE.GROUPS_OPEN) {
      if (STATUS WHY = NEW_LINE(STATE); !WHY.OK()) return WHY;
    }
    return PUT_ERROR(STATE, LINE_READ.CH, LINE_READ.LEN);
  }
  STATE.INDEX = static_cast<std::int16_t>(CODE);
  const std::int32_t POSITION = TEXTPOS(STATE.F);
  CONSOLE_TEXT GROUP;
  ADD_NUMBER(GROUP, STATE.INDEX, 8);
  ADD_NUMBER(GROUP, POSITION, 8);
  if (STATUS WHY = PUT(STATE, GROUP); !WHY.OK()) return WHY;
  STATE.GROUPS_OPEN = true;
  SAVE(STATE, STATE.INDEX, POSITION);
  return STATUS{};
}

// Finds HEADER from where F stands, records the position of every driver definition of the
// section in ADR, echoing each, and replaces the codes in NAMES by those positions.
STATUS READ_DRIVERS(KDZ& STATE, const char* HEADER) {
  LINE LINE_READ;
  if (STATUS WHY = FIND(STATE, LINE_READ, HEADER); !WHY.OK()) return WHY;
  INIT(STATE);
  for (;;) {
    if (STATUS WHY = GETLINE(STATE, LINE_READ, READING, HEADER); !WHY.OK()) return WHY;
    if (LINE_READ.CH[0] == '\\') break;
    if (LINE_READ.CH[0] == '*') {
      if (STATUS WHY = READ_HEADER(STATE, LINE_READ); !WHY.OK()) return WHY;
    }
  }
  EXIT(STATE);
  return STATUS{};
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

// In a check: compares R, the next record a run would write, with the next record of the
// existing index, and keeps the first one that differs.
STATUS COMPARE(KDZ& STATE, const REC& R) {
  if (STATE.DIFFERS) return STATUS{};
  unsigned char BUILT[RECSIZE];
  PACK(R, BUILT);
  unsigned char FOUND[RECSIZE];
  std::size_t GOT = 0;
  const STATUS DONE = REC_READ(STATE.EXISTING, FOUND, GOT);
  if (!DONE.OK()) return DONE;
  if (GOT == RECSIZE && std::memcmp(BUILT, FOUND, RECSIZE) == 0) return STATUS{};
  STATE.DIFFERS = true;
  STATE.DIFFERING_GROUP = STATE.GROUP;
  STATE.DIFFERING_NUMBER = STATE.RECORD_NUMBER;
  STATE.DIFFERING_BUILT = R;
  STATE.DIFFERING_GOT = GOT;
  if (GOT == RECSIZE) STATE.DIFFERING_FOUND = UNPACK(FOUND);
  return STATUS{};
}

// Echoes R on the console and appends it to KDZ.IND; in a check, compares it instead.
STATUS RECWRITE(KDZ& STATE, REC R) {
  CONSOLE_TEXT TEXT;
  for (const std::int32_t SLOT : R.DRIVER) {
    ADD_NUMBER(TEXT, SLOT, 6);
    ADD(TEXT, " ");
  }
  ADD(TEXT, R.TXT.CH, R.TXT.LEN);
  ADD(TEXT, "\n");
  if (STATUS WHY = PUT(STATE, TEXT); !WHY.OK()) return WHY;
  if (STATE.CHECKING) {
    const STATUS COMPARED = COMPARE(STATE, R);
    return COMPARED.OK() ? STATUS{} : FILE_FAILED("read", STATE.IND_NAME, COMPARED);
  }
  const STATUS DONE = REC_WRITE(STATE.G, R);
  return DONE.OK() ? STATUS{} : FILE_FAILED("write", STATE.IND_NAME, DONE);
}

// Writes the class in NAMES: its count record, then its names; adds to ENTRIES and COUNT.
STATUS WRITE_NAMES(KDZ& STATE) {
  REC COUNT_RECORD;
  CLEAR(COUNT_RECORD);
  COUNT_RECORD.DRIVER[0] = STATE.NAME_COUNT;
  if (STATUS WHY = NEW_LINE(STATE); !WHY.OK()) return WHY;
  STATE.RECORD_NUMBER = 0;
  if (STATUS WHY = RECWRITE(STATE, COUNT_RECORD); !WHY.OK()) return WHY;
  STATE.ENTRIES += STATE.NAME_COUNT;
  for (int NUMBER = 0; NUMBER < STATE.NAME_COUNT; ++NUMBER) {
    STATE.RECORD_NUMBER = NUMBER + 1;
    if (STATUS WHY = RECWRITE(STATE, STATE.NAMES[NUMBER]); !WHY.OK()) return WHY;
    STATE.COUNT += 12 + 1 + STATE.NAMES[NUMBER].TXT.LEN;
  }
  return NEW_LINE(STATE);
}

STATUS WRITE_REPORT(KDZ& STATE) {
  CONSOLE_TEXT NAMES_LINE;
  ADD_NUMBER(NAMES_LINE, STATE.ENTRIES, 0);
  ADD(NAMES_LINE, " names in file");
  CONSOLE_TEXT BYTES_LINE;
  ADD_NUMBER(BYTES_LINE, STATE.COUNT, 0);
  ADD(BYTES_LINE, " bytes in buffer");
  for (const CONSOLE_TEXT* LINE_TEXT : {&NAMES_LINE, &BYTES_LINE}) {
    if (STATUS WHY = NEW_LINE(STATE); !WHY.OK()) return WHY;
    if (STATUS WHY = PUT_LINE(STATE, LINE_TEXT->CH, LINE_TEXT->LEN); !WHY.OK()) return WHY;
  }
  if (STATUS WHY = NEW_LINE(STATE); !WHY.OK()) return WHY;
  return PUT_LINE(STATE, VERSION_LINE);
}

STATUS INDEX_CLASS(KDZ& STATE, int GROUP) {
  const CLASS& KIND = CLASSES[GROUP];
  STATE.GROUP = GROUP;
  const bool RESOLVED = KIND.DRIVERS_HEADER != nullptr;
  if (STATUS WHY = READ_NAMES(STATE, KIND.NAMES_HEADER, KIND.LAST_DRIVER, RESOLVED); !WHY.OK()) {
    return WHY;
  }
  if (RESOLVED) {
    if (STATUS WHY = READ_DRIVERS(STATE, KIND.DRIVERS_HEADER); !WHY.OK()) return WHY;
  }
  if (KIND.SORTED) SORT_NAMES(STATE);
  return WRITE_NAMES(STATE);
}

// Refuses a run whose standard output or error is the file NAME (shown as SHOWN) of the folder
// of the run, before anything is read or written: the console text would go into the database,
// or into the index that is read or replaced. The line goes to the other stream (standard
// error first), and nowhere when both are that file.
STATUS STREAMS_APART(KDZ& STATE, const char* NAME, const char* SHOWN) {
  const STREAM ON = STATE.SYSTEM->STREAM_ON(NAME);
  if (ON == STREAM::NONE) return STATUS{};
  const bool ERROR_ONLY = ON == STREAM::STANDARD_ERROR;
  STATUS WHY = STOPPING(USAGE, !ERROR_ONLY, "KDZINDEX: standard %s is %s itself; send it elsewhere",
                        ON == STREAM::BOTH ? "output and error"
                        : ERROR_ONLY       ? "error"
                                           : "output",
                        SHOWN);
  WHY.NOT_ON_STDERR = ON != STREAM::STANDARD_OUTPUT;
  return WHY;
}

STATUS MAIN_SEQUENCE(KDZ& STATE) {
  STATE.COUNT = 0;
  STATE.ENTRIES = 0;
  if (STATUS WHY = STREAMS_APART(STATE, KDZDAT, STATE.DAT_NAME); !WHY.OK()) return WHY;
  if (STATUS WHY = STREAMS_APART(STATE, KDZIND, STATE.IND_NAME); !WHY.OK()) return WHY;
  STATUS DONE = OPEN_TEXT(STATE.F, *STATE.SYSTEM, KDZDAT);
  if (!DONE.OK()) return FILE_FAILED("open", STATE.DAT_NAME, DONE);
  // An index that the user keeps from being written, that is not a file, or that is the
  // database itself under another name, stays as it is.
  DONE = STATE.SYSTEM->PREPARE_REPLACE(KDZIND, STATE.F.ID);
  if (!DONE.OK()) return FILE_FAILED("open", STATE.IND_NAME, DONE);
  DONE = REC_CREATE(STATE.G, *STATE.SYSTEM);
  if (!DONE.OK()) return FILE_FAILED("create", STATE.IND_NAME, DONE);
  for (int GROUP = 0; GROUP < GROUPS; ++GROUP) {
    if (STATUS WHY = INDEX_CLASS(STATE, GROUP); !WHY.OK()) return WHY;
  }
  if (STATUS WHY = WRITE_REPORT(STATE); !WHY.OK()) return WHY;
  DONE = CLOSE_TEXT(STATE.F);
  if (!DONE.OK()) return FILE_FAILED("close", STATE.DAT_NAME, DONE);
  DONE = REC_CLOSE(STATE.G);
  if (!DONE.OK()) return FILE_FAILED("close", STATE.IND_NAME, DONE);
  DONE = REC_COMMIT(STATE.G, KDZIND);
  return DONE.OK() ? STATUS{} : FILE_FAILED("replace", STATE.IND_NAME, DONE);
}

// The check: the run's sequence with every record compared with the existing KDZ.IND instead
// of written, to the end of the database whatever differs, so that a faulty KDZ.DAT is found
// as a run finds it. A missing KDZ.IND is one that differs.
STATUS CHECK_SEQUENCE(KDZ& STATE) {
  STATE.CHECKING = true;
  if (STATUS WHY = STREAMS_APART(STATE, KDZDAT, STATE.DAT_NAME); !WHY.OK()) return WHY;
  if (STATUS WHY = STREAMS_APART(STATE, KDZIND, STATE.IND_NAME); !WHY.OK()) return WHY;
  STATUS DONE = OPEN_TEXT(STATE.F, *STATE.SYSTEM, KDZDAT);
  if (!DONE.OK()) return FILE_FAILED("open", STATE.DAT_NAME, DONE);
  DONE = REC_OPEN(STATE.EXISTING, *STATE.SYSTEM, KDZIND);
  STATE.INDEX_MISSING = DONE.CODE == FILE_NOT_FOUND;
  STATE.DIFFERS = STATE.INDEX_MISSING;
  if (!DONE.OK() && !STATE.INDEX_MISSING) return FILE_FAILED("open", STATE.IND_NAME, DONE);
  for (int GROUP = 0; GROUP < GROUPS; ++GROUP) {
    if (STATUS WHY = INDEX_CLASS(STATE, GROUP); !WHY.OK()) return WHY;
  }
  DONE = CLOSE_TEXT(STATE.F);
  if (!DONE.OK()) return FILE_FAILED("close", STATE.DAT_NAME, DONE);
  if (!STATE.DIFFERS) {
    // An index that goes on after the screens differs too.
    unsigned char MORE[RECSIZE];
    std::size_t GOT = 0;
    DONE = REC_READ(STATE.EXISTING, MORE, GOT);
    if (!DONE.OK()) return FILE_FAILED("read", STATE.IND_NAME, DONE);
    STATE.DIFFERS = GOT > 0;
    STATE.DIFFERING_NUMBER = -1;
  }
  DONE = REC_CLOSE_READ(STATE.EXISTING);
  if (!DONE.OK()) return FILE_FAILED("close", STATE.IND_NAME, DONE);
  if (STATE.DIFFERS) return OUT_OF_DATE(STATE);
  if (STATE.QUIET) return STATUS{};
  CONSOLE_TEXT TEXT;
  ADD(TEXT, STATE.IND_NAME);
  ADD(TEXT, " is up to date.\n");
  return SHOW(STATE, TEXT);
}

// The line of a listed index NAME whose size, SIZE bytes, is not a multiple of a record's.
STATUS CUT_RECORD(const char* NAME, std::int64_t SIZE) {
  return NOT_WHOLE(NAME, "its size, %lld bytes, is not a multiple of %d",
                   static_cast<long long>(SIZE), static_cast<int>(RECSIZE));
}

// Reads the next record of the listed index NAME into R: record NUMBER of GROUP, whose count
// record gave COUNT. A file that ends before it, or that ends inside it, is not a whole index,
// nor one whose name is longer than a name can be.
STATUS NEXT_LISTED(REC_READER& IN, const char* NAME, int GROUP, int NUMBER, std::int32_t COUNT,
                   REC& R) {
  unsigned char BYTES[RECSIZE];
  std::size_t GOT = 0;
  const STATUS DONE = REC_READ(IN, BYTES, GOT);
  if (!DONE.OK()) return FILE_FAILED("read", NAME, DONE);
  if (GOT > 0 && GOT < RECSIZE) return CUT_RECORD(NAME, IN.BYTES_READ);
  const char* GROUP_NAME = CLASSES[GROUP].GROUP_NAME;
  if (GOT == 0 && NUMBER == 0) return NOT_WHOLE(NAME, "it ends before the %s", GROUP_NAME);
  if (GOT == 0) {
    return NOT_WHOLE(NAME, "the count of the %s, %d, runs past its end", GROUP_NAME,
                     static_cast<int>(COUNT));
  }
  R = UNPACK(BYTES);
  if (R.TXT.LEN > NAMESIZE) {
    return NOT_WHOLE(NAME, "%s has a name of %d characters", DESCRIBE(GROUP, NUMBER).TEXT,
                     static_cast<int>(R.TXT.LEN));
  }
  return STATUS{};
}

// Shows a record of GROUP as a line: the slots the group uses, and the name.
STATUS SHOW_LISTED(KDZ& STATE, int GROUP, const REC& R) {
  CONSOLE_TEXT TEXT;
  for (int SLOT = 0; SLOT < CLASSES[GROUP].LAST_DRIVER; ++SLOT) {
    ADD_NUMBER(TEXT, R.DRIVER[SLOT], 8);
  }
  ADD(TEXT, " ");
  ADD(TEXT, R.TXT.CH, R.TXT.LEN);
  ADD(TEXT, "\n");
  return SHOW(STATE, TEXT);
}

// Lists one group of the index NAME: a heading with its count, then a line per record.
STATUS LIST_GROUP(KDZ& STATE, REC_READER& IN, const char* NAME, int GROUP) {
  REC COUNT_RECORD;
  if (STATUS WHY = NEXT_LISTED(IN, NAME, GROUP, 0, 0, COUNT_RECORD); !WHY.OK()) return WHY;
  const std::int32_t COUNT = COUNT_RECORD.DRIVER[0];
  if (COUNT < 0) {
    return NOT_WHOLE(NAME, "the count of the %s is %d", CLASSES[GROUP].GROUP_NAME,
                     static_cast<int>(COUNT));
  }
  CONSOLE_TEXT HEADING;
  if (GROUP > 0) ADD(HEADING, "\n");
  ADD(HEADING, CLASSES[GROUP].TITLE);
  ADD(HEADING, ": ");
  ADD_NUMBER(HEADING, COUNT, 0);
  ADD(HEADING, "\n");
  if (STATUS WHY = SHOW(STATE, HEADING); !WHY.OK()) return WHY;
  for (std::int32_t NUMBER = 1; NUMBER <= COUNT; ++NUMBER) {
    REC ENTRY;
    if (STATUS WHY = NEXT_LISTED(IN, NAME, GROUP, NUMBER, COUNT, ENTRY); !WHY.OK()) return WHY;
    if (STATUS WHY = SHOW_LISTED(STATE, GROUP, ENTRY); !WHY.OK()) return WHY;
  }
  return STATUS{};
}

// Lists the index NAME group by group; what follows the screens makes it no whole index.
STATUS LIST_SEQUENCE(KDZ& STATE, const char* NAME) {
  REC_READER& IN = STATE.EXISTING;
  if (STATUS WHY = STREAMS_APART(STATE, NAME, NAME); !WHY.OK()) return WHY;
  STATUS DONE = REC_OPEN(IN, *STATE.SYSTEM, NAME);
  if (!DONE.OK()) return FILE_FAILED("open", NAME, DONE);
  for (int GROUP = 0; GROUP < GROUPS; ++GROUP) {
    if (STATUS WHY = LIST_GROUP(STATE, IN, NAME, GROUP); !WHY.OK()) return WHY;
  }
  unsigned char MORE[RECSIZE];
  std::size_t GOT = 0;
  DONE = REC_READ(IN, MORE, GOT);
  if (!DONE.OK()) return FILE_FAILED("read", NAME, DONE);
  if (GOT > 0 && GOT < RECSIZE) return CUT_RECORD(NAME, IN.BYTES_READ);
  if (GOT > 0) return NOT_WHOLE(NAME, "it goes on after the %s", CLASSES[GROUPS - 1].GROUP_NAME);
  DONE = REC_CLOSE_READ(IN);
  return DONE.OK() ? STATUS{} : FILE_FAILED("close", NAME, DONE);
}

// Tells why the run stopped: on standard output, on its own line, unless standard output is
// what failed or fails now. Returns the exit status, that of WHY whatever happens here.
int REPORT_STOP(KDZ& STATE, const STATUS& GIVEN) {
  // A platform's status that reached here without its line still gets one.
  const STATUS WHY = GIVEN.ROOM != nullptr
                         ? GIVEN
                         : STOPPING(GIVEN.CODE, GIVEN.ON_STDERR, "KDZINDEX: %s (error %d)",
                                    GIVEN.MESSAGE, GIVEN.CODE);
  char* LINE = WHY.ROOM + 1;
  LINE[WHY.LEN] = '\n';
  if (!WHY.ON_STDERR) {
    // After a line of header groups that still waits for its line end.
    const bool AFTER_GROUPS = STATE.GROUPS_OPEN && SHOWS_RUN(STATE);
    WHY.ROOM[0] = '\n';
    const char* FROM = AFTER_GROUPS ? WHY.ROOM : LINE;
    const std::size_t SIZE = WHY.LEN + 1 + (AFTER_GROUPS ? 1 : 0);
    std::size_t WRITTEN = 0;
    const STATUS DONE = STATE.SYSTEM->CONSOLE_WRITE(FROM, SIZE, WRITTEN);
    if (DONE.OK() && WRITTEN == SIZE) return WHY.CODE;
  }
  if (!WHY.NOT_ON_STDERR) STATE.SYSTEM->ERROR_WRITE(LINE, WHY.LEN + 1);
  return WHY.CODE;
}

// The usage lines, the first one naming the program, as --help shows them and as an unknown
// option recalls them; the last one for a system where "/?" asks for the help.
constexpr const char* USAGE_LINES[] = {
    "Usage:  kdzindex [-q] [FOLDER]",           "        kdzindex --check [-q] [FOLDER]",
    "        kdzindex --list [FILE]",           "        kdzindex --help | --version",
    "        kdzindex --help | --version | /?",
};

// What --help prints before and after the usage lines, a line each.
constexpr const char* HELP_TITLE[] = {
    "KDZINDEX builds the driver index KDZ.IND from the driver database KDZ.DAT.",
    "",
};
constexpr const char* HELP[] = {
    "",
    "Reads KDZ.DAT in FOLDER (the current folder without one; FOLDER may also be",
    "the path of the KDZ.DAT itself) and writes KDZ.IND beside it: the names of",
    "the plotters, fonts, printers and screens, with the positions of their drivers",
    "in KDZ.DAT. Every record written is shown, and a short report ends the run.",
    "KDZ.IND is replaced only by a complete new index: a run that stops early",
    "leaves the earlier one as it was.",
    "",
    "Options may stand before or after the other arguments:",
    "  --check    reads KDZ.DAT as a run does and compares the index it would write",
    "             with KDZ.IND, writing nothing: \"KDZ.IND is up to date.\", or the",
    "             first record that differs and what differs in it (error 104).",
    "             Example: kdzindex --check charts || kdzindex charts",
    "  --list     prints the index FILE (KDZ.IND without one) as text: each group",
    "             with its count, each record with its positions or font code and",
    "             its name; a file that is not a whole index is refused (error 105).",
    "             Example: kdzindex --list backup/KDZ.IND",
    "  -q, --quiet",
    "             shows nothing but a line that stops the run: no records and no",
    "             report after a complete run, no line from --check when KDZ.IND",
    "             is up to date; the exit status is the same.",
    "             Example: kdzindex --check -q charts || kdzindex -q charts",
    "  --help     prints this text",
    "  --version  prints the version line",
    "  --         ends the options: what follows is a folder or a file, even when",
    "             it begins with \"-\"",
    "",
    "Exit status: 0 after a complete run, 2 with a command line that cannot be",
    "followed (an unknown option, an argument that is no folder, two of them,",
    "standard output or error sent into KDZ.DAT or KDZ.IND), otherwise the error",
    "number that the last line gives.",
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

// The usage lines that apply on SYSTEM: all but one of the last two.
struct USAGE_TEXT {
  const char* const* LINES = USAGE_LINES;
  std::size_t COUNT = std::size(USAGE_LINES) - 1;
};

USAGE_TEXT USAGE_OF(const PLATFORM& SYSTEM) {
  static constexpr const char* WINDOWS_LINES[] = {USAGE_LINES[0], USAGE_LINES[1], USAGE_LINES[2],
                                                  USAGE_LINES[4]};
  USAGE_TEXT TEXT;
  if (SYSTEM.SLASH_QUESTION_HELP()) TEXT.LINES = WINDOWS_LINES;
  return TEXT;
}

// Prints N lines; the reason the console gives when it fails.
STATUS PUT_LINES(KDZ& STATE, const char* const* LINES, std::size_t N) {
  for (std::size_t I = 0; I < N; ++I) {
    if (STATUS WHY = PUT_LINE(STATE, LINES[I]); !WHY.OK()) return WHY;
  }
  return STATUS{};
}

// Prints the help; the status is that of the console.
int PRINT_HELP(PLATFORM& SYSTEM) {
  KDZ& STATE = NEW_STATE(SYSTEM);
  const USAGE_TEXT USAGE_PART = USAGE_OF(SYSTEM);
  STATUS WHY = PUT_LINES(STATE, HELP_TITLE, std::size(HELP_TITLE));
  if (WHY.OK()) WHY = PUT_LINES(STATE, USAGE_PART.LINES, USAGE_PART.COUNT);
  if (WHY.OK()) WHY = PUT_LINES(STATE, HELP, std::size(HELP));
  return !WHY.OK() ? REPORT_STOP(STATE, WHY) : 0;
}

// The program's name and the package's version, as the converters give theirs, and the index
// format's version that the run's report ends with.
int PRINT_VERSION(PLATFORM& SYSTEM) {
  KDZ& STATE = NEW_STATE(SYSTEM);
  char LINE[128];
  std::snprintf(LINE, sizeof LINE, "kdzindex %s (index of %s)", klz::version, VERSION_LINE);
  const STATUS WHY = PUT_LINE(STATE, LINE);
  return !WHY.OK() ? REPORT_STOP(STATE, WHY) : 0;
}

// What the command line asks for.
struct COMMAND {
  enum class ACTION { RUN, CHECK, LIST, HELP, VERSION, MISUSED };
  ACTION WHAT = ACTION::RUN;
  const char* FILE = KDZIND;    // the index that --list shows
  const char* PLACE = nullptr;  // the folder of a run or a check, or its KDZ.DAT, when given
  bool QUIET = false;           // -q, --quiet
  bool WITH_USAGE = true;       // a MISUSED command line is answered with the usage too
  STATUS PROBLEM;               // the line that says what is wrong with a MISUSED command line
};

// A command line that is misused, the line made from FORMAT saying how.
template <typename... ARGS>
COMMAND MISUSED(bool WITH_USAGE, const char* FORMAT, ARGS... VALUES) {
  COMMAND ASKED;
  ASKED.WHAT = COMMAND::ACTION::MISUSED;
  ASKED.WITH_USAGE = WITH_USAGE;
  ASKED.PROBLEM = STOPPING(USAGE, true, FORMAT, VALUES...);
  return ASKED;
}

// Reads the command line: every argument that begins with "-" (but "-" alone) is an option,
// wherever it stands, until "--"; the others keep their order. --help and --version act where
// they stand, as does the first unknown option.
COMMAND READ_COMMAND(const PLATFORM& SYSTEM, int ARGC, const char* const* ARGV) {
  COMMAND ASKED;
  if (ARGC == 2 && SYSTEM.SLASH_QUESTION_HELP() && std::strcmp(ARGV[1], "/?") == 0) {
    ASKED.WHAT = COMMAND::ACTION::HELP;
    return ASKED;
  }
  bool CHECK_WANTED = false;
  bool LIST_WANTED = false;
  bool OPTIONS_ENDED = false;
  const char* OPERANDS[2] = {nullptr, nullptr};
  int OPERAND_COUNT = 0;
  for (int ARG = 1; ARG < ARGC; ++ARG) {
    const char* OPTION = ARGV[ARG];
    if (OPTIONS_ENDED || OPTION[0] != '-' || OPTION[1] == '\0') {
      if (OPERAND_COUNT < 2) OPERANDS[OPERAND_COUNT++] = OPTION;
      continue;
    }
    if (std::strcmp(OPTION, "--") == 0) {
      OPTIONS_ENDED = true;
    } else if (std::strcmp(OPTION, "--help") == 0 || std::strcmp(OPTION, "--version") == 0) {
      ASKED.WHAT = OPTION[2] == 'h' ? COMMAND::ACTION::HELP : COMMAND::ACTION::VERSION;
      return ASKED;
    } else if (std::strcmp(OPTION, "--check") == 0) {
      CHECK_WANTED = true;
    } else if (std::strcmp(OPTION, "--list") == 0) {
      LIST_WANTED = true;
    } else if (std::strcmp(OPTION, "-q") == 0 || std::strcmp(OPTION, "--quiet") == 0) {
      ASKED.QUIET = true;
    } else {
      return MISUSED(true,
                     "KDZINDEX: unknown option %s (a name that begins with \"-\": ./%s, or after "
                     "--)",
                     OPTION, OPTION);
    }
  }
  if (CHECK_WANTED && LIST_WANTED) {
    return MISUSED(true, "KDZINDEX: %s", "--check and --list cannot go together");
  }
  if (LIST_WANTED && ASKED.QUIET) {
    return MISUSED(true, "KDZINDEX: %s", "--list and --quiet cannot go together");
  }
  if (OPERAND_COUNT > 1) {
    return LIST_WANTED
               ? MISUSED(false, "KDZINDEX: --list takes one FILE, not also %s", OPERANDS[1])
               : MISUSED(false, "KDZINDEX: kdzindex takes one FOLDER, not also %s", OPERANDS[1]);
  }
  if (LIST_WANTED) {
    ASKED.WHAT = COMMAND::ACTION::LIST;
    if (OPERANDS[0] != nullptr) ASKED.FILE = OPERANDS[0];
    return ASKED;
  }
  if (CHECK_WANTED) ASKED.WHAT = COMMAND::ACTION::CHECK;
  ASKED.PLACE = OPERANDS[0];
  return ASKED;
}

// "KDZINDEX: unknown option -x", the usage lines and where to learn more, on standard error (the
// first line alone for an argument too many), and USAGE.
int REPORT_MISUSE(PLATFORM& SYSTEM, const COMMAND& ASKED) {
  char* LINE = ASKED.PROBLEM.ROOM + 1;
  LINE[ASKED.PROBLEM.LEN] = '\n';
  SYSTEM.ERROR_WRITE(LINE, ASKED.PROBLEM.LEN + 1);
  CONSOLE_TEXT TEXT;
  if (ASKED.WITH_USAGE) {
    const USAGE_TEXT USAGE_PART = USAGE_OF(SYSTEM);
    for (std::size_t I = 0; I < USAGE_PART.COUNT; ++I) {
      ADD(TEXT, USAGE_PART.LINES[I]);
      ADD(TEXT, "\n");
    }
    ADD(TEXT, "Try 'kdzindex --help' for more information.\n");
  }
  SYSTEM.ERROR_WRITE(TEXT.CH, TEXT.LEN);
  return USAGE;
}

// The room for a path that the command line gives, as the messages show it: the longest
// path of any system (32,767 characters on Windows, up to three bytes each in UTF-8) and a
// file's name.
constexpr std::size_t PLACE_ROOM = 3 * 32768 + 16;

// The names of the database and the index of a run told its place, as the messages give them,
// and the folder part of a path to KDZ.DAT. In static storage: too large for a small stack.
struct SHOWN_NAMES {
  char DAT[PLACE_ROOM];
  char IND[PLACE_ROOM];
  char FOLDER[PLACE_ROOM];
};
SHOWN_NAMES SHOWN;

// Opens the folder of the run: PLACE, or the folder of PLACE when that is a file named KDZ.DAT
// (or would be), or the current folder without a PLACE; the messages then name the database and
// the index with the path given. A PLACE that does not exist, or that is neither a folder nor
// a file named KDZ.DAT, is refused on standard error with USAGE; a folder that cannot be
// opened stops the run as a file that cannot be.
STATUS ENTER_PLACE(KDZ& STATE, const char* PLACE) {
  PLATFORM& SYSTEM = *STATE.SYSTEM;
  // Without a place, a current folder that cannot be opened is still reached by the names
  // of its files, whose opening then says what is wrong.
  if (PLACE == nullptr) {
    SYSTEM.OPEN_FOLDER(nullptr);
    return STATUS{};
  }
  const std::size_t LENGTH = std::strlen(PLACE);
  if (LENGTH + std::strlen(KDZDAT) + 2 > PLACE_ROOM) {
    return STOPPING(USAGE, true, "%s", "KDZINDEX: the path given is too long");
  }
  STATUS DONE = SYSTEM.OPEN_FOLDER(PLACE);
  // The characters of PLACE that name the folder, and whether a separator follows them.
  std::size_t KEEP = LENGTH;
  bool JOIN = LENGTH > 0 && !SYSTEM.IS_SEPARATOR(PLACE[LENGTH - 1]);
  // The name of a path to KDZ.DAT, shown as typed (on Windows in any case).
  const char* DAT_TYPED = KDZDAT;
  if (DONE.CODE == NOT_A_FOLDER || DONE.CODE == FILE_NOT_FOUND) {
    std::size_t NAME = LENGTH;
    while (NAME > 0 && !SYSTEM.IS_SEPARATOR(PLACE[NAME - 1])) --NAME;
    if (SYSTEM.SAME_FILE_NAME(PLACE + NAME, KDZDAT)) {
      KEEP = NAME;
      JOIN = false;
      DAT_TYPED = PLACE + NAME;
      std::memcpy(SHOWN.FOLDER, PLACE, NAME);
      SHOWN.FOLDER[NAME] = '\0';
      DONE = SYSTEM.OPEN_FOLDER(NAME == 0 ? nullptr : SHOWN.FOLDER);
      if (DONE.CODE == NOT_A_FOLDER) {
        return STOPPING(USAGE, true, "KDZINDEX: cannot open %s: a part of the path is not a folder",
                        PLACE);
      }
    } else if (DONE.CODE == NOT_A_FOLDER) {
      return STOPPING(USAGE, true, "KDZINDEX: %s is neither a folder nor a file named %s", PLACE,
                      KDZDAT);
    }
  }
  if (DONE.CODE == FILE_NOT_FOUND) {
    return STOPPING(USAGE, true, "KDZINDEX: cannot open %s: %s (error %d)", PLACE, DONE.MESSAGE,
                    DONE.CODE);
  }
  if (!DONE.OK()) return FILE_FAILED("open", PLACE, DONE);
  const char SEPARATOR[] = {SYSTEM.SEPARATOR(), '\0'};
  const char* BETWEEN = JOIN ? SEPARATOR : "";
  std::snprintf(SHOWN.DAT, sizeof SHOWN.DAT, "%.*s%s%s", static_cast<int>(KEEP), PLACE, BETWEEN,
                DAT_TYPED);
  std::snprintf(SHOWN.IND, sizeof SHOWN.IND, "%.*s%s%s", static_cast<int>(KEEP), PLACE, BETWEEN,
                KDZIND);
  STATE.DAT_NAME = SHOWN.DAT;
  STATE.IND_NAME = SHOWN.IND;
  return STATUS{};
}

// Runs SEQUENCE on a new run state, ending it as a run ends: the files closed, an unfinished
// index thrown away, the reason of a stop reported. The exit status.
template <typename SEQUENCE_TYPE>
int SEQUENCE_RUN(PLATFORM& SYSTEM, SEQUENCE_TYPE SEQUENCE) {
  KDZ& STATE = NEW_STATE(SYSTEM);
  STATUS WHY;
  // The run allocates nothing of its own but the room of a long line that stops it, without
  // throwing; memory that the system or a library cannot give still ends it with a line,
  // never with an abort.
  try {
    WHY = SEQUENCE(STATE);
  } catch (const std::bad_alloc&) {
    WHY = OUT_OF_MEMORY();
  }
  if (WHY.OK()) return 0;
  REC_ABANDON(STATE.G);
  CLOSE_TEXT(STATE.F);
  REC_CLOSE_READ(STATE.EXISTING);
  return REPORT_STOP(STATE, WHY);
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
  return SEQUENCE_RUN(SYSTEM, MAIN_SEQUENCE);
}

int MAIN(PLATFORM& SYSTEM, int ARGC, const char* const* ARGV) {
  const COMMAND ASKED = READ_COMMAND(SYSTEM, ARGC, ARGV);
  switch (ASKED.WHAT) {
    case COMMAND::ACTION::HELP:
      return PRINT_HELP(SYSTEM);
    case COMMAND::ACTION::VERSION:
      return PRINT_VERSION(SYSTEM);
    case COMMAND::ACTION::MISUSED:
      return REPORT_MISUSE(SYSTEM, ASKED);
    case COMMAND::ACTION::CHECK:
      return SEQUENCE_RUN(SYSTEM, [&ASKED](KDZ& STATE) {
        STATE.QUIET = ASKED.QUIET;
        const STATUS WHY = ENTER_PLACE(STATE, ASKED.PLACE);
        return !WHY.OK() ? WHY : CHECK_SEQUENCE(STATE);
      });
    case COMMAND::ACTION::LIST:
      return SEQUENCE_RUN(SYSTEM,
                          [&ASKED](KDZ& STATE) { return LIST_SEQUENCE(STATE, ASKED.FILE); });
    case COMMAND::ACTION::RUN:
      break;
  }
  return SEQUENCE_RUN(SYSTEM, [&ASKED](KDZ& STATE) {
    STATE.QUIET = ASKED.QUIET;
    const STATUS WHY = ENTER_PLACE(STATE, ASKED.PLACE);
    return !WHY.OK() ? WHY : MAIN_SEQUENCE(STATE);
  });
}

}  // namespace kdzindex
