// Fault injection into whole kdzindex runs through the fake platform: for every k in turn, the
// k-th file operation fails, until a run makes fewer than k operations. Each run must stop with
// the one line that names the failed operation and its error number as exit status, after a
// console dialogue that is the clean run's up to that point, and leave the earlier KDZ.IND and
// nothing else. The same holds when memory runs out in any of those operations, and for the
// file operations of --check and --list.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "index/fake_platform.h"
#include "index/kdzindex.h"

namespace kdzindex {
namespace {

using FILE_SET = std::map<std::string, std::string>;

std::string EXAMPLE_DB() {
  std::ifstream IN(EXAMPLES_DIR "/KDZ.DAT", std::ios::binary);
  std::ostringstream ALL;
  ALL << IN.rdbuf();
  return ALL.str();
}

// What the failure of each kind of operation makes the run say.
const std::map<std::string, std::string> MESSAGES = {
    {"OPEN_READ", "cannot open KDZ.DAT"},   {"PREPARE_REPLACE", "cannot open KDZ.IND"},
    {"READ", "cannot read KDZ.DAT"},        {"SEEK", "cannot rewind KDZ.DAT"},
    {"CLOSE_READ", "cannot close KDZ.DAT"}, {"CREATE_TEMP", "cannot create KDZ.IND"},
    {"WRITE", "cannot write KDZ.IND"},      {"CLOSE_WRITE", "cannot close KDZ.IND"},
    {"RENAME", "cannot replace KDZ.IND"},
};

struct OUTCOME {
  int STATUS = -1;
  FAKE_PLATFORM P;
};

// With THROW, the operation numbered FAIL finds no memory instead of failing.
void RUN_ON(const std::string& DB, bool UNNAMED, int FAIL, OUTCOME& O, bool THROW = false) {
  O.P.FILES["KDZ.DAT"] = DB;
  O.P.FILES["KDZ.IND"] = "old index";
  // Small reads, and a first line longer than the reader's buffer, so that every rewind has
  // to go back to the file.
  O.P.READ_CHUNK = 4096;
  O.P.UNNAMED_TEMP = UNNAMED;
  (THROW ? O.P.THROW_AT_OPERATION : O.P.FAIL_OPERATION) = FAIL;
  O.STATUS = RUN(O.P);
}

std::string WITHOUT_LAST_LINE(const std::string& TEXT) {
  const auto END = TEXT.size() < 2 ? std::string::npos : TEXT.rfind('\n', TEXT.size() - 2);
  return END == std::string::npos ? "" : TEXT.substr(0, END + 1);
}

TEST(IndexFaults, EveryFailingFileOperationStopsTheRunAndKeepsTheOldIndex) {
  const std::string PADDED = ";" + std::string(70000, '-') + "\r\n" + EXAMPLE_DB();
  // A complete run, and one that ends at the end of the data, which removes its temporary
  // file in its normal course.
  const std::string DATABASES[] = {PADDED, PADDED.substr(0, PADDED.find("\\SCREENS"))};
  for (const std::string& DB : DATABASES) {
    for (const bool UNNAMED : {false, true}) {
      OUTCOME CLEAN;
      RUN_ON(DB, UNNAMED, 0, CLEAN);
      ASSERT_TRUE(CLEAN.STATUS == 0 || CLEAN.STATUS == END_OF_DATA) << CLEAN.STATUS;
      std::set<std::string> KINDS;
      for (const std::string& OPERATION : CLEAN.P.OPERATIONS) {
        KINDS.insert(OPERATION.substr(0, OPERATION.find(' ')));
      }
      std::set<std::string> ALL = {"OPEN_READ", "PREPARE_REPLACE", "READ",
                                   "SEEK",      "CLOSE_READ",      "CREATE_TEMP",
                                   "WRITE",     "CLOSE_WRITE",     "RENAME"};
      if (CLEAN.STATUS != 0) {
        ALL.erase("RENAME");
        ALL.insert("REMOVE");
      }
      EXPECT_EQ(KINDS, ALL);
      // A run that stops on its own then closes and removes its temporary file and closes
      // KDZ.DAT: failures there change nothing of its outcome.
      std::size_t CLEANUP = CLEAN.P.OPERATIONS.size();
      if (CLEAN.STATUS != 0) {
        while (CLEANUP > 0 && CLEAN.P.OPERATIONS[CLEANUP - 1].rfind("READ ", 0) != 0) --CLEANUP;
      }
      // Up to the line that says why it stopped.
      const std::string CLEAN_BODY =
          CLEAN.STATUS == 0 ? CLEAN.P.CONSOLE : WITHOUT_LAST_LINE(CLEAN.P.CONSOLE);

      for (int K = 1;; ++K) {
        OUTCOME O;
        RUN_ON(DB, UNNAMED, K, O);
        EXPECT_FALSE(O.P.ANY_OPEN()) << K;
        EXPECT_EQ(O.P.ERRORS, "") << K;
        if (!O.P.FAILED_OPERATION_MADE()) {
          EXPECT_EQ(O.STATUS, CLEAN.STATUS);
          EXPECT_EQ(O.P.CONSOLE, CLEAN.P.CONSOLE);
          EXPECT_EQ(O.P.FILES, CLEAN.P.FILES);
          break;
        }
        const std::string& OPERATION = O.P.OPERATIONS[K - 1];
        const std::string KIND = OPERATION.substr(0, OPERATION.find(' '));
        FILE_SET FILES = {{"KDZ.DAT", DB}, {"KDZ.IND", "old index"}};
        if (static_cast<std::size_t>(K) > CLEANUP) {
          EXPECT_EQ(O.STATUS, CLEAN.STATUS) << OPERATION;
          EXPECT_EQ(O.P.CONSOLE, CLEAN.P.CONSOLE) << OPERATION;
          // A named temporary file that cannot be removed stays; an unnamed one cannot.
          if (KIND == "REMOVE" && !UNNAMED) {
            const std::string TEMP = OPERATION.substr(KIND.size() + 1);
            FILES[TEMP] = O.P.FILES[TEMP];
          }
          EXPECT_EQ(O.P.FILES, FILES) << OPERATION;
          continue;
        }
        ASSERT_EQ(MESSAGES.count(KIND), 1U) << OPERATION;
        const std::string MESSAGE =
            "KDZINDEX: " + MESSAGES.at(KIND) + ": Input/output error (error 5)\n";
        EXPECT_EQ(O.STATUS, 5) << OPERATION;
        ASSERT_GE(O.P.CONSOLE.size(), MESSAGE.size()) << OPERATION;
        const std::size_t BEFORE = O.P.CONSOLE.size() - MESSAGE.size();
        EXPECT_EQ(O.P.CONSOLE.substr(BEFORE), MESSAGE) << OPERATION;
        // The clean run's dialogue up to the failure; a line of header groups left open is
        // ended before the message.
        std::string SHOWN = O.P.CONSOLE.substr(0, BEFORE);
        if (CLEAN_BODY.compare(0, SHOWN.size(), SHOWN) != 0 && !SHOWN.empty() &&
            SHOWN.back() == '\n') {
          SHOWN.pop_back();
        }
        EXPECT_EQ(CLEAN_BODY.substr(0, SHOWN.size()), SHOWN) << OPERATION;
        EXPECT_EQ(O.P.FILES, FILES) << OPERATION;

        // Memory running out there instead: one line on standard error, nothing else changed.
        OUTCOME M;
        RUN_ON(DB, UNNAMED, K, M, true);
        EXPECT_EQ(M.STATUS, 12) << OPERATION;
        EXPECT_EQ(M.P.ERRORS, "KDZINDEX: out of memory (error 12)\n") << OPERATION;
        EXPECT_EQ(CLEAN.P.CONSOLE.substr(0, M.P.CONSOLE.size()), M.P.CONSOLE) << OPERATION;
        EXPECT_EQ(M.P.FILES, FILES) << OPERATION;
        EXPECT_FALSE(M.P.ANY_OPEN()) << OPERATION;
      }
    }
  }
}

// The k-th file operation of a --check or a --list failing, for every k: the one line that
// names it, its error number, nothing changed and nothing left open; a listing shows the
// clean one's lines up to the failure.
TEST(IndexFaults, EveryFailingFileOperationOfACheckOrAListStopsItAndChangesNothing) {
  const std::string DB = ";" + std::string(70000, '-') + "\r\n" + EXAMPLE_DB();
  OUTCOME BUILT;
  RUN_ON(DB, false, 0, BUILT);
  ASSERT_EQ(BUILT.STATUS, 0);
  const FILE_SET FILES = BUILT.P.FILES;
  const std::map<std::string, std::string> VERBS = {
      {"OPEN_READ", "open"}, {"READ", "read"}, {"SEEK", "rewind"}, {"CLOSE_READ", "close"}};
  for (const char* OPTION : {"--check", "--list"}) {
    SCOPED_TRACE(OPTION);
    const char* const ARGV[] = {"kdzindex", OPTION};
    const auto CALL = [&](int FAIL, OUTCOME& O) {
      O.P.FILES = FILES;
      O.P.READ_CHUNK = 4096;
      O.P.FAIL_OPERATION = FAIL;
      O.STATUS = MAIN(O.P, 2, ARGV);
    };
    OUTCOME CLEAN;
    CALL(0, CLEAN);
    ASSERT_EQ(CLEAN.STATUS, 0) << CLEAN.P.CONSOLE;
    for (int K = 1;; ++K) {
      OUTCOME O;
      CALL(K, O);
      EXPECT_FALSE(O.P.ANY_OPEN()) << K;
      EXPECT_EQ(O.P.ERRORS, "") << K;
      EXPECT_EQ(O.P.FILES, FILES) << K;
      if (!O.P.FAILED_OPERATION_MADE()) {
        EXPECT_EQ(O.STATUS, 0);
        EXPECT_EQ(O.P.CONSOLE, CLEAN.P.CONSOLE);
        break;
      }
      const std::string& OPERATION = O.P.OPERATIONS[K - 1];
      const std::string KIND = OPERATION.substr(0, OPERATION.find(' '));
      ASSERT_EQ(VERBS.count(KIND), 1U) << OPERATION;
      const std::string MESSAGE = "KDZINDEX: cannot " + VERBS.at(KIND) + " " +
                                  OPERATION.substr(KIND.size() + 1) +
                                  ": Input/output error (error 5)\n";
      EXPECT_EQ(O.STATUS, 5) << OPERATION;
      ASSERT_GE(O.P.CONSOLE.size(), MESSAGE.size()) << OPERATION;
      const std::size_t BEFORE = O.P.CONSOLE.size() - MESSAGE.size();
      EXPECT_EQ(O.P.CONSOLE.substr(BEFORE), MESSAGE) << OPERATION;
      // A check shows nothing but its line; a listing what it had listed.
      if (std::string(OPTION) == "--check") {
        EXPECT_EQ(BEFORE, 0U) << OPERATION;
      } else {
        EXPECT_EQ(CLEAN.P.CONSOLE.substr(0, BEFORE), O.P.CONSOLE.substr(0, BEFORE)) << OPERATION;
      }
    }
  }
}

}  // namespace
}  // namespace kdzindex
