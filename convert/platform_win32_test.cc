// klw2klz.exe and klv2klz.exe on Windows, run on real files in temporary folders: the one
// pattern, names in either case and outside ASCII, what the search passes over (folders, hidden
// and system files, short names), paths with drives, either separator and more than 260
// characters, outputs that are never replaced and leave no temporary, and the whole dialogues
// with CR LF line ends. The platform's commit is also driven directly, for a name that appears
// while the output is written. The example chart and its KLZ file of the Linux build are built
// into this test, which finds the programs where the build puts them.
#include "convert/platform_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "convert/examples_fixtures.h"
#include "testing/process_win32.h"
#include "testing/text_files.h"

namespace {

using testing_support::crlf;
using testing_support::keeps_attributes;
using testing_support::run_program;
using testing_support::utf8;
using testing_support::wide;
using testing_support::win32_folder;
using testing_support::win32_result;

// The programs' paths, from the folder of this test.
std::wstring program_path(const char* relative) {
  std::wstring path = testing_support::this_folder() + wide(relative);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}
const std::wstring klw2klz = program_path(KLW2KLZ_FROM_TEST);
const std::wstring klv2klz = program_path(KLV2KLZ_FROM_TEST);

const std::string klw_banner = "\nConverts KLW-files to KLZ-files.\n";
const std::string klv_banner = "\nConverts KLV-files to KLZ-files.\n";
const std::string converted = "  converted to KLZ-format.\n";
const std::string exists_line =
    "  \n  ERROR!  A KLZ-file with the same name already exist. Not converted. (FILE)\n";

using names = std::vector<std::string>;

win32_result convert_in(const win32_folder& dir, const std::vector<std::string>& arguments,
                        const std::wstring& program = klw2klz) {
  return run_program(program, arguments, dir.path());
}

// The whole dialogue of klw2klz as a Windows program shows it: the banner, then `lines`.
std::string klw_dialogue(const std::string& lines) {
  return crlf(klw_banner + lines);
}

TEST(Win32Converters, OnePatternOnlyElseTheUsageLine) {
  struct usage_case {
    const std::wstring* program;
    std::vector<std::string> arguments;
    std::string dialogue;
  };
  const std::string klw_usage = klw_banner + "Syntax:     KLW2KLZ [drive:][path]filename\n";
  const std::string klv_usage = klv_banner + "Syntax:     KLV2KLZ [drive:][path]filename\n";
  const usage_case cases[] = {
      {&klw2klz, {}, klw_usage},     {&klw2klz, {"A", "B"}, klw_usage},
      {&klw2klz, {"--"}, klw_usage}, {&klw2klz, {"--", "A", "B"}, klw_usage},
      {&klv2klz, {}, klv_usage},     {&klv2klz, {"A.KLV", "B.KLV"}, klv_usage},
  };
  for (const usage_case& c : cases) {
    const win32_folder dir;
    for (const char* name : {"A.KLW", "B.KLW", "A.KLV", "B.KLV"}) dir.write(name, SALES_KLW);
    const win32_result r = convert_in(dir, c.arguments, *c.program);
    const std::string shown = utf8(*c.program) + " with " + std::to_string(c.arguments.size());
    EXPECT_EQ(r.out, crlf(c.dialogue)) << shown;
    // Without a pattern, where the help is.
    const bool none = c.arguments.empty() || c.arguments == std::vector<std::string>{"--"};
    const std::string name = c.program == &klw2klz ? "klw2klz" : "klv2klz";
    EXPECT_EQ(r.err, none ? crlf("Try '" + name + " --help' for more information.\n") : "")
        << shown;
    EXPECT_EQ(r.exit_code, 2U) << shown;
    EXPECT_EQ(dir.list(), (names{"A.KLV", "A.KLW", "B.KLV", "B.KLW"})) << shown;
  }
  // One pattern after the end of the options.
  const win32_folder dir;
  dir.write("--help.KLW", SALES_KLW);
  const win32_result r = convert_in(dir, {"--", "--help"});
  EXPECT_EQ(r.out, klw_dialogue("--help.KLW" + converted));
  EXPECT_EQ(r.exit_code, 0U);
}

// The help says the Windows rules, for --help and for /? alone; among other arguments /? is a
// pattern.
TEST(Win32Converters, HelpSaysTheWindowsRules) {
  const win32_folder dir;
  for (const char* ask : {"--help", "/?"}) {
    const win32_result r = convert_in(dir, {ask});
    EXPECT_EQ(r.exit_code, 0U) << ask;
    const std::string head = crlf(klw_banner +
                                  "Syntax:     KLW2KLZ [drive:][path]filename\n"
                                  "\n"
                                  "Usage:      klw2klz [OPTION]... [--] PATTERN\n"
                                  "            klw2klz --help | --version | /?\n");
    EXPECT_EQ(r.out.substr(0, head.size()), head) << ask;
    for (const char* line :
         {"PATTERN is a file name, with or without a drive and a folder: \\ and / both\r\n",
          "\\\\server\\share\\charts\\SALES.\r\n",
          "converted; 2 without a PATTERN, with more than one or with an unknown option.\r\n",
          "                   klw2klz -r archive, klw2klz -r archive\\S*\r\n"}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << ask << ": " << line;
    }
  }
  const win32_result r = convert_in(dir, {"/?", "A"});
  EXPECT_EQ(r.out, crlf(klw_banner + "Syntax:     KLW2KLZ [drive:][path]filename\n"));
  EXPECT_EQ(r.exit_code, 2U);
  const win32_result unknown = convert_in(dir, {"-x", "A"});
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, crlf("klw2klz: unknown option -x (for a file -x.KLW type ./-x or -- -x)\n"
                              "Usage:      klw2klz [OPTION]... [--] PATTERN\n"
                              "            klw2klz --help | --version | /?\n"
                              "Try 'klw2klz --help' for more information.\n"));
  EXPECT_EQ(unknown.exit_code, 2U);
}

// -k gives each KLZ file the last-write time of its input; -q leaves out what converted
// cleanly; a folder with or without its separator stands for the files in it.
TEST(Win32Converters, KeepDateQuietAndFolder) {
  const win32_folder dir;
  dir.make_folder("charts");
  dir.write("charts\\A.KLW", SALES_KLW);
  dir.write("charts\\B.KLW", std::string(60, '\x01'));
  const HANDLE input = CreateFileW(dir.file("charts\\A.KLW").c_str(), FILE_WRITE_ATTRIBUTES, 0,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(input, INVALID_HANDLE_VALUE);
  FILETIME then{};
  then.dwLowDateTime = 0x12345670U;  // some time in 2014, to the 100 ns
  then.dwHighDateTime = 0x01CF0000U;
  ASSERT_TRUE(SetFileTime(input, nullptr, nullptr, &then));
  CloseHandle(input);
  const win32_result r = convert_in(dir, {"-kq", "charts"});
  EXPECT_EQ(r.out,
            crlf("charts\\B.KLW  \n  ERROR!  Probably not an ascii-file. Not converted. (FILE)\n"));
  EXPECT_EQ(r.exit_code, 1U);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(
      GetFileAttributesExW(dir.file("charts\\A.KLZ").c_str(), GetFileExInfoStandard, &data));
  // As exactly as the file system keeps it: wine on a Linux file system keeps 100 ns.
  EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, then.dwHighDateTime);
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, then.dwLowDateTime);
  dir.write("charts\\C.KLW", SALES_KLW);
  const win32_result again = convert_in(dir, {"charts\\"});
  EXPECT_EQ(again.out, klw_dialogue("charts\\A.KLW" + exists_line +
                                    "charts\\B.KLW  \n  ERROR!  Probably not an ascii-file. Not "
                                    "converted. (FILE)\n"
                                    "charts\\C.KLW" +
                                    converted));
  EXPECT_EQ(again.exit_code, 1U);
}

// -r over a tree: a folder's files, then its subfolders in name order; hidden and system folders
// (where the file system keeps the attributes) and links to folders met in the tree are passed
// over, a link typed is followed; the options may follow the pattern.
TEST(Win32Converters, RecursiveOverAFolderTree) {
  const win32_folder dir;
  for (const char* folder :
       {"tree", "tree\\sub", "tree\\sub\\deep", "tree\\.dot", "tree\\Hid", "tree\\Sys"}) {
    dir.make_folder(folder);
  }
  for (const char* name : {"tree\\A.KLW", "tree\\sub\\B.KLW", "tree\\sub\\deep\\C.KLW",
                           "tree\\.dot\\D.KLW", "tree\\Hid\\H.KLW", "tree\\Sys\\S.KLW"}) {
    dir.write(name, SALES_KLW);
  }
  const bool attributes = keeps_attributes(dir, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // A name that begins with a period hides nothing on Windows; wine gives such a folder the
  // hidden attribute of its own accord.
  const bool dot_hidden =
      (GetFileAttributesW(dir.file("tree\\.dot").c_str()) & FILE_ATTRIBUTE_HIDDEN) != 0;
  std::string passed_over;
  if (attributes) {
    SetFileAttributesW(dir.file("tree\\Hid").c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW(dir.file("tree\\Sys").c_str(), FILE_ATTRIBUTE_SYSTEM);
  } else {
    std::printf("This file system keeps no hidden or system attribute: not checked.\n");
    passed_over = "tree\\Hid\\H.KLW" + converted + "tree\\Sys\\S.KLW" + converted;
  }
  // A link that the system then takes for a folder (wine makes one that it cannot follow).
  const bool linked =
      CreateSymbolicLinkW(dir.file("tree\\link").c_str(), dir.file("tree\\sub").c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY) != 0 &&
      (GetFileAttributesW(dir.file("tree\\link").c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      GetFileAttributesW(dir.file("tree\\link").c_str()) != INVALID_FILE_ATTRIBUTES;
  if (!linked) std::printf("No link to a folder that the system follows: not checked.\n");
  const win32_result r = convert_in(dir, {"tree", "-r"});
  const std::string count = std::to_string((attributes ? 3 : 5) + (dot_hidden ? 0 : 1));
  const std::string dot = dot_hidden ? "" : "tree\\.dot\\D.KLW" + converted;
  EXPECT_EQ(r.out, klw_dialogue("tree\\A.KLW" + converted + dot + passed_over + "tree\\sub\\B.KLW" +
                                converted + "tree\\sub\\deep\\C.KLW" + converted + "\n" + count +
                                " files converted.\n"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0U);
  EXPECT_TRUE(dir.read("tree\\sub\\deep\\C.KLZ") == SALES_KLZ);
  if (linked) {
    const win32_result typed = convert_in(dir, {"-rq", "tree\\link"});
    EXPECT_EQ(typed.out,
              crlf("tree\\link\\B.KLW" + exists_line + "tree\\link\\deep\\C.KLW" + exists_line));
    EXPECT_EQ(typed.err, crlf("klw2klz: 2 of 2 files not converted\n"));
    EXPECT_EQ(typed.exit_code, 1U);
  }
}

TEST(Win32Converters, NamesInEitherCaseAndWhatTheSearchPassesOver) {
  const win32_folder dir;
  for (const char* name : {"a1.klw", "A2.KLW", "b1.Klw", "c.txt"}) dir.write(name, SALES_KLW);
  dir.make_folder("DIR.KLW");
  names left = {"A2.KLW", "A2.KLZ", "DIR.KLW", "a1.klw", "a1.klz", "b1.Klw", "b1.Klz", "c.txt"};
  // Hidden and system files are not found, where the file system keeps those attributes.
  const DWORD hidden_system = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if (keeps_attributes(dir, hidden_system)) {
    dir.write("HIDDEN.KLW", SALES_KLW);
    dir.write("SYSTEM.KLW", SALES_KLW);
    SetFileAttributesW(dir.file("HIDDEN.KLW").c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW(dir.file("SYSTEM.KLW").c_str(), FILE_ATTRIBUTE_SYSTEM);
    left.insert(left.begin() + 3, {"HIDDEN.KLW", "SYSTEM.KLW"});
  } else {
    std::printf("This file system keeps no hidden or system attribute: not checked.\n");
  }
  const win32_result r = convert_in(dir, {"*"});
  EXPECT_EQ(r.out, klw_dialogue("A2.KLW" + converted + "a1.klw" + converted + "b1.Klw" + converted +
                                "\n3 files converted.\n"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0U);
  EXPECT_EQ(dir.list(), left);
  EXPECT_TRUE(dir.read("b1.Klz") == SALES_KLZ) << "b1.Klz differs from the Linux build's";
  // A name without wildcards finds its file in another case.
  dir.write("Mixed.kLw", SALES_KLW);
  EXPECT_EQ(convert_in(dir, {"MIXED"}).out, klw_dialogue("Mixed.kLw" + converted));
  EXPECT_TRUE(dir.read("Mixed.kLz") == SALES_KLZ);
}

TEST(Win32Converters, ShortNamesNeverMatch) {
  const win32_folder dir;
  dir.write("LONGNAME.KLWX", SALES_KLW);
  dir.write("LONGERNAME.KLW", SALES_KLW);
  // Whether the system's own search would fall into the trap here.
  WIN32_FIND_DATAW found;
  const HANDLE h = FindFirstFileW((dir.path() + L"\\*.KLW").c_str(), &found);
  int system_finds = 0;
  if (h != INVALID_HANDLE_VALUE) {
    do {
      ++system_finds;
    } while (FindNextFileW(h, &found));
    FindClose(h);
  }
  std::printf("The system's pattern *.KLW finds %d names here.\n", system_finds);
  const win32_result r = convert_in(dir, {"*.KLW"});
  EXPECT_EQ(r.out, klw_dialogue("LONGERNAME.KLW" + converted));
  EXPECT_EQ(r.exit_code, 0U);
  EXPECT_EQ(dir.list(), (names{"LONGERNAME.KLW", "LONGERNAME.KLZ", "LONGNAME.KLWX"}));

  // The short name itself, which the system finds the long name by, names no file either.
  wchar_t short_path[MAX_PATH];
  const DWORD n = GetShortPathNameW(dir.file("LONGNAME.KLWX").c_str(), short_path, MAX_PATH);
  std::wstring short_name(short_path, n);
  short_name = short_name.substr(short_name.find_last_of(L'\\') + 1);
  if (n == 0 || short_name == L"LONGNAME.KLWX") {
    std::printf("This file system gives no short name: the short name was not tried.\n");
    return;
  }
  const std::string stem = utf8(short_name.substr(0, short_name.find(L'.')));
  const win32_result by_short_name = convert_in(dir, {stem});
  EXPECT_EQ(by_short_name.out, klw_dialogue("No matching files found.\n")) << stem;
  EXPECT_EQ(by_short_name.exit_code, 1U);
}

TEST(Win32Converters, NamesOutsideAsciiAreFoundConvertedAndShownAsUtf8) {
  const win32_folder dir;
  dir.write("Umsätze.KLW", SALES_KLW);
  dir.write("Продажи.KLW", SALES_KLW);
  const win32_result r = convert_in(dir, {"*"});
  EXPECT_EQ(r.out, klw_dialogue("Umsätze.KLW" + converted + "Продажи.KLW" + converted +
                                "\n2 files converted.\n"));
  EXPECT_EQ(r.exit_code, 0U);
  EXPECT_EQ(dir.list(), (names{"Umsätze.KLW", "Umsätze.KLZ", "Продажи.KLW", "Продажи.KLZ"}));
  EXPECT_TRUE(dir.read("Umsätze.KLZ") == SALES_KLZ);
  EXPECT_TRUE(dir.read("Продажи.KLZ") == SALES_KLZ);
  // The folder's path, itself outside ASCII, is shown as typed; ? stands for one character.
  const std::string typed = utf8(dir.path()) + "\\Ums?tze";
  const win32_result again = convert_in(dir, {typed});
  EXPECT_EQ(again.out, klw_dialogue(utf8(dir.path()) + "\\Umsätze.KLW" + exists_line));
  EXPECT_EQ(again.exit_code, 1U);
}

// Letters outside ASCII match in either case as the file system takes them, with and without
// wildcards; `?` is one character whatever its case.
TEST(Win32Converters, LettersOutsideAsciiMatchInEitherCase) {
  struct case_case {
    std::string file;
    std::string pattern;
    bool found;
  };
  const case_case cases[] = {
      {"Umsätze.KLW", "UMSÄTZE", true}, {"UMSÄTZE.KLW", "umsätze.klw", true},
      {"Umsätze.KLW", "umsÄ*", true},   {"Umsätze.KLW", "UMS?TZE", true},
      {"Продажи.klw", "ПРОД*", true},   {"Продажи.klw", "ПРОДАЖИ", true},
      {"ПРОДАЖИ.KLW", "продаж?", true}, {"Продажи.klw", "ПРОДАЖА", false},
      {"Έσοδα.KLW", "ΈΣΟΔΑ", true},     {"Έσοδα.KLW", "έσ*α.klw", true},
      {"ΈΣΟΔΑ.KLW", "?σοδα", true},     {"Έσοδα.KLW", "ΕΣΟΔΑ", false},  // Ε is not Έ
  };
  for (const case_case& c : cases) {
    const win32_folder dir;
    dir.write(c.file, SALES_KLW);
    const win32_result r = convert_in(dir, {c.pattern});
    const std::string output =
        c.file.substr(0, c.file.size() - 1) + (c.file.back() == 'W' ? "Z" : "z");
    const names left = c.found ? names{c.file, output} : names{c.file};
    EXPECT_EQ(r.out, klw_dialogue(c.found ? c.file + converted : "No matching files found.\n"))
        << c.pattern;
    EXPECT_EQ(r.exit_code, c.found ? 0U : 1U) << c.pattern;
    EXPECT_EQ(dir.list(), left) << c.pattern;
  }
  // A name of the folder that differs only in case is the name of an output that exists.
  const win32_folder dir;
  dir.write("Продажи.klw", SALES_KLW);
  dir.write("ПРОДАЖИ.KLZ", "theirs");
  const win32_result r = convert_in(dir, {"продажи"});
  EXPECT_EQ(r.out, klw_dialogue("Продажи.klw" + exists_line));
  EXPECT_EQ(dir.read("ПРОДАЖИ.KLZ"), "theirs");
}

TEST(Win32Converters, AnExistingOutputIsRefusedAndNoTemporaryIsLeft) {
  const win32_folder dir;
  dir.write("NEW.KLV", SALES_KLW);
  dir.write("OLD.KLW", SALES_KLW);
  dir.write("OLD.KLZ", "theirs");
  dir.write("SALES.KLW", SALES_KLW);
  const win32_result r = convert_in(dir, {"*"});
  EXPECT_EQ(r.out, klw_dialogue("OLD.KLW" + exists_line + "SALES.KLW" + converted));
  EXPECT_EQ(r.exit_code, 1U);
  EXPECT_EQ(dir.list(), (names{"NEW.KLV", "OLD.KLW", "OLD.KLZ", "SALES.KLW", "SALES.KLZ"}));
  EXPECT_EQ(dir.read("OLD.KLZ"), "theirs");
  // Only the temporary was hidden.
  const DWORD attributes = GetFileAttributesW(dir.file("SALES.KLZ").c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), 0U);
}

TEST(Win32Converters, TheDirectoryPartIsShownAsTyped) {
  struct path_case {
    const char* pattern;
    const char* shown;
  };
  const path_case cases[] = {
      {"sub\\s", "sub\\S.KLW"},
      {"sub/S*", "sub/S.KLW"},
      {".\\sub/s.klw", ".\\sub/S.KLW"},
      {"sub\\deeper\\..\\S.TXT", "sub\\deeper\\..\\S.KLW"},
  };
  for (const path_case& c : cases) {
    const win32_folder dir;
    dir.make_folder("sub");
    dir.make_folder("sub\\deeper");
    dir.write("sub\\S.KLW", SALES_KLW);
    const win32_result r = convert_in(dir, {c.pattern});
    EXPECT_EQ(r.out, klw_dialogue(c.shown + converted)) << c.pattern;
    EXPECT_EQ(dir.list("sub"), (names{"S.KLW", "S.KLZ", "deeper"})) << c.pattern;
    EXPECT_TRUE(dir.read("sub\\S.KLZ") == SALES_KLZ) << c.pattern;
  }
}

// The root of a fixed drive other than `drive`, or "" when there is none.
std::wstring root_of_another_drive(wchar_t drive) {
  const DWORD drives = GetLogicalDrives();
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    std::wstring root = std::wstring(1, letter) + L":\\";
    if ((drives & (1U << (letter - L'A'))) != 0 && towupper(drive) != letter &&
        GetDriveTypeW(root.c_str()) == DRIVE_FIXED) {
      return root;
    }
  }
  return L"";
}

// The environment of this program, with the current folder of drive `drive` (`=C:`) set to
// `folder`: the block that CreateProcessW takes.
std::wstring environment_with_drive_folder(wchar_t drive, const std::wstring& folder) {
  const std::wstring key = std::wstring(L"=") + drive + L":=";
  std::wstring block = key + folder + L'\0';
  wchar_t* all = GetEnvironmentStringsW();
  for (const wchar_t* entry = all; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    if (_wcsnicmp(entry, key.c_str(), key.size()) != 0) block += std::wstring(entry) + L'\0';
  }
  FreeEnvironmentStringsW(all);
  return block + L'\0';
}

TEST(Win32Converters, ADriveWithoutAFolderNamesThatDrivesCurrentFolder) {
  const win32_folder dir;
  dir.write("SALES.KLW", SALES_KLW);
  const wchar_t drive = dir.path()[0];
  // The program starts in the root of another drive, so that the pattern's drive is not the
  // current one; that drive's current folder is the test's folder.
  const std::wstring elsewhere = root_of_another_drive(drive);
  if (elsewhere.empty()) GTEST_SKIP() << "there is no second drive to start the program on";
  const std::wstring environment = environment_with_drive_folder(drive, dir.path());
  const std::string typed = utf8(std::wstring(1, drive)) + ":s*";
  const win32_result r = run_program(klw2klz, {typed}, elsewhere, environment.c_str());
  EXPECT_EQ(r.out, klw_dialogue(typed.substr(0, 2) + "SALES.KLW" + converted));
  EXPECT_EQ(r.exit_code, 0U);
  EXPECT_EQ(dir.list(), (names{"SALES.KLW", "SALES.KLZ"}));
  EXPECT_TRUE(dir.read("SALES.KLZ") == SALES_KLZ);
}

// Makes six nested folders with long names in `dir`, more than 260 characters in all, and
// gives their path relative to `dir`.
std::string make_deep_folder(const win32_folder& dir) {
  std::string deep;
  for (int i = 0; i < 6; ++i) {
    deep += std::string(deep.empty() ? "" : "\\") + "folder " + std::to_string(i) + " " +
            std::string(40, 'x');
    dir.make_folder(deep);
  }
  return deep;
}

TEST(Win32Converters, PathsLongerThan260Characters) {
  const win32_folder dir;
  const std::string deep = make_deep_folder(dir);
  dir.write(deep + "\\ABSOLUTE.KLW", SALES_KLW);
  dir.write(deep + "\\RELATIVE.KLW", SALES_KLW);
  const std::string absolute = utf8(dir.path()) + "\\" + deep + "\\ABSOLUTE";
  ASSERT_GT(absolute.size(), 260U);
  ASSERT_GT(deep.size() + 10, 260U);
  for (const std::string& typed : {absolute, deep + "\\RELATIVE"}) {
    const win32_result r = convert_in(dir, {typed});
    EXPECT_EQ(r.out, klw_dialogue(typed + ".KLW  converted to KLZ-format.\n")) << typed.size();
    EXPECT_EQ(r.exit_code, 0U);
  }
  EXPECT_EQ(dir.list(deep),
            (names{"ABSOLUTE.KLW", "ABSOLUTE.KLZ", "RELATIVE.KLW", "RELATIVE.KLZ"}));
  EXPECT_TRUE(dir.read(deep + "\\ABSOLUTE.KLZ") == SALES_KLZ);
  EXPECT_TRUE(dir.read(deep + "\\RELATIVE.KLZ") == SALES_KLZ);
}

// The device-namespace forms of a drive path, \\.\C:\... and \\?\C:\..., short and past 260
// characters: drive paths as C:\... is, never a share, shown as typed.
TEST(Win32Converters, DeviceNamespacePathsAreDrivePathsAtEveryLength) {
  const win32_folder dir;
  const std::string deep = make_deep_folder(dir);
  const std::string folder = utf8(dir.path());
  for (const char* prefix : {"\\\\.\\", "\\\\?\\", "//./"}) {
    for (const std::string& sub : {std::string(), deep}) {
      const std::string typed = prefix + folder + (sub.empty() ? "" : "\\" + sub) + "\\Sal*";
      SCOPED_TRACE(typed.substr(0, 4) + " with " + std::to_string(typed.size()) + " characters");
      dir.write(sub.empty() ? "SALES.KLW" : sub + "\\SALES.KLW", SALES_KLW);
      const win32_result r = convert_in(dir, {typed});
      const std::string shown = typed.substr(0, typed.size() - 4) + "SALES.KLW";
      EXPECT_EQ(r.out, klw_dialogue(shown + converted));
      EXPECT_EQ(r.exit_code, 0U);
      const std::string output = sub.empty() ? "SALES.KLZ" : sub + "\\SALES.KLZ";
      EXPECT_TRUE(dir.read(output) == SALES_KLZ);
      DeleteFileW(dir.file(output).c_str());
    }
  }
  EXPECT_EQ(dir.list(deep), (names{"SALES.KLW"}));
}

// A folder in the device-namespace forms, with and without its final separator, short and past
// 260 characters, stands for the files in it as C:\... does: the `?` of \\?\ is no wildcard.
TEST(Win32Converters, AFolderInTheDeviceNamespaceFormsStandsForItsFiles) {
  const win32_folder dir;
  const std::string deep = make_deep_folder(dir);
  const std::string folder = utf8(dir.path());
  for (const char* prefix : {"\\\\?\\", "\\\\.\\"}) {
    for (const std::string& sub : {std::string(), deep}) {
      for (const char* end : {"", "\\"}) {
        const std::string typed = prefix + folder + (sub.empty() ? "" : "\\" + sub) + end;
        SCOPED_TRACE(typed.substr(0, 4) + " with " + std::to_string(typed.size()) + " characters");
        const std::string input = sub.empty() ? "SALES.KLW" : sub + "\\SALES.KLW";
        dir.write(input, SALES_KLW);
        const win32_result r = convert_in(dir, {typed});
        const std::string shown = typed + (end[0] == '\0' ? "\\" : "") + "SALES.KLW";
        EXPECT_EQ(r.out, klw_dialogue(shown + converted));
        EXPECT_EQ(r.exit_code, 0U);
        const std::string output = sub.empty() ? "SALES.KLZ" : sub + "\\SALES.KLZ";
        EXPECT_TRUE(dir.read(output) == SALES_KLZ);
        DeleteFileW(dir.file(output).c_str());
      }
    }
  }
  // The other converter, through the same frame.
  dir.write("SALES.KLV", SALES_KLW);
  const std::string typed = "\\\\?\\" + folder;
  const win32_result r = convert_in(dir, {typed}, klv2klz);
  EXPECT_EQ(r.out.rfind(crlf(klv_banner + typed + "\\SALES.KLV  "), 0), 0U) << r.out;
}

// A folder typed in quotes with its final backslash, as cmd passes it on ("C:\My Charts\"): the
// C runtime reads \" as a quote, and the program reads the final quote as the backslash typed.
TEST(Win32Converters, AFolderTypedInQuotesWithItsFinalBackslash) {
  const win32_folder dir;
  dir.make_folder("My Charts");
  const std::string absolute = utf8(dir.path()) + "\\My Charts\\";
  for (const std::string& folder : {std::string("My Charts\\"), absolute}) {
    dir.write("My Charts\\SALES.KLW", SALES_KLW);
    std::string typed = " -k \"";
    typed.append(folder).append("\"");
    const win32_result r = testing_support::run_typed(klw2klz, typed, dir.path());
    EXPECT_EQ(r.out, klw_dialogue(folder + "SALES.KLW  converted to KLZ-format.\n")) << folder;
    EXPECT_EQ(r.exit_code, 0U) << folder;
    EXPECT_TRUE(dir.read("My Charts\\SALES.KLZ") == SALES_KLZ) << folder;
    DeleteFileW(dir.file("My Charts\\SALES.KLZ").c_str());
  }
}

// Ended at any instant by an end that no program can answer (taskkill /F, TerminateProcess), a
// run leaves no hidden temporary, and every KLZ file it named is whole. Each round ends one run
// over many files at another moment.
TEST(Win32Converters, AKillAtAnyInstantLeavesNoTemporaryAndOnlyWholeFiles) {
  const win32_folder logs;
  int ended_in_the_middle = 0;
  for (int round = 0; round < 12; ++round) {
    const win32_folder dir;
    for (int n = 0; n < 400; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "C%04d.KLW", n);
      dir.write(name, SALES_KLW);
    }
    const HANDLE out = testing_support::inheritable(logs.file("out"), GENERIC_WRITE, CREATE_ALWAYS);
    const PROCESS_INFORMATION run =
        testing_support::start_program(klw2klz, {"*"}, dir.path(), out, out);
    // Started, and some way into the run: from a few files to a few hundred.
    Sleep(300 + 53 * static_cast<DWORD>(round));
    TerminateProcess(run.hProcess, 9);
    testing_support::wait_for(run);
    CloseHandle(out);
    int outputs = 0;
    for (const std::string& name : dir.list()) {
      SCOPED_TRACE("round " + std::to_string(round) + ": " + name);
      ASSERT_NE(name[0], '.') << dir.read(name).size() << " bytes";
      if (!name.ends_with(".KLZ")) continue;
      ++outputs;
      EXPECT_TRUE(dir.read(name) == SALES_KLZ);
    }
    if (outputs > 0 && outputs < 400) ++ended_in_the_middle;
  }
  // Most rounds ended a run in its middle.
  EXPECT_GT(ended_in_the_middle, 6);
}

TEST(Win32Converters, AFolderThatTakesNoNewFileLeavesNothing) {
  const win32_folder dir;
  dir.write("SALES.KLW", SALES_KLW);
  const std::string why = testing_support::deny_new_files(dir);
  if (!why.empty()) GTEST_SKIP() << why;
  const win32_result r = convert_in(dir, {"SALES"});
  EXPECT_EQ(r.out, klw_dialogue("SALES.KLW  \n  ERROR!  Cannot create the KLZ-file. Not "
                                "converted. (FILE)\n"));
  EXPECT_EQ(r.exit_code, 1U);
  EXPECT_EQ(dir.list(), (names{"SALES.KLW"}));
}

// A standard output that fails (a pipe whose reader is gone) is found when the text held is
// written out, before the first file: nothing is converted, and standard error says why.
TEST(Win32Converters, AStandardOutputThatFailsEndsTheRunBeforeTheNextFile) {
  const win32_folder dir;
  const win32_folder logs;
  for (const char* name : {"A.KLW", "B.KLW"}) dir.write(name, SALES_KLW);
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(testing_support::output_pipe(read_end, write_end));
  CloseHandle(read_end);
  const HANDLE errors =
      testing_support::inheritable(logs.file("err"), GENERIC_WRITE, CREATE_ALWAYS);
  const DWORD code = testing_support::wait_for(
      testing_support::start_program(klw2klz, {"*"}, dir.path(), write_end, errors));
  CloseHandle(write_end);
  CloseHandle(errors);
  EXPECT_EQ(code, 1U);
  const std::string said = logs.read("err");
  EXPECT_EQ(said.rfind("klw2klz: cannot write to standard output: ", 0), 0U) << said;
  EXPECT_EQ(dir.list(), (names{"A.KLW", "B.KLW"}));
}

// The platform itself: an output whose name is taken while it is written is thrown away, and
// the file of that name stays as it is.
TEST(Win32Platform, CommittingNeverReplacesANameThatAppearedMeanwhile) {
  const win32_folder dir;
  convert::win32_platform pf;
  const std::string path = utf8(dir.file("Продажи.KLZ"));
  convert::output_handle out = -1;
  ASSERT_EQ(pf.create_output(path.c_str(), out), convert::file_status::ok);
  ASSERT_EQ(pf.write_output(out, "ours", 4), convert::file_status::ok);
  // Meanwhile the output is a hidden temporary of its own name.
  const names during = dir.list();
  ASSERT_EQ(during.size(), 1U);
  EXPECT_EQ(during[0].rfind(".Продажи.KLZ.", 0), 0U) << during[0];
  if (keeps_attributes(dir, FILE_ATTRIBUTE_HIDDEN)) {
    EXPECT_NE(GetFileAttributesW(dir.file(during[0]).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0U);
  }
  dir.write("Продажи.KLZ", "theirs");
  const convert::file_status committed = pf.commit_output(out, path.c_str(), false);
  EXPECT_EQ(committed, convert::file_status::exists);
  EXPECT_STREQ(committed.file(), path.c_str());  // the failure names its file
  EXPECT_EQ(dir.list(), (names{"Продажи.KLZ"}));
  EXPECT_EQ(dir.read("Продажи.KLZ"), "theirs");

  // Without a rival the output gets its name, and a discarded one leaves nothing.
  const std::string other = utf8(dir.file("Umsätze.KLZ"));
  ASSERT_EQ(pf.create_output(other.c_str(), out), convert::file_status::ok);
  ASSERT_EQ(pf.write_output(out, "ours", 4), convert::file_status::ok);
  EXPECT_EQ(pf.commit_output(out, other.c_str(), false), convert::file_status::ok);
  ASSERT_EQ(pf.create_output(path.c_str(), out), convert::file_status::ok);
  pf.discard_output(out);
  EXPECT_EQ(dir.list(), (names{"Umsätze.KLZ", "Продажи.KLZ"}));
  EXPECT_EQ(dir.read("Umsätze.KLZ"), "ours");
}

// A drive-relative path of a drive that is not the current one is completed from that drive's
// current folder. Asked for the size of the full path first, wine writes past an empty block of
// the process heap, at a place that depends on the length of that folder's name; the heap then
// fails at some later call, most often when the program ends. Every length up to a few blocks is
// tried, for the free space of the output's folder and for a long path that is made absolute.
TEST(Win32Platform, ADrivesCurrentFolderOfAnyLengthLeavesTheHeapWhole) {
  const win32_folder dir;
  const wchar_t drive = dir.path()[0];
  const std::wstring elsewhere = root_of_another_drive(drive);
  if (elsewhere.empty()) GTEST_SKIP() << "there is no second drive to make current";
  const std::wstring key = std::wstring(L"=") + drive + L":";
  wchar_t current[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0U);
  ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.c_str()));
  const std::string on_drive = utf8(std::wstring(1, drive)) + ":";
  const std::string output = on_drive + "SALES.KLZ";
  const std::string long_name = on_drive + std::string(300, 'n') + ".KLZ";
  convert::win32_platform pf;
  bool whole = true;
  for (std::size_t length = 1; length <= 96 && whole; ++length) {
    const std::wstring folder = dir.path().substr(0, 3) + std::wstring(length, L'd');
    ASSERT_TRUE(SetEnvironmentVariableW(key.c_str(), folder.c_str()));
    convert::disk_space space;
    pf.free_space(output.c_str(), space);
    EXPECT_FALSE(pf.entry_exists(long_name.c_str()));
    whole = HeapValidate(GetProcessHeap(), 0, nullptr) != 0;
    EXPECT_TRUE(whole) << "with a current folder of " << length + 3 << " characters";
  }
  SetCurrentDirectoryW(current);
  SetEnvironmentVariableW(key.c_str(), nullptr);
}

}  // namespace
