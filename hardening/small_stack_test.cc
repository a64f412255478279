// The three programs on a stack of 64 KB (ulimit -s 64): each does a whole run, and --help and
// --version, exactly as without the limit. kdzindex runs on a class of 300 names in the order
// that makes its sort recurse deepest, and stops with a line that names the longest path.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "index/kdzindex_program.h"
#include "testing/run_program.h"
#include "testing/sanitizers.h"
#include "testing/scratch_dir.h"
#include "testing/text_files.h"

namespace {

using testing_support::program_result;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::scratch_dir;

// The stack limit, in bytes.
const std::string STACK_LIMIT = std::to_string(64 * 1024);

struct PROGRAM_CASE {
  const char* PATH;
  std::vector<std::string> INPUTS;  // files of EXAMPLES_DIR copied into the folder of the run
  std::vector<std::string> ARGS;    // of the whole run
};

// The database of the examples with 300 plotters, whose names sort deepest.
std::string DEEP_SORT_DB() {
  const std::string EXAMPLE = read_file(EXAMPLES_DIR "/KDZ.DAT");
  std::string DB = "\\PLOTTER NAMES\r\n";
  char LINE[32];
  for (const int RANK : kdzindex_program::DEEPEST_SORT_ORDER(300)) {
    std::snprintf(LINE, sizeof LINE, "  1 Plotter %03d\r\n", RANK);
    DB += LINE;
  }
  DB += "\\END\r\n\\PLOTTERS\r\n*   1\r\nPENS=1\r\n\\END\r\n";
  return DB + EXAMPLE.substr(EXAMPLE.find("\\FONT NAMES"));
}

// Runs PATH with ARGS in a fresh folder that holds INPUTS (and KDZ.DAT when DB is given), with
// or without the stack limit; the result and every file the folder holds afterwards.
struct OUTCOME {
  program_result RESULT;
  std::vector<std::string> FILES;
  std::string CONTENT;  // all files, one after the other
};

OUTCOME RUN(const PROGRAM_CASE& C, const std::vector<std::string>& ARGS, const std::string& DB,
            bool LIMITED) {
  scratch_dir DIR;
  for (const std::string& NAME : C.INPUTS) DIR.write(NAME, read_file(EXAMPLES_DIR "/" + NAME));
  if (!DB.empty()) DIR.write("KDZ.DAT", DB);
  std::vector<std::string> ALL = {"--stack=" + STACK_LIMIT, C.PATH};
  ALL.insert(ALL.end(), ARGS.begin(), ARGS.end());
  OUTCOME O;
  O.RESULT = LIMITED ? run_program(testing_support::find_tool("prlimit"), ALL, DIR.path())
                     : run_program(C.PATH, ARGS, DIR.path());
  O.FILES = DIR.list();
  for (const std::string& NAME : O.FILES) O.CONTENT += DIR.read(NAME);
  return O;
}

TEST(SmallStack, EveryProgramRunsWholeOnSixtyFourKilobytes) {
  if (testing_support::address_sanitized) {
    GTEST_SKIP() << "AddressSanitizer's frames and its own start need more stack than 64 KB";
  }
  if (testing_support::find_tool("prlimit").empty()) {
    GTEST_SKIP() << "prlimit is missing (package util-linux)";
  }
  const std::vector<PROGRAM_CASE> CASES = {
      {KDZINDEX_PATH, {}, {}},
      {KLW2KLZ_PATH, {"FAULTS.KLW", "NUMBERS.KLW", "SALES.KLW", "TEXTPIE.KLW"}, {"*"}},
      {KLV2KLZ_PATH,
       {"FAULTY.KLV", "NOLAYOUT.KLV", "REFUSED.KLV", "REVENUE.KLV", "TABLE.KLV"},
       {"*"}},
  };
  const std::string DB = DEEP_SORT_DB();
  for (const PROGRAM_CASE& C : CASES) {
    const bool INDEX = std::string(C.PATH) == KDZINDEX_PATH;
    std::vector<std::vector<std::string>> ARG_LISTS = {C.ARGS, {"--help"}, {"--version"}};
    // The line of a failure that names a path of 4,095 bytes, the longest there is.
    std::string LONG_PATH;
    while (LONG_PATH.size() < 4094) LONG_PATH += "p/";
    if (INDEX) ARG_LISTS.push_back({"--list", LONG_PATH + "p"});
    for (const std::vector<std::string>& ARGS : ARG_LISTS) {
      SCOPED_TRACE(std::string(C.PATH) + " " + (ARGS.empty() ? "" : ARGS[0]));
      const OUTCOME FREE = RUN(C, ARGS, INDEX ? DB : "", false);
      const OUTCOME SMALL = RUN(C, ARGS, INDEX ? DB : "", true);
      EXPECT_EQ(SMALL.RESULT.exit_status, FREE.RESULT.exit_status);
      EXPECT_EQ(SMALL.RESULT.out, FREE.RESULT.out);
      if (ARGS.size() == 2 && ARGS[0] == "--list") {
        EXPECT_EQ(SMALL.RESULT.out,
                  kdzindex_program::FAILURE(("cannot open " + ARGS[1]).c_str(), ENOENT));
      }
      EXPECT_EQ(SMALL.RESULT.err, FREE.RESULT.err);
      EXPECT_EQ(SMALL.FILES, FREE.FILES);
      EXPECT_TRUE(SMALL.CONTENT == FREE.CONTENT) << "the files written differ";
    }
  }
}

}  // namespace
