// The built kdzindex, run in temporary directories on real files, pipes and file systems.
#include "index/kdzindex_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "klz_version.h"
#include "testing/run_program.h"
#include "testing/scratch_dir.h"
#include "testing/text_files.h"
#include "testing/tmpfs.h"
#include "testing/waiting.h"

namespace {

using kdzindex_program::FAILURE;
using kdzindex_program::OLD_INDEX;
using testing_support::piped_program;
using testing_support::program_result;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::scratch_dir;
using testing_support::start_into_pipe;
using testing_support::tmpfs_mount;
using testing_support::wait_for;

const std::string PROGRAM = KDZINDEX_PROGRAM;

std::vector<std::string> NAMES(std::initializer_list<const char*> LIST) {
  return std::vector<std::string>(LIST.begin(), LIST.end());
}

std::string TAIL(const std::string& TEXT) {
  const auto END = TEXT.size() < 2 ? std::string::npos : TEXT.rfind('\n', TEXT.size() - 2);
  return END == std::string::npos ? TEXT : TEXT.substr(END + 1);
}

std::int32_t SLOT(const std::string& INDEX, std::size_t RECORD, std::size_t K) {
  std::uint32_t V = 0;
  for (std::size_t B = 4; B-- > 0;) {
    V = (V << 8) | static_cast<unsigned char>(INDEX[RECORD * 53 + 4 * K + B]);
  }
  return static_cast<std::int32_t>(V);
}

// A record of KDZ.IND as the console echoes it.
std::string ECHO_OF(const std::string& INDEX, std::size_t RECORD) {
  char SLOTS[64];
  std::snprintf(SLOTS, sizeof SLOTS, "%6d %6d %6d ", SLOT(INDEX, RECORD, 0), SLOT(INDEX, RECORD, 1),
                SLOT(INDEX, RECORD, 2));
  const auto LEN = static_cast<unsigned char>(INDEX[RECORD * 53 + 12]);
  return SLOTS + INDEX.substr(RECORD * 53 + 13, LEN);
}

// A database of COUNT names in every class, each plotter, printer and screen with its own
// driver of BODY lines; the lines of the plotters' drivers end alternately with CR LF and CR.
struct GENERATED {
  std::string TEXT;
  std::vector<std::int32_t> PLOTTER_DRIVERS;  // the position of each plotter's driver
};

GENERATED GENERATE(int COUNT, int BODY) {
  GENERATED G;
  char LINE[128];
  const auto ADD = [&G](const std::string& TEXT, const char* END = "\r\n") {
    G.TEXT += TEXT + END;
  };
  const auto NAMES_SECTION = [&](const char* MARKER, const char* FORMAT) {
    ADD(MARKER);
    for (int N = 0; N < COUNT; ++N) {
      std::snprintf(LINE, sizeof LINE, FORMAT, N, N, N);
      ADD(LINE);
    }
    ADD("\\END");
  };
  const auto DRIVERS = [&](const char* MARKER, bool PLOTTERS) {
    ADD(MARKER);
    for (int N = 0; N < COUNT; ++N) {
      std::snprintf(LINE, sizeof LINE, "* %3d driver %d", N, N);
      ADD(LINE, PLOTTERS && N % 2 == 1 ? "\r" : "\r\n");
      if (PLOTTERS) G.PLOTTER_DRIVERS.push_back(static_cast<std::int32_t>(G.TEXT.size()));
      if (N % 7 == 0) ADD("; a comment inside the definition");
      for (int B = 0; B < BODY; ++B)
        ADD(std::string(static_cast<std::size_t>(N * 31 + B * 17) % 400, 'D'));
    }
    ADD("\\END");
  };
  NAMES_SECTION("\\PLOTTER NAMES", "%3d Plotter %03d");
  DRIVERS("\\PLOTTERS", true);
  NAMES_SECTION("\\FONT NAMES", "%3d Font %03d");
  NAMES_SECTION("\\PRINTER NAMES", "%3d %3d  -1 Printer %03d");
  DRIVERS("\\PRINTERS", false);
  NAMES_SECTION("\\SCREEN NAMES", "%3d Screen %03d");
  DRIVERS("\\SCREENS", false);
  return G;
}

TEST(Program, IndexesTheExampleDatabase) {
  scratch_dir DIR;
  DIR.write("KDZ.DAT", read_file(KDZINDEX_EXAMPLE));
  DIR.write("KDZ.IND", OLD_INDEX);
  const program_result R = run_program(PROGRAM, {}, DIR.path());
  EXPECT_EQ(R.exit_status, 0);
  EXPECT_EQ(R.out, read_file(KDZINDEX_TESTDATA "/example.out"));
  EXPECT_EQ(R.err, "");
  EXPECT_EQ(DIR.list(), NAMES({"KDZ.DAT", "KDZ.IND"}));

  // Every record of the index is echoed, in the order written.
  const std::string INDEX = DIR.read("KDZ.IND");
  ASSERT_EQ(INDEX.size() % 53, 0U);
  std::istringstream LINES(R.out);
  std::string LINE;
  std::size_t RECORD = 0;
  while (std::getline(LINES, LINE) && RECORD < INDEX.size() / 53) {
    if (LINE == ECHO_OF(INDEX, RECORD)) ++RECORD;
  }
  EXPECT_EQ(RECORD, INDEX.size() / 53);

  // A normally created file.
  const mode_t MASK = umask(0);
  umask(MASK);
  struct stat ST {};
  ASSERT_EQ(stat(DIR.file("KDZ.IND").c_str(), &ST), 0);
  EXPECT_EQ(ST.st_mode & 0777, 0666 & ~MASK);
}

TEST(Program, HelpAndVersionTouchNoFile) {
  scratch_dir DIR;
  // Neither needs KDZ.DAT.
  const program_result VERSION = run_program(PROGRAM, {"--version", "--help"}, DIR.path());
  EXPECT_EQ(VERSION.exit_status, 0);
  // The form of the converters' (klw2klz 1.0.0), with the index format's version.
  EXPECT_EQ(VERSION.out,
            std::string("kdzindex ") + klz::version + " (index of KDZINDEX version 4.0)\n");
  EXPECT_EQ(VERSION.err, "");
  const program_result HELP = run_program(PROGRAM, {"--help", "ignored"}, DIR.path());
  EXPECT_EQ(HELP.exit_status, 0);
  EXPECT_EQ(HELP.err, "");
  EXPECT_EQ(HELP.out.rfind("KDZINDEX builds the driver index KDZ.IND from the driver database "
                           "KDZ.DAT.\n\nUsage:  kdzindex [-q] [FOLDER]\n",
                           0),
            0U)
      << HELP.out;
  // Every option, each on a line of its own.
  for (const char* OPTION : {"-q, --quiet", "--check", "--list", "--help", "--version", "--"}) {
    const std::string START = std::string("\n  ") + OPTION;
    EXPECT_TRUE(HELP.out.find(START + " ") != std::string::npos ||
                HELP.out.find(START + "\n") != std::string::npos)
        << OPTION;
  }
  EXPECT_TRUE(DIR.list().empty());

  // With a database at hand, neither writes an index or replaces one.
  DIR.write("KDZ.DAT", read_file(KDZINDEX_EXAMPLE));
  EXPECT_EQ(run_program(PROGRAM, {"--help"}, DIR.path()).out, HELP.out);
  EXPECT_EQ(run_program(PROGRAM, {"--version"}, DIR.path()).out, VERSION.out);
  EXPECT_EQ(DIR.list(), NAMES({"KDZ.DAT"}));
  DIR.write("KDZ.IND", OLD_INDEX);
  EXPECT_EQ(run_program(PROGRAM, {"--help"}, DIR.path()).exit_status, 0);
  EXPECT_EQ(DIR.read("KDZ.IND"), OLD_INDEX);

  // A standard output that fails: the error line and status of any run.
  const program_result FULL = run_program(PROGRAM, {"--help"}, DIR.path(), "", "/dev/full");
  EXPECT_EQ(FULL.exit_status, ENOSPC);
  EXPECT_EQ(FULL.err, FAILURE("cannot write to standard output", ENOSPC));
}

// The usage lines and the pointer to the help that a command line misused gets.
const std::string USAGE_AND_TRY =
    "Usage:  kdzindex [-q] [FOLDER]\n        kdzindex --check [-q] [FOLDER]\n        kdzindex "
    "--list [FILE]\n        kdzindex --help | --version\nTry 'kdzindex --help' for more "
    "information.\n";

TEST(Program, OptionsStandAnywhereUntilDashDash) {
  scratch_dir DIR;
  const std::string DB = read_file(KDZINDEX_EXAMPLE);
  const std::string OUT = read_file(KDZINDEX_TESTDATA "/example.out");
  DIR.write("KDZ.DAT", DB);
  ASSERT_EQ(mkdir(DIR.file("-charts").c_str(), 0755), 0);
  DIR.write("-charts/KDZ.DAT", DB);
  struct ARGS_CASE {
    std::vector<std::string> ARGS;
    int STATUS;
    std::string OUT;
    std::string ERR;
    std::vector<std::string> CHARTS;  // what the folder -charts holds afterwards
  };
  const std::string CHECKED =
      "KDZINDEX: -charts/KDZ.IND is not up to date: there is no "
      "-charts/KDZ.IND (error 104)\n";
  const std::vector<ARGS_CASE> CASES = {
      {{".", "--version"},
       0,
       std::string("kdzindex ") + klz::version + " (index of KDZINDEX version 4.0)\n",
       "",
       NAMES({"KDZ.DAT"})},
      {{"--", "-charts"}, 0, OUT, "", NAMES({"KDZ.DAT", "KDZ.IND"})},
      {{"--", "-charts", "--check"},
       2,
       "",
       "KDZINDEX: kdzindex takes one FOLDER, not also --check\n",
       NAMES({"KDZ.DAT"})},
      {{"./-charts", "--check"},
       104,
       "KDZINDEX: ./-charts/KDZ.IND is not up to date: there is no "
       "./-charts/KDZ.IND (error 104)\n",
       "",
       NAMES({"KDZ.DAT"})},
      {{"--check", "--", "-charts"}, 104, CHECKED, "", NAMES({"KDZ.DAT"})},
      {{"-charts"},
       2,
       "",
       "KDZINDEX: unknown option -charts (a name that begins with \"-\": ./-charts, or after "
       "--)\n" +
           USAGE_AND_TRY,
       NAMES({"KDZ.DAT"})},
      {{"--", "--help"},
       2,
       "",
       "KDZINDEX: cannot open --help: No such file or directory (error 2)\n",
       NAMES({"KDZ.DAT"})},
  };
  for (const ARGS_CASE& C : CASES) {
    SCOPED_TRACE(C.ARGS.back());
    const program_result R = run_program(PROGRAM, C.ARGS, DIR.path());
    EXPECT_EQ(R.exit_status, C.STATUS);
    EXPECT_EQ(R.out, C.OUT);
    EXPECT_EQ(R.err, C.ERR);
    EXPECT_EQ(DIR.list(), NAMES({"-charts", "KDZ.DAT"}));
    EXPECT_EQ(DIR.list("-charts"), C.CHARTS);
    std::remove(DIR.file("-charts/KDZ.IND").c_str());
  }
}

TEST(Program, AnUnknownOptionIsRefusedWithTheUsageAndTouchesNoFile) {
  scratch_dir DIR;
  DIR.write("KDZ.DAT", read_file(KDZINDEX_EXAMPLE));
  DIR.write("KDZ.IND", OLD_INDEX);
  for (const char* OPTION : {"-h", "--HELP", "--check=yes"}) {
    const program_result R = run_program(PROGRAM, {".", OPTION, "--help"}, DIR.path());
    EXPECT_EQ(R.exit_status, 2) << OPTION;
    EXPECT_EQ(R.out, "") << OPTION;
    EXPECT_EQ(R.err, std::string("KDZINDEX: unknown option ") + OPTION +
                         " (a name that begins with \"-\": ./" + OPTION + ", or after --)\n" +
                         USAGE_AND_TRY);
  }
  EXPECT_EQ(DIR.list(), NAMES({"KDZ.DAT", "KDZ.IND"}));
  EXPECT_EQ(DIR.read("KDZ.IND"), OLD_INDEX);
}

// Told a folder, or the path of a KDZ.DAT, the program reads and writes there, wherever it is
// started, and its messages name the path; an argument that names neither is refused, nothing
// read or written.
TEST(Program, ToldAFolderItIndexesThere) {
  scratch_dir DIR;
  const std::string DB = read_file(KDZINDEX_EXAMPLE);
  const std::string OUT = read_file(KDZINDEX_TESTDATA "/example.out");
  ASSERT_EQ(mkdir(DIR.file("here").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(DIR.file("kdz2").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(DIR.file("empty").c_str(), 0755), 0);
  DIR.write("here/notes.txt", "notes");
  DIR.write("kdz2/KDZ.DAT", DB);
  DIR.write("kdz2/KDZ.IND", OLD_INDEX);
  const std::string INDEX = [&] {
    scratch_dir REF;
    REF.write("KDZ.DAT", DB);
    EXPECT_EQ(run_program(PROGRAM, {}, REF.path()).out, OUT);
    return REF.read("KDZ.IND");
  }();
  struct PLACE_CASE {
    std::vector<std::string> ARGS;
    int STATUS;
    std::string OUT;
    std::string ERR;
  };
  const std::vector<PLACE_CASE> CASES = {
      {{"../kdz2"}, 0, OUT, ""},
      {{"../kdz2/"}, 0, OUT, ""},
      {{"../kdz2/KDZ.DAT"}, 0, OUT, ""},
      {{DIR.file("kdz2")}, 0, OUT, ""},
      {{"--check", "../kdz2"}, 0, "../kdz2/KDZ.IND is up to date.\n", ""},
      {{"../empty"},
       2,
       "KDZINDEX: cannot open ../empty/KDZ.DAT: No such file or directory (error 2)\n",
       ""},
      {{"--check", "../empty/KDZ.DAT"},
       2,
       "KDZINDEX: cannot open ../empty/KDZ.DAT: No such file or directory (error 2)\n",
       ""},
      {{"../nope"}, 2, "", "KDZINDEX: cannot open ../nope: No such file or directory (error 2)\n"},
      {{"../nope/KDZ.DAT"},
       2,
       "",
       "KDZINDEX: cannot open ../nope/KDZ.DAT: No such file or directory (error 2)\n"},
      {{"notes.txt"}, 2, "", "KDZINDEX: notes.txt is neither a folder nor a file named KDZ.DAT\n"},
      {{"notes.txt/KDZ.DAT"},
       2,
       "",
       "KDZINDEX: cannot open notes.txt/KDZ.DAT: a part of the path is not a folder\n"},
      {{"../kdz2", "../empty"}, 2, "", "KDZINDEX: kdzindex takes one FOLDER, not also ../empty\n"},
      {{"--check", "../kdz2", "x"}, 2, "", "KDZINDEX: kdzindex takes one FOLDER, not also x\n"},
  };
  for (const PLACE_CASE& C : CASES) {
    SCOPED_TRACE(C.ARGS.back());
    const bool WRITES = C.STATUS == 0 && C.ARGS[0] != "--check";
    DIR.write("kdz2/KDZ.IND", WRITES ? OLD_INDEX : INDEX);
    const program_result R = run_program(PROGRAM, C.ARGS, DIR.file("here"));
    EXPECT_EQ(R.exit_status, C.STATUS);
    EXPECT_EQ(R.out, C.OUT);
    EXPECT_EQ(R.err, C.ERR);
    EXPECT_EQ(DIR.read("kdz2/KDZ.IND"), INDEX);
    EXPECT_EQ(DIR.list("kdz2"), NAMES({"KDZ.DAT", "KDZ.IND"}));
    EXPECT_EQ(DIR.list("here"), NAMES({"notes.txt"}));
    EXPECT_TRUE(DIR.list("empty").empty());
  }
}

// Standard output or error sent into the database or the index, as a shell's ">>" does: the
// run is refused before anything is read or written, with a line on the other stream.
TEST(Program, StandardOutputOrErrorOnTheDatabaseOrTheIndexIsRefused) {
  const std::string DB = read_file(KDZINDEX_EXAMPLE);
  struct STREAM_CASE {
    const char* COMMAND;  // after the program's path, for sh -c
    std::string OUT;
    std::string ERR;
  };
  const std::vector<STREAM_CASE> CASES = {
      {" >> KDZ.DAT", "", "KDZINDEX: standard output is KDZ.DAT itself; send it elsewhere\n"},
      {" --check 2>> KDZ.DAT", "KDZINDEX: standard error is KDZ.DAT itself; send it elsewhere\n",
       ""},
      {" >> real.ind", "", "KDZINDEX: standard output is KDZ.IND itself; send it elsewhere\n"},
      {" --check >> KDZ.IND 2>&1", "", ""},
      {" --list KDZ.IND >> real.ind", "",
       "KDZINDEX: standard output is KDZ.IND itself; send it elsewhere\n"},
      {" sub >> sub/KDZ.DAT", "",
       "KDZINDEX: standard output is sub/KDZ.DAT itself; send it elsewhere\n"},
  };
  for (const STREAM_CASE& C : CASES) {
    SCOPED_TRACE(C.COMMAND);
    scratch_dir DIR;
    DIR.write("KDZ.DAT", DB);
    DIR.write("real.ind", OLD_INDEX);
    // The index through a link: its target is what the run would replace.
    ASSERT_EQ(symlink("real.ind", DIR.file("KDZ.IND").c_str()), 0);
    ASSERT_EQ(mkdir(DIR.file("sub").c_str(), 0755), 0);
    DIR.write("sub/KDZ.DAT", DB);
    const program_result R = run_program("/bin/sh", {"-c", PROGRAM + C.COMMAND}, DIR.path());
    EXPECT_EQ(R.exit_status, 2);
    EXPECT_EQ(R.out, C.OUT);
    EXPECT_EQ(R.err, C.ERR);
    EXPECT_EQ(DIR.read("KDZ.DAT"), DB);
    EXPECT_EQ(DIR.read("sub/KDZ.DAT"), DB);
    EXPECT_EQ(DIR.read("real.ind"), OLD_INDEX);
    EXPECT_EQ(DIR.list(), NAMES({"KDZ.DAT", "KDZ.IND", "real.ind", "sub"}));
    EXPECT_EQ(DIR.list("sub"), NAMES({"KDZ.DAT"}));
  }
}

TEST(Program, CheckAndListTheExampleIndex) {
  scratch_dir DIR;
  const std::string DB = read_file(KDZINDEX_EXAMPLE);
  DIR.write("KDZ.DAT", DB);
  const program_result MISSING = run_program(PROGRAM, {"--check"}, DIR.path());
  EXPECT_EQ(MISSING.exit_status, 104);
  EXPECT_EQ(MISSING.out, "KDZINDEX: KDZ.IND is not up to date: there is no KDZ.IND (error 104)\n");
  EXPECT_TRUE(DIR.list() == NAMES({"KDZ.DAT"}));

  ASSERT_EQ(run_program(PROGRAM, {}, DIR.path()).exit_status, 0);
  const program_result UP_TO_DATE = run_program(PROGRAM, {"KDZ.DAT", "--check"}, DIR.path());
  EXPECT_EQ(UP_TO_DATE.exit_status, 0);
  EXPECT_EQ(UP_TO_DATE.out, "KDZ.IND is up to date.\n");
  EXPECT_EQ(UP_TO_DATE.err, "");
  const program_result LISTED = run_program(PROGRAM, {"--list"}, DIR.path());
  EXPECT_EQ(LISTED.exit_status, 0);
  EXPECT_EQ(LISTED.out, read_file(KDZINDEX_TESTDATA "/example.list"));
  EXPECT_EQ(LISTED.err, "");

  // A new printer: the first record that differs is the count of the printers.
  std::string EDITED = DB;
  EDITED.insert(EDITED.find("  1   2  -1 Epson FX-80"), "  6   4  -1 Canon BJ-10\r\n");
  DIR.write("KDZ.DAT", EDITED);
  const std::string INDEX = DIR.read("KDZ.IND");
  const program_result STALE = run_program(PROGRAM, {"--check"}, DIR.path());
  EXPECT_EQ(STALE.exit_status, 104);
  EXPECT_EQ(STALE.out,
            "KDZINDEX: KDZ.IND is not up to date: the count of the printers is 6 in KDZ.DAT, 5 "
            "in KDZ.IND (error 104)\n");
  EXPECT_EQ(DIR.read("KDZ.IND"), INDEX);

  // Another file, elsewhere, by its path; one that is not an index at all.
  ASSERT_EQ(mkdir(DIR.file("copy").c_str(), 0755), 0);
  DIR.write("copy/old.ind", INDEX);
  EXPECT_EQ(run_program(PROGRAM, {"--list", "copy/old.ind"}, DIR.path()).out, LISTED.out);
  const program_result NOT_INDEX = run_program(PROGRAM, {"--list", "KDZ.DAT"}, DIR.path());
  EXPECT_EQ(NOT_INDEX.exit_status, 105);
  EXPECT_EQ(NOT_INDEX.out,
            "KDZINDEX: KDZ.DAT is not a whole index: the count record of the plotters has a name "
            "of 104 characters (error 105)\n");
  EXPECT_TRUE(DIR.list() == NAMES({"KDZ.DAT", "KDZ.IND", "copy"}));
}

TEST(Program, QuietRunsAndChecksShowOnlyTheLineThatStops) {
  scratch_dir DIR;
  const std::string DB = read_file(KDZINDEX_EXAMPLE);
  DIR.write("KDZ.DAT", DB);
  DIR.write("KDZ.IND", OLD_INDEX);
  const program_result STALE = run_program(PROGRAM, {"--check", "-q"}, DIR.path());
  EXPECT_EQ(STALE.exit_status, 104);
  EXPECT_EQ(STALE.out,
            "KDZINDEX: KDZ.IND is not up to date: it ends inside the count record of the plotters "
            "(error 104)\n");
  // The index of a run that shows everything.
  const program_result RUN = run_program(PROGRAM, {"-q"}, DIR.path());
  EXPECT_EQ(RUN.exit_status, 0);
  EXPECT_EQ(RUN.out, "");
  EXPECT_EQ(RUN.err, "");
  EXPECT_EQ(DIR.read("KDZ.IND"), read_file(KDZINDEX_TESTDATA "/example.ind"));
  const program_result CURRENT = run_program(PROGRAM, {"--quiet", "--check"}, DIR.path());
  EXPECT_EQ(CURRENT.exit_status, 0);
  EXPECT_EQ(CURRENT.out, "");
  EXPECT_EQ(CURRENT.err, "");
  // A stop inside the line of the plotters' header groups: its line alone.
  DIR.write("KDZ.DAT", DB.substr(0, DB.find("\\END", DB.find("\\PLOTTERS\r\n"))));
  const program_result STOPPED = run_program(PROGRAM, {"-q"}, DIR.path());
  EXPECT_EQ(STOPPED.exit_status, 100);
  EXPECT_EQ(STOPPED.out,
            "KDZINDEX: unexpected end of KDZ.DAT while reading \\PLOTTERS (error 100)\n");
  EXPECT_EQ(DIR.read("KDZ.IND"), read_file(KDZINDEX_TESTDATA "/example.ind"));
  EXPECT_EQ(DIR.list(), NAMES({"KDZ.DAT", "KDZ.IND"}));
}

TEST(Program, ADatabaseWithLineEndsOfLfAloneSaysSo) {
  scratch_dir DIR;
  std::string DB = read_file(KDZINDEX_EXAMPLE);
  DB.erase(std::remove(DB.begin(), DB.end(), '\r'), DB.end());
  DIR.write("KDZ.DAT", DB);
  DIR.write("KDZ.IND", OLD_INDEX);
  const std::string LINE =
      "KDZINDEX: KDZ.DAT has lines that end in LF alone; the product reads CR LF (unix2dos "
      "KDZ.DAT) (error 100)\n";
  const program_result R = run_program(PROGRAM, {}, DIR.path());
  EXPECT_EQ(R.exit_status, 100);
  EXPECT_EQ(R.out, "\\PLOTTER NAMES\n" + LINE);
  EXPECT_EQ(R.err, "");
  const program_result CHECKED = run_program(PROGRAM, {"--check"}, DIR.path());
  EXPECT_EQ(CHECKED.exit_status, 100);
  EXPECT_EQ(CHECKED.out, LINE);
  EXPECT_EQ(DIR.list(), NAMES({"KDZ.DAT", "KDZ.IND"}));
  EXPECT_EQ(DIR.read("KDZ.IND"), OLD_INDEX);
}

TEST(Program, AnIndexOfThreeGibibytesIsListedAsFarAsItIsWholeAndIsNotUpToDate) {
  scratch_dir DIR;
  DIR.write("KDZ.DAT", read_file(KDZINDEX_EXAMPLE));
  const std::string INDEX = read_file(KDZINDEX_TESTDATA "/example.ind");
  DIR.write("KDZ.IND", INDEX);
  // The index, then zeros: a sparse file takes no room for them.
  if (truncate(DIR.file("KDZ.IND").c_str(), off_t{3} << 30) != 0) {
    GTEST_SKIP() << "the file system here makes no file of 3 GiB: " << std::strerror(errno);
  }
  const program_result LISTED = run_program(PROGRAM, {"--list"}, DIR.path());
  EXPECT_EQ(LISTED.exit_status, 105);
  EXPECT_EQ(LISTED.out, read_file(KDZINDEX_TESTDATA "/example.list") +
                            "KDZINDEX: KDZ.IND is not a whole index: it goes on after the screens "
                            "(error 105)\n");
  EXPECT_EQ(LISTED.err, "");
  const program_result CHECKED = run_program(PROGRAM, {"--check"}, DIR.path());
  EXPECT_EQ(CHECKED.exit_status, 104);
  EXPECT_EQ(CHECKED.out,
            "KDZINDEX: KDZ.IND is not up to date: it goes on after the screens (error 104)\n");
  // A run replaces it.
  const program_result RUN = run_program(PROGRAM, {"-q"}, DIR.path());
  EXPECT_EQ(RUN.exit_status, 0);
  EXPECT_EQ(DIR.read("KDZ.IND"), INDEX);
}

// Makes the folders of the relative path PATH (all but its last part) inside DIR.
void MAKE_FOLDERS(const scratch_dir& DIR, const std::string& PATH) {
  for (std::size_t SLASH = PATH.find('/'); SLASH != std::string::npos;
       SLASH = PATH.find('/', SLASH + 1)) {
    ASSERT_EQ(mkdir(DIR.file(PATH.substr(0, SLASH)).c_str(), 0755), 0) << std::strerror(errno);
  }
}

TEST(Program, MessagesAreWholeForTheLongestPath) {
  scratch_dir DIR;
  // Relative paths of 360 bytes and of 4,095, the longest the system takes, in folders of 200
  // bytes' names.
  for (const std::size_t LENGTH : {std::size_t{360}, std::size_t{4095}}) {
    SCOPED_TRACE(LENGTH);
    const std::string FOLDER = std::string(200, LENGTH == 360 ? 'a' : 'b');
    std::string PATH;
    while (PATH.size() + FOLDER.size() + 1 < LENGTH - 20) PATH += FOLDER + "/";
    PATH += std::string(LENGTH - PATH.size(), 'i');
    ASSERT_EQ(PATH.size(), LENGTH);
    MAKE_FOLDERS(DIR, PATH);
    const program_result MISSING = run_program(PROGRAM, {"--list", PATH}, DIR.path());
    EXPECT_EQ(MISSING.exit_status, ENOENT);
    EXPECT_EQ(MISSING.out, FAILURE(("cannot open " + PATH).c_str(), ENOENT));
    // Through the folders, part by part, as the program opens it.
    const int FD = open(DIR.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(FD, 0);
    int AT = FD;
    std::size_t FROM = 0;
    for (std::size_t SLASH = PATH.find('/'); SLASH != std::string::npos;
         SLASH = PATH.find('/', FROM)) {
      const int NEXT = openat(AT, PATH.substr(FROM, SLASH - FROM).c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(NEXT, 0);
      if (AT != FD) close(AT);
      AT = NEXT;
      FROM = SLASH + 1;
    }
    const int FILE = openat(AT, PATH.substr(FROM).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(FILE, 0);
    ASSERT_EQ(write(FILE, "cut", 3), 3);
    close(FILE);
    if (AT != FD) close(AT);
    close(FD);
    const program_result CUT = run_program(PROGRAM, {"--list", PATH}, DIR.path());
    EXPECT_EQ(CUT.exit_status, 105);
    EXPECT_EQ(CUT.out, "KDZINDEX: " + PATH +
                           " is not a whole index: its size, 3 bytes, is not a multiple of 53 "
                           "(error 105)\n");
  }
}

TEST(Program, PositionsAreTrueAcrossManyBlocks) {
  const GENERATED DB = GENERATE(300, 6);
  ASSERT_GT(DB.TEXT.size(), 4U * 65536);
  scratch_dir DIR;
  DIR.write("KDZ.DAT", DB.TEXT);
  const program_result R = run_program(PROGRAM, {}, DIR.path());
  ASSERT_EQ(R.exit_status, 0) << R.out;
  const std::string INDEX = DIR.read("KDZ.IND");
  ASSERT_EQ(INDEX.size(), 53U * (4 + 4 * 300));
  EXPECT_EQ(TAIL(R.out), "KDZINDEX version 4.0\n");
  // The plotter names sort in the order of their codes.
  for (std::size_t N = 0; N < 300; ++N) {
    ASSERT_EQ(SLOT(INDEX, N + 1, 0), DB.PLOTTER_DRIVERS[N]) << "plotter " << N;
  }
}

TEST(Program, WithoutKdzDatNothingIsTouched) {
  scratch_dir DIR;
  DIR.write("KDZ.IND", OLD_INDEX);
  const program_result R = run_program(PROGRAM, {}, DIR.path());
  EXPECT_EQ(R.exit_status, 2);
  EXPECT_EQ(R.out, "KDZINDEX: cannot open KDZ.DAT: No such file or directory (error 2)\n");
  EXPECT_EQ(R.err, "");
  EXPECT_EQ(DIR.list(), NAMES({"KDZ.IND"}));
  EXPECT_EQ(DIR.read("KDZ.IND"), OLD_INDEX);
}

const std::string SMALL_DB = read_file(KDZINDEX_EXAMPLE);

TEST(Program, ReadOnlyDirectory) {
  // With and without an earlier index there.
  for (const bool WITH_INDEX : {true, false}) {
    SCOPED_TRACE(WITH_INDEX ? "with KDZ.IND" : "without KDZ.IND");
    scratch_dir DIR;
    ASSERT_EQ(mkdir(DIR.file("ro").c_str(), 0755), 0);
    int CODE = EACCES;
    std::unique_ptr<tmpfs_mount> DISK;
    if (geteuid() == 0) {
      // Permissions do not bind root: only a read-only file system does.
      DISK = std::make_unique<tmpfs_mount>(DIR.file("ro"), "size=256k");
      if (!DISK->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << DISK->why();
      CODE = EROFS;
    }
    DIR.write("ro/KDZ.DAT", SMALL_DB);
    if (WITH_INDEX) DIR.write("ro/KDZ.IND", OLD_INDEX);
    const std::vector<std::string> BEFORE = DIR.list("ro");
    if (DISK != nullptr) {
      ASSERT_TRUE(DISK->make_read_only()) << std::strerror(errno);
    } else {
      ASSERT_EQ(chmod(DIR.file("ro").c_str(), 0555), 0);
    }
    const program_result R = run_program(PROGRAM, {}, DIR.file("ro"));
    EXPECT_EQ(R.exit_status, CODE);
    // A KDZ.IND that may be written, in a folder where no file may be made; or one that no
    // one may write, on a read-only file system.
    const bool CANNOT_WRITE_IT = WITH_INDEX && CODE == EROFS;
    EXPECT_EQ(R.out,
              FAILURE(CANNOT_WRITE_IT ? "cannot open KDZ.IND" : "cannot create KDZ.IND", CODE));
    EXPECT_EQ(DIR.list("ro"), BEFORE);
    if (WITH_INDEX) {
      EXPECT_EQ(DIR.read("ro/KDZ.IND"), OLD_INDEX);
    }
  }
}

// A database whose every driver section holds the 1,000 codes, each with a header line alone:
// its console text takes far more room than itself or its index.
std::string MANY_DRIVERS() {
  std::string TEXT;
  char LINE[32];
  for (const char* CLASS : {"PLOTTER", "FONT", "PRINTER", "SCREEN"}) {
    TEXT += std::string("\\") + CLASS + " NAMES\r\n  1   1   1 Name\r\n\\END\r\n";
    if (std::strcmp(CLASS, "FONT") == 0) continue;
    TEXT += std::string("\\") + CLASS + "S\r\n";
    for (int CODE = 0; CODE < 1000; ++CODE) {
      std::snprintf(LINE, sizeof LINE, "* %3d\r\n", CODE);
      TEXT += LINE;
    }
    TEXT += "\\END\r\n";
  }
  return TEXT;
}

TEST(Program, FullDisk) {
  // The index of 1,204 records takes more than the room left beside its database; so does the
  // console text of the other database, when standard output goes to a file there. The disk
  // takes a part of the write that fills it, and the write that is then continued reports the
  // full disk.
  for (const bool CONSOLE_THERE : {false, true}) {
    SCOPED_TRACE(CONSOLE_THERE ? "standard output on the disk" : "the index");
    scratch_dir DIR;
    ASSERT_EQ(mkdir(DIR.file("disk").c_str(), 0755), 0);
    tmpfs_mount DISK(DIR.file("disk"), "size=64k");
    if (!DISK.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << DISK.why();
    DIR.write("disk/KDZ.DAT", CONSOLE_THERE ? MANY_DRIVERS() : GENERATE(300, 0).TEXT);
    DIR.write("disk/KDZ.IND", OLD_INDEX);
    const program_result R =
        run_program(PROGRAM, {}, DIR.file("disk"), "", CONSOLE_THERE ? DIR.file("disk/log") : "");
    EXPECT_EQ(R.exit_status, ENOSPC);
    if (CONSOLE_THERE) {
      EXPECT_EQ(R.err, FAILURE("cannot write to standard output", ENOSPC));
      EXPECT_EQ(DIR.list("disk"), NAMES({"KDZ.DAT", "KDZ.IND", "log"}));
    } else {
      EXPECT_EQ(TAIL(R.out), FAILURE("cannot write KDZ.IND", ENOSPC));
      EXPECT_EQ(DIR.list("disk"), NAMES({"KDZ.DAT", "KDZ.IND"}));
    }
    EXPECT_EQ(DIR.read("disk/KDZ.IND"), OLD_INDEX);
  }
}

TEST(Program, StandardOutputToAFullDevice) {
  scratch_dir DIR;
  DIR.write("KDZ.DAT", SMALL_DB);
  DIR.write("KDZ.IND", OLD_INDEX);
  const program_result R = run_program(PROGRAM, {}, DIR.path(), "", "/dev/full");
  EXPECT_EQ(R.exit_status, ENOSPC);
  EXPECT_EQ(R.err, FAILURE("cannot write to standard output", ENOSPC));
  EXPECT_EQ(DIR.list(), NAMES({"KDZ.DAT", "KDZ.IND"}));
  EXPECT_EQ(DIR.read("KDZ.IND"), OLD_INDEX);
}

TEST(Program, StandardOutputToAClosedPipe) {
  scratch_dir DIR;
  scratch_dir LOGS;
  DIR.write("KDZ.DAT", SMALL_DB);
  DIR.write("KDZ.IND", OLD_INDEX);
  const piped_program C = start_into_pipe(PROGRAM, {}, DIR.path(), LOGS.file("err"), true);
  EXPECT_EQ(wait_for(C), EPIPE);
  EXPECT_EQ(LOGS.read("err"), FAILURE("cannot write to standard output", EPIPE));
  EXPECT_EQ(DIR.list(), NAMES({"KDZ.DAT", "KDZ.IND"}));
  EXPECT_EQ(DIR.read("KDZ.IND"), OLD_INDEX);
}

// True when process PID has a file of the folder DIR open other than KDZ.DAT and KDZ.IND: the
// new index, which may have no name in DIR yet. The earlier KDZ.IND is opened for a moment by
// the checks before the run (its flags), which is not the new index.
bool WRITES_INTO(pid_t PID, const std::string& DIR) {
  const std::string FDS = "/proc/" + std::to_string(PID) + "/fd";
  for (int FD = 3; FD < 64; ++FD) {
    char TARGET[4096];
    const ssize_t N = readlink((FDS + "/" + std::to_string(FD)).c_str(), TARGET, sizeof TARGET);
    if (N <= 0) continue;
    const std::string PATH(TARGET, static_cast<std::size_t>(N));
    if (PATH.rfind(DIR + "/", 0) == 0 && PATH != DIR + "/KDZ.DAT" && PATH != DIR + "/KDZ.IND") {
      return true;
    }
  }
  return false;
}

// The signals that end a run, which must remove its temporary file first: all that can be
// caught and whose default action ends the process, except SIGPIPE and SIGXFSZ (the program
// ignores them and reports the failed write), and the signals of a fault, which another process
// sends here (kill -ABRT, timeout -s SEGV).
std::vector<int> ENDING_SIGNALS() {
  std::vector<int> LIST = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM, SIGTERM,
                           SIGXCPU, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGPOLL, SIGPWR,  SIGABRT,
                           SIGSEGV, SIGBUS,    SIGFPE,  SIGILL,    SIGTRAP, SIGSYS};
  for (int S = SIGRTMIN; S <= SIGRTMAX; ++S) LIST.push_back(S);
  return LIST;
}

TEST(Program, ASignalThatEndsTheRunLeavesNoTemporaryFile) {
  // SIGQUIT dumps no core into the folder.
  struct rlimit CORE {};
  getrlimit(RLIMIT_CORE, &CORE);
  const struct rlimit NO_CORE = {0, CORE.rlim_max};
  setrlimit(RLIMIT_CORE, &NO_CORE);
  const std::string DB = GENERATE(300, 0).TEXT;
  for (const int SIGNAL : ENDING_SIGNALS()) {
    SCOPED_TRACE(std::string("signal ") + std::to_string(SIGNAL) + " " + strsignal(SIGNAL));
    scratch_dir DIR;
    scratch_dir LOGS;
    DIR.write("KDZ.DAT", DB);
    DIR.write("KDZ.IND", OLD_INDEX);
    // Nothing reads the pipe: the program waits in a write once it is full, with the new index
    // begun.
    const piped_program C = start_into_pipe(PROGRAM, {}, DIR.path(), LOGS.file("err"), false);
    EXPECT_TRUE(testing_support::wait_until(std::chrono::seconds(20),
                                            [&] { return WRITES_INTO(C.pid, DIR.path()); }));
#ifdef KLZ_GENERIC_POSIX
    // A hidden named file while it is written.
    EXPECT_EQ(DIR.list(), NAMES({(".KDZ.IND." + std::to_string(C.pid) + "-0.tmp").c_str(),
                                 "KDZ.DAT", "KDZ.IND"}));
#else
    // Unnamed while it is written.
    EXPECT_EQ(DIR.list(), NAMES({"KDZ.DAT", "KDZ.IND"}));
#endif
    kill(C.pid, SIGNAL);
    EXPECT_EQ(wait_for(C), 128 + SIGNAL);
    EXPECT_EQ(DIR.list(), NAMES({"KDZ.DAT", "KDZ.IND"}));
    EXPECT_EQ(DIR.read("KDZ.IND"), OLD_INDEX);
  }
  setrlimit(RLIMIT_CORE, &CORE);
}

}  // namespace
