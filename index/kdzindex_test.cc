/*
 * Runs the index builder, its check, its listing and its option handling inside the test process,
 * on a FAKE_PLATFORM that holds the files, the console and the error stream and fails where a case
 * tells it to. RUN_ON calls RUN directly and MAIN_ON goes through MAIN with arguments; both place
 * the files, let the case's setup change them, and copy what is left into an OUTCOME. ECHO, GROUP
 * and RECORD spell out the expected console text and index bytes, while the check and list tests
 * start from an index that INDEX_OF takes from a run. The sort tests need no platform and call
 * SORT_NAMES on a KDZ they fill. Many expected numbers are byte offsets in SMALL_DB, so a change
 * to one of its lines moves them in several tests.
 */
#include "index/kdzindex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "index/fake_platform.h"
#include "index/kdzindex_program.h"

namespace kdzindex {
namespace {

using FILE_SET = std::map<std::string, std::string>;

// What a run left.
struct OUTCOME {
  // Replaced by the result of RUN or MAIN; the -1 stands only until then.
  int STATUS = -1;
  std::string OUT;
  std::string ERR;
  FILE_SET FILES;
  // Taken after the run has returned, so true means that the run left a file open, on success or
  // on failure.
  bool ANY_OPEN = false;
};

// Runs KDZINDEX on DB in a directory that already holds an older KDZ.IND, after SETUP has
// prepared the platform.
OUTCOME RUN_ON(
    const std::string& DB,
    const std::function<void(FAKE_PLATFORM&)>& SETUP = [](FAKE_PLATFORM&) {}) {
  FAKE_PLATFORM P;
  P.FILES["KDZ.DAT"] = DB;
  P.FILES["KDZ.IND"] = "old index";
  // Comes after the two files are placed, so that a case can erase or replace them, as the one
  // without KDZ.DAT does, and before RUN, so that the failures it asks for are in force from the
  // first operation.
  SETUP(P);
  OUTCOME O;
  O.STATUS = RUN(P);
  O.OUT = P.CONSOLE;
  O.ERR = P.ERRORS;
  O.FILES = P.FILES;
  O.ANY_OPEN = P.ANY_OPEN();
  return O;
}

// The echo line of a record.
std::string ECHO(int A, int B, int C, const std::string& NAME) {
  // Room for the widest numbers: three of 11 characters, as a negative 32-bit number can take,
  // with three blanks and the closing null make 37. The width 6 is a minimum, so a longer number
  // pushes the name to the right.
  char SLOTS[64];
  std::snprintf(SLOTS, sizeof SLOTS, "%6d %6d %6d ", A, B, C);
  return SLOTS + NAME + "\n";
}

// The console group of a driver's header line.
std::string GROUP(int CODE, int POSITION) {
  // Two numbers of at most 11 characters and the closing null fit in 32. The text has no line end,
  // because the groups of one class follow each other on one line; the caller adds the end where
  // the line closes.
  char TEXT[32];
  std::snprintf(TEXT, sizeof TEXT, "%8d%8d", CODE, POSITION);
  return TEXT;
}

// A record of KDZ.IND, spelled out byte by byte.
std::string RECORD(std::int32_t A, std::int32_t B, std::int32_t C, const std::string& NAME) {
  std::string BYTES;
  // Each slot goes out as four bytes, lowest first: 155 gives 9B 00 00 00 and -1 gives FF four
  // times. The cast to unsigned keeps the shift free of the sign.
  for (const std::int32_t V : {A, B, C}) {
    for (int SHIFT = 0; SHIFT < 32; SHIFT += 8) {
      BYTES += static_cast<char>((static_cast<std::uint32_t>(V) >> SHIFT) & 0xFFU);
    }
  }
  // After the 12 bytes of the slots come the length byte and 40 bytes of name, 53 in all. NAME
  // must have at most 40 characters: the number of blanks is an unsigned subtraction, which would
  // wrap for a longer one.
  BYTES += static_cast<char>(NAME.size());
  return BYTES + NAME + std::string(40 - NAME.size(), ' ');
}

// The offset of the line after LINE, which occurs once in DB.
int AFTER(const std::string& DB, const std::string& LINE) {
  // Searching from both ends must give the same place; a line that occurs twice would leave open
  // which offset is meant. LINE has to include its line end, CR LF or CR alone, since the position
  // of a driver is that of the byte after it.
  const auto AT = DB.find(LINE);
  EXPECT_NE(AT, std::string::npos) << LINE;
  EXPECT_EQ(AT, DB.rfind(LINE)) << LINE;
  return static_cast<int>(AT + LINE.size());
}

// The last line of TEXT, with its line end.
std::string TAIL(const std::string& TEXT) {
  // The search starts at the last character but one, to pass over the line end that closes the
  // text: of "a\nb\n" it returns "b\n". Text that stops in mid-line gives that open part, and a
  // single line gives itself. Below two characters the subtraction would wrap, so such text is
  // returned whole.
  const auto END = TEXT.size() < 2 ? std::string::npos : TEXT.rfind('\n', TEXT.size() - 2);
  return END == std::string::npos ? TEXT : TEXT.substr(END + 1);
}

// One of each class, each with one name.
const std::string SMALL_DB =
    "\\PLOTTER NAMES\r\n"
    "  1 Pen\r\n"
    "\\PLOTTERS\r\n"  // ends the names; it is not also the start of the drivers
    "\\PLOTTERS\r\n"
    "*  1\r\n"
    "PEN=1\r\n"  // 53
    "\\END\r\n"
    "\\FONT NAMES\r\n"
    " 42 Roman\r\n"
    "\\END\r\n"
    "\\PRINTER NAMES\r\n"
    "  1   1  -1 Matrix\r\n"
    "\\END\r\n"
    "\\PRINTERS\r\n"
    "*  1\r\n"
    "ESC @\r\n"  // 155
    "\\END\r\n"
    "\\SCREEN NAMES\r\n"
    "  1 VGA\r\n"
    "\\END\r\n"
    "\\SCREENS\r\n"
    "*  1\r\n"
    "MODE=18\r\n"  // 214
    "\\END\r\n";

// Fixes the complete console text and every byte of the index for the smallest database with all
// four classes. The plotter's position is the sum of the lines before its driver: 16 for the
// marker, 9 for the name, 11 for each of the two \PLOTTERS lines and 6 for the header line make
// 53.
TEST(Run, WholeDialogueAndIndexOfASmallDatabase) {
  const OUTCOME O = RUN_ON(SMALL_DB);
  EXPECT_EQ(O.STATUS, 0);
  // The fonts have no drivers, so the line where the other classes show their header groups is
  // empty. The printer's first two codes are both 1 and both become 155, while its third, -1,
  // stays -1; the font's slot keeps the code 42 itself.
  EXPECT_EQ(O.OUT,
            "\\PLOTTER NAMES\n"
            "       1      53\n"
            "     1     -1     -1 \n"
            "    53     -1     -1 Pen\n"
            "\n"
            "\\FONT NAMES\n"
            "\n"
            "     1     -1     -1 \n"
            "    42     -1     -1 Roman\n"
            "\n"
            "\\PRINTER NAMES\n"
            "       1     155\n"
            "     1     -1     -1 \n"
            "   155    155     -1 Matrix\n"
            "\n"
            "\\SCREEN NAMES\n"
            "       1     214\n"
            "     1     -1     -1 \n"
            "   214     -1     -1 VGA\n"
            "\n"
            "\n"
            "4 names in file\n"
            "\n"
            "69 bytes in buffer\n"
            "\n"
            "KDZINDEX version 4.0\n");
  EXPECT_EQ(O.ERR, "");
  // Eight records: each class has a count record with an empty name, followed by its names.
  // Comparing the whole set of files also shows that the database is unchanged and that no
  // temporary file stays behind.
  EXPECT_EQ(O.FILES,
            (FILE_SET{{"KDZ.DAT", SMALL_DB},
                      {"KDZ.IND", RECORD(1, -1, -1, "") + RECORD(53, -1, -1, "Pen") +
                                      RECORD(1, -1, -1, "") + RECORD(42, -1, -1, "Roman") +
                                      RECORD(1, -1, -1, "") + RECORD(155, 155, -1, "Matrix") +
                                      RECORD(1, -1, -1, "") + RECORD(214, -1, -1, "VGA")}}));
  EXPECT_FALSE(O.ANY_OPEN);
}

// Comments, empty lines and a near-marker around the names; codes that are invalid, out of
// range, undefined or -1; names cut, with trailing blanks, differing in case or as a prefix;
// header lines with CR alone, repeated and invalid codes, and a long line between them; an end
// line directly after a marker; a long printer line whose later fields are read from what is
// left of it; the font names after all driver sections.
const std::string EDGE_DB =
    "; Test database\r\n"
    "\r\n"
    "\\PLOTTER NAMES \r\n"
    "\\PLOTTER NAMES\r\n"
    "; the first name comes after this comment\r\n"
    "\r\n"
    "  7 Zeta\r\n"
    "7   zeta\r\n"
    " 12 Alpha  \r\n"
    " 12 Alpha\r\n"
    "  3 ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrs\r\n"
    " 44 Undefined\r\n"
    " -5 Negative\r\n"
    " -1 None\r\n"
    "\\END\r\n"
    "\\PLOTTERS\r\n"
    "*   7 first\r\n"
    "IN;SP1;\r\n"
    "; a comment between header lines\r\n"
    "*   3\r"
    "PA0,0;\r"
    "*  12\r\n"
    "*   7 again\r\n" +
    std::string(300, 'L') +
    "\r\n"
    "*abc\r\n"
    "* -5\r\n"
    "\\END\r\n"
    "\\PRINTER NAMES\r\n"
    "  1   2  -1 Laser\r\n"
    "  2   1   3 Dot matrix\r\n"
    "  1x  2y  9zInk\r\n"
    "  3   2 abc Bad third\r\n"
    "  2 ab   -1 " +
    std::string(120, 'W') +
    "\r\n"
    "\\PRINTERS\r\n"
    "\\PRINTERS\r\n"
    "*   1 laser\r\n"
    "ESC E\r\n"
    "*   2 dot\r\n"
    "*   3 ink\r\n"
    "\\END\r\n"
    "\\SCREEN NAMES\r\n"
    "  2 VGA\r\n"
    "  1 EGA\r\n"
    "  0 CGA\r\n"
    "\\END\r\n"
    "\\SCREENS\r\n"
    "*   1 ega\r\n"
    "MODE 16\r\n"
    "*   2 vga\r\n"
    "MODE 18\r\n"
    "\\END\r\n"
    "\\FONT NAMES\r\n"
    "\\XYZ fonts\r\n"
    "$1F Helvetica\r\n"
    "-99 Courier\r\n"
    "  7 Times\r\n"
    "\r\n"
    "\\\r\n";

// Positions are looked up with AFTER rather than written as numbers, so lines can be added to
// EDGE_DB without counting bytes. The counts at the end of the expected text still have to follow
// such a change.
TEST(Run, EdgeCasesOfReadingResolvingAndSorting) {
  const std::string& DB = EDGE_DB;
  const int P7A = AFTER(DB, "*   7 first\r\n");
  const int P3 = AFTER(DB, "*   3\r");
  const int P12 = AFTER(DB, "*  12\r\n");
  const int P7B = AFTER(DB, "*   7 again\r\n");
  // The code abc cannot be read and counts as 0, without an error line. This entry 0 is then where
  // the plotters with faulty codes end up.
  const int P0 = AFTER(DB, "*abc\r\n");
  const int R1 = AFTER(DB, "*   1 laser\r\n");
  const int R2 = AFTER(DB, "*   2 dot\r\n");
  const int R3 = AFTER(DB, "*   3 ink\r\n");
  const int S1 = AFTER(DB, "*   1 ega\r\n");
  const int S2 = AFTER(DB, "*   2 vga\r\n");
  struct ROW {
    int A, B, C;
    std::string NAME;
  };
  // Sorted by name, upper case before lower. Code 7 has two header lines and the later one holds,
  // so Zeta gets P7B. The codes of Negative and zeta are reported and count as 0, which leads to
  // P0; 44 has no header line and gives 0; -1 stays -1. The longest name is cut to 40 characters,
  // and the blanks after one Alpha are kept, which puts it behind the other.
  const std::vector<ROW> PLOTTERS = {
      {8, -1, -1, ""},          {P3, -1, -1, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn"},
      {P12, -1, -1, "Alpha"},   {P12, -1, -1, "Alpha  "},
      {P0, -1, -1, "Negative"}, {-1, -1, -1, "None"},
      {0, -1, -1, "Undefined"}, {P7B, -1, -1, "Zeta"},
      {P0, -1, -1, "zeta"}};
  // Not sorted: Helvetica stays before Courier, as in the database. A line with a backslash ends a
  // class, but not directly after the marker, so \XYZ fonts is read as a name whose faulty code
  // becomes 0. $1F is read as hexadecimal, 31, and -99 is kept since a font code is not looked up.
  const std::vector<ROW> FONTS = {{4, -1, -1, ""},
                                  {0, -1, -1, " fonts"},
                                  {31, -1, -1, "Helvetica"},
                                  {-99, -1, -1, "Courier"},
                                  {7, -1, -1, "Times"}};
  // Sorted like the plotters. In Ink's line a character directly follows each number, which is no
  // error; its third code, 9, has no header line and gives 0. In the last line the faulty second
  // field becomes 0, the third is still read as -1, and 40 of the 120 W make the name.
  const std::vector<ROW> PRINTERS = {
      {5, -1, -1, ""},    {R3, R2, 0, "Bad third"}, {R2, R1, R3, "Dot matrix"},
      {R1, R2, 0, "Ink"}, {R1, R2, -1, "Laser"},    {R2, 0, -1, std::string(40, 'W')}};
  // Code 0 has no header line among the screens: the plotters' entry 0 does not reach CGA.
  const std::vector<ROW> SCREENS = {
      {3, -1, -1, ""}, {S2, -1, -1, "VGA"}, {S1, -1, -1, "EGA"}, {0, -1, -1, "CGA"}};
  std::string INDEX;
  // Returns the echo lines of a class and, as a side effect, appends the same records to INDEX.
  // The calls below must therefore come in the order of the index: plotters, fonts, printers,
  // screens.
  const auto GROUP_OF = [&INDEX](const std::vector<ROW>& ROWS) {
    std::string LINES;
    for (const ROW& R : ROWS) {
      LINES += ECHO(R.A, R.B, R.C, R.NAME);
      INDEX += RECORD(R.A, R.B, R.C, R.NAME);
    }
    return LINES + "\n";
  };
  // Faulty names are reported before the line of header groups starts. The faulty header line * -5
  // comes while that line is open, so the line is ended first; after the error a new one is begun,
  // which stays empty and gives the blank line.
  std::string EXPECTED =
      "\\PLOTTER NAMES\n"
      "Error 7   zeta\n"
      "Error  -5 Negative\n" +
      GROUP(7, P7A) + GROUP(3, P3) + GROUP(12, P12) + GROUP(7, P7B) + GROUP(0, P0) +
      "\n"
      "Error * -5\n"
      "\n" +
      GROUP_OF(PLOTTERS);
  // The font names stand at the very end of EDGE_DB, after the printers and screens, yet they come
  // second here. The search for them passes those sections, and the search for the printers has to
  // start again from the beginning.
  EXPECTED +=
      "\\FONT NAMES\n"
      "Error \\XYZ fonts\n"
      "\n" +
      GROUP_OF(FONTS);
  // The error text starts at the field that is faulty, not at the start of the line. Of the long
  // line it shows 99 characters: the 8 up to the name and 91 of the W.
  EXPECTED +=
      "\\PRINTER NAMES\n"
      "Error abc Bad third\n"
      "Error ab   -1 " +
      std::string(91, 'W') + "\n" + GROUP(1, R1) + GROUP(2, R2) + GROUP(3, R3) + "\n" +
      GROUP_OF(PRINTERS);
  EXPECTED += "\\SCREEN NAMES\n" + GROUP(1, S1) + GROUP(2, S2) + "\n" + GROUP_OF(SCREENS);
  // The count of names leaves out the count records: 8 plotters, 4 fonts, 5 printers and 3 screens
  // make 20.
  EXPECTED +=
      "\n"
      "20 names in file\n"
      "\n"
      "444 bytes in buffer\n"
      "\n"
      "KDZINDEX version 4.0\n";

  const OUTCOME O = RUN_ON(DB);
  EXPECT_EQ(O.STATUS, 0);
  EXPECT_EQ(O.OUT, EXPECTED);
  EXPECT_EQ(O.ERR, "");
  EXPECT_EQ(O.FILES, (FILE_SET{{"KDZ.DAT", DB}, {"KDZ.IND", INDEX}}));
}

TEST(Run, PositionsAreTrueWhateverTheReadsDeliver) {
  // The same run, read one byte at a time: the buffer's state never shows in the positions.
  const OUTCOME WHOLE = RUN_ON(EDGE_DB);
  // With one byte for each read, a line end, a marker or a header line is never delivered whole. A
  // position worked out from the amount last read, instead of from the bytes used, would differ
  // from the first run.
  const OUTCOME BYTEWISE = RUN_ON(EDGE_DB, [](FAKE_PLATFORM& P) { P.READ_CHUNK = 1; });
  EXPECT_EQ(BYTEWISE.STATUS, 0);
  EXPECT_EQ(BYTEWISE.OUT, WHOLE.OUT);
  EXPECT_EQ(BYTEWISE.FILES, WHOLE.FILES);
}

// Cases small enough to state the full order, including that of equal names, which the index makes
// visible through the positions of their records.
struct SORT_CASE {
  const char* WHAT;
  std::vector<std::string> NAMES;
  std::vector<int> ORDER;  // the names' places in the input (from 1), in sorted order
};

TEST(Sort, OrderOfNamesAndOfEqualNames) {
  // The order of equal names is not that of the input and must not change, or the index would
  // differ. For four equal names it fits a partition that swaps from both ends: 1 2 3 4 becomes 4
  // 3 2 1, and swapping inside each half then gives 3 4 1 2. A stable sort would fail here. In the
  // case of unsigned bytes, \xE9 has to sort after z; as a signed character it would come first.
  const std::vector<SORT_CASE> CASES = {
      {"two equal names change places", {"Same", "Same"}, {2, 1}},
      {"equal names as the partitions leave them", {"B", "A", "B", "A", "B"}, {4, 2, 5, 1, 3}},
      {"all equal", {"X", "X", "X", "X"}, {3, 4, 1, 2}},
      {"upper case first, a beginning before the whole",
       {"b", "B", "a ", "a", "A"},
       {5, 2, 4, 3, 1}},
      {"bytes are unsigned, a blank before digits", {"\xE9t\xE9", "zoo", "1", " 2"}, {4, 3, 2, 1}},
      {"one name", {"Only"}, {1}},
  };
  for (const SORT_CASE& C : CASES) {
    // The names are added through NAME_COUNT, so a new KDZ has to start with a count of 0. It has
    // room for MAX_NAMES records, which is why it is kept on the heap.
    auto K = std::make_unique<KDZ>();
    for (const std::string& NAME : C.NAMES) {
      REC& R = K->NAMES[K->NAME_COUNT++];
      CLEAR(R);
      // The count has already gone up for this record, so the first name is marked 1. The mark
      // travels in a slot that is no part of the name, and so shows where each of two equal names
      // went.
      R.DRIVER[0] = K->NAME_COUNT;
      R.TXT.LEN = static_cast<std::uint8_t>(NAME.size());
      // No closing null is copied: the length in LEN alone says where the name ends.
      std::memcpy(R.TXT.CH, NAME.data(), NAME.size());
    }
    SORT_NAMES(*K);
    std::vector<int> ORDER;
    ORDER.reserve(C.NAMES.size());
    for (int N = 0; N < K->NAME_COUNT; ++N) ORDER.push_back(K->NAMES[N].DRIVER[0]);
    EXPECT_EQ(ORDER, C.ORDER) << C.WHAT;
  }
}

TEST(Sort, FullClassesSortInPlace) {
  // Already sorted, reversed, all equal, and in the order of the deepest recursion: 300 names
  // each, every record marked with its place in the input. The result is in order and holds
  // each record of the input once, whole: a sort that lost one record for a copy of another,
  // or moved names without their positions, fails.
  const std::vector<int> DEEPEST = kdzindex_program::DEEPEST_SORT_ORDER(MAX_NAMES);
  for (int KIND = 0; KIND < 4; ++KIND) {
    auto K = std::make_unique<KDZ>();
    std::vector<std::pair<int, std::string>> INPUT;
    for (int N = 0; N < MAX_NAMES; ++N) {
      REC& R = K->NAMES[K->NAME_COUNT++];
      CLEAR(R);
      // The four kinds in turn: 0 to 299 rising, 300 down to 1, all zero, and the order of the
      // deepest recursion. The keys have to stay within three digits, as the name has room for no
      // more below.
      const int KEY = KIND == 0   ? N
                      : KIND == 1 ? MAX_NAMES - N
                      : KIND == 2 ? 0
                                  : DEEPEST[static_cast<std::size_t>(N)];
      R.DRIVER[0] = N;
      R.TXT.LEN = 3;
      // The size 4 counts the closing null, which lands in CH just behind the name and outside
      // LEN. With a size of 3 the last digit would be lost.
      std::snprintf(R.TXT.CH, 4, "%03d", KEY);
      INPUT.emplace_back(N, std::string(R.TXT.CH, 3));
    }
    SORT_NAMES(*K);
    std::vector<std::pair<int, std::string>> SORTED;
    SORTED.reserve(INPUT.size());
    for (int N = 0; N < K->NAME_COUNT; ++N) {
      SORTED.emplace_back(K->NAMES[N].DRIVER[0], std::string(K->NAMES[N].TXT.CH, 3));
    }
    // Compares the names alone. Equal names may stand in any order here, since the test of small
    // cases is the one that fixes it.
    EXPECT_TRUE(std::is_sorted(SORTED.begin(), SORTED.end(), [](const auto& A, const auto& B) {
      return A.second < B.second;
    })) << KIND;
    // Sorting the pairs by their first part, the place in the input, restores the input order.
    // Equality then means that every place occurs once and still carries its own name.
    std::sort(SORTED.begin(), SORTED.end());
    EXPECT_EQ(SORTED, INPUT) << KIND;
  }
}

// SMALL_DB after a comment line longer than the reader's buffer, so that every rewind has to
// go back to the file.
const std::string PADDED_DB = ";" + std::string(70000, '-') + "\r\n" + SMALL_DB;

// One way for a run to fail, with the place where its line must appear: on standard output, or on
// standard error when standard output is what fails.
struct FAILURE_CASE {
  const char* WHAT;
  std::function<void(FAKE_PLATFORM&)> SETUP;
  // The errno value of the failure, such as 13 or 28, or one of the program's own numbers from 100
  // up, such as 101 for a short write.
  int STATUS;
  std::string OUT_TAIL;  // the last line of standard output
  std::string ERR;       // all of standard error
};

TEST(Run, FailuresStopTheRunAndLeaveTheOldIndex) {
  // Ordered roughly as a run proceeds: opening the database, preparing and creating the index,
  // reading, rewinding, writing, closing, putting the index in place. Up to that last step the new
  // records are kept apart from KDZ.IND, so the old index has to survive a failure at any of them.
  const std::vector<FAILURE_CASE> CASES = {
      {"no KDZ.DAT", [](FAKE_PLATFORM& P) { P.FILES.erase("KDZ.DAT"); }, 2,
       "KDZINDEX: cannot open KDZ.DAT: No such file or directory (error 2)\n", ""},
      {"KDZ.DAT not readable", [](FAKE_PLATFORM& P) { P.OPEN_FAILURE = NO_PERMISSION(); }, 13,
       "KDZINDEX: cannot open KDZ.DAT: Permission denied (error 13)\n", ""},
      {"KDZ.DAT is not a regular file",
       [](FAKE_PLATFORM& P) { P.OPEN_FAILURE = NOT_A_FILE_STATUS(); }, 102,
       "KDZINDEX: cannot open KDZ.DAT: not a regular file (error 102)\n", ""},
      {"KDZ.IND may not be written", [](FAKE_PLATFORM& P) { P.PREPARE_FAILURE = NO_PERMISSION(); },
       13, "KDZINDEX: cannot open KDZ.IND: Permission denied (error 13)\n", ""},
      {"KDZ.IND is KDZ.DAT under another name",
       [](FAKE_PLATFORM& P) { P.PREPARE_FAILURE = SAME_FILE_STATUS(); }, 103,
       "KDZINDEX: cannot open KDZ.IND: the same file as KDZ.DAT (error 103)\n", ""},
      {"no file can be created", [](FAKE_PLATFORM& P) { P.CREATE_FAILURE = NO_PERMISSION(); }, 13,
       "KDZINDEX: cannot create KDZ.IND: Permission denied (error 13)\n", ""},
      {"a read fails",
       [](FAKE_PLATFORM& P) {
         // PADDED_DB is longer than the reader's buffer, so a second read is sure to come.
         P.FAIL_READ_AT = 2;
         P.READ_FAILURE = IO_ERROR();
       },
       5, "KDZINDEX: cannot read KDZ.DAT: Input/output error (error 5)\n", ""},
      {"the rewind fails", [](FAKE_PLATFORM& P) { P.SEEK_FAILURE = IO_ERROR(); }, 5,
       "KDZINDEX: cannot rewind KDZ.DAT: Input/output error (error 5)\n", ""},
      {"the third record cannot be written",
       [](FAKE_PLATFORM& P) {
         P.FAIL_WRITE_AT = 3;
         P.WRITE_FAILURE = NO_SPACE();
       },
       28, "KDZINDEX: cannot write KDZ.IND: No space left on device (error 28)\n", ""},
      {"a record is written short", [](FAKE_PLATFORM& P) { P.SHORT_WRITE_AT = 8; }, 101,
       "KDZINDEX: cannot write KDZ.IND: short write (error 101)\n", ""},
      {"KDZ.DAT cannot be closed", [](FAKE_PLATFORM& P) { P.CLOSE_READ_FAILURE = IO_ERROR(); }, 5,
       "KDZINDEX: cannot close KDZ.DAT: Input/output error (error 5)\n", ""},
      {"the index cannot be closed", [](FAKE_PLATFORM& P) { P.CLOSE_WRITE_FAILURE = NO_SPACE(); },
       28, "KDZINDEX: cannot close KDZ.IND: No space left on device (error 28)\n", ""},
      {"the index cannot be put in place",
       [](FAKE_PLATFORM& P) { P.RENAME_FAILURE = NO_PERMISSION(); }, 13,
       "KDZINDEX: cannot replace KDZ.IND: Permission denied (error 13)\n", ""},
      {"standard output is full",
       [](FAKE_PLATFORM& P) {
         P.CONSOLE_LIMIT = 0;
         P.CONSOLE_FAILURE = NO_SPACE();
       },
       28, "", "KDZINDEX: cannot write to standard output: No space left on device (error 28)\n"},
      {"standard output is closed midway",
       [](FAKE_PLATFORM& P) {
         // Exactly the text up to the end of Pen's line: 15 for the marker line, 17 for the header
         // group, 22 for the count record and 25 for the name. The position 70056 is the 53 of
         // SMALL_DB plus the 70003 bytes of the comment line. In the next case the limit of 20
         // leaves 5 of the blanks that begin the header group.
         P.CONSOLE_LIMIT = 79;
         P.CONSOLE_FAILURE = BROKEN_PIPE();
       },
       32, " 70056     -1     -1 Pen\n",
       "KDZINDEX: cannot write to standard output: Broken pipe (error 32)\n"},
      {"standard output takes only part of a line", [](FAKE_PLATFORM& P) { P.CONSOLE_LIMIT = 20; },
       101, "     ", "KDZINDEX: cannot write to standard output: short write (error 101)\n"},
      {"standard output fails with the message",
       [](FAKE_PLATFORM& P) {
         // Two failures at once. The limit of 15 is used up by the marker line, so the message
         // about the read finds no room and goes to standard error. The status stays 5, that of
         // the read which stopped the run, and not the 28 of the console.
         P.FAIL_READ_AT = 1;
         P.READ_FAILURE = IO_ERROR();
         P.CONSOLE_LIMIT = 15;
         P.CONSOLE_FAILURE = NO_SPACE();
       },
       5, "\\PLOTTER NAMES\n", "KDZINDEX: cannot read KDZ.DAT: Input/output error (error 5)\n"},
  };
  for (const FAILURE_CASE& C : CASES) {
    FILE_SET BEFORE;
    const OUTCOME O = RUN_ON(PADDED_DB, [&](FAKE_PLATFORM& P) {
      C.SETUP(P);
      // Taken after the case's setup, as that may erase KDZ.DAT; a copy made earlier would then
      // not match the files of the run.
      BEFORE = P.FILES;
    });
    EXPECT_EQ(O.STATUS, C.STATUS) << C.WHAT;
    EXPECT_EQ(TAIL(O.OUT), C.OUT_TAIL) << C.WHAT;
    EXPECT_EQ(O.ERR, C.ERR) << C.WHAT;
    EXPECT_EQ(O.FILES, BEFORE) << C.WHAT;
    EXPECT_FALSE(O.ANY_OPEN) << C.WHAT;
  }
}

// A database that ends too early, and the part of the message that tells whether a marker was
// being looked for or its section being read.
struct END_CASE {
  const char* WHAT;
  std::string DB;
  const char* MESSAGE;
};

std::string REPLACED(std::string TEXT, const std::string& FROM, const std::string& TO) {
  // Changes the first occurrence alone, in the function's own copy. FROM has to occur in TEXT:
  // replace throws when it is given the position npos.
  return TEXT.replace(TEXT.find(FROM), FROM.size(), TO);
}

TEST(Run, TheEndOfTheDataWhereMoreIsNeededStopsTheRun) {
  // These lines take 31 bytes. With 11 for \PLOTTERS and 6 for the header line the driver begins
  // at 48, the position in the last check of this test.
  const std::string PLOTTER_NAMES = "\\PLOTTER NAMES\r\n  1 Pen\r\n\\END\r\n";
  // Markers count only when the line matches exactly: a blank at the end or a second blank inside
  // makes another line of it. The drivers are looked for from the end of their names onwards, so a
  // \PLOTTERS section before the names is not found. A Ctrl-Z ends the data even though the rest
  // of the database follows it.
  const std::vector<END_CASE> CASES = {
      {"no names marker", "\\PLOTTER NAMES \r\n  1 Pen\r\n\\END\r\n",
       "while looking for \\PLOTTER NAMES"},
      {"nothing after the marker", "\\PLOTTER NAMES\r\n; only a comment\r\n\r\n",
       "while reading \\PLOTTER NAMES"},
      {"names without an end line", "\\PLOTTER NAMES\r\n  1 Pen\r\n  2 Ink",
       "while reading \\PLOTTER NAMES"},
      {"drivers only before their names", "\\PLOTTERS\r\n*  1\r\n\\END\r\n" + PLOTTER_NAMES,
       "while looking for \\PLOTTERS"},
      {"drivers without an end line", PLOTTER_NAMES + "\\PLOTTERS\r\n*  1\r\nPEN=1\r\n",
       "while reading \\PLOTTERS"},
      {"a Ctrl-Z inside the drivers", REPLACED(SMALL_DB, "PEN=1\r\n", "PEN=1\r\n\x1a"),
       "while reading \\PLOTTERS"},
      {"no font names", REPLACED(SMALL_DB, "\\FONT NAMES", "\\FONTS"),
       "while looking for \\FONT NAMES"},
      {"no screen names", REPLACED(SMALL_DB, "\\SCREEN NAMES", "\\SCREEN  NAMES"),
       "while looking for \\SCREEN NAMES"},
      {"no screen drivers", SMALL_DB.substr(0, SMALL_DB.find("\\SCREENS")),
       "while looking for \\SCREENS"},
  };
  for (const END_CASE& C : CASES) {
    const OUTCOME O = RUN_ON(C.DB);
    EXPECT_EQ(O.STATUS, 100) << C.WHAT;
    EXPECT_EQ(TAIL(O.OUT),
              std::string("KDZINDEX: unexpected end of KDZ.DAT ") + C.MESSAGE + " (error 100)\n")
        << C.WHAT;
    // The index is untouched although in the later cases whole classes were processed before the
    // data ended.
    EXPECT_EQ(O.FILES, (FILE_SET{{"KDZ.DAT", C.DB}, {"KDZ.IND", "old index"}})) << C.WHAT;
  }
  // The message never runs on after the groups of header lines.
  EXPECT_EQ(RUN_ON(PLOTTER_NAMES + "\\PLOTTERS\r\n*  1\r\nPEN=1\r\n").OUT,
            "\\PLOTTER NAMES\n"
            "       1      48\n"
            "KDZINDEX: unexpected end of KDZ.DAT while reading \\PLOTTERS (error 100)\n");
}

// A database whose plotter class has COUNT names.
std::string WITH_PLOTTERS(int COUNT) {
  std::string NAMES = "\\PLOTTER NAMES\r\n";
  // The names differ but share code 1, so one driver serves them all and the number of names is
  // the only thing that grows.
  for (int N = 0; N < COUNT; ++N) NAMES += "  1 P" + std::to_string(N) + "\r\n";
  return REPLACED(SMALL_DB, "\\PLOTTER NAMES\r\n  1 Pen\r\n", NAMES);
}

TEST(Run, AClassHoldsAtMostThreeHundredNames) {
  const OUTCOME FULL = RUN_ON(WITH_PLOTTERS(300));
  EXPECT_EQ(FULL.STATUS, 0);
  // Four count records, 300 plotters and one name in each of the other three classes: 307 records
  // of 53 bytes.
  EXPECT_EQ(FULL.FILES.at("KDZ.IND").size(), 53U * (4 + 300 + 3));
  EXPECT_EQ(FULL.FILES.at("KDZ.IND").substr(0, 53), RECORD(300, -1, -1, ""));

  const OUTCOME OVER = RUN_ON(WITH_PLOTTERS(301));
  EXPECT_EQ(OVER.STATUS, 201);
  // The run stops at the first name too many, before any record of the class is echoed: just the
  // marker line comes before the message.
  EXPECT_EQ(OVER.OUT,
            "\\PLOTTER NAMES\nKDZINDEX: more than 300 names in \\PLOTTER NAMES (error 201)\n");
  EXPECT_EQ(OVER.FILES.at("KDZ.IND"), "old index");
  EXPECT_EQ(OVER.FILES.size(), 2U);
}

TEST(Run, ADatabaseThatThirtyTwoBitPositionsCannotReachWholeIsRefused) {
  // The database, then zeros up to a size of 2 GiB - 1 byte, or 2 GiB.
  for (const std::uint64_t SIZE : {std::uint64_t{0x7FFFFFFF}, std::uint64_t{0x80000000}}) {
    // The zeros are a number given to the platform and not bytes in a string, so a size of 2 GiB
    // costs no memory here.
    const OUTCOME O = RUN_ON(
        SMALL_DB, [SIZE](FAKE_PLATFORM& P) { P.ZEROS_AFTER["KDZ.DAT"] = SIZE - SMALL_DB.size(); });
    // 0x7FFFFFFF is the greatest value of a signed 32-bit slot, and a database of that size is
    // still indexed. One byte more is refused.
    if (SIZE == 0x7FFFFFFF) {
      EXPECT_EQ(O.STATUS, 0);
      EXPECT_EQ(TAIL(O.OUT), "KDZINDEX version 4.0\n");
    } else {
      EXPECT_EQ(O.STATUS, 27);
      // The refusal comes with the opening: not even the first marker line is shown.
      EXPECT_EQ(O.OUT, "KDZINDEX: cannot open KDZ.DAT: File too large (error 27)\n");
      EXPECT_EQ(O.FILES.at("KDZ.IND"), "old index");
    }
  }
}

struct LINE_END_CASE {
  const char* WHAT;
  std::string DB;
  std::string LINE;  // the last line of standard output
};

// DB with every CR LF from AT on made an LF alone.
std::string LF_ALONE_FROM(const std::string& DB, std::size_t AT) {
  std::string TEXT = DB.substr(0, AT);
  for (std::size_t I = AT; I < DB.size(); ++I) {
    // Drops each CR from AT on, whether or not an LF follows. DB should therefore have no CR
    // standing alone in that part, or two lines would run together.
    if (DB[I] != '\r') TEXT += DB[I];
  }
  return TEXT;
}

TEST(Run, ADatabaseWithLineEndsOfLfAloneIsNotIndexedAndTheLineSaysWhy) {
  const std::string LF_ALONE =
      "KDZINDEX: KDZ.DAT has lines that end in LF alone; the product reads CR LF "
      "(unix2dos KDZ.DAT) (error 100)\n";
  const std::string MISSING =
      "KDZINDEX: unexpected end of KDZ.DAT while looking for \\SCREENS (error 100)\n";
  // Lacks the screens' drivers, so a run always reaches the end of the data and has to choose
  // between the two messages.
  const std::string NO_SCREENS = SMALL_DB.substr(0, SMALL_DB.find("\\SCREENS"));
  // A CR LF that a block of the reader ends inside.
  const std::string ACROSS_BLOCKS = ";" + std::string(65533, '-') + "\r\n" + NO_SCREENS;
  // An LF counts as alone when the byte before it is no CR, and that byte may belong to the block
  // before. In ACROSS_BLOCKS the CR is at offset 65534 and the LF at 65535: taken by itself, the
  // second block would seem to begin with an LF alone. With the CR replaced by a dash it really is
  // alone. A line that ends in CR alone is no reason for the special message.
  const std::vector<LINE_END_CASE> CASES = {
      {"all lines", LF_ALONE_FROM(SMALL_DB, 0), LF_ALONE},
      {"the lines after the fonts", LF_ALONE_FROM(SMALL_DB, SMALL_DB.find("\\PRINTER NAMES")),
       LF_ALONE},
      {"one LF alone in the first byte", "\n" + NO_SCREENS, LF_ALONE},
      {"one LF alone after a block", REPLACED(ACROSS_BLOCKS, "\r\n", "-\n"), LF_ALONE},
      // The data ends at a Ctrl-Z: what follows it is not looked at.
      {"LF alone after a Ctrl-Z", NO_SCREENS + "\x1a\n\\SCREENS\n", MISSING},
      {"CR LF across a block", ACROSS_BLOCKS, MISSING},
      {"CR alone", REPLACED(NO_SCREENS, "\r\n", "\r"), MISSING},
  };
  for (const LINE_END_CASE& C : CASES) {
    SCOPED_TRACE(C.WHAT);
    // The greatest size lets each read fill what is asked for; a chunk of 1 puts the CR and the LF
    // of every line into different reads.
    for (const std::size_t CHUNK : {SIZE_MAX, std::size_t{1}}) {
      const OUTCOME O = RUN_ON(C.DB, [CHUNK](FAKE_PLATFORM& P) { P.READ_CHUNK = CHUNK; });
      EXPECT_EQ(O.STATUS, 100);
      EXPECT_EQ(TAIL(O.OUT), C.LINE);
      EXPECT_EQ(O.FILES, (FILE_SET{{"KDZ.DAT", C.DB}, {"KDZ.IND", "old index"}}));
      EXPECT_FALSE(O.ANY_OPEN);
    }
  }
  // Told its folder, the line names the database by the path given, in both places.
  FAKE_PLATFORM ELSEWHERE;
  ELSEWHERE.FOLDERS = {"d"};
  ELSEWHERE.FILES["d/KDZ.DAT"] = LF_ALONE_FROM(SMALL_DB, 0);
  // With -q the marker line is left out, so the console holds the message alone and can be
  // compared whole.
  const char* const ARGV[] = {"kdzindex", "-q", "d"};
  EXPECT_EQ(MAIN(ELSEWHERE, 3, ARGV), 100);
  EXPECT_EQ(ELSEWHERE.CONSOLE,
            "KDZINDEX: d/KDZ.DAT has lines that end in LF alone; the product reads CR LF "
            "(unix2dos d/KDZ.DAT) (error 100)\n");
  // The database is looked through again from its first byte, beyond the reader's buffer
  // here: a read that fails there is reported as any read.
  const std::string LONG = ACROSS_BLOCKS + std::string(70000, ' ');
  FAKE_PLATFORM CLEAN;
  CLEAN.FILES["KDZ.DAT"] = LONG;
  // A run without a failure, made to record its operations. The numbers found in it hold for the
  // runs below because those get the same database.
  EXPECT_EQ(RUN(CLEAN), 100);
  const std::vector<std::string>& DONE = CLEAN.OPERATIONS;
  // The numbers (from 1) of the last rewind and of the last read after it.
  const auto LAST = [&DONE](const char* OPERATION) {
    // The distance from the found element to the reverse end is its place counted from 1: a last
    // match at index 3 gives 4. An operation that never occurs gives 0.
    return static_cast<int>(DONE.rend() - std::find(DONE.rbegin(), DONE.rend(), OPERATION));
  };
  const int REWIND = LAST("SEEK KDZ.DAT");
  const int READ = LAST("READ KDZ.DAT");
  // The rewind has to be followed by a read from the file; if the buffer could serve the second
  // look, the two failures below would test nothing of it.
  ASSERT_LT(REWIND, READ);
  for (const int AT : {REWIND, READ}) {
    // Fails a single operation by its number: first the rewind that starts the second look, then
    // its last read. Either has to replace the message about the line ends, with the status of the
    // failed operation.
    const OUTCOME FAILED = RUN_ON(LONG, [AT](FAKE_PLATFORM& P) { P.FAIL_OPERATION = AT; });
    EXPECT_EQ(FAILED.STATUS, 5);
    EXPECT_EQ(TAIL(FAILED.OUT), std::string("KDZINDEX: cannot ") +
                                    (AT == REWIND ? "rewind" : "read") +
                                    " KDZ.DAT: Input/output error (error 5)\n");
  }
}

// The program with the arguments ARGS on DB, in a directory that holds the index INDEX (none
// when it is empty), after SETUP has prepared the platform.
OUTCOME MAIN_ON(
    const std::string& DB, const std::string& INDEX, const std::vector<std::string>& ARGS,
    const std::function<void(FAKE_PLATFORM&)>& SETUP = [](FAKE_PLATFORM&) {}) {
  FAKE_PLATFORM P;
  P.FILES["KDZ.DAT"] = DB;
  // An empty INDEX means no file at all, so an index of zero bytes has to be placed by SETUP
  // instead, as the list test does.
  if (!INDEX.empty()) P.FILES["KDZ.IND"] = INDEX;
  SETUP(P);
  std::vector<const char*> ARGV = {"kdzindex"};
  // The pointers refer to the strings in ARGS, which outlive the call. No null pointer closes the
  // array, so MAIN has to go by the count, which includes the program's name.
  for (const std::string& ARG : ARGS) ARGV.push_back(ARG.c_str());
  OUTCOME O;
  O.STATUS = MAIN(P, static_cast<int>(ARGV.size()), ARGV.data());
  O.OUT = P.CONSOLE;
  O.ERR = P.ERRORS;
  O.FILES = P.FILES;
  O.ANY_OPEN = P.ANY_OPEN();
  return O;
}

// The index that a run writes of DB.
std::string INDEX_OF(const std::string& DB) {
  // The index comes from a plain run, so the check and list tests rely on the tests of Run to show
  // that its bytes are right.
  const OUTCOME O = RUN_ON(DB);
  EXPECT_EQ(O.STATUS, 0) << O.OUT;
  return O.FILES.at("KDZ.IND");
}

const std::string NOT_UP_TO_DATE_START = "KDZINDEX: KDZ.IND is not up to date: ";

struct CHECK_CASE {
  const char* WHAT;
  std::string DB;
  std::string INDEX;  // KDZ.IND before the check; none when empty
  int STATUS;
  std::string OUT;  // all of standard output
  // Empty by default, so the cases that need no failure can leave it out.
  std::function<void(FAKE_PLATFORM&)> SETUP = [](FAKE_PLATFORM&) {};
};

// INDEX with the byte at OFFSET changed to BYTE.
std::string WITH_BYTE(std::string INDEX, std::size_t OFFSET, char BYTE) {
  // The use of at makes an offset beyond the index throw instead of writing outside the string.
  INDEX.at(OFFSET) = BYTE;
  return INDEX;
}

TEST(Check, ComparesTheIndexARunWouldWriteWithKdzIndAndWritesNothing) {
  const std::string INDEX = INDEX_OF(SMALL_DB);
  const std::string RENAMED = REPLACED(SMALL_DB, "Matrix", "Laser");
  const std::string MORE_PLOTTERS = REPLACED(SMALL_DB, "  1 Pen\r\n", "  1 Pen\r\n  1 Ink\r\n");
  // Eleven bytes with the line end. Put before a driver section, the line moves the positions
  // behind it by 11: the screen's from 214 to 225, the printer's from 155 to 166.
  const std::string ELEVEN = "; eleven.\r\n";
  // The records of INDEX, from 0: the plotters' count, Pen, the fonts' count, Roman, the printers'
  // count, Matrix, the screens' count, VGA. Offset 2 * 53 + 4 is thus the second slot of the
  // fonts' count record, and 53 + 13 + 3 the first blank after Pen. Only the first difference is
  // told: moving the printers' drivers also moves the screen's, which is not mentioned. The file
  // of zeros starts from one byte because an empty INDEX would mean no file.
  const std::vector<CHECK_CASE> CASES = {
      {"the index of a run", SMALL_DB, INDEX, 0, "KDZ.IND is up to date.\n"},
      // Its driver moved too, as the name is shorter: the name is what tells.
      {"a printer renamed", RENAMED, INDEX, 104,
       NOT_UP_TO_DATE_START +
           "the name of record 1 of the printers is \"Laser\" in KDZ.DAT, \"Matrix\" in KDZ.IND "
           "(error 104)\n"},
      {"a screen driver moved", REPLACED(SMALL_DB, "\\SCREENS\r\n", ELEVEN + "\\SCREENS\r\n"),
       INDEX, 104,
       NOT_UP_TO_DATE_START +
           "the driver position of record 1 of the screens, \"VGA\", is 225 in KDZ.DAT, 214 in "
           "KDZ.IND (error 104)\n"},
      {"the printer drivers moved", REPLACED(SMALL_DB, "\\PRINTERS\r\n", ELEVEN + "\\PRINTERS\r\n"),
       INDEX, 104,
       NOT_UP_TO_DATE_START +
           "the driver positions of record 1 of the printers, \"Matrix\", are 166 166 -1 in "
           "KDZ.DAT, 155 155 -1 in KDZ.IND (error 104)\n"},
      {"a font code changed", REPLACED(SMALL_DB, " 42 Roman", " 43 Roman"), INDEX, 104,
       NOT_UP_TO_DATE_START +
           "the font code of record 1 of the fonts, \"Roman\", is 43 in KDZ.DAT, 42 in KDZ.IND "
           "(error 104)\n"},
      {"a plotter added", MORE_PLOTTERS, INDEX, 104,
       NOT_UP_TO_DATE_START +
           "the count of the plotters is 2 in KDZ.DAT, 1 in KDZ.IND (error 104)\n"},
      {"a count record with another unused slot", SMALL_DB, WITH_BYTE(INDEX, 2 * 53 + 4, 0), 104,
       NOT_UP_TO_DATE_START +
           "the count record of the fonts differs in its unused bytes (error 104)\n"},
      {"a name record filled with zeros", SMALL_DB, WITH_BYTE(INDEX, 53 + 13 + 3, 0), 104,
       NOT_UP_TO_DATE_START +
           "record 1 of the plotters, \"Pen\", differs in its unused bytes (error 104)\n"},
      {"an index cut inside a record", SMALL_DB, INDEX.substr(0, std::size_t{53} * 5 + 20), 104,
       NOT_UP_TO_DATE_START + "it ends inside record 1 of the printers, \"Matrix\" (error 104)\n"},
      {"an index cut after a group", SMALL_DB, INDEX.substr(0, std::size_t{53} * 4), 104,
       NOT_UP_TO_DATE_START + "it ends before the count record of the printers (error 104)\n"},
      {"an index cut before a name", SMALL_DB, INDEX.substr(0, std::size_t{53} * 7), 104,
       NOT_UP_TO_DATE_START + "it ends before record 1 of the screens, \"VGA\" (error 104)\n"},
      {"an index that goes on", SMALL_DB, INDEX + RECORD(1, -1, -1, "More"), 104,
       NOT_UP_TO_DATE_START + "it goes on after the screens (error 104)\n"},
      {"no index", SMALL_DB, "", 104, NOT_UP_TO_DATE_START + "there is no KDZ.IND (error 104)\n"},
      // The lines of faulty codes are part of the listing that a check does not show.
      {"a database with faulty codes", EDGE_DB, INDEX_OF(EDGE_DB), 0, "KDZ.IND is up to date.\n"},
      // The errors of a run, with their lines, come before any difference.
      {"a faulty database inside a line of header groups",
       "\\PLOTTER NAMES\r\n  1 Pen\r\n\\END\r\n\\PLOTTERS\r\n*  1\r\nPEN=1\r\n", INDEX, 100,
       "KDZINDEX: unexpected end of KDZ.DAT while reading \\PLOTTERS (error 100)\n"},
      {"a faulty database", SMALL_DB.substr(0, SMALL_DB.find("\\SCREENS")), "", 100,
       "KDZINDEX: unexpected end of KDZ.DAT while looking for \\SCREENS (error 100)\n"},
      {"an index that cannot be read", SMALL_DB, INDEX, 5,
       "KDZINDEX: cannot read KDZ.IND: Input/output error (error 5)\n",
       [](FAKE_PLATFORM& P) {
         // Counted over all files of the run. The expected line names KDZ.IND, so the second read
         // has to be one of the index; a change in the number of reads before it would move the
         // failure elsewhere.
         P.FAIL_READ_AT = 2;
         P.READ_FAILURE = IO_ERROR();
       }},
      {"an index that is not a file", SMALL_DB, INDEX, 102,
       "KDZINDEX: cannot open KDZ.IND: not a regular file (error 102)\n",
       [](FAKE_PLATFORM& P) {
         // Also a count: the second operation of a check has to be the opening of KDZ.IND for this
         // line to appear.
         P.FAIL_OPERATION = 2;
         P.OPERATION_FAILURE = NOT_A_FILE_STATUS();
       }},
      // However large: the run's records, then 3 GiB of zeros; or zeros alone.
      {"an index of 3 GiB", SMALL_DB, INDEX, 104,
       NOT_UP_TO_DATE_START + "it goes on after the screens (error 104)\n",
       [](FAKE_PLATFORM& P) { P.ZEROS_AFTER["KDZ.IND"] = std::uint64_t{3} << 30; }},
      {"3 GiB of zeros", SMALL_DB, std::string(1, '\0'), 104,
       NOT_UP_TO_DATE_START +
           "the count of the plotters is 1 in KDZ.DAT, 0 in KDZ.IND (error 104)\n",
       [](FAKE_PLATFORM& P) { P.ZEROS_AFTER["KDZ.IND"] = std::uint64_t{3} << 30; }},
  };
  for (const CHECK_CASE& C : CASES) {
    SCOPED_TRACE(C.WHAT);
    FILE_SET BEFORE;
    const OUTCOME O = MAIN_ON(C.DB, C.INDEX, {"--check"}, [&](FAKE_PLATFORM& P) {
      C.SETUP(P);
      BEFORE = P.FILES;
    });
    EXPECT_EQ(O.STATUS, C.STATUS);
    EXPECT_EQ(O.OUT, C.OUT);
    EXPECT_EQ(O.ERR, "");
    // Holds for each result: a check that finds a difference must not bring the index up to date.
    EXPECT_EQ(O.FILES, BEFORE);
    EXPECT_FALSE(O.ANY_OPEN);
  }
}

// The listing of SMALL_DB's index.
const std::string SMALL_LISTING =
    "Plotters: 1\n"
    "      53 Pen\n"
    "\n"
    "Fonts: 1\n"
    "      42 Roman\n"
    "\n"
    "Printers: 1\n"
    "     155     155      -1 Matrix\n"
    "\n"
    "Screens: 1\n"
    "     214 VGA\n";

// An index and what the listing shows of it. What is whole is shown first, and the line with the
// reason follows on standard output.
struct LIST_CASE {
  const char* WHAT;
  std::string INDEX;
  int STATUS;
  std::string OUT;
};

TEST(List, ShowsAWholeIndexAndRefusesOneThatIsNotAfterWhatIsWhole) {
  const std::string INDEX = INDEX_OF(SMALL_DB);
  // Ends with Roman's line, before the blank line that separates the groups. Cases whose printers'
  // count record can still be read add that blank line and the heading themselves.
  const std::string FIRST_GROUPS = SMALL_LISTING.substr(0, SMALL_LISTING.find("\nPrinters"));
  const std::string START = "KDZINDEX: KDZ.IND is not a whole index: ";
  std::string LONG_NAME = INDEX;
  // The length byte of record 5, Matrix, made one more than the 40 characters a name has room for.
  LONG_NAME[std::size_t{5} * 53 + 12] = 41;
  // The cut records show which reason applies. At 5 * 53 + 7 = 272 bytes the size is no multiple
  // of 53, and that is what is told. At 5 * 53 the size is right but the count of 1 printer has no
  // record behind it. At 4 * 53 the printers' count record itself is missing, so their heading is
  // not shown either.
  const std::vector<LIST_CASE> CASES = {
      {"a whole index", INDEX, 0, SMALL_LISTING},
      {"a cut record", INDEX.substr(0, std::size_t{5} * 53 + 7), 105,
       FIRST_GROUPS + "\nPrinters: 1\n" + START +
           "its size, 272 bytes, is not a multiple of 53 (error 105)\n"},
      {"a count past the end", INDEX.substr(0, std::size_t{5} * 53), 105,
       FIRST_GROUPS + "\nPrinters: 1\n" + START +
           "the count of the printers, 1, runs past its end (error 105)\n"},
      {"a group missing", INDEX.substr(0, std::size_t{4} * 53), 105,
       FIRST_GROUPS + START + "it ends before the printers (error 105)\n"},
      {"a name too long", LONG_NAME, 105,
       FIRST_GROUPS + "\nPrinters: 1\n" + START +
           "record 1 of the printers has a name of 41 characters (error 105)\n"},
      {"a negative count", RECORD(-2, -1, -1, "") + INDEX.substr(53), 105,
       START + "the count of the plotters is -2 (error 105)\n"},
      {"records after the screens", INDEX + RECORD(1, -1, -1, "More"), 105,
       SMALL_LISTING + START + "it goes on after the screens (error 105)\n"},
      {"an empty file", "", 105, START + "it ends before the plotters (error 105)\n"},
  };
  for (const LIST_CASE& C : CASES) {
    SCOPED_TRACE(C.WHAT);
    FILE_SET BEFORE;
    const OUTCOME O = MAIN_ON(SMALL_DB, "", {"--list", "other.ind"}, [&](FAKE_PLATFORM& P) {
      // Placed here and not through MAIN_ON's INDEX, so that the empty file exists as a file.
      // There is no KDZ.IND, so a listing that ignored its argument would fail.
      P.FILES["other.ind"] = C.INDEX;
      BEFORE = P.FILES;
    });
    std::string OUT = C.OUT;
    // The expected texts are written for KDZ.IND; the 7 characters of that name are exchanged
    // where the message has it. A whole index has no message and nothing is replaced.
    const std::string::size_type AT = OUT.find("KDZ.IND is not");
    if (AT != std::string::npos) OUT.replace(AT, 7, "other.ind");
    EXPECT_EQ(O.STATUS, C.STATUS);
    EXPECT_EQ(O.OUT, OUT);
    EXPECT_EQ(O.ERR, "");
    EXPECT_EQ(O.FILES, BEFORE);
    EXPECT_FALSE(O.ANY_OPEN);
  }
  // However large: a whole index, then 3 GiB of zeros, is listed as far as it is whole.
  const OUTCOME LARGE = MAIN_ON(SMALL_DB, INDEX, {"--list"}, [](FAKE_PLATFORM& P) {
    P.ZEROS_AFTER["KDZ.IND"] = std::uint64_t{3} << 30;
  });
  EXPECT_EQ(LARGE.STATUS, 105);
  EXPECT_EQ(LARGE.OUT, SMALL_LISTING + START + "it goes on after the screens (error 105)\n");
  // KDZ.IND of the current directory without a FILE, which must exist.
  EXPECT_EQ(MAIN_ON(SMALL_DB, INDEX, {"--list"}).OUT, SMALL_LISTING);
  const OUTCOME NONE = MAIN_ON(SMALL_DB, "", {"--list"});
  EXPECT_EQ(NONE.STATUS, 2);
  EXPECT_EQ(NONE.OUT, "KDZINDEX: cannot open KDZ.IND: No such file or directory (error 2)\n");
}

// A command line and how it is taken: as options, as the name of a folder or file, or as a
// mistake.
struct COMMAND_CASE {
  const char* WHAT;
  std::vector<std::string> ARGS;
  bool WINDOWS;
  int STATUS;
  // Just the beginning, since the help and the listing of a run go on after what is given here.
  std::string OUT_START;  // the beginning of standard output
  std::string ERR;        // all of standard error
};

TEST(Options, StandAnywhereUntilDashDashAndAnUnknownOneIsRefusedWithTheUsage) {
  const std::string USAGE =
      "Usage:  kdzindex [-q] [FOLDER]\n"
      "        kdzindex --check [-q] [FOLDER]\n"
      "        kdzindex --list [FILE]\n"
      "        kdzindex --help | --version\n";
  const std::string TRY = "Try 'kdzindex --help' for more information.\n";
  const auto UNKNOWN = [&](const std::string& OPTION) {
    return "KDZINDEX: unknown option " + OPTION + " (a name that begins with \"-\": ./" + OPTION +
           ", or after --)\n" + USAGE + TRY;
  };
  // Lines are whole however long what they name.
  const std::string LONG(100000, 'o');
  const std::string HELP_START =
      "KDZINDEX builds the driver index KDZ.IND from the driver database KDZ.DAT.\n\n";
  // Arguments are taken in order, and the first that settles the matter ends it: in --check --help
  // -x the help comes before the unknown option and gives status 0. A dash alone is a name and not
  // an option, so the option after it is still looked at. After -- even --bad is a name, and the
  // message is then that it cannot be opened.
  const std::vector<COMMAND_CASE> CASES = {
      {"an unknown long option", {"--checks"}, false, 2, "", UNKNOWN("--checks")},
      {"an unknown short option", {"-h"}, false, 2, "", UNKNOWN("-h")},
      {"an unknown option after a known one", {"--check", "-x"}, false, 2, "", UNKNOWN("-x")},
      {"an unknown option after a folder", {"file", "--bad"}, false, 2, "", UNKNOWN("--bad")},
      {"an unknown option after - alone", {"-", "--bad"}, false, 2, "", UNKNOWN("--bad")},
      {"two actions",
       {"--list", "--check"},
       false,
       2,
       "",
       "KDZINDEX: --check and --list cannot go together\n" + USAGE + TRY},
      {"two files to list",
       {"--list", "A", "B"},
       false,
       2,
       "",
       "KDZINDEX: --list takes one FILE, not also B\n"},
      {"two folders",
       {"A", "--check", "B"},
       false,
       2,
       "",
       "KDZINDEX: kdzindex takes one FOLDER, not also B\n"},
      {"a quiet listing",
       {"-q", "--list"},
       false,
       2,
       "",
       "KDZINDEX: --list and --quiet cannot go together\n" + USAGE + TRY},
      {"a long unknown option", {"--" + LONG}, false, 2, "", UNKNOWN("--" + LONG)},
      {"a long second file to list",
       {"--list", "A", LONG},
       false,
       2,
       "",
       "KDZINDEX: --list takes one FILE, not also " + LONG + "\n"},
      {"--help where options stand", {"--check", "--help", "-x"}, false, 0, HELP_START + USAGE, ""},
      {"--help after a folder", {"A", "--help"}, false, 0, HELP_START + USAGE, ""},
      {"/? on Windows",
       {"/?"},
       true,
       0,
       HELP_START + REPLACED(USAGE, "--version\n", "--version | /?\n"),
       ""},
      // Arguments that are no options name the folder of the run.
      {"/? elsewhere",
       {"/?"},
       false,
       2,
       "",
       "KDZINDEX: cannot open /?: No such file or directory (error 2)\n"},
      {"an option after --",
       {"--", "--bad"},
       false,
       2,
       "",
       "KDZINDEX: cannot open --bad: No such file or directory (error 2)\n"},
      {"the current folder's KDZ.DAT", {"KDZ.DAT"}, false, 0, "\\PLOTTER NAMES\n", ""},
      {"the list of another file after --",
       {"--list", "--", "-x.ind"},
       false,
       2,
       "KDZINDEX: cannot open -x.ind: No such file or directory (error 2)\n",
       ""},
  };
  for (const COMMAND_CASE& C : CASES) {
    SCOPED_TRACE(C.WHAT);
    FILE_SET BEFORE;
    const OUTCOME O = MAIN_ON(SMALL_DB, "old index", C.ARGS, [&](FAKE_PLATFORM& P) {
      // Stands for the platform on which /? asks for help; elsewhere the same argument is the name
      // of a folder.
      P.SLASH_QUESTION = C.WINDOWS;
      BEFORE = P.FILES;
    });
    EXPECT_EQ(O.STATUS, C.STATUS);
    EXPECT_EQ(O.OUT.substr(0, C.OUT_START.size()), C.OUT_START);
    EXPECT_EQ(O.ERR, C.ERR);
    // The case that starts with the marker line is a real run and replaces the index. The others
    // must leave the files as they were, whether they end with the help or with an error.
    if (C.OUT_START.rfind("\\PLOTTER", 0) != 0) {
      EXPECT_EQ(O.FILES, BEFORE);
    }
  }
}

// A quiet command line; the same one without the option is run for comparison.
struct QUIET_CASE {
  const char* WHAT;
  std::vector<std::string> ARGS;
  std::string DB;
  std::string INDEX;  // KDZ.IND before the run
  int STATUS;
  std::string OUT;  // all of standard output
};

TEST(Quiet, ShowsNothingButTheLineThatStopsTheRunAndWritesWhatARunWrites) {
  const std::string INDEX = INDEX_OF(SMALL_DB);
  const std::vector<QUIET_CASE> CASES = {
      {"a complete run", {"-q"}, SMALL_DB, "old index", 0, ""},
      // The lines of faulty codes are the listing's too.
      {"faulty codes", {"--quiet"}, EDGE_DB, "old index", 0, ""},
      // No line end of an open line of header groups comes before the line.
      {"a stop inside a line of header groups",
       {"-q"},
       "\\PLOTTER NAMES\r\n  1 Pen\r\n\\END\r\n\\PLOTTERS\r\n*  1\r\nPEN=1\r\n",
       "old index",
       100,
       "KDZINDEX: unexpected end of KDZ.DAT while reading \\PLOTTERS (error 100)\n"},
      {"a file error",
       {"-q"},
       SMALL_DB,
       "old index",
       13,
       "KDZINDEX: cannot open KDZ.IND: Permission denied (error 13)\n"},
      {"a check of an index up to date", {"--check", "-q"}, SMALL_DB, INDEX, 0, ""},
      {"a check of an index out of date",
       {"-q", "--check"},
       SMALL_DB,
       "old index",
       104,
       NOT_UP_TO_DATE_START + "it ends inside the count record of the plotters (error 104)\n"},
  };
  for (const QUIET_CASE& C : CASES) {
    SCOPED_TRACE(C.WHAT);
    const auto SETUP = [&C](FAKE_PLATFORM& P) {
      // The failure is chosen by the expected status, so the quiet run and the plain one below get
      // the same.
      if (C.STATUS == 13) P.PREPARE_FAILURE = NO_PERMISSION();
    };
    const OUTCOME O = MAIN_ON(C.DB, C.INDEX, C.ARGS, SETUP);
    EXPECT_EQ(O.STATUS, C.STATUS);
    EXPECT_EQ(O.OUT, C.OUT);
    EXPECT_EQ(O.ERR, "");
    // What a run without the option leaves, and its status.
    std::vector<std::string> LOUD;
    for (const std::string& ARG : C.ARGS) {
      // Removes both forms of the option and keeps --check, so that the second run differs from
      // the first in nothing but its quietness.
      if (ARG != "-q" && ARG != "--quiet") LOUD.push_back(ARG);
    }
    const OUTCOME PLAIN = MAIN_ON(C.DB, C.INDEX, LOUD, SETUP);
    EXPECT_EQ(O.STATUS, PLAIN.STATUS);
    // Compares with a real run instead of a fixed set of files: quietness may change what is
    // shown, but not one byte of the index.
    EXPECT_EQ(O.FILES, PLAIN.FILES);
    EXPECT_FALSE(O.ANY_OPEN);
  }
}

TEST(Messages, AreWholeForTheLongestPaths) {
  // The longest path on POSIX, and one of 32,767 characters of three bytes each, as Windows
  // takes them, in UTF-8.
  std::string EURO;
  // 32,767 times three bytes are 98,301: a buffer sized by characters instead of bytes would cut
  // the message.
  for (int N = 0; N < 32767; ++N) EURO += "\xE2\x82\xAC";
  for (const std::string& PATH : {std::string(4095, 'p'), EURO}) {
    const OUTCOME MISSING = MAIN_ON(SMALL_DB, "", {"--list", PATH});
    EXPECT_EQ(MISSING.STATUS, 2);
    EXPECT_EQ(MISSING.OUT,
              "KDZINDEX: cannot open " + PATH + ": No such file or directory (error 2)\n");
    const OUTCOME CUT = MAIN_ON(SMALL_DB, "", {"--list", PATH}, [&PATH](FAKE_PLATFORM& P) {
      // A single record of 53 bytes, so the size passes and it is the count of -1 that is refused.
      // The path then stands at the start of the message, where the other message has it in the
      // middle.
      P.FILES[PATH] = RECORD(-1, -1, -1, "");
    });
    EXPECT_EQ(CUT.STATUS, 105);
    EXPECT_EQ(CUT.OUT, "KDZINDEX: " + PATH +
                           " is not a whole index: the count of the plotters is -1 (error 105)\n");
    // Where standard output fails, the line goes whole to standard error.
    const OUTCOME ELSEWHERE = MAIN_ON(SMALL_DB, "", {"--list", PATH}, [](FAKE_PLATFORM& P) {
      // Standard output takes nothing at all, so the long line has to appear complete on standard
      // error, with no part lost to the first attempt.
      P.CONSOLE_LIMIT = 0;
      P.CONSOLE_FAILURE = NO_SPACE();
    });
    EXPECT_EQ(ELSEWHERE.ERR,
              "KDZINDEX: cannot open " + PATH + ": No such file or directory (error 2)\n");
  }
}

// A run told its folder: every file of the run is that folder's, and every line names the
// path given; a run whose standard output or error is one of its files touches nothing.
TEST(Place, TheFilesOfTheFolderGivenAndTheirPathsInEveryLine) {
  const std::string INDEX = INDEX_OF(SMALL_DB);
  struct PLACE_CASE {
    const char* WHAT;
    std::vector<std::string> ARGS;
    std::function<void(FAKE_PLATFORM&)> SETUP;
    int STATUS;
    // The end alone, as a complete run shows its whole listing before it.
    std::string OUT_END;  // the end of standard output
    std::string ERR;
    std::string NEW_INDEX;  // what d/KDZ.IND holds afterwards
  };
  // Cut before the first \PLOTTERS, the line that ends the plotter names. The data therefore runs
  // out while the names are being read, not while their drivers are looked for.
  const std::string CUT_DB = SMALL_DB.substr(0, SMALL_DB.find("\\PLOTTERS"));
  // The folder is given as d, d/ and d/KDZ.DAT, and the lines name the files in the same way for
  // each. With both streams on the index there is no place left for a message, so the status alone
  // tells of the refusal.
  const std::vector<PLACE_CASE> CASES = {
      {"a run", {"d"}, [](FAKE_PLATFORM&) {}, 0, "KDZINDEX version 4.0\n", "", INDEX},
      {"a database that ends early",
       {"d/KDZ.DAT"},
       [&](FAKE_PLATFORM& P) { P.FILES["d/KDZ.DAT"] = CUT_DB; },
       END_OF_DATA,
       "KDZINDEX: unexpected end of d/KDZ.DAT while reading \\PLOTTER NAMES (error 100)\n",
       "",
       "old index"},
      {"an index that cannot be made",
       {"d/"},
       [](FAKE_PLATFORM& P) { P.CREATE_FAILURE = NO_SPACE(); },
       ENOSPC,
       "KDZINDEX: cannot create d/KDZ.IND: No space left on device (error 28)\n",
       "",
       "old index"},
      {"a check",
       {"--check", "d"},
       [](FAKE_PLATFORM&) {},
       NOT_UP_TO_DATE,
       "KDZINDEX: d/KDZ.IND is not up to date: it ends inside the count record of the plotters "
       "(error 104)\n",
       "",
       "old index"},
      {"a folder that cannot be opened",
       {"d"},
       [](FAKE_PLATFORM& P) { P.FOLDER_FAILURE = NO_PERMISSION(); },
       EACCES,
       "KDZINDEX: cannot open d: Permission denied (error 13)\n",
       "",
       "old index"},
      {"standard output on the database",
       {"d"},
       [](FAKE_PLATFORM& P) { P.STDOUT_FILE = "d/KDZ.DAT"; },
       USAGE,
       "",
       "KDZINDEX: standard output is d/KDZ.DAT itself; send it elsewhere\n",
       "old index"},
      {"standard error on the index",
       {"--check", "d"},
       [](FAKE_PLATFORM& P) { P.STDERR_FILE = "d/KDZ.IND"; },
       USAGE,
       "KDZINDEX: standard error is d/KDZ.IND itself; send it elsewhere\n",
       "",
       "old index"},
      {"both on the index",
       {"d"},
       [](FAKE_PLATFORM& P) { P.STDOUT_FILE = P.STDERR_FILE = "d/KDZ.IND"; },
       USAGE,
       "",
       "",
       "old index"},
  };
  for (const PLACE_CASE& C : CASES) {
    SCOPED_TRACE(C.WHAT);
    FAKE_PLATFORM P;
    P.FOLDERS = {"d"};
    // The files of the current directory have contents of their own, which are no database and no
    // index. A run that used them instead of those in d would fail or change them, and the
    // comparison at the end would show it.
    P.FILES = {{"KDZ.DAT", "other database"},
               {"KDZ.IND", "other index"},
               {"d/KDZ.DAT", SMALL_DB},
               {"d/KDZ.IND", "old index"}};
    C.SETUP(P);
    std::vector<const char*> ARGV = {"kdzindex"};
    for (const std::string& ARG : C.ARGS) ARGV.push_back(ARG.c_str());
    const int STATUS = MAIN(P, static_cast<int>(ARGV.size()), ARGV.data());
    EXPECT_EQ(STATUS, C.STATUS);
    // The smaller of the two lengths keeps the start of the substring from going below zero when
    // the console holds less than the expected end; the comparison then fails in the normal way.
    EXPECT_EQ(P.CONSOLE.substr(P.CONSOLE.size() - std::min(P.CONSOLE.size(), C.OUT_END.size())),
              C.OUT_END);
    // An empty end matches any text, so silence has to be checked separately.
    if (C.OUT_END.empty()) {
      EXPECT_EQ(P.CONSOLE, "");
    }
    EXPECT_EQ(P.ERRORS, C.ERR);
    EXPECT_EQ(P.FILES, (FILE_SET{{"KDZ.DAT", "other database"},
                                 {"KDZ.IND", "other index"},
                                 {"d/KDZ.DAT", C.STATUS == END_OF_DATA ? CUT_DB : SMALL_DB},
                                 {"d/KDZ.IND", C.NEW_INDEX}}));
    EXPECT_FALSE(P.ANY_OPEN());
    // Refused before anything is read or written.
    if (C.STATUS == USAGE) {
      EXPECT_TRUE(P.OPERATIONS.empty());
    }
  }
}

}  // namespace
}  // namespace kdzindex
