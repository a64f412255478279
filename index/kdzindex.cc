#include "index/kdzindex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace kdzindex {
namespace {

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

void ADD(CONSOLE_TEXT& T, const char* DATA, std::size_t N) {
  N = std::min(N, sizeof T.CH - T.LEN);
  std::memcpy(T.CH + T.LEN, DATA, N);
  T.LEN += N;
}

void ADD(CONSOLE_TEXT& T, const char* TEXT_Z) {
  ADD(T, TEXT_Z, std::strlen(TEXT_Z));
}

// V in decimal, right-aligned in WIDTH characters; a longer number is written whole.
void ADD_NUMBER(CONSOLE_TEXT& T, std::int32_t V, int WIDTH) {
  char DIGITS[16];
  const int N = std::snprintf(DIGITS, sizeof DIGITS, "%*d", WIDTH, static_cast<int>(V));
  if (N > 0) ADD(T, DIGITS, std::min(static_cast<std::size_t>(N), sizeof DIGITS - 1));
}

bool CONSOLE_FAILED(KDZ& K, const STATUS& S) {
  K.STOPPED.CODE = S.CODE;
  K.STOPPED.ON_STDERR = true;
  std::snprintf(K.STOPPED.MESSAGE, sizeof K.STOPPED.MESSAGE,
                "KDZINDEX: cannot write to standard output: %s (error %d)", S.MESSAGE, S.CODE);
  return false;
}

bool FILE_FAILED(KDZ& K, const char* OPERATION, const char* NAME, const STATUS& S) {
  K.STOPPED.CODE = S.CODE;
  std::snprintf(K.STOPPED.MESSAGE, sizeof K.STOPPED.MESSAGE,
                "KDZINDEX: cannot %s %s: %s (error %d)", OPERATION, NAME, S.MESSAGE, S.CODE);
  return false;
}

bool DATA_ENDED(KDZ& K, const char* DOING, const char* HEADER) {
  K.STOPPED.CODE = END_OF_DATA;
  std::snprintf(K.STOPPED.MESSAGE, sizeof K.STOPPED.MESSAGE,
                "KDZINDEX: unexpected end of %s while %s %s (error %d)", KDZDAT, DOING, HEADER,
                END_OF_DATA);
  return false;
}

// Memory ran out: the line goes to standard error, where a user looks when a program fails.
void OUT_OF_MEMORY(KDZ& K) {
  K.STOPPED.CODE = NO_MEMORY;
  K.STOPPED.ON_STDERR = true;
  std::snprintf(K.STOPPED.MESSAGE, sizeof K.STOPPED.MESSAGE, "KDZINDEX: out of memory (error %d)",
                NO_MEMORY);
}

bool TOO_MANY(KDZ& K, const char* HEADER) {
  K.STOPPED.CODE = TOO_MANY_NAMES;
  std::snprintf(K.STOPPED.MESSAGE, sizeof K.STOPPED.MESSAGE,
                "KDZINDEX: more than %d names in %s (error %d)", MAX_NAMES, HEADER, TOO_MANY_NAMES);
  return false;
}

// Console text goes out as soon as it is composed, each piece in one write, so that a run that
// a signal ends has shown all it composed.
bool PUT(KDZ& K, const CONSOLE_TEXT& T) {
  std::size_t WRITTEN = 0;
  STATUS S = K.P->CONSOLE_WRITE(T.CH, T.LEN, WRITTEN);
  if (S.OK() && WRITTEN < T.LEN) S = SHORT_WRITE_STATUS();
  return S.OK() || CONSOLE_FAILED(K, S);
}

// Writes DATA (N bytes) and a line end.
bool PUT_LINE(KDZ& K, const char* DATA, std::size_t N) {
  CONSOLE_TEXT T;
  ADD(T, DATA, N);
  ADD(T, "\n");
  K.GROUPS_OPEN = false;
  return PUT(K, T);
}

bool PUT_LINE(KDZ& K, const char* TEXT_Z) {
  return PUT_LINE(K, TEXT_Z, std::strlen(TEXT_Z));
}

bool NEW_LINE(KDZ& K) {
  return PUT_LINE(K, "", 0);
}

// Writes "Error " and the N characters at TEXT_N as a line.
bool PUT_ERROR(KDZ& K, const char* TEXT_N, std::size_t N) {
  CONSOLE_TEXT T;
  ADD(T, "Error ");
  ADD(T, TEXT_N, N);
  return PUT_LINE(K, T.CH, T.LEN);
}

// Reads lines until one equals HEADER.
bool FIND(KDZ& K, LINE& S, const char* HEADER) {
  const std::size_t N = std::strlen(HEADER);
  do {
    if (!GETLINE(K, S, LOOKING_FOR, HEADER)) return false;
  } while (S.LEN != N || std::memcmp(S.CH, HEADER, N) != 0);
  return true;
}

int DIGIT(char C, int BASE) {
  if (C >= '0' && C <= '9') return C - '0';
  if (BASE == 16 && C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (BASE == 16 && C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// Reads the code field of N (at most FIELD) characters at P: leading blanks, an optional sign,
// then decimal digits or "$" and hexadecimal digits, to the field's last character. False, and
// V = 0, when the field is not such a number.
bool VAL(const char* P, std::size_t N, std::int32_t& V) {
  V = 0;
  N = std::min(N, FIELD);
  std::size_t I = 0;
  while (I < N && P[I] == ' ') ++I;
  const bool NEGATIVE = I < N && P[I] == '-';
  if (I < N && (P[I] == '-' || P[I] == '+')) ++I;
  int BASE = 10;
  if (I < N && P[I] == '$') {
    BASE = 16;
    ++I;
  }
  if (I == N) return false;
  std::int32_t X = 0;
  for (; I < N; ++I) {
    const int D = DIGIT(P[I], BASE);
    if (D < 0) return false;
    X = X * BASE + D;
  }
  V = NEGATIVE ? -X : X;
  return true;
}

// A name line while its code fields are taken off.
struct WORKING_LINE {
  std::size_t LEN = 0;
  char CH[LINESIZE] = {};
};

// The working line after a code field: its characters from column 5 on, at most REST of them.
void DROP_FIELD(WORKING_LINE& W) {
  const std::size_t N = W.LEN > NEXT_FIELD ? std::min(W.LEN - NEXT_FIELD, REST) : 0;
  std::memmove(W.CH, W.CH + NEXT_FIELD, N);
  W.LEN = N;
}

// Fills R from the name line S: its code fields, then its name.
bool READ_NAME_LINE(KDZ& K, const LINE& S, REC& R, int LAST_DRIVER, bool RESOLVED) {
  WORKING_LINE W;
  W.LEN = S.LEN;
  std::memcpy(W.CH, S.CH, S.LEN);
  for (int I = 0; I < LAST_DRIVER; ++I) {
    std::int32_t V = 0;
    bool VALID = VAL(W.CH, W.LEN, V);
    // A code that could not be looked up is treated like one that could not be read.
    if (VALID && RESOLVED && V != UNKNOWN && (V < 0 || V > MAX_CODE)) VALID = false;
    R.DRIVER[I] = VALID ? V : 0;
    if (!VALID && !PUT_ERROR(K, W.CH, W.LEN)) return false;
    DROP_FIELD(W);
  }
  R.TXT.LEN = static_cast<std::uint8_t>(std::min(W.LEN, NAMESIZE));
  std::memcpy(R.TXT.CH, W.CH, R.TXT.LEN);
  return true;
}

// The steps of READ_DRIVERS.

// Clears the positions of all codes, so that none of an earlier class is used for this one.
void INIT(KDZ& K) {
  std::fill(std::begin(K.ADR), std::end(K.ADR), 0);
}

void SAVE(KDZ& K, std::int32_t I, std::int32_t T) {
  if (I >= 0 && I <= MAX_CODE) K.ADR[I] = T;
}

void EXIT(KDZ& K) {
  for (int N = 0; N < K.NAME_COUNT; ++N) {
    for (std::int32_t& D : K.NAMES[N].DRIVER) {
      if (D != UNKNOWN) D = D >= 0 && D <= MAX_CODE ? K.ADR[D] : 0;
    }
  }
}

// Records the definition that the header line S opens: its code and the position of the line
// after it, echoed as one group of the console line of groups.
bool READ_HEADER(KDZ& K, const LINE& S) {
  std::int32_t V = 0;
  const bool VALID = S.LEN > HEADER_CODE && VAL(S.CH + HEADER_CODE, S.LEN - HEADER_CODE, V);
  if (VALID && (V < 0 || V > MAX_CODE)) {
    if (K.GROUPS_OPEN && !NEW_LINE(K)) return false;
    return PUT_ERROR(K, S.CH, S.LEN);
  }
  K.INDEX = static_cast<std::int16_t>(V);
  const std::int32_t T = TEXTPOS(K.F);
  CONSOLE_TEXT GROUP;
  ADD_NUMBER(GROUP, K.INDEX, 8);
  ADD_NUMBER(GROUP, T, 8);
  if (!PUT(K, GROUP)) return false;
  K.GROUPS_OPEN = true;
  SAVE(K, K.INDEX, T);
  return true;
}

// True when name A sorts before name B: bytes compared unsigned, a beginning before the whole.
bool LESS(const NAME_TEXT& A, const NAME_TEXT& B) {
  const std::size_t N = std::min(A.LEN, B.LEN);
  const int C = std::memcmp(A.CH, B.CH, N);
  return C < 0 || (C == 0 && A.LEN < B.LEN);
}

bool WRITE_REPORT(KDZ& K) {
  CONSOLE_TEXT NAMES_LINE;
  ADD_NUMBER(NAMES_LINE, K.ENTRIES, 0);
  ADD(NAMES_LINE, " names in file");
  CONSOLE_TEXT BYTES_LINE;
  ADD_NUMBER(BYTES_LINE, K.COUNT, 0);
  ADD(BYTES_LINE, " bytes in buffer");
  return NEW_LINE(K) && PUT_LINE(K, NAMES_LINE.CH, NAMES_LINE.LEN) && NEW_LINE(K) &&
         PUT_LINE(K, BYTES_LINE.CH, BYTES_LINE.LEN) && NEW_LINE(K) && PUT_LINE(K, VERSION_LINE);
}

bool INDEX_CLASS(KDZ& K, const CLASS& C) {
  const bool RESOLVED = C.DRIVERS_HEADER != nullptr;
  if (!READ_NAMES(K, C.NAMES_HEADER, C.LAST_DRIVER, RESOLVED)) return false;
  if (RESOLVED && !READ_DRIVERS(K, C.DRIVERS_HEADER)) return false;
  if (C.SORTED) SORT_NAMES(K);
  return WRITE_NAMES(K);
}

bool MAIN_SEQUENCE(KDZ& K) {
  K.COUNT = 0;
  K.ENTRIES = 0;
  STATUS S = OPEN_TEXT(K.F, *K.P, KDZDAT);
  if (!S.OK()) return FILE_FAILED(K, "open", KDZDAT, S);
  // An index that the user keeps from being written, that is not a file, or that is the
  // database itself under another name, stays as it is.
  S = K.P->PREPARE_REPLACE(KDZIND, K.F.ID);
  if (!S.OK()) return FILE_FAILED(K, "open", KDZIND, S);
  S = REC_CREATE(K.G, *K.P);
  if (!S.OK()) return FILE_FAILED(K, "create", KDZIND, S);
  for (const CLASS& C : CLASSES) {
    if (!INDEX_CLASS(K, C)) return false;
  }
  if (!WRITE_REPORT(K)) return false;
  S = CLOSE_TEXT(K.F);
  if (!S.OK()) return FILE_FAILED(K, "close", KDZDAT, S);
  S = REC_CLOSE(K.G);
  if (!S.OK()) return FILE_FAILED(K, "close", KDZIND, S);
  S = REC_COMMIT(K.G, KDZIND);
  return S.OK() || FILE_FAILED(K, "replace", KDZIND, S);
}

// Tells why the run stopped: on standard output, on its own line, unless standard output is
// what failed or fails now.
void REPORT_STOP(KDZ& K) {
  CONSOLE_TEXT T;
  ADD(T, K.STOPPED.MESSAGE);
  ADD(T, "\n");
  if (!K.STOPPED.ON_STDERR) {
    CONSOLE_TEXT SHOWN;
    if (K.GROUPS_OPEN) ADD(SHOWN, "\n");
    ADD(SHOWN, T.CH, T.LEN);
    // The reason is kept even when the console fails now.
    const STOP WHY = K.STOPPED;
    if (PUT(K, SHOWN)) return;
    K.STOPPED = WHY;
  }
  K.P->ERROR_WRITE(T.CH, T.LEN);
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

// The run state, made new for a run on P.
KDZ& NEW_STATE(PLATFORM& P) {
  std::destroy_at(&RUN_STATE);
  std::construct_at(&RUN_STATE);
  RUN_STATE.P = &P;
  return RUN_STATE;
}

// Prints the lines of an option; the status is that of the console.
int PRINT_LINES(PLATFORM& P, const char* const* LINES, std::size_t N) {
  KDZ& K = NEW_STATE(P);
  for (std::size_t I = 0; I < N; ++I) {
    if (!PUT_LINE(K, LINES[I])) {
      REPORT_STOP(K);
      return K.STOPPED.CODE;
    }
  }
  return 0;
}

}  // namespace

void CLEAR(REC& R) {
  std::fill(std::begin(R.DRIVER), std::end(R.DRIVER), UNKNOWN);
  std::fill(std::begin(R.TXT.CH), std::end(R.TXT.CH), ' ');
  R.TXT.LEN = 0;
}

bool GETLINE(KDZ& K, LINE& S, const char* DOING, const char* HEADER) {
  for (;;) {
    switch (READLN(K.F, S)) {
      case READ_RESULT::GOT:
        if (S.LEN > 0 && S.CH[0] != ';') return true;
        break;
      case READ_RESULT::END:
        return DATA_ENDED(K, DOING, HEADER);
      case READ_RESULT::FAILED:
        return FILE_FAILED(K, "read", KDZDAT, K.F.FAILURE);
    }
  }
}

bool READ_NAMES(KDZ& K, const char* HEADER, int LAST_DRIVER, bool RESOLVED) {
  if (!PUT_LINE(K, HEADER)) return false;
  if (!TEXTSEEK(K.F, 0)) return FILE_FAILED(K, "rewind", KDZDAT, K.F.FAILURE);
  LINE S;
  if (!FIND(K, S, HEADER)) return false;
  K.NAME_COUNT = 0;
  // The line after the marker is a name line whatever it holds, even an end line.
  if (!GETLINE(K, S, READING, HEADER)) return false;
  do {
    if (K.NAME_COUNT == MAX_NAMES) return TOO_MANY(K, HEADER);
    REC& R = K.NAMES[K.NAME_COUNT++];
    CLEAR(R);
    if (!READ_NAME_LINE(K, S, R, LAST_DRIVER, RESOLVED)) return false;
    if (!GETLINE(K, S, READING, HEADER)) return false;
  } while (S.CH[0] != '\\');
  return true;
}

bool READ_DRIVERS(KDZ& K, const char* HEADER) {
  LINE S;
  if (!FIND(K, S, HEADER)) return false;
  INIT(K);
  for (;;) {
    if (!GETLINE(K, S, READING, HEADER)) return false;
    if (S.CH[0] == '\\') break;
    if (S.CH[0] == '*' && !READ_HEADER(K, S)) return false;
  }
  EXIT(K);
  return true;
}

void QSORT(KDZ& K, int L, int R) {
  // The pivot copy and the exchange buffer are in use only before the recursive calls: one of
  // each serves every level, so that a level's frame holds little more than its bounds, and
  // the depth may reach the number of names on a small stack.
  static REC X;
  static REC Y;
  int I = L;
  int J = R;
  X = K.NAMES[(L + R) / 2];
  do {
    while (LESS(K.NAMES[I].TXT, X.TXT)) ++I;
    while (LESS(X.TXT, K.NAMES[J].TXT)) --J;
    if (I <= J) {
      Y = K.NAMES[I];
      K.NAMES[I] = K.NAMES[J];
      K.NAMES[J] = Y;
      ++I;
      --J;
    }
  } while (I <= J);
  if (L < J) QSORT(K, L, J);
  if (I < R) QSORT(K, I, R);
}

void SORT_NAMES(KDZ& K) {
  if (K.NAME_COUNT > 1) QSORT(K, 0, K.NAME_COUNT - 1);
}

bool RECWRITE(KDZ& K, REC R) {
  CONSOLE_TEXT T;
  for (const std::int32_t D : R.DRIVER) {
    ADD_NUMBER(T, D, 6);
    ADD(T, " ");
  }
  ADD(T, R.TXT.CH, R.TXT.LEN);
  ADD(T, "\n");
  if (!PUT(K, T)) return false;
  const STATUS S = REC_WRITE(K.G, R);
  return S.OK() || FILE_FAILED(K, "write", KDZIND, S);
}

bool WRITE_NAMES(KDZ& K) {
  REC C;
  CLEAR(C);
  C.DRIVER[0] = K.NAME_COUNT;
  if (!NEW_LINE(K) || !RECWRITE(K, C)) return false;
  K.ENTRIES += K.NAME_COUNT;
  for (int N = 0; N < K.NAME_COUNT; ++N) {
    if (!RECWRITE(K, K.NAMES[N])) return false;
    K.COUNT += 12 + 1 + K.NAMES[N].TXT.LEN;
  }
  return NEW_LINE(K);
}

int RUN(PLATFORM& P) {
  KDZ& K = NEW_STATE(P);
  // The run allocates nothing of its own; memory that the system or a library cannot give
  // still ends it with a line, never with an abort.
  try {
    if (MAIN_SEQUENCE(K)) return 0;
  } catch (const std::bad_alloc&) {
    OUT_OF_MEMORY(K);
  }
  REC_ABANDON(K.G);
  CLOSE_TEXT(K.F);
  REPORT_STOP(K);
  return K.STOPPED.CODE;
}

int MAIN(PLATFORM& P, int ARGC, const char* const* ARGV) {
  if (ARGC > 1 && std::strcmp(ARGV[1], "--help") == 0) {
    return PRINT_LINES(P, HELP, std::size(HELP));
  }
  if (ARGC > 1 && std::strcmp(ARGV[1], "--version") == 0) {
    return PRINT_LINES(P, &VERSION_LINE, 1);
  }
  return RUN(P);
}

}  // namespace kdzindex
