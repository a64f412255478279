// The built klw2klz, run in temporary directories as a user would run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "klw/klw2klz_program.h"
#include "klz_version.h"
#include "testing/line_end_twins.h"
#include "testing/run_in_pty.h"
#include "testing/run_program.h"
#include "testing/scratch_dir.h"
#include "testing/text_files.h"

namespace {

using klw2klz_program::a_chart;
using klw2klz_program::a_chart_klz;
using klw2klz_program::banner;
using klw2klz_program::klw2klz;
using testing_support::crlf;
using testing_support::program_result;
using testing_support::scratch_dir;

// Reads an example from EXAMPLES_DIR. A test writes the result into its own scratch folder, so the
// KLZ files land there and not beside the examples.
std::string examples_file(const std::string& name) {
  return testing_support::read_file(std::string(EXAMPLES_DIR) + "/" + name);
}

// Two runs over one folder: the first must convert all four examples, the second must refuse each
// because its KLZ file is there, and must leave the folder as it was.
TEST(Klw2klz, ConvertsTheExamplesAndRefusesThemTheSecondTime) {
  scratch_dir dir;
  const std::vector<std::string> examples = {"FAULTS.KLW", "NUMBERS.KLW", "SALES.KLW",
                                             "TEXTPIE.KLW"};
  for (const std::string& name : examples) dir.write(name, examples_file(name));
  program_result first = klw2klz(dir, {"*"});
  // Error lines do not by themselves mean a file was refused: FAULTS.KLW has four of them and
  // still ends in "converted", so it counts among the four files and the status stays 0.
  EXPECT_EQ(first.out, std::string(banner) +
                           "FAULTS.KLW  \n"
                           "  ERROR!  Too many lines in segment. Skipped extra lines. (\\HEADER)\n"
                           "  ERROR!  Text too long. Skipped extra characters. (\\YTEXT)\n"
                           "  ERROR!  Text too long. Skipped extra characters. (\\VARIABLES)\n"
                           "  ERROR!  Found a non-digit in a numerical field. (\\VARIABLES)\n"
                           "converted to KLZ-format.\n"
                           "NUMBERS.KLW  converted to KLZ-format.\n"
                           "SALES.KLW  converted to KLZ-format.\n"
                           "TEXTPIE.KLW  converted to KLZ-format.\n"
                           "\n4 files converted.\n");
  EXPECT_EQ(first.exit_status, 0);
  EXPECT_EQ(first.err, "");
  // The remarks show up in the file: four header lines are kept, the y text is cut to 20
  // characters ("Costs in thousands o") and a variable's name to 10 ("Materials " with its space).
  // The expected text is written with LF and crlf() gives it the line ends the program writes.
  EXPECT_EQ(dir.read("FAULTS.KLZ"),
            crlf("\\VERSION\n0.02\n\\CHARTTYPE\n8\n"
                 "\\HEADER\nQuarterly costs\nsecond header line\nthird header line\n"
                 "fourth header line\n"
                 "\\LAYOUT\n0,1,1,1,1,0,0\n5,0,0\n0,0,1,0,0\n0,0,0,-1\n"
                 "\\SCALING\n"
                 "\"Costs in thousands o\",\"\",0,0,0.000000,100.000000,20.000000,0\n"
                 "\"Quarter\",\"\",3,1,-5.000000,5.000000,1.000000,0\n"
                 "\"\",\"\",0,0,-999999.000000,-999999.000000,-999999.000000,0\n"
                 "\\VARIABLES\n\"Personnel\",\"P\",1,1,1,0,2\n\"Materials \",\"M\",2,4,1,0,2\n"
                 "\"Rent\",\"R\",1,1,1,0,2\n"
                 "\\OBSERVATIONS\nQ1\nQ2\nQ3\nQ4\n"
                 "\\DATA\n120,40,30\n125,38,30\n 130, 45, 30\n128,41,32\n"
                 "\\EOF\n"));

  // A snapshot of names and contents before the second run. It has to be taken here, since the
  // checks at the end compare the folder with it.
  const std::vector<std::string> converted = dir.list();
  std::vector<std::string> contents;
  contents.reserve(converted.size());
  for (const std::string& name : converted) contents.push_back(dir.read(name));
  // The pattern is in lower case and the files in upper case, so this run also depends on matching
  // without regard to case.
  program_result second = klw2klz(dir, {"*.klw"});
  std::string refusals = banner;
  for (const std::string& name : examples) {
    refusals += name +
                "  \n  ERROR!  A KLZ-file with the same name already exist. Not converted. "
                "(FILE)\n";
  }
  // No count line follows the refusals, as nothing was converted.
  EXPECT_EQ(second.out, refusals);
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(dir.list(), converted);
  // Equal names would not show a KLZ file that was overwritten, so the bytes are compared too.
  for (std::size_t i = 0; i < converted.size(); ++i) {
    EXPECT_EQ(dir.read(converted[i]), contents[i]) << converted[i];
  }
}

// A chart whose CR LF line ends were lost, all or some, converts as its twin with CR LF: the
// same dialogue, the same KLZ files.
TEST(Klw2klz, ChartsWithUnixLineEndsConvertAsTheirCrLfTwins) {
  testing_support::expect_lf_twins_convert_alike(
      KLW2KLZ_PATH, {"*"}, EXAMPLES_DIR, {"FAULTS.KLW", "NUMBERS.KLW", "SALES.KLW", "TEXTPIE.KLW"});
}

// A call without arguments is a usage error with status 2, apart from the 1 that a run gives when
// files are refused or not found.
TEST(Klw2klz, UsageWithoutArgument) {
  scratch_dir dir;
  const program_result r = klw2klz(dir, {});
  EXPECT_EQ(r.out, std::string(banner) + "Syntax:     KLW2KLZ [drive:][path]filename\n");
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_TRUE(dir.list().empty());
}

// What a pattern may pick up: the name part counts and the extension typed is replaced, so
// "*1.TXT" finds a1.klw and b1.Klw but not c.txt.
TEST(Klw2klz, PatternsMatchRegularVisibleFilesWithoutRegardToCase) {
  scratch_dir dir;
  for (const char* name : {"a1.klw", "A2.KLW", "b1.Klw", "c.txt", ".hidden.KLW"}) {
    dir.write(name, a_chart);
  }
  // A folder whose name ends like a chart's. "dir.KLW" and the hidden file must stay without a KLZ
  // twin in the listing below.
  mkdir(dir.file("dir.KLW").c_str(), 0755);
  mkdir(dir.file("sub").c_str(), 0755);
  dir.write("sub/d.KLW", a_chart);
  ASSERT_EQ(symlink("a1.klw", dir.file("link.KLW").c_str()), 0);
  // a? finds a1 and A2; the second argument finds a1 again (skipped) and b1; the third names
  // a subdirectory's file; nothing matches the fourth, which standard error says.
  const program_result r = klw2klz(dir, {"a?", "*1.TXT", "sub/D", "zz*"});
  // Within one pattern the names come in byte order, capitals before small letters, hence A2
  // before a1. Between patterns the order of the arguments holds.
  EXPECT_EQ(r.out, std::string(banner) +
                       "A2.KLW  converted to KLZ-format.\n"
                       "a1.klw  converted to KLZ-format.\n"
                       "b1.Klw  converted to KLZ-format.\n"
                       "sub/d.KLW  converted to KLZ-format.\n"
                       "\n4 files converted.\n");
  EXPECT_EQ(r.err, "klw2klz: zz*: no matching files\nklw2klz: 0 of 4 files not converted\n");
  // Status 1 although 0 of 4 files failed: a pattern that matches nothing is enough to make the
  // run unsuccessful.
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(dir.read("a1.klz"), crlf(a_chart_klz));
  // The output's extension follows the letter case of the input's: klw gives klz, KLW gives KLZ
  // and Klw gives Klz.
  EXPECT_EQ(dir.list(),
            (std::vector<std::string>{".hidden.KLW", "A2.KLW", "A2.KLZ", "a1.klw", "a1.klz",
                                      "b1.Klw", "b1.Klz", "c.txt", "dir.KLW", "link.KLW", "sub"}));
  EXPECT_EQ(dir.list("sub"), (std::vector<std::string>{"d.KLW", "d.KLZ"}));
  // A symbolic link to a regular file is found like the file itself.
  const program_result link = klw2klz(dir, {"link"});
  // The output is named after the link and not its target. a1.klz exists by now, so going by the
  // target's name would have brought a refusal. One converted file gets no count line.
  EXPECT_EQ(link.out, std::string(banner) + "link.KLW  converted to KLZ-format.\n");
}

TEST(Klw2klz, NothingFoundAndRefusalsLeaveNothingBehind) {
  scratch_dir dir;
  const program_result none = klw2klz(dir, {"*"});
  EXPECT_EQ(none.out, std::string(banner) + "No matching files found.\n");
  EXPECT_EQ(none.exit_status, 1);

  // Two ways to be refused: a layout line of three values where a_chart has seven, and a file made
  // of control bytes. The listing at the end proves that neither leaves a KLZ file or a temporary
  // one.
  dir.write("BAD.KLW", "\\LAYOUT\r\n1,0,2\r\n\\EOF\r\n");
  dir.write("BIN.KLW", std::string(60, '\x01'));
  const program_result refused = klw2klz(dir, {"B*"});
  EXPECT_EQ(refused.out, std::string(banner) +
                             "BAD.KLW  \n"
                             "  ERROR!  Found a non-digit in a numerical field. (\\LAYOUT)\n"
                             "  ERROR!  This is not a KLW-file. Not converted. (\\LAYOUT)\n"
                             "BIN.KLW  \n"
                             "  ERROR!  Probably not an ascii-file. Not converted. (FILE)\n");
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"BAD.KLW", "BIN.KLW"}));
}

TEST(Klw2klz, HelpVersionAndTheEndOfOptions) {
  scratch_dir dir;
  // Charts named like the options. If --help or --version were taken for a pattern, a KLZ file
  // would appear and the listing after both calls would differ.
  dir.write("--help.KLW", a_chart);
  dir.write("--version.KLW", a_chart);

  const program_result help = klw2klz(dir, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.err, "");
  const std::string head = std::string(banner) +
                           "Syntax:     KLW2KLZ [drive:][path]filename\n"
                           "\n"
                           "Usage:      klw2klz [OPTION]... [--] PATTERN...\n"
                           "            klw2klz --help | --version\n";
  EXPECT_EQ(help.out.substr(0, head.size()), head);
  // Each text starts with a line end and includes the padding, so it is found only where an option
  // opens its line in the expected column.
  for (const char* option : {"\n  -k, --keep-date  ", "\n  -q, --quiet      ",
                             "\n      --version    ", "\n      --           "}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option << help.out;
  }
  // Every line fits a terminal of 80 columns.
  std::size_t start = 0;
  // Walks the line ends, with start one past the last one found. For "ab\ncd\n" it goes 0, 3, 6
  // and ends at the size; text after the last line end would leave it short of the size, which the
  // check after the loop reports.
  for (std::size_t end; (end = help.out.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LT(end - start, 80U) << help.out.substr(start, end - start);
  }
  EXPECT_EQ(start, help.out.size()) << "the last line has no line end";

  const program_result version = klw2klz(dir, {"--version"});
  EXPECT_EQ(version.out, std::string("klw2klz ") + klz::version + "\n");
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"--help.KLW", "--version.KLW"}));

  // After "--" the same word is a pattern and finds --help.KLW.
  const program_result ended = klw2klz(dir, {"--", "--help"});
  EXPECT_EQ(ended.out, std::string(banner) + "--help.KLW  converted to KLZ-format.\n");
  EXPECT_EQ(ended.exit_status, 0);
  EXPECT_EQ(dir.read("--help.KLZ"), crlf(a_chart_klz));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"--help.KLW", "--help.KLZ", "--version.KLW"}));
}

// The options of a modern command line, on real files: a folder as a pattern, the input's date
// kept to the nanosecond, and a quiet run that shows only what needs attention.
TEST(Klw2klz, FolderKeepDateAndQuiet) {
  scratch_dir dir;
  mkdir(dir.file("charts").c_str(), 0755);
  mkdir(dir.file("charts/sub").c_str(), 0755);
  for (const char* name : {"charts/A.KLW", "charts/b.klw", "charts/sub/C.KLW", "D.KLW"}) {
    dir.write(name, a_chart);
  }
  dir.write("charts/E.KLW", std::string(60, '\x01'));
  // The nanoseconds use all nine digits, so a date kept only to the microsecond (987654000) would
  // fail the check. The first entry of times is the access time, left alone by UTIME_OMIT; the
  // second is the modification time.
  const timespec then = {1400000000, 987654321};
  const timespec times[2] = {{0, UTIME_OMIT}, then};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("charts/A.KLW").c_str(), times, 0), 0);

  const program_result folder = klw2klz(dir, {"-k", "charts/"});
  // A folder stands for the charts directly in it: sub/C.KLW is not converted without the
  // recursive option. E.KLW is refused, which sets the status to 1 while the other two are still
  // converted and counted.
  EXPECT_EQ(folder.out, std::string(banner) +
                            "charts/A.KLW  converted to KLZ-format.\n"
                            "charts/E.KLW  \n"
                            "  ERROR!  Probably not an ascii-file. Not converted. (FILE)\n"
                            "charts/b.klw  converted to KLZ-format.\n"
                            "\n2 files converted.\n");
  EXPECT_EQ(folder.exit_status, 1);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("charts/A.KLZ").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, then.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, then.tv_nsec);
  EXPECT_EQ(dir.list("charts/sub"), std::vector<std::string>{"C.KLW"});

  // Quiet over the same folder: only the files with an error line, the same status.
  const program_result quiet = klw2klz(dir, {"-q", "charts"});
  // The run before made A.KLZ and b.klz, so now all three files have an error line. The banner and
  // the count line are gone.
  EXPECT_EQ(quiet.out,
            "charts/A.KLW  \n"
            "  ERROR!  A KLZ-file with the same name already exist. Not converted. (FILE)\n"
            "charts/E.KLW  \n"
            "  ERROR!  Probably not an ascii-file. Not converted. (FILE)\n"
            "charts/b.klw  \n"
            "  ERROR!  A KLZ-file with the same name already exist. Not converted. (FILE)\n");
  EXPECT_EQ(quiet.exit_status, 1);
  // The current folder, where everything converts: nothing said, status 0.
  const program_result here = klw2klz(dir, {"-qk", "."});
  EXPECT_EQ(here.out, "");
  EXPECT_EQ(here.err, "");
  EXPECT_EQ(here.exit_status, 0);
  EXPECT_EQ(dir.read("D.KLZ"), crlf(a_chart_klz));

  // One unknown letter spoils the whole group, although -k is known: the run ends with status 2
  // before the banner and before any file is touched.
  const program_result unknown = klw2klz(dir, {"-kz", "charts"});
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err,
            "klw2klz: unknown option -z (for a file -kz.KLW type ./-kz or -- -kz)\n"
            "Usage:      klw2klz [OPTION]... [--] PATTERN...\n"
            "            klw2klz --help | --version\n"
            "Try 'klw2klz --help' for more information.\n");
  EXPECT_EQ(unknown.exit_status, 2);
}

// On a terminal: keys typed ahead wait until the key test after the first file.
class Klw2klzOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"A.KLW", "B.KLW", "C.KLW"}) dir.write(name, a_chart);
  }
  testing_support::pty_result run(const std::vector<testing_support::pty_step>& steps,
                                  const std::vector<std::string>& args = {"*"}) {
    return testing_support::run_in_pty(KLW2KLZ_PATH, args, dir.path(), steps);
  }
  // The terminal shows every line end as CR LF.
  static bool ends_with(const std::string& out, const std::string& text) {
    const std::string shown = crlf(text);
    return out.size() >= shown.size() &&
           out.compare(out.size() - shown.size(), shown.size(), shown) == 0;
  }
  scratch_dir dir;
};

// The key is sent at once, yet A.KLW is still converted whole, since keys are looked at between
// files. Stopping this way is a normal end: status 0 and the terminal's modes restored.
TEST_F(Klw2klzOnTerminal, EscapeStopsAfterTheCurrentFile) {
  const auto r = run({testing_support::type_after_delay(0, "\x1b")});
  EXPECT_TRUE(ends_with(r.out, "A.KLW  converted to KLZ-format.\n")) << r.out;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(testing_support::same_modes(r.before, r.after));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.KLW", "A.KLZ", "B.KLW", "C.KLW"}));
}

TEST_F(Klw2klzOnTerminal, EscapeStopsAQuietRunWhichShowsNothing) {
  const auto r = run({testing_support::type_after_delay(0, "\x1b")}, {"-q", "*"});
  // Nothing but the echo of the Esc, when it came before the program took the terminal.
  EXPECT_TRUE(r.out.empty() || r.out == "^[") << r.out;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(testing_support::same_modes(r.before, r.after));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.KLW", "A.KLZ", "B.KLW", "C.KLW"}));
}

TEST_F(Klw2klzOnTerminal, ArrowAndOtherKeysAreSwallowed) {
  // An up arrow, the letter x and F1 in one go. Both sequences begin with the byte of Esc, so they
  // must be consumed whole or the run would stop after A.KLW.
  const auto r = run({testing_support::type_after_delay(0, "\x1b[Ax\x1bOP")});
  EXPECT_TRUE(ends_with(r.out,
                        "A.KLW  converted to KLZ-format.\n"
                        "B.KLW  converted to KLZ-format.\n"
                        "C.KLW  converted to KLZ-format.\n"
                        "\n3 files converted.\n"))
      << r.out;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(testing_support::same_modes(r.before, r.after));
}

TEST_F(Klw2klzOnTerminal, InterruptGivesTheModesBack) {
  // Thousands of files, so that the signal comes while the run is still going.
  for (int i = 0; i < 3000; ++i) dir.write("M" + std::to_string(i) + ".KLW", a_chart);
  // The three rounds share one folder, so in later ones A.KLW may be refused. The text waited for
  // ends at the two spaces, which both a converted and a refused file's line have.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    const auto r = run({testing_support::signal_after("A.KLW  ", signal_number)});
    EXPECT_EQ(r.exit_status, 128 + signal_number);
    EXPECT_TRUE(testing_support::same_modes(r.before, r.after)) << signal_number;
    // The test itself writes no hidden file here, so a name with a leading period can only come
    // from the program.
    for (const std::string& name : dir.list()) {
      EXPECT_NE(name[0], '.') << "temporary left behind: " << name;
    }
  }
}

// A run long enough to type keys between its files: its dialogue (37 bytes a file on the
// terminal) is many times what a terminal holds unread, so a key typed once a file's line has
// been shown reaches the program while it still has thousands of files to go.
class Klw2klzLongRunOnTerminal : public ::testing::Test {
 protected:
  // A line is 9 characters of name, 26 of text and CR LF, 37 bytes, so the dialogue comes to about
  // 185000 bytes. The number must stay within four digits for the names below.
  static constexpr int files = 5000;
  void SetUp() override {
    for (int i = 0; i < files; ++i) dir.write(input(i), a_chart);
  }
  static std::string input(int i) {
    char name[32];
    // Zeros in front make name order equal to number order, so the i-th line shown is that of
    // input(i). The fixed length also lets the test replace the last letter by its position.
    std::snprintf(name, sizeof name, "F%04d.KLW", i);
    return name;
  }
  static std::string line(int i) { return input(i) + "  converted to KLZ-format."; }
  // The dialogue of converting the first `count` files, as the terminal shows it.
  static std::string dialogue(int count) {
    std::string text = banner;
    for (int i = 0; i < count; ++i) text += line(i) + "\n";
    return crlf(text + "\n" + std::to_string(count) + " files converted.\n");
  }
  // Counts KLZ files as whatever the folder holds beyond the inputs, so it is right only while
  // every input is still there and nothing else is written.
  int outputs() const { return static_cast<int>(dir.list().size()) - files; }
  scratch_dir dir;
};

TEST_F(Klw2klzLongRunOnTerminal, KeySequencesBetweenFilesAreSwallowedALoneEscEndsTheRun) {
  // Alt+x, Alt+Esc, an arrow, F1 as xterm, the Linux console and a VT220 send it, a letter:
  // each typed on its own once another file's line is shown.
  const std::vector<std::string> keys = {"\x1bx",   "\x1b\x1b", "\x1b[A", "\x1bOP",
                                         "\x1b[[A", "\x1b[11~", "x"};
  std::vector<testing_support::pty_step> steps;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    // The first key waits for the second file's line, and each further key for the next one, so
    // that every sequence is judged alone and not as part of a longer one.
    steps.push_back(testing_support::type_after(line(static_cast<int>(k) + 1), keys[k]));
  }
  const auto swallowed = testing_support::run_in_pty(KLW2KLZ_PATH, {"*"}, dir.path(), steps);
  // Without this a key that was never typed would pass for one that was swallowed.
  EXPECT_EQ(swallowed.steps_done, keys.size());
  EXPECT_EQ(swallowed.exit_status, 0);
  EXPECT_EQ(swallowed.out, dialogue(files));
  EXPECT_TRUE(testing_support::same_modes(swallowed.before, swallowed.after));
  EXPECT_EQ(outputs(), files);

  // Clears the outputs, or the next run would refuse every file. Position 8 of "F0000.KLW" is the
  // W, which gives F0000.KLZ.
  for (int i = 0; i < files; ++i) std::remove(dir.file(input(i).replace(8, 1, "Z")).c_str());
  const auto ended = testing_support::run_in_pty(KLW2KLZ_PATH, {"*"}, dir.path(),
                                                 {testing_support::type_after(line(1), "\x1b")});
  EXPECT_EQ(ended.steps_done, 1U);
  EXPECT_EQ(ended.exit_status, 0);
  // Where the run stops depends on timing, so the number is taken from the folder. It is at least
  // 2, as Esc follows the second file's line, and the dialogue must then agree with it exactly,
  // count line included.
  const int count = outputs();
  EXPECT_GE(count, 2);
  EXPECT_LT(count, files);
  EXPECT_EQ(ended.out, dialogue(count));
  EXPECT_TRUE(testing_support::same_modes(ended.before, ended.after));
}

TEST(Klw2klzNames, ControlBytesInNamesAreShownAsQuestionMarksOnATerminalOnly) {
  // Names that would move the cursor up and erase a line, and others with control bytes.
  const std::vector<std::string> names = {"A\x1b[1A\x1b[2KB", "L\nM", "N\x01\x1f\rO", "T\tX\x7f"};
  // Each control byte becomes one question mark and the printable rest of a sequence stays: Esc,
  // "[1A" is shown as "?[1A". The delete byte 0x7f counts as a control byte too.
  const std::vector<std::string> shown = {"A?[1A?[2KB", "L?M", "N???O", "T?X?"};
  scratch_dir dir;
  for (const std::string& name : names) dir.write(name + ".KLW", a_chart);
  std::string on_terminal = banner;
  std::string redirected = banner;
  for (std::size_t i = 0; i < names.size(); ++i) {
    on_terminal += shown[i] + ".KLW  converted to KLZ-format.\n";
    redirected += names[i] + ".KLW  converted to KLZ-format.\n";
  }
  const std::string summary = "\n4 files converted.\n";
  const auto terminal = testing_support::run_in_pty(KLW2KLZ_PATH, {"*"}, dir.path());
  EXPECT_EQ(terminal.out, crlf(on_terminal + summary));
  EXPECT_EQ(terminal.exit_status, 0);
  // The files on disk keep the real bytes in their names; only the display changes. Removing each
  // KLZ file here lets the second run convert the same charts again.
  std::vector<std::string> listed;
  for (const std::string& name : names) {
    listed.push_back(name + ".KLW");
    listed.push_back(name + ".KLZ");
    EXPECT_EQ(dir.read(name + ".KLZ"), crlf(a_chart_klz));
    std::remove(dir.file(name + ".KLZ").c_str());
  }
  // Put into the order in which dir.list() gives names, as the comparison below goes entry by
  // entry.
  std::sort(listed.begin(), listed.end());
  // Here the output is no terminal, so the names come through byte for byte, for a script to use
  // as they are.
  const program_result file = klw2klz(dir, {"*"});
  EXPECT_EQ(file.out, redirected + summary);
  EXPECT_EQ(file.exit_status, 0);
  EXPECT_EQ(dir.list(), listed);
}

}  // namespace
