// kdzindex.exe on Windows, run on real files in temporary folders: the index and the console
// dialogue of the Linux build, and failures that keep the earlier index and leave no temporary
// file. The example database and what the Linux build makes of it are built into this test, so
// that it runs wherever it lies beside kdzindex.exe.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "index/kdzindex_fixtures.h"
#include "klz_version.h"
#include "testing/process_win32.h"
#include "testing/text_files.h"

namespace {

using testing_support::crlf;
using testing_support::inheritable;
using testing_support::output_pipe;
using testing_support::start_program;
using testing_support::utf8;
using testing_support::wait_for;
using FOLDER = testing_support::win32_folder;
using RESULT = testing_support::win32_result;

// The system's message for error CODE as kdzindex shows it: one line, no final period.
std::string MESSAGE_OF(DWORD CODE) {
  wchar_t TEXT[256];
  DWORD N = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, CODE, 0, TEXT, 256, nullptr);
  while (N > 0 && std::wstring(L" \r\n").find(TEXT[N - 1]) != std::wstring::npos) --N;
  if (N > 0 && TEXT[N - 1] == L'.') --N;
  return N == 0 ? "unknown error" : utf8(std::wstring(TEXT, N));
}

// The last line of a failed run.
std::string FAILURE(const char* WHAT, DWORD CODE) {
  return "KDZINDEX: " + std::string(WHAT) + ": " + MESSAGE_OF(CODE) + " (error " +
         std::to_string(CODE) + ")\r\n";
}

const std::wstring PROGRAM = testing_support::this_folder() + L"kdzindex.exe";
const std::string OLD_INDEX = "old index";

// Runs kdzindex.exe in DIR to its end.
RESULT RUN(const FOLDER& DIR, const std::vector<std::string>& ARGUMENTS = {}) {
  return testing_support::run_program(PROGRAM, ARGUMENTS, DIR.path());
}

std::vector<std::string> NAMES(std::initializer_list<const char*> LIST) {
  return std::vector<std::string>(LIST.begin(), LIST.end());
}

TEST(Win32Program, WritesTheIndexAndDialogueOfTheLinuxBuild) {
  const FOLDER DIR;
  DIR.write("KDZ.DAT", EXAMPLE_DAT);
  DIR.write("KDZ.IND", OLD_INDEX);
  const RESULT R = RUN(DIR, {});
  EXPECT_EQ(R.exit_code, 0U);
  EXPECT_EQ(R.out, crlf(EXAMPLE_OUT));
  EXPECT_EQ(R.err, "");
  EXPECT_EQ(DIR.list(), NAMES({"KDZ.DAT", "KDZ.IND"}));
  EXPECT_TRUE(DIR.read("KDZ.IND") == EXAMPLE_IND) << "KDZ.IND differs from the Linux build's";
  // Only the temporary was hidden.
  const DWORD ATTRIBUTES = GetFileAttributesW(DIR.file("KDZ.IND").c_str());
  EXPECT_EQ(ATTRIBUTES & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), 0U);

  // A second run over an index of its own kind, as a user repeats it.
  EXPECT_EQ(RUN(DIR).exit_code, 0U);
  EXPECT_TRUE(DIR.read("KDZ.IND") == EXAMPLE_IND);
  EXPECT_EQ(DIR.list(), NAMES({"KDZ.DAT", "KDZ.IND"}));
}

TEST(Win32Program, WhileTheNewIndexIsWrittenItIsAHiddenTemporary) {
  // A database whose console echo is more than a pipe holds: the screens' driver section ends
  // with many definitions that no screen uses, each shown as a group of the screens' line.
  std::string DB = EXAMPLE_DAT.substr(0, EXAMPLE_DAT.rfind("\\END\r\n"));
  std::string GROUPS;
  for (int N = 0; N < 100000; ++N) {
    DB += "* 999 unused\r\n";
    char GROUP[32];
    std::snprintf(GROUP, sizeof GROUP, "%8d%8zu", 999, DB.size());
    GROUPS += GROUP;
  }
  DB += "\\END\r\n";
  const std::size_t SCREENS = EXAMPLE_OUT.find('\n', EXAMPLE_OUT.find("\\SCREEN NAMES\n") + 15);
  const std::string DIALOGUE =
      crlf(EXAMPLE_OUT.substr(0, SCREENS) + GROUPS + EXAMPLE_OUT.substr(SCREENS));
  const FOLDER DIR;
  const FOLDER LOGS;
  DIR.write("KDZ.DAT", DB);
  DIR.write("KDZ.IND", OLD_INDEX);
  HANDLE READ_END = nullptr;
  HANDLE WRITE_END = nullptr;
  ASSERT_TRUE(output_pipe(READ_END, WRITE_END));
  const HANDLE ERRORS = inheritable(LOGS.file("err"), GENERIC_WRITE, CREATE_ALWAYS);
  const PROCESS_INFORMATION PI = start_program(PROGRAM, {}, DIR.path(), WRITE_END, ERRORS);
  CloseHandle(WRITE_END);
  CloseHandle(ERRORS);

  // Nothing reads the pipe yet: the program waits in a write once it is full, the new index
  // begun.
  std::vector<std::string> SEEN;
  for (int WAITED = 0; WAITED < 2000 && SEEN.size() < 3; ++WAITED) {
    Sleep(10);
    SEEN = DIR.list();
  }
  ASSERT_EQ(SEEN.size(), 3U);
  const std::string TEMPORARY = SEEN[2];
  EXPECT_EQ(TEMPORARY.rfind("KDZ.IND.", 0), 0U) << TEMPORARY;
  if (testing_support::keeps_attributes(DIR, FILE_ATTRIBUTE_HIDDEN)) {
    const DWORD ATTRIBUTES = GetFileAttributesW(DIR.file(TEMPORARY).c_str());
    EXPECT_NE(ATTRIBUTES & FILE_ATTRIBUTE_HIDDEN, 0U);
  } else {
    std::printf("This file system does not keep the hidden attribute: not checked.\n");
  }
  EXPECT_EQ(DIR.read("KDZ.IND"), OLD_INDEX);

  std::string SHOWN;
  char BUFFER[65536];
  DWORD GOT = 0;
  while (ReadFile(READ_END, BUFFER, sizeof BUFFER, &GOT, nullptr) && GOT > 0) {
    SHOWN.append(BUFFER, GOT);
  }
  CloseHandle(READ_END);
  EXPECT_EQ(wait_for(PI), 0U);
  EXPECT_TRUE(SHOWN == DIALOGUE) << "the console output differs from the expected one";
  EXPECT_EQ(LOGS.read("err"), "");
  EXPECT_EQ(DIR.list(), NAMES({"KDZ.DAT", "KDZ.IND"}));
  EXPECT_TRUE(DIR.read("KDZ.IND") == EXAMPLE_IND) << "KDZ.IND differs from the Linux build's";
}

TEST(Win32Program, HelpAndVersionEndTheirLinesWithCrLf) {
  const FOLDER DIR;
  const RESULT R = RUN(DIR, {"--version"});
  EXPECT_EQ(R.exit_code, 0U);
  EXPECT_EQ(R.out,
            std::string("kdzindex ") + klz::version + " (index of KDZINDEX version 4.0)\r\n");
  EXPECT_TRUE(DIR.list().empty());
}

TEST(Win32Program, CheckAndListAsOnLinux) {
  const FOLDER DIR;
  DIR.write("KDZ.DAT", EXAMPLE_DAT);
  const RESULT MISSING = RUN(DIR, {"--check"});
  EXPECT_EQ(MISSING.exit_code, 104U);
  EXPECT_EQ(MISSING.out,
            "KDZINDEX: KDZ.IND is not up to date: there is no KDZ.IND (error 104)\r\n");
  DIR.write("KDZ.IND", EXAMPLE_IND);
  const RESULT CHECKED = RUN(DIR, {"--check"});
  EXPECT_EQ(CHECKED.exit_code, 0U);
  EXPECT_EQ(CHECKED.out, "KDZ.IND is up to date.\r\n");
  const RESULT LISTED = RUN(DIR, {"--list"});
  EXPECT_EQ(LISTED.exit_code, 0U);
  EXPECT_TRUE(LISTED.out == crlf(EXAMPLE_LIST)) << LISTED.out;
  const RESULT BY_PATH = RUN(DIR, {"--list", utf8(DIR.file("KDZ.IND"))});
  EXPECT_TRUE(BY_PATH.out == crlf(EXAMPLE_LIST)) << BY_PATH.out;
  EXPECT_EQ(DIR.list(), NAMES({"KDZ.DAT", "KDZ.IND"}));
  EXPECT_TRUE(DIR.read("KDZ.IND") == EXAMPLE_IND);

  // The index, then zeros up to 3 GiB: listed as far as it is whole, and not up to date.
  const HANDLE H = CreateFileW(DIR.file("KDZ.IND").c_str(), GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(H, INVALID_HANDLE_VALUE);
  LARGE_INTEGER END{};
  END.QuadPart = static_cast<LONGLONG>(3) << 30;
  const bool EXTENDED = SetFilePointerEx(H, END, nullptr, FILE_BEGIN) && SetEndOfFile(H);
  CloseHandle(H);
  if (!EXTENDED) GTEST_SKIP() << "no file of 3 GiB here: error " << GetLastError();
  const RESULT LARGE = RUN(DIR, {"--list"});
  EXPECT_EQ(LARGE.exit_code, 105U);
  EXPECT_TRUE(LARGE.out == crlf(EXAMPLE_LIST) +
                               "KDZINDEX: KDZ.IND is not a whole index: it goes on after the "
                               "screens (error 105)\r\n")
      << LARGE.out;
  const RESULT LARGE_CHECKED = RUN(DIR, {"--check"});
  EXPECT_EQ(LARGE_CHECKED.exit_code, 104U);
  EXPECT_EQ(LARGE_CHECKED.out,
            "KDZINDEX: KDZ.IND is not up to date: it goes on after the screens (error 104)\r\n");
}

TEST(Win32Program, QuietRunsAndADatabaseWithLfLineEndsAsOnLinux) {
  const FOLDER DIR;
  DIR.write("KDZ.DAT", EXAMPLE_DAT);
  const RESULT QUIET = RUN(DIR, {"-q"});
  EXPECT_EQ(QUIET.exit_code, 0U);
  EXPECT_EQ(QUIET.out, "");
  EXPECT_EQ(QUIET.err, "");
  EXPECT_TRUE(DIR.read("KDZ.IND") == EXAMPLE_IND);
  const RESULT CHECKED = RUN(DIR, {"--check", "--quiet"});
  EXPECT_EQ(CHECKED.exit_code, 0U);
  EXPECT_EQ(CHECKED.out, "");
  std::string UNIX;
  for (const char CH : EXAMPLE_DAT) {
    if (CH != '\r') UNIX += CH;
  }
  DIR.write("KDZ.DAT", UNIX);
  const RESULT REFUSED = RUN(DIR, {"-q"});
  EXPECT_EQ(REFUSED.exit_code, 100U);
  EXPECT_EQ(REFUSED.out,
            "KDZINDEX: KDZ.DAT has lines that end in LF alone; the product reads CR LF (unix2dos "
            "KDZ.DAT) (error 100)\r\n");
  EXPECT_TRUE(DIR.read("KDZ.IND") == EXAMPLE_IND);
  EXPECT_EQ(DIR.list(), NAMES({"KDZ.DAT", "KDZ.IND"}));
}

TEST(Win32Program, SlashQuestionAsksForTheHelpAndAnUnknownOptionIsRefused) {
  const FOLDER DIR;
  const std::string USAGE =
      "Usage:  kdzindex [-q] [FOLDER]\r\n"
      "        kdzindex --check [-q] [FOLDER]\r\n"
      "        kdzindex --list [FILE]\r\n"
      "        kdzindex --help | --version | /?\r\n";
  const RESULT HELP = RUN(DIR, {"/?"});
  EXPECT_EQ(HELP.exit_code, 0U);
  EXPECT_EQ(HELP.out.find(USAGE), HELP.out.find("Usage:")) << HELP.out;
  EXPECT_EQ(HELP.out, RUN(DIR, {"--help"}).out);
  const RESULT UNKNOWN = RUN(DIR, {"/x"});
  // "/x" is no option: the folder of a run, which is not there.
  EXPECT_EQ(UNKNOWN.exit_code, 2U);
  EXPECT_EQ(UNKNOWN.out, "");
  const RESULT BAD = RUN(DIR, {"-x"});
  EXPECT_EQ(BAD.exit_code, 2U);
  EXPECT_EQ(BAD.out, "");
  EXPECT_EQ(BAD.err,
            "KDZINDEX: unknown option -x (a name that begins with \"-\": ./-x, or after --)\r\n" +
                USAGE + "Try 'kdzindex --help' for more information.\r\n");
  EXPECT_TRUE(DIR.list().empty());
}

// A failure of the run, set up in the folder by MAKE.
struct FAILING_RUN {
  const char* WHAT;
  std::function<void(const FOLDER&)> MAKE;
  DWORD CODE;
  std::string DIALOGUE;  // the whole console output
};

// A file of the folder that another program holds open, for the time of one run.
HANDLE HELD = INVALID_HANDLE_VALUE;

TEST(Win32Program, FailuresKeepTheEarlierIndexAndLeaveNoTemporary) {
  const FAILING_RUN CASES[] = {
      {"KDZ.DAT missing", [](const FOLDER& D) { DeleteFileW(D.file("KDZ.DAT").c_str()); },
       ERROR_FILE_NOT_FOUND, FAILURE("cannot open KDZ.DAT", ERROR_FILE_NOT_FOUND)},
      {"KDZ.DAT a folder",
       [](const FOLDER& D) {
         DeleteFileW(D.file("KDZ.DAT").c_str());
         CreateDirectoryW(D.file("KDZ.DAT").c_str(), nullptr);
       },
       102, "KDZINDEX: cannot open KDZ.DAT: not a regular file (error 102)\r\n"},
      {"KDZ.DAT held by another program",
       [](const FOLDER& D) {
         HELD = CreateFileW(D.file("KDZ.DAT").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
       },
       ERROR_SHARING_VIOLATION, FAILURE("cannot open KDZ.DAT", ERROR_SHARING_VIOLATION)},
      // The new index was complete: only putting it in place failed.
      {"KDZ.IND held open by its reader",
       [](const FOLDER& D) {
         HELD = CreateFileW(D.file("KDZ.IND").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
       },
       ERROR_ACCESS_DENIED,
       crlf(EXAMPLE_OUT) + FAILURE("cannot replace KDZ.IND", ERROR_ACCESS_DENIED)},
      // Refused before the run, as on Linux.
      {"KDZ.IND read-only",
       [](const FOLDER& D) {
         SetFileAttributesW(D.file("KDZ.IND").c_str(), FILE_ATTRIBUTE_READONLY);
       },
       ERROR_ACCESS_DENIED, FAILURE("cannot open KDZ.IND", ERROR_ACCESS_DENIED)},
      {"KDZ.IND a folder",
       [](const FOLDER& D) {
         DeleteFileW(D.file("KDZ.IND").c_str());
         CreateDirectoryW(D.file("KDZ.IND").c_str(), nullptr);
       },
       102, "KDZINDEX: cannot open KDZ.IND: not a regular file (error 102)\r\n"},
      {"KDZ.IND a hard link of KDZ.DAT",
       [](const FOLDER& D) {
         DeleteFileW(D.file("KDZ.IND").c_str());
         CreateHardLinkW(D.file("KDZ.IND").c_str(), D.file("KDZ.DAT").c_str(), nullptr);
       },
       103, "KDZINDEX: cannot open KDZ.IND: the same file as KDZ.DAT (error 103)\r\n"},
  };
  for (const FAILING_RUN& C : CASES) {
    const FOLDER DIR;
    DIR.write("KDZ.DAT", EXAMPLE_DAT);
    DIR.write("KDZ.IND", OLD_INDEX);
    C.MAKE(DIR);
    const std::vector<std::string> BEFORE = DIR.list();
    const RESULT R = RUN(DIR);
    if (HELD != INVALID_HANDLE_VALUE) CloseHandle(HELD);
    HELD = INVALID_HANDLE_VALUE;
    EXPECT_EQ(R.exit_code, C.CODE) << C.WHAT;
    EXPECT_EQ(R.out, C.DIALOGUE) << C.WHAT;
    EXPECT_EQ(R.err, "") << C.WHAT;
    EXPECT_EQ(DIR.list(), BEFORE) << C.WHAT;
    const DWORD KIND = GetFileAttributesW(DIR.file("KDZ.IND").c_str());
    if (KIND != INVALID_FILE_ATTRIBUTES && (KIND & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    // A hard link of the database is the database, untouched.
    EXPECT_EQ(DIR.read("KDZ.IND"), C.CODE == 103 ? EXAMPLE_DAT : OLD_INDEX) << C.WHAT;
  }
}

// A folder where a file belongs is not a regular file, as on Linux: KDZ.DAT and KDZ.IND under
// --check, KDZ.IND and a FILE under --list (also one typed in quotes with its final backslash,
// which cmd passes on as \"), and a device, which is never waited for.
TEST(Win32Program, AFolderWhereAFileBelongsIsNotARegularFile) {
  struct NOT_A_FILE_CASE {
    const char* FOLDER_NAME;  // made a folder
    std::string TYPED;        // the arguments as typed
    std::string DIALOGUE;
  };
  const FOLDER DIR;
  const std::string PATH = utf8(DIR.path()) + "\\SUB";
  const NOT_A_FILE_CASE CASES[] = {
      {"KDZ.DAT", " --check", "KDZINDEX: cannot open KDZ.DAT: not a regular file (error 102)\r\n"},
      {"KDZ.IND", " --check", "KDZINDEX: cannot open KDZ.IND: not a regular file (error 102)\r\n"},
      {"KDZ.IND", " --list", "KDZINDEX: cannot open KDZ.IND: not a regular file (error 102)\r\n"},
      {"SUB", " --list SUB", "KDZINDEX: cannot open SUB: not a regular file (error 102)\r\n"},
      {"SUB", " --list \"" + PATH + "\\\"",
       "KDZINDEX: cannot open " + PATH + "\\: not a regular file (error 102)\r\n"},
      {"SUB", " --list NUL", "KDZINDEX: cannot open NUL: not a regular file (error 102)\r\n"},
  };
  for (const NOT_A_FILE_CASE& C : CASES) {
    DIR.write("KDZ.DAT", EXAMPLE_DAT);
    DIR.write("KDZ.IND", EXAMPLE_IND);
    DeleteFileW(DIR.file(C.FOLDER_NAME).c_str());
    DIR.make_folder(C.FOLDER_NAME);
    const RESULT R = testing_support::run_typed(PROGRAM, C.TYPED, DIR.path());
    EXPECT_EQ(R.exit_code, 102U) << C.TYPED;
    EXPECT_EQ(R.out, C.DIALOGUE) << C.TYPED;
    RemoveDirectoryW(DIR.file(C.FOLDER_NAME).c_str());
  }
}

// An index to list by a path of more than 260 characters, in each of the forms C:\...,
// \\?\C:\... and \\.\C:\...; and a missing one there.
TEST(Win32Program, ListsAnIndexByAPathLongerThan260Characters) {
  const FOLDER DIR;
  std::string DEEP;
  for (int I = 0; I < 6; ++I) {
    DEEP += std::string(DEEP.empty() ? "" : "\\") + "folder " + std::to_string(I) + " " +
            std::string(40, 'x');
    DIR.make_folder(DEEP);
  }
  DIR.write(DEEP + "\\KDZ.IND", EXAMPLE_IND);
  const std::string PATH = utf8(DIR.path()) + "\\" + DEEP + "\\KDZ.IND";
  ASSERT_GT(PATH.size(), 260U);
  for (const std::string& TYPED : {PATH, "\\\\?\\" + PATH, "\\\\.\\" + PATH}) {
    const RESULT R = RUN(DIR, {"--list", TYPED});
    EXPECT_EQ(R.exit_code, 0U) << TYPED.substr(0, 4);
    EXPECT_TRUE(R.out == crlf(EXAMPLE_LIST)) << TYPED.substr(0, 4) << ": " << R.out;
  }
  const RESULT MISSING = RUN(DIR, {"--list", PATH + ".OLD"});
  EXPECT_EQ(MISSING.exit_code, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The line is whole, however long the path it names.
  EXPECT_EQ(MISSING.out, FAILURE(("cannot open " + PATH + ".OLD").c_str(), ERROR_FILE_NOT_FOUND));
}

// The folder of the run in each form that Windows takes: a run (or a check) there, whose lines
// name the path as typed, or a refusal of the argument with one line on standard error.
TEST(Win32Program, TakesTheFolderOfTheRunInEveryWindowsForm) {
  struct PLACE_CASE {
    std::vector<std::string> ARGUMENTS;
    std::string FOLDER;  // of the run, "" for a refusal
    DWORD CODE;
    std::string OUTPUT;  // the whole standard output
    std::string ERRORS;  // the whole standard error
  };
  const FOLDER DIR;
  const std::string DRIVE = utf8(DIR.path()).substr(0, 2);
  std::string DEEP = "charts";
  DIR.make_folder(DEEP);
  for (int I = 0; I < 6; ++I) {
    DEEP += "\\folder " + std::to_string(I) + " " + std::string(40, 'x');
    DIR.make_folder(DEEP);
  }
  const std::string LONG = utf8(DIR.path()) + "\\" + DEEP;
  ASSERT_GT(LONG.size(), 260U);
  const std::string RUN_OUT = crlf(EXAMPLE_OUT);
  const std::string NOT_FOUND = MESSAGE_OF(ERROR_FILE_NOT_FOUND);
  const PLACE_CASE CASES[] = {
      {{"charts"}, "charts", 0, RUN_OUT, ""},
      {{"charts\\"}, "charts", 0, RUN_OUT, ""},
      {{"charts/kdz.dat"}, "charts", 0, RUN_OUT, ""},
      {{DRIVE + "charts"}, "charts", 0, RUN_OUT, ""},
      {{"\\\\?\\" + LONG}, DEEP, 0, RUN_OUT, ""},
      {{LONG + "/KDZ.DAT"}, DEEP, 0, RUN_OUT, ""},
      {{"--check", "charts/"},
       "charts",
       104,
       "KDZINDEX: charts/KDZ.IND is not up to date: there is no charts/KDZ.IND (error 104)\r\n",
       ""},
      {{"--check", DRIVE + "charts\\Kdz.Dat"},
       "charts",
       104,
       "KDZINDEX: " + DRIVE + "charts\\KDZ.IND is not up to date: there is no " + DRIVE +
           "charts\\KDZ.IND (error 104)\r\n",
       ""},
      {{"empty\\kdz.dat"}, "", 2, FAILURE("cannot open empty\\kdz.dat", ERROR_FILE_NOT_FOUND), ""},
      {{DRIVE},
       "",
       2,
       FAILURE(("cannot open " + DRIVE + "KDZ.DAT").c_str(), ERROR_FILE_NOT_FOUND),
       ""},
      {{"nope"}, "", 2, "", "KDZINDEX: cannot open nope: " + NOT_FOUND + " (error 2)\r\n"},
      {{"nope\\KDZ.DAT"},
       "",
       2,
       "",
       "KDZINDEX: cannot open nope\\KDZ.DAT: " + NOT_FOUND + " (error 2)\r\n"},
      {{"charts\\KDZ.DAT\\KDZ.DAT"},
       "",
       2,
       "",
       "KDZINDEX: cannot open charts\\KDZ.DAT\\KDZ.DAT: a part of the path is not a folder\r\n"},
      {{"other.txt"},
       "",
       2,
       "",
       "KDZINDEX: other.txt is neither a folder nor a file named KDZ.DAT\r\n"},
      {{"charts", "empty"}, "", 2, "", "KDZINDEX: kdzindex takes one FOLDER, not also empty\r\n"},
  };
  DIR.make_folder("empty");
  DIR.write("other.txt", "other");
  for (const PLACE_CASE& C : CASES) {
    const std::string SHOWN = C.ARGUMENTS.back().substr(0, 40);
    for (const std::string& F : {std::string("charts"), DEEP}) {
      DIR.write(F + "\\KDZ.DAT", EXAMPLE_DAT);
      DeleteFileW(DIR.file(F + "\\KDZ.IND").c_str());
    }
    const RESULT R = RUN(DIR, C.ARGUMENTS);
    EXPECT_EQ(R.exit_code, C.CODE) << SHOWN;
    EXPECT_TRUE(R.out == C.OUTPUT) << SHOWN << ": " << R.out;
    EXPECT_EQ(R.err, C.ERRORS) << SHOWN;
    EXPECT_EQ(DIR.list(), NAMES({"charts", "empty", "other.txt"})) << SHOWN;
    EXPECT_TRUE(DIR.list("empty").empty()) << SHOWN;
    EXPECT_EQ(DIR.read("other.txt"), "other") << SHOWN;
    for (const std::string& F : {std::string("charts"), DEEP}) {
      const bool MADE_HERE = C.CODE == 0 && F == C.FOLDER;
      EXPECT_EQ(DIR.read(F + "\\KDZ.DAT"), EXAMPLE_DAT) << SHOWN;
      EXPECT_EQ(DIR.list(F).size(), (MADE_HERE ? 2U : 1U) + (F == "charts" ? 1U : 0U)) << SHOWN;
      if (MADE_HERE) {
        EXPECT_TRUE(DIR.read(F + "\\KDZ.IND") == EXAMPLE_IND) << SHOWN;
      }
    }
  }
}

// Standard output or error that is KDZ.DAT or KDZ.IND of the folder given, under any name (as
// cmd's >> makes it), is refused before anything is read or written, the line on the other one.
TEST(Win32Program, AStandardStreamOnTheDatabaseOrTheIndexIsRefused) {
  struct STREAM_CASE {
    std::vector<std::string> ARGUMENTS;
    const char* OUTPUT_FILE;  // the file of the folder that standard output is, or nullptr
    const char* ERROR_FILE;   // ... standard error
    std::string OUTPUT;       // what standard output, when no such file, receives
    std::string ERRORS;       // ... standard error
  };
  const STREAM_CASE CASES[] = {
      {{"charts"},
       "charts\\KDZ.DAT",
       nullptr,
       "",
       "KDZINDEX: standard output is charts\\KDZ.DAT itself; send it elsewhere\r\n"},
      {{"charts/kdz.dat"},
       nullptr,
       "charts\\KDZ.IND",
       "KDZINDEX: standard error is charts/KDZ.IND itself; send it elsewhere\r\n",
       ""},
      {{"--check", "charts"},
       "second name of KDZ.IND",
       nullptr,
       "",
       "KDZINDEX: standard output is charts\\KDZ.IND itself; send it elsewhere\r\n"},
      {{"charts\\"}, "charts\\KDZ.DAT", "charts\\KDZ.DAT", "", ""},
  };
  for (const STREAM_CASE& C : CASES) {
    const FOLDER DIR;
    const FOLDER LOGS;
    DIR.make_folder("charts");
    DIR.write("charts\\KDZ.DAT", EXAMPLE_DAT);
    DIR.write("charts\\KDZ.IND", OLD_INDEX);
    ASSERT_TRUE(CreateHardLinkW(DIR.file("second name of KDZ.IND").c_str(),
                                DIR.file("charts\\KDZ.IND").c_str(), nullptr));
    // Opened as cmd opens a file for >>: for writing, at its end.
    const auto STREAM = [&](const char* FILE, const char* LOG) {
      const HANDLE H = FILE == nullptr ? inheritable(LOGS.file(LOG), GENERIC_WRITE, CREATE_ALWAYS)
                                       : inheritable(DIR.file(FILE), GENERIC_WRITE, OPEN_EXISTING);
      SetFilePointerEx(H, LARGE_INTEGER{}, nullptr, FILE_END);
      return H;
    };
    const HANDLE OUTPUT = STREAM(C.OUTPUT_FILE, "out");
    const HANDLE ERRORS = STREAM(C.ERROR_FILE, "err");
    const DWORD CODE = wait_for(start_program(PROGRAM, C.ARGUMENTS, DIR.path(), OUTPUT, ERRORS));
    CloseHandle(OUTPUT);
    CloseHandle(ERRORS);
    const std::string& SHOWN = C.ARGUMENTS.back();
    EXPECT_EQ(CODE, 2U) << SHOWN;
    EXPECT_EQ(LOGS.read("out"), C.OUTPUT) << SHOWN;
    EXPECT_EQ(LOGS.read("err"), C.ERRORS) << SHOWN;
    EXPECT_EQ(DIR.list("charts"), NAMES({"KDZ.DAT", "KDZ.IND"})) << SHOWN;
    EXPECT_TRUE(DIR.read("charts\\KDZ.DAT") == EXAMPLE_DAT) << SHOWN;
    EXPECT_EQ(DIR.read("charts\\KDZ.IND"), OLD_INDEX) << SHOWN;
  }
}

// The folder given is held from the start of the run: no one can move it away while the index
// is written, and the index lands in it.
TEST(Win32Program, TheFolderOfTheRunCannotBeMovedDuringTheRun) {
  const FOLDER DIR;
  const FOLDER LOGS;
  DIR.make_folder("charts");
  // More console text than a pipe holds: each of many unused definitions shows a group.
  std::string DB = EXAMPLE_DAT.substr(0, EXAMPLE_DAT.rfind("\\END\r\n"));
  for (int N = 0; N < 10000; ++N) DB += "* 999 unused\r\n";
  DIR.write("charts\\KDZ.DAT", DB + "\\END\r\n");
  DIR.write("charts\\KDZ.IND", OLD_INDEX);
  HANDLE READ_END = nullptr;
  HANDLE WRITE_END = nullptr;
  ASSERT_TRUE(output_pipe(READ_END, WRITE_END));
  const HANDLE ERRORS = inheritable(LOGS.file("err"), GENERIC_WRITE, CREATE_ALWAYS);
  const PROCESS_INFORMATION PI = start_program(PROGRAM, {"charts"}, DIR.path(), WRITE_END, ERRORS);
  CloseHandle(WRITE_END);
  CloseHandle(ERRORS);
  // The program waits in a write once the pipe is full, its temporary made in the folder.
  std::vector<std::string> SEEN;
  for (int WAITED = 0; WAITED < 2000 && SEEN.size() < 3; ++WAITED) {
    Sleep(10);
    SEEN = DIR.list("charts");
  }
  ASSERT_EQ(SEEN.size(), 3U);
  EXPECT_EQ(SEEN[2].rfind("KDZ.IND.", 0), 0U) << SEEN[2];
  const BOOL MOVED = MoveFileExW(DIR.file("charts").c_str(), DIR.file("moved").c_str(), 0);
  const DWORD WHY = GetLastError();
  EXPECT_FALSE(MOVED);
  EXPECT_TRUE(WHY == ERROR_SHARING_VIOLATION || WHY == ERROR_ACCESS_DENIED) << WHY;
  char BUFFER[65536];
  DWORD GOT = 0;
  while (ReadFile(READ_END, BUFFER, sizeof BUFFER, &GOT, nullptr) && GOT > 0) {
  }
  CloseHandle(READ_END);
  EXPECT_EQ(wait_for(PI), 0U);
  EXPECT_EQ(LOGS.read("err"), "");
  EXPECT_EQ(DIR.list(), NAMES({"charts"}));
  EXPECT_EQ(DIR.list("charts"), NAMES({"KDZ.DAT", "KDZ.IND"}));
  EXPECT_TRUE(DIR.read("charts\\KDZ.IND") == EXAMPLE_IND)
      << "KDZ.IND differs from the Linux build's";
  // The folder is free again once the program has ended.
  EXPECT_TRUE(MoveFileExW(DIR.file("charts").c_str(), DIR.file("moved").c_str(), 0));
}

TEST(Win32Program, AFolderThatTakesNoNewFileKeepsTheEarlierIndex) {
  const FOLDER DIR;
  DIR.write("KDZ.DAT", EXAMPLE_DAT);
  DIR.write("KDZ.IND", OLD_INDEX);
  const std::string WHY = testing_support::deny_new_files(DIR);
  if (!WHY.empty()) GTEST_SKIP() << WHY;
  const RESULT R = RUN(DIR);
  EXPECT_EQ(R.exit_code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(R.out, FAILURE("cannot create KDZ.IND", ERROR_ACCESS_DENIED));
  EXPECT_EQ(DIR.list(), NAMES({"KDZ.DAT", "KDZ.IND"}));
  EXPECT_EQ(DIR.read("KDZ.IND"), OLD_INDEX);
}

TEST(Win32Program, AClosedStandardOutputStopsTheRunAndKeepsTheEarlierIndex) {
  const FOLDER DIR;
  const FOLDER LOGS;
  DIR.write("KDZ.DAT", EXAMPLE_DAT);
  DIR.write("KDZ.IND", OLD_INDEX);
  HANDLE READ_END = nullptr;
  HANDLE WRITE_END = nullptr;
  ASSERT_TRUE(output_pipe(READ_END, WRITE_END));
  CloseHandle(READ_END);
  const HANDLE ERRORS = inheritable(LOGS.file("err"), GENERIC_WRITE, CREATE_ALWAYS);
  const DWORD CODE = wait_for(start_program(PROGRAM, {}, DIR.path(), WRITE_END, ERRORS));
  CloseHandle(WRITE_END);
  CloseHandle(ERRORS);
  // Windows says "no data" of a pipe whose reader is gone, wine "broken pipe".
  EXPECT_TRUE(CODE == ERROR_NO_DATA || CODE == ERROR_BROKEN_PIPE) << CODE;
  EXPECT_EQ(LOGS.read("err"), FAILURE("cannot write to standard output", CODE));
  EXPECT_EQ(DIR.list(), NAMES({"KDZ.DAT", "KDZ.IND"}));
  EXPECT_EQ(DIR.read("KDZ.IND"), OLD_INDEX);
}

}  // namespace
