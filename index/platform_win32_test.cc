// kdzindex.exe on Windows, run on real files in temporary folders: the index and the console
// dialogue of the Linux build, and failures that keep the earlier index and leave no temporary
// file. The example database and what the Linux build makes of it are built into this test, so
// that it runs wherever it lies beside kdzindex.exe.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "index/kdzindex_fixtures.h"

namespace {

std::wstring WIDE(const std::string& UTF8) {
  std::wstring W(UTF8.size(), L'\0');
  const int N = MultiByteToWideChar(CP_UTF8, 0, UTF8.data(), static_cast<int>(UTF8.size()),
                                    W.data(), static_cast<int>(W.size()));
  W.resize(static_cast<std::size_t>(std::max(N, 0)));
  return W;
}

std::string UTF8(const std::wstring& W) {
  std::string S(W.size() * 3, '\0');
  const int N = WideCharToMultiByte(CP_UTF8, 0, W.data(), static_cast<int>(W.size()), S.data(),
                                    static_cast<int>(S.size()), nullptr, nullptr);
  S.resize(static_cast<std::size_t>(std::max(N, 0)));
  return S;
}

// TEXT with each LF as CR LF, as the Windows build writes its console lines.
std::string CRLF(const std::string& TEXT) {
  std::string SHOWN;
  for (const char C : TEXT) {
    if (C == '\n') SHOWN += '\r';
    SHOWN += C;
  }
  return SHOWN;
}

// The system's message for error CODE as kdzindex shows it: one line, no final period.
std::string MESSAGE_OF(DWORD CODE) {
  wchar_t TEXT[256];
  DWORD N = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, CODE, 0, TEXT, 256, nullptr);
  while (N > 0 && std::wstring(L" \r\n").find(TEXT[N - 1]) != std::wstring::npos) --N;
  if (N > 0 && TEXT[N - 1] == L'.') --N;
  return N == 0 ? "unknown error" : UTF8(std::wstring(TEXT, N));
}

// The last line of a failed run.
std::string FAILURE(const char* WHAT, DWORD CODE) {
  return "KDZINDEX: " + std::string(WHAT) + ": " + MESSAGE_OF(CODE) + " (error " +
         std::to_string(CODE) + ")\r\n";
}

std::wstring THIS_FOLDER() {
  wchar_t PATH[MAX_PATH];
  const DWORD N = GetModuleFileNameW(nullptr, PATH, MAX_PATH);
  std::wstring P(PATH, N);
  return P.substr(0, P.find_last_of(L"\\/") + 1);
}

const std::wstring PROGRAM = THIS_FOLDER() + L"kdzindex.exe";
const std::string OLD_INDEX = "old index";

// A fresh folder under the system's temporary folder, with a name outside ASCII, removed with
// everything in it when the object goes out of scope.
class FOLDER {
 public:
  FOLDER() {
    wchar_t TEMP[MAX_PATH];
    GetTempPathW(MAX_PATH, TEMP);
    static int NEXT = 0;
    PATH_ = std::wstring(TEMP) + L"klz Umsätze Продажи " + std::to_wstring(GetCurrentProcessId()) +
            L"-" + std::to_wstring(NEXT++);
    if (!CreateDirectoryW(PATH_.c_str(), nullptr)) ADD_FAILURE() << "cannot make the folder";
  }
  ~FOLDER() {
    for (const std::string& NAME : LIST()) {
      const std::wstring P = FILE_PATH(NAME);
      SetFileAttributesW(P.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileW(P.c_str())) RemoveDirectoryW(P.c_str());
    }
    RemoveDirectoryW(PATH_.c_str());
  }
  FOLDER(const FOLDER&) = delete;
  FOLDER& operator=(const FOLDER&) = delete;

  const std::wstring& PATH() const { return PATH_; }
  std::wstring FILE_PATH(const std::string& NAME) const { return PATH_ + L"\\" + WIDE(NAME); }

  void WRITE(const std::string& NAME, const std::string& BYTES) const {
    const HANDLE H = CreateFileW(FILE_PATH(NAME).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD DONE = 0;
    if (H == INVALID_HANDLE_VALUE ||
        !WriteFile(H, BYTES.data(), static_cast<DWORD>(BYTES.size()), &DONE, nullptr) ||
        DONE != BYTES.size()) {
      ADD_FAILURE() << "cannot write " << NAME;
    }
    CloseHandle(H);
  }

  std::string READ(const std::string& NAME) const { return READ_FILE(FILE_PATH(NAME)); }

  static std::string READ_FILE(const std::wstring& PATH) {
    const HANDLE H = CreateFileW(PATH.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    std::string ALL;
    char BUFFER[4096];
    DWORD GOT = 0;
    while (H != INVALID_HANDLE_VALUE && ReadFile(H, BUFFER, sizeof BUFFER, &GOT, nullptr) &&
           GOT > 0) {
      ALL.append(BUFFER, GOT);
    }
    if (H != INVALID_HANDLE_VALUE) CloseHandle(H);
    return ALL;
  }

  // Every name in the folder, hidden and system files too, sorted.
  std::vector<std::string> LIST() const {
    std::vector<std::string> NAMES;
    WIN32_FIND_DATAW FOUND;
    const HANDLE H = FindFirstFileW((PATH_ + L"\\*").c_str(), &FOUND);
    if (H == INVALID_HANDLE_VALUE) return NAMES;
    do {
      const std::wstring NAME = FOUND.cFileName;
      if (NAME != L"." && NAME != L"..") NAMES.push_back(UTF8(NAME));
    } while (FindNextFileW(H, &FOUND));
    FindClose(H);
    std::sort(NAMES.begin(), NAMES.end());
    return NAMES;
  }

 private:
  std::wstring PATH_;
};

// What a run of the program gave.
struct RESULT {
  DWORD EXIT_CODE = 0xFFFFFFFF;
  std::string STDOUT;
  std::string STDERR;
};

HANDLE INHERITABLE(const std::wstring& PATH, DWORD ACCESS, DWORD DISPOSITION) {
  SECURITY_ATTRIBUTES SA{sizeof SA, nullptr, TRUE};
  return CreateFileW(PATH.c_str(), ACCESS, FILE_SHARE_READ | FILE_SHARE_WRITE, &SA, DISPOSITION,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts kdzindex.exe in DIR with ARGUMENTS (each quoted), its standard input from NUL and its
// standard output and error into OUTPUT and ERRORS.
PROCESS_INFORMATION START(const FOLDER& DIR, const std::vector<std::string>& ARGUMENTS,
                          HANDLE OUTPUT, HANDLE ERRORS) {
  std::wstring LINE = L"\"" + PROGRAM + L"\"";
  for (const std::string& A : ARGUMENTS) LINE += L" \"" + WIDE(A) + L"\"";
  const HANDLE INPUT = INHERITABLE(L"NUL", GENERIC_READ, OPEN_EXISTING);
  STARTUPINFOW SI{};
  SI.cb = sizeof SI;
  SI.dwFlags = STARTF_USESTDHANDLES;
  SI.hStdInput = INPUT;
  SI.hStdOutput = OUTPUT;
  SI.hStdError = ERRORS;
  PROCESS_INFORMATION PI{};
  if (!CreateProcessW(PROGRAM.c_str(), LINE.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      DIR.PATH().c_str(), &SI, &PI)) {
    ADD_FAILURE() << "cannot start kdzindex.exe: " << MESSAGE_OF(GetLastError());
  }
  CloseHandle(INPUT);
  return PI;
}

DWORD WAIT_FOR(const PROCESS_INFORMATION& PI) {
  DWORD CODE = 0xFFFFFFFF;
  if (PI.hProcess == nullptr) return CODE;
  WaitForSingleObject(PI.hProcess, 60000);
  GetExitCodeProcess(PI.hProcess, &CODE);
  CloseHandle(PI.hProcess);
  CloseHandle(PI.hThread);
  return CODE;
}

// Runs kdzindex.exe in DIR to its end, its output into files of a folder of their own.
RESULT RUN(const FOLDER& DIR, const std::vector<std::string>& ARGUMENTS = {}) {
  const FOLDER LOGS;
  const HANDLE OUTPUT = INHERITABLE(LOGS.FILE_PATH("out"), GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE ERRORS = INHERITABLE(LOGS.FILE_PATH("err"), GENERIC_WRITE, CREATE_ALWAYS);
  RESULT R;
  R.EXIT_CODE = WAIT_FOR(START(DIR, ARGUMENTS, OUTPUT, ERRORS));
  CloseHandle(OUTPUT);
  CloseHandle(ERRORS);
  R.STDOUT = LOGS.READ("out");
  R.STDERR = LOGS.READ("err");
  return R;
}

std::vector<std::string> NAMES(std::initializer_list<const char*> LIST) {
  return std::vector<std::string>(LIST.begin(), LIST.end());
}

TEST(Win32Program, WritesTheIndexAndDialogueOfTheLinuxBuild) {
  const FOLDER DIR;
  DIR.WRITE("KDZ.DAT", EXAMPLE_DAT);
  DIR.WRITE("KDZ.IND", OLD_INDEX);
  const RESULT R = RUN(DIR, {"ignored", "*.DAT"});
  EXPECT_EQ(R.EXIT_CODE, 0U);
  EXPECT_EQ(R.STDOUT, CRLF(EXAMPLE_OUT));
  EXPECT_EQ(R.STDERR, "");
  EXPECT_EQ(DIR.LIST(), NAMES({"KDZ.DAT", "KDZ.IND"}));
  EXPECT_TRUE(DIR.READ("KDZ.IND") == EXAMPLE_IND) << "KDZ.IND differs from the Linux build's";
  // Only the temporary was hidden.
  const DWORD ATTRIBUTES = GetFileAttributesW(DIR.FILE_PATH("KDZ.IND").c_str());
  EXPECT_EQ(ATTRIBUTES & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), 0U);

  // A second run over an index of its own kind, as a user repeats it.
  EXPECT_EQ(RUN(DIR).EXIT_CODE, 0U);
  EXPECT_TRUE(DIR.READ("KDZ.IND") == EXAMPLE_IND);
  EXPECT_EQ(DIR.LIST(), NAMES({"KDZ.DAT", "KDZ.IND"}));
}

// Whether the file system of DIR keeps the hidden attribute of a file, as wine does only where
// it can store extended attributes.
bool KEEPS_HIDDEN(const FOLDER& DIR) {
  const std::wstring PROBE = DIR.FILE_PATH("probe");
  const HANDLE H = CreateFileW(PROBE.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN, nullptr);
  CloseHandle(H);
  const DWORD ATTRIBUTES = GetFileAttributesW(PROBE.c_str());
  DeleteFileW(PROBE.c_str());
  return ATTRIBUTES != INVALID_FILE_ATTRIBUTES && (ATTRIBUTES & FILE_ATTRIBUTE_HIDDEN) != 0;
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
      CRLF(EXAMPLE_OUT.substr(0, SCREENS) + GROUPS + EXAMPLE_OUT.substr(SCREENS));
  const FOLDER DIR;
  const FOLDER LOGS;
  DIR.WRITE("KDZ.DAT", DB);
  DIR.WRITE("KDZ.IND", OLD_INDEX);
  HANDLE READ_END = nullptr;
  HANDLE WRITE_END = nullptr;
  SECURITY_ATTRIBUTES SA{sizeof SA, nullptr, TRUE};
  ASSERT_TRUE(CreatePipe(&READ_END, &WRITE_END, &SA, 0));
  SetHandleInformation(READ_END, HANDLE_FLAG_INHERIT, 0);
  const HANDLE ERRORS = INHERITABLE(LOGS.FILE_PATH("err"), GENERIC_WRITE, CREATE_ALWAYS);
  const PROCESS_INFORMATION PI = START(DIR, {}, WRITE_END, ERRORS);
  CloseHandle(WRITE_END);
  CloseHandle(ERRORS);

  // Nothing reads the pipe yet: the program waits in a write once it is full, the new index
  // begun.
  std::vector<std::string> SEEN;
  for (int WAITED = 0; WAITED < 2000 && SEEN.size() < 3; ++WAITED) {
    Sleep(10);
    SEEN = DIR.LIST();
  }
  ASSERT_EQ(SEEN.size(), 3U);
  const std::string TEMPORARY = SEEN[2];
  EXPECT_EQ(TEMPORARY.rfind("KDZ.IND.", 0), 0U) << TEMPORARY;
  if (KEEPS_HIDDEN(DIR)) {
    const DWORD ATTRIBUTES = GetFileAttributesW(DIR.FILE_PATH(TEMPORARY).c_str());
    EXPECT_NE(ATTRIBUTES & FILE_ATTRIBUTE_HIDDEN, 0U);
  } else {
    std::printf("This file system does not keep the hidden attribute: not checked.\n");
  }
  EXPECT_EQ(DIR.READ("KDZ.IND"), OLD_INDEX);

  std::string SHOWN;
  char BUFFER[65536];
  DWORD GOT = 0;
  while (ReadFile(READ_END, BUFFER, sizeof BUFFER, &GOT, nullptr) && GOT > 0) {
    SHOWN.append(BUFFER, GOT);
  }
  CloseHandle(READ_END);
  EXPECT_EQ(WAIT_FOR(PI), 0U);
  EXPECT_TRUE(SHOWN == DIALOGUE) << "the console output differs from the expected one";
  EXPECT_EQ(LOGS.READ("err"), "");
  EXPECT_EQ(DIR.LIST(), NAMES({"KDZ.DAT", "KDZ.IND"}));
  EXPECT_TRUE(DIR.READ("KDZ.IND") == EXAMPLE_IND) << "KDZ.IND differs from the Linux build's";
}

TEST(Win32Program, HelpAndVersionEndTheirLinesWithCrLf) {
  const FOLDER DIR;
  const RESULT R = RUN(DIR, {"--version"});
  EXPECT_EQ(R.EXIT_CODE, 0U);
  EXPECT_EQ(R.STDOUT, "KDZINDEX version 4.0\r\n");
  EXPECT_TRUE(DIR.LIST().empty());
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
      {"KDZ.DAT missing", [](const FOLDER& D) { DeleteFileW(D.FILE_PATH("KDZ.DAT").c_str()); },
       ERROR_FILE_NOT_FOUND, FAILURE("cannot open KDZ.DAT", ERROR_FILE_NOT_FOUND)},
      {"KDZ.DAT a folder",
       [](const FOLDER& D) {
         DeleteFileW(D.FILE_PATH("KDZ.DAT").c_str());
         CreateDirectoryW(D.FILE_PATH("KDZ.DAT").c_str(), nullptr);
       },
       ERROR_ACCESS_DENIED, FAILURE("cannot open KDZ.DAT", ERROR_ACCESS_DENIED)},
      {"KDZ.DAT held by another program",
       [](const FOLDER& D) {
         HELD = CreateFileW(D.FILE_PATH("KDZ.DAT").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
       },
       ERROR_SHARING_VIOLATION, FAILURE("cannot open KDZ.DAT", ERROR_SHARING_VIOLATION)},
      // The new index was complete: only putting it in place failed.
      {"KDZ.IND held open by its reader",
       [](const FOLDER& D) {
         HELD = CreateFileW(D.FILE_PATH("KDZ.IND").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
       },
       ERROR_ACCESS_DENIED,
       CRLF(EXAMPLE_OUT) + FAILURE("cannot replace KDZ.IND", ERROR_ACCESS_DENIED)},
      {"KDZ.IND read-only",
       [](const FOLDER& D) {
         SetFileAttributesW(D.FILE_PATH("KDZ.IND").c_str(), FILE_ATTRIBUTE_READONLY);
       },
       ERROR_ACCESS_DENIED,
       CRLF(EXAMPLE_OUT) + FAILURE("cannot replace KDZ.IND", ERROR_ACCESS_DENIED)},
  };
  for (const FAILING_RUN& C : CASES) {
    const FOLDER DIR;
    DIR.WRITE("KDZ.DAT", EXAMPLE_DAT);
    DIR.WRITE("KDZ.IND", OLD_INDEX);
    C.MAKE(DIR);
    const std::vector<std::string> BEFORE = DIR.LIST();
    const RESULT R = RUN(DIR);
    if (HELD != INVALID_HANDLE_VALUE) CloseHandle(HELD);
    HELD = INVALID_HANDLE_VALUE;
    EXPECT_EQ(R.EXIT_CODE, C.CODE) << C.WHAT;
    EXPECT_EQ(R.STDOUT, C.DIALOGUE) << C.WHAT;
    EXPECT_EQ(R.STDERR, "") << C.WHAT;
    EXPECT_EQ(DIR.LIST(), BEFORE) << C.WHAT;
    EXPECT_EQ(DIR.READ("KDZ.IND"), OLD_INDEX) << C.WHAT;
  }
}

// Denies everyone the right to make files in the folder PATH; false when it cannot.
bool DENY_NEW_FILES(const std::wstring& PATH) {
  PACL OLD = nullptr;
  PSECURITY_DESCRIPTOR SD = nullptr;
  if (GetNamedSecurityInfoW(PATH.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &OLD, nullptr, &SD) != ERROR_SUCCESS) {
    return false;
  }
  EXPLICIT_ACCESS_W DENY{};
  DENY.grfAccessPermissions = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
  DENY.grfAccessMode = DENY_ACCESS;
  DENY.grfInheritance = NO_INHERITANCE;
  wchar_t EVERYONE[] = L"EVERYONE";
  BuildTrusteeWithNameW(&DENY.Trustee, EVERYONE);
  PACL NEW = nullptr;
  bool DONE = SetEntriesInAclW(1, &DENY, OLD, &NEW) == ERROR_SUCCESS &&
              SetNamedSecurityInfoW(const_cast<wchar_t*>(PATH.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, NEW,
                                    nullptr) == ERROR_SUCCESS;
  LocalFree(NEW);
  LocalFree(SD);
  return DONE;
}

TEST(Win32Program, AFolderThatTakesNoNewFileKeepsTheEarlierIndex) {
  const FOLDER DIR;
  DIR.WRITE("KDZ.DAT", EXAMPLE_DAT);
  DIR.WRITE("KDZ.IND", OLD_INDEX);
  if (!DENY_NEW_FILES(DIR.PATH())) GTEST_SKIP() << "cannot change the folder's access rights";
  // Wine keeps access rights but does not check them.
  const HANDLE PROBE = CreateFileW(DIR.FILE_PATH("probe").c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (PROBE != INVALID_HANDLE_VALUE) {
    CloseHandle(PROBE);
    DeleteFileW(DIR.FILE_PATH("probe").c_str());
    GTEST_SKIP() << "this system makes files in a folder whose access rights deny it";
  }
  const RESULT R = RUN(DIR);
  EXPECT_EQ(R.EXIT_CODE, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(R.STDOUT, FAILURE("cannot create KDZ.IND", ERROR_ACCESS_DENIED));
  EXPECT_EQ(DIR.LIST(), NAMES({"KDZ.DAT", "KDZ.IND"}));
  EXPECT_EQ(DIR.READ("KDZ.IND"), OLD_INDEX);
}

TEST(Win32Program, AClosedStandardOutputStopsTheRunAndKeepsTheEarlierIndex) {
  const FOLDER DIR;
  const FOLDER LOGS;
  DIR.WRITE("KDZ.DAT", EXAMPLE_DAT);
  DIR.WRITE("KDZ.IND", OLD_INDEX);
  SECURITY_ATTRIBUTES SA{sizeof SA, nullptr, TRUE};
  HANDLE READ_END = nullptr;
  HANDLE WRITE_END = nullptr;
  ASSERT_TRUE(CreatePipe(&READ_END, &WRITE_END, &SA, 0));
  CloseHandle(READ_END);
  const HANDLE ERRORS = INHERITABLE(LOGS.FILE_PATH("err"), GENERIC_WRITE, CREATE_ALWAYS);
  const DWORD CODE = WAIT_FOR(START(DIR, {}, WRITE_END, ERRORS));
  CloseHandle(WRITE_END);
  CloseHandle(ERRORS);
  // Windows says "no data" of a pipe whose reader is gone, wine "broken pipe".
  EXPECT_TRUE(CODE == ERROR_NO_DATA || CODE == ERROR_BROKEN_PIPE) << CODE;
  EXPECT_EQ(LOGS.READ("err"), FAILURE("cannot write to standard output", CODE));
  EXPECT_EQ(DIR.LIST(), NAMES({"KDZ.DAT", "KDZ.IND"}));
  EXPECT_EQ(DIR.READ("KDZ.IND"), OLD_INDEX);
}

}  // namespace
