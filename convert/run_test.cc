#include "convert/run.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "convert/fake_platform.h"
#include "convert/klz_file.h"
#include "convert/output.h"
#include "klz_version.h"

namespace convert {
namespace {

// A translation that writes only the frame's sections, and counts its chart type calls.
int chart_type_calls = 0;

void test_chart_type(run_state& rs) {
  ++chart_type_calls;
  rs.chart_type = 7;
}

int test_write(run_state& rs) {
  if (begin_klz_file(rs) == 0) return 0;
  copy_observations_and_data(rs);
  return end_klz_file(rs);
}

const converter test_converter = {".KLW",
                                  "Converts KLW-files to KLZ-files.",
                                  "Syntax:     KLW2KLZ [drive:][path]filename",
                                  test_chart_type,
                                  test_write,
                                  "klw2klz"};

const char banner[] = "\nConverts KLW-files to KLZ-files.\n";
const char data_file[] = "\\DATA\r\n1 2\r\n\\EOF\r\n";
const char data_klz[] = "\\VERSION\r\n0.02\r\n\\CHARTTYPE\r\n7\r\n\\DATA\r\n1 2\r\n\\EOF\r\n";

class Run : public ::testing::Test {
 protected:
  void SetUp() override { chart_type_calls = 0; }

  int run(const std::vector<const char*>& args) {
    std::vector<const char*> argv = {"klw2klz"};
    argv.insert(argv.end(), args.begin(), args.end());
    return conversion_run(test_converter, pf, static_cast<int>(argv.size()), argv.data());
  }

  fake_platform pf;
};

TEST(SearchPattern, ForcesTheExtensionOntoTheNamePart) {
  const std::pair<const char*, const char*> cases[] = {
      {"NAME", "NAME.KLW"},
      {"NAME.TXT", "NAME.KLW"},
      {"NAME.???", "NAME.KLW"},
      // Taken as it stands: leading blanks are part of the name.
      {" \tsales.txt", " \tsales.KLW"},
      // A name that ends with the extension is kept whole; any other has it forced on at its
      // first period.
      {"report.2024.klw", "report.2024.klw"},
      {"q1.final.KLW", "q1.final.KLW"},
      {"*.klw", "*.klw"},
      {".KLW", ".KLW"},
      {"sales.klv", "sales.KLW"},
      {"sales.klwx", "sales.KLW"},
      {"report.2024.txt", "report.KLW"},
      {"dir.v2/sub/NAME", "dir.v2/sub/NAME.KLW"},
      {"A:SALES", "A:SALES.KLW"},
      {"a\\b.c", "a\\b.KLW"},
      {"*", "*.KLW"},
      {"x.tar.gz", "x.KLW"},
  };
  fake_platform pf;
  auto rs = std::make_unique<run_state>();
  rs->pf = &pf;
  for (const auto& [argument, pattern] : cases) {
    ASSERT_TRUE(build_search_pattern(*rs, test_converter, argument)) << argument;
    EXPECT_STREQ(rs->input_path, pattern) << argument;
    EXPECT_STREQ(rs->output_path, pattern) << argument;
    EXPECT_EQ(rs->input_name_part, std::string(pattern).rfind('/') + 1) << argument;
    EXPECT_EQ(rs->output_name_part, rs->input_name_part);
  }
  // The forced extension must still fit the path area.
  const std::string longest(path_area_size - 5, 'n');
  EXPECT_TRUE(build_search_pattern(*rs, test_converter, longest.c_str()));
  EXPECT_FALSE(build_search_pattern(*rs, test_converter, (longest + "n").c_str()));
  EXPECT_FALSE(build_search_pattern(*rs, test_converter, std::string(5000, 'n').c_str()));
  // The length counts after forcing: a long extension given by the user goes.
  std::string deep;
  for (int i = 0; i < 1990; ++i) deep += "./";
  const std::string long_extension = deep + "T." + std::string(200, 'x');
  ASSERT_TRUE(build_search_pattern(*rs, test_converter, long_extension.c_str()));
  EXPECT_EQ(rs->input_path, deep + "T.KLW");
  EXPECT_FALSE(
      build_search_pattern(*rs, test_converter, (deep + std::string(200, 'x') + ".klw").c_str()));
}

TEST_F(Run, WithoutArgumentsPrintsBannerAndUsage) {
  EXPECT_EQ(run({}), 2);
  EXPECT_EQ(pf.console, std::string(banner) + "Syntax:     KLW2KLZ [drive:][path]filename\n");
  EXPECT_EQ(pf.errors, "Try 'klw2klz --help' for more information.\n");
}

// The help of both systems' command lines, whole: one text, its lines chosen by the platform.
const char help_head[] =
    "\nConverts KLW-files to KLZ-files.\n"
    "Syntax:     KLW2KLZ [drive:][path]filename\n"
    "\n";
const char posix_usage[] =
    "Usage:      klw2klz [OPTION]... [--] PATTERN...\n"
    "            klw2klz --help | --version\n";
const char windows_usage[] =
    "Usage:      klw2klz [OPTION]... [--] PATTERN\n"
    "            klw2klz --help | --version | /?\n";
const char help_what[] =
    "\n"
    "Converts every KLW file that PATTERN finds into a KLZ file of the same name\n"
    "beside it; an existing KLZ file is never replaced. Esc between two files ends\n"
    "the run after the current one.\n"
    "\n";
const char posix_paths[] =
    "PATTERN is a file name, with or without a folder: a path with / (there are\n"
    "no drives), as in charts/2024/SALES.\n";
const char windows_paths[] =
    "PATTERN is a file name, with or without a drive and a folder: \\ and / both\n"
    "separate folders, as in SALES, C:SALES, C:\\charts\\SALES or\n"
    "\\\\server\\share\\charts\\SALES.\n";
const char help_patterns[] =
    "In the name * matches any characters and ? any one, letters match in either\n"
    "case, and the extension .KLW is forced onto it: SALES looks for SALES.KLW.\n"
    "A PATTERN that names a folder (charts, or . for the current one) finds every\n"
    "KLW file in it; with -r also those in the folders below it.\n"
    "\n"
    "Options may stand before, between or after the patterns; short ones may be\n"
    "combined, as in -rkq.\n"
    "  -k, --keep-date  gives each KLZ file the modification time of its KLW file:\n"
    "                   klw2klz -k charts\n"
    "  -q, --quiet      shows only the files that have an error line, and neither\n"
    "                   the banner nor the count: klw2klz -q charts\n"
    "  -r, --recursive  searches the PATTERN's folder and every folder below it,\n"
    "                   depth first, a folder's files before its subfolders, each\n"
    "                   in name order; hidden folders, and links to folders met on\n"
    "                   the way, are passed over:\n";
const char posix_recursive[] = "                   klw2klz -r archive, klw2klz -r 'archive/S*'\n";
const char windows_recursive[] = "                   klw2klz -r archive, klw2klz -r archive\\S*\n";
const char help_options[] =
    "      --help       prints this text\n"
    "      --version    prints the program's name and version\n"
    "      --           ends the options: every argument after it is a PATTERN, as\n"
    "                   in klw2klz -- -draft, which converts -draft.KLW\n"
    "\n";
const char posix_exit[] =
    "Exit status: 0 when files were found and all were converted; 1 when one was\n"
    "not converted, none was found, a PATTERN found none or a folder could not be\n"
    "read, and the last line on standard error then says how many of the files\n"
    "found were not converted; 2 without a PATTERN or with an unknown option.\n";
const char windows_exit[] =
    "Exit status: 0 when files were found and all were converted; 1 when one was\n"
    "not converted, none was found or a folder could not be read, and the last\n"
    "line on standard error then says how many of the files found were not\n"
    "converted; 2 without a PATTERN, with more than one or with an unknown option.\n";

const std::string posix_help = std::string(help_head) + posix_usage + help_what + posix_paths +
                               help_patterns + posix_recursive + help_options + posix_exit;
const std::string windows_help = std::string(help_head) + windows_usage + help_what +
                                 windows_paths + help_patterns + windows_recursive + help_options +
                                 windows_exit;

// Makes the fake's command line and paths those of Windows.
void as_on_windows(fake_platform& pf) {
  pf.one_pattern = true;
  pf.drives = true;
  pf.slash_help = true;
}

TEST_F(Run, HelpAndVersionTouchNoFile) {
  pf.files["--help.KLW"] = data_file;
  pf.files["--version.KLW"] = data_file;
  pf.files["-k.KLW"] = data_file;
  // The first of --help and --version decides, after any other options, whatever follows.
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"--help"}, std::vector<const char*>{"--help", "--version"},
        std::vector<const char*>{"--help", "*"}, std::vector<const char*>{"-kq", "--help", "-x"}}) {
    pf.console.clear();
    EXPECT_EQ(run(args), 0) << args.size();
    EXPECT_EQ(pf.console, posix_help) << args.size();
  }
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"--version"}, std::vector<const char*>{"--version", "*"},
        std::vector<const char*>{"-q", "--version", "--help"}}) {
    pf.console.clear();
    EXPECT_EQ(run(args), 0) << args.size();
    EXPECT_EQ(pf.console, std::string("klw2klz ") + klz::version + "\n") << args.size();
  }
  EXPECT_EQ(pf.files.size(), 3U);
  EXPECT_EQ(chart_type_calls, 0);
  EXPECT_EQ(pf.errors, "");
}

TEST_F(Run, HelpSaysTheRulesOfTheSystemsCommandLine) {
  as_on_windows(pf);
  pf.files["A.KLW"] = data_file;
  // "/?" as the only argument, as Windows console tools take it.
  for (const char* ask : {"--help", "/?"}) {
    pf.console.clear();
    EXPECT_EQ(run({ask}), 0) << ask;
    EXPECT_EQ(pf.console, windows_help) << ask;
  }
  // Among other arguments it is a pattern: two patterns where one is taken.
  pf.console.clear();
  EXPECT_EQ(run({"/?", "A"}), 2);
  EXPECT_EQ(pf.console, std::string(banner) + "Syntax:     KLW2KLZ [drive:][path]filename\n");
  // Where the system has no such convention it is a pattern: "?.KLW" in the root folder.
  pf = fake_platform();
  EXPECT_EQ(run({"/?"}), 1);
  EXPECT_EQ(pf.console, std::string(banner) + "No matching files found.\n");
  // Every line of either help fits a terminal of 80 columns.
  for (const std::string& help : {posix_help, windows_help}) {
    std::size_t start = 0;
    for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
      EXPECT_LT(end - start, 80U) << help.substr(start, end - start);
    }
  }
}

TEST_F(Run, OptionsAnywhereUntilTheDoubleDash) {
  struct option_case {
    std::vector<const char*> args;
    int status;
    std::string console;
    std::string errors;
  };
  const std::string usage_error =
      "Usage:      klw2klz [OPTION]... [--] PATTERN...\n"
      "            klw2klz --help | --version\n"
      "Try 'klw2klz --help' for more information.\n";
  const std::string try_help = "Try 'klw2klz --help' for more information.\n";
  const std::string b = banner;
  const std::string syntax = "Syntax:     KLW2KLZ [drive:][path]filename\n";
  const std::string a_and_b =
      "A.KLW  converted to KLZ-format.\nB.KLW  converted to KLZ-format.\n\n2 files converted.\n";
  const option_case cases[] = {
      // Short options alone and combined, long forms, before, between and after the patterns,
      // which keep their order.
      {{"-k", "-q", "A"}, 0, "", ""},
      {{"-kq", "A"}, 0, "", ""},
      {{"-qk", "--keep-date", "A"}, 0, "", ""},
      {{"--quiet", "A"}, 0, "", ""},
      {{"A", "-q"}, 0, "", ""},
      {{"A", "-k", "B"}, 0, b + a_and_b, ""},
      {{"B", "--quiet", "A", "-rk"}, 0, "", ""},
      {{"-k", "A"}, 0, b + "A.KLW  converted to KLZ-format.\n", ""},
      // After "--" every argument is a pattern; so is "-" anywhere.
      {{"--", "-k"}, 0, b + "-k.KLW  converted to KLZ-format.\n", ""},
      {{"-", "--", "--help"},
       0,
       b + "-.KLW  converted to KLZ-format.\n--help.KLW  converted to KLZ-format.\n"
           "\n2 files converted.\n",
       ""},
      {{"A", "--", "-q"},
       1,
       b + "A.KLW  converted to KLZ-format.\n"
           "-q.KLW  \n  ERROR!  Probably not an ascii-file. Not converted. (FILE)\n",
       "klw2klz: 1 of 2 files not converted\n"},
      // --help and --version wherever they stand, the first of them deciding.
      {{"A", "--version", "--help"}, 0, std::string("klw2klz ") + klz::version + "\n", ""},
      // Unknown options: one line naming the first and the way to a file of that name, the
      // usage, where the help is, status 2, nothing else done.
      {{"-x", "A"},
       2,
       "",
       "klw2klz: unknown option -x (for a file -x.KLW type ./-x or -- -x)\n" + usage_error},
      {{"A", "-kxq"},
       2,
       "",
       "klw2klz: unknown option -x (for a file -kxq.KLW type ./-kxq or -- -kxq)\n" + usage_error},
      {{"-k", "--keep", "-y"},
       2,
       "",
       "klw2klz: unknown option --keep (for a file --keep.KLW type ./--keep or -- --keep)\n" +
           usage_error},
      {{"--HELP"},
       2,
       "",
       "klw2klz: unknown option --HELP (for a file --HELP.KLW type ./--HELP or -- --HELP)\n" +
           usage_error},
      {{"-draft.klw"},
       2,
       "",
       "klw2klz: unknown option -d (for a file -draft.klw type ./-draft.klw or -- -draft.klw)\n" +
           usage_error},
      {{"-h", "--help"},
       2,
       "",
       "klw2klz: unknown option -h (for a file -h.KLW type ./-h or -- -h)\n" + usage_error},
      // "--" alone, or options alone, leave no pattern: the usage error, quiet without banner,
      // and where the help is.
      {{"--"}, 2, b + syntax, try_help},
      {{}, 2, b + syntax, try_help},
      {{"-k", "--"}, 2, b + syntax, try_help},
      {{"-q"}, 2, syntax, try_help},
  };
  for (const option_case& c : cases) {
    pf = fake_platform();
    for (const char* name : {"A.KLW", "B.KLW", "-k.KLW", "-.KLW", "--help.KLW"}) {
      pf.files[name] = data_file;
    }
    pf.files["-q.KLW"] = std::string(50, '\0');
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(run(c.args), c.status) << shown;
    EXPECT_EQ(pf.console, c.console) << shown;
    EXPECT_EQ(pf.errors, c.errors) << shown;
    if (c.status == 2) {
      EXPECT_EQ(pf.files.size(), 6U) << shown;  // nothing converted
    }
  }
}

TEST_F(Run, EveryPatternThatFindsNothingIsNamed) {
  pf.files["other.txt"] = "x";
  pf.files["C.KLW"] = data_file;
  // One pattern: the dialogue says it, as ever.
  EXPECT_EQ(run({"A"}), 1);
  EXPECT_EQ(pf.console, std::string(banner) + "No matching files found.\n");
  EXPECT_EQ(pf.errors, "");
  // Several: each that finds nothing has its line on standard error, in the order typed.
  pf.console.clear();
  EXPECT_EQ(run({"A", "B*"}), 1);
  EXPECT_EQ(pf.console, std::string(banner) + "No matching files found.\n");
  EXPECT_EQ(pf.errors, "klw2klz: A: no matching files\nklw2klz: B*: no matching files\n");
  // Among patterns that find files, a missing one makes the status 1 and the count says that
  // all found were converted.
  pf.errors.clear();
  pf.console.clear();
  EXPECT_EQ(run({"NOPE", "C", "OTHER"}), 1);
  EXPECT_EQ(pf.console, std::string(banner) + "C.KLW  converted to KLZ-format.\n");
  EXPECT_EQ(pf.errors,
            "klw2klz: NOPE: no matching files\nklw2klz: OTHER: no matching files\n"
            "klw2klz: 0 of 1 file not converted\n");
  // A pattern whose files an earlier one found has found them.
  pf.errors.clear();
  pf.files.erase("C.KLZ");
  EXPECT_EQ(run({"C", "c*"}), 0);
  EXPECT_EQ(pf.errors, "");
}

// Standard output as ever; a run that ends with 1 gives the numbers last on standard error,
// in the quiet run as well.
TEST_F(Run, NumbersOfARunThatDidNotConvertEverything) {
  for (const char* name : {"A.KLW", "B.KLW", "C.KLW"}) pf.files[name] = data_file;
  pf.files["B.KLZ"] = "kept";
  for (const char* quiet : {"-k", "-q"}) {
    for (const char* name : {"A.KLZ", "C.KLZ"}) pf.files.erase(name);
    pf.errors.clear();
    EXPECT_EQ(run({quiet, "*"}), 1) << quiet;
    EXPECT_EQ(pf.errors, "klw2klz: 1 of 3 files not converted\n") << quiet;
  }
  EXPECT_EQ(run({"B"}), 1);
  EXPECT_EQ(pf.errors, "klw2klz: 1 of 3 files not converted\nklw2klz: 1 of 1 file not converted\n");
  // All converted: nothing on standard error.
  pf.errors.clear();
  pf.files.erase("A.KLZ");
  EXPECT_EQ(run({"A"}), 0);
  EXPECT_EQ(pf.errors, "");
}

TEST_F(Run, DialogueOfConvertedAndRefusedFiles) {
  pf.files["d/A.KLW"] = data_file;
  pf.files["d/B.KLW"] = data_file;
  pf.files["d/B.KLZ"] = "kept";
  pf.files["d/C.KLW"] = std::string(50, '\0');
  pf.files["d/d.klw"] = "\\HEADER\r\n1\r\n2\r\n3\r\n4\r\n5\r\n";
  EXPECT_EQ(run({"d/*"}), 1);
  EXPECT_EQ(pf.console, std::string(banner) +
                            "d/A.KLW  converted to KLZ-format.\n"
                            "d/B.KLW  \n"
                            "  ERROR!  A KLZ-file with the same name already exist. Not "
                            "converted. (FILE)\n"
                            "d/C.KLW  \n"
                            "  ERROR!  Probably not an ascii-file. Not converted. (FILE)\n"
                            "d/d.klw  \n"
                            "  ERROR!  Too many lines in segment. Skipped extra lines. (\\HEADER)\n"
                            "converted to KLZ-format.\n"
                            "\n2 files converted.\n");
  EXPECT_EQ(pf.files["d/A.KLZ"], data_klz);
  EXPECT_EQ(pf.files["d/B.KLZ"], "kept");
  EXPECT_EQ(pf.files.count("d/C.KLZ"), 0U);
  EXPECT_EQ(pf.files["d/d.klz"],
            "\\VERSION\r\n0.02\r\n\\CHARTTYPE\r\n7\r\n\\HEADER\r\n1\r\n2\r\n3\r\n4\r\n\\EOF\r\n");
  // The chart type is determined for every loaded file, also the one whose output exists.
  EXPECT_EQ(chart_type_calls, 3);
  // Each naming is reported by the line that follows it.
  EXPECT_EQ(pf.committed_with_line, (std::vector<std::string>{"d/A.KLZ", "d/d.klz"}));
}

TEST_F(Run, OneConvertedFileHasNoSummary) {
  pf.files["A.KLW"] = data_file;
  EXPECT_EQ(run({"a"}), 0);
  EXPECT_EQ(pf.console, std::string(banner) + "A.KLW  converted to KLZ-format.\n");
}

TEST_F(Run, EscapeEndsTheRunAfterTheCurrentFile) {
  for (const char* name : {"A.KLW", "B.KLW", "C.KLW", "D.KLW"}) pf.files[name] = data_file;
  pf.keys = {key_event::other, key_event::escape};
  EXPECT_EQ(run({"*"}), 0);
  EXPECT_EQ(pf.console, std::string(banner) +
                            "A.KLW  converted to KLZ-format.\n"
                            "B.KLW  converted to KLZ-format.\n"
                            "\n2 files converted.\n");
  EXPECT_EQ(pf.files.count("C.KLZ"), 0U);
}

TEST_F(Run, OutputFailuresLeaveNothingAndAreNotCounted) {
  struct failure_case {
    const char* name;
    void (*arrange)(fake_platform&);
    const char* message;
  };
  const failure_case cases[] = {
      {"cannot create", [](fake_platform& pf) { pf.create_fails.insert("A.KLZ"); },
       "Cannot create the KLZ-file. Not converted."},
      {"disk full midway", [](fake_platform& pf) { pf.write_room = 10000; }, "The disk is full."},
      {"write fails midway",
       [](fake_platform& pf) {
         pf.write_room = 10000;
         pf.write_failure = file_status::failed;
       },
       "Cannot write the KLZ-file. Not converted."},
      {"name taken meanwhile",
       [](fake_platform& pf) { pf.appears_before_commit["A.KLZ"] = "other"; },
       "A KLZ-file with the same name already exist. Not converted."},
  };
  // A DATA line of 30,000 bytes, so that the failure comes in the middle of one long write.
  const std::string long_data = "\\DATA\r\n" + std::string(30000, '7') + "\r\n";
  for (const failure_case& c : cases) {
    // The failing write: within the only buffer of a small file, or in the middle of a long one.
    for (const auto& [input, room] : {std::pair<std::string, std::size_t>{data_file, 10},
                                      std::pair<std::string, std::size_t>{long_data, 10000}}) {
      pf = fake_platform();
      pf.files["A.KLW"] = input;
      c.arrange(pf);
      if (pf.write_room > 0) pf.write_room = room;
      EXPECT_EQ(run({"A"}), 1) << c.name;
      EXPECT_EQ(pf.console, std::string(banner) + "A.KLW  \n  ERROR!  " + c.message + " (FILE)\n")
          << c.name;
      EXPECT_EQ(pf.open_outputs(), 0) << c.name;
      const auto kept = pf.files.find("A.KLZ");
      if (kept != pf.files.end()) {
        EXPECT_EQ(kept->second, "other") << c.name;
      }
    }
  }
}

TEST_F(Run, SeveralArgumentsSkipFilesFoundBefore) {
  pf.files["A.KLW"] = data_file;
  pf.files["B.KLW"] = data_file;
  EXPECT_EQ(run({"A.KLW", "*", "b"}), 0);
  EXPECT_EQ(pf.console, std::string(banner) +
                            "A.KLW  converted to KLZ-format.\n"
                            "B.KLW  converted to KLZ-format.\n"
                            "\n2 files converted.\n");
  EXPECT_EQ(pf.errors, "");
}

TEST_F(Run, PathsThatDoNotFitAreRefused) {
  const std::string directory(path_area_size - 12, 'd');
  const std::string long_name = "long_name_of_a_chart.KLW";
  pf.files[directory + "/" + long_name] = data_file;
  const std::string pattern = directory + "/*";
  const std::string too_long(path_area_size, 'p');
  EXPECT_EQ(run({pattern.c_str(), too_long.c_str()}), 1);
  EXPECT_EQ(pf.console, std::string(banner) + long_name +
                            "  \n  ERROR!  The path is too long. Not converted. (FILE)\n"
                            "The path is too long.\n");
}

TEST_F(Run, AnyEntryOfTheOutputsNameIsAnExistingOutput) {
  // The inputs' translations would report remarks; a refused file shows none of them.
  const std::string remarks = "\\HEADER\r\n1\r\n2\r\n3\r\n4\r\n5\r\n\\EOF\r\n";
  for (const char* name : {"A.KLW", "B.KLW", "C.KLW"}) pf.files[name] = remarks;
  pf.other_entries = {"A.KLZ", "B.KLZ"};  // a folder, a symbolic link that leads nowhere
  EXPECT_EQ(run({"*"}), 1);
  const std::string exists =
      "  \n  ERROR!  A KLZ-file with the same name already exist. Not "
      "converted. (FILE)\n";
  EXPECT_EQ(pf.console, std::string(banner) + "A.KLW" + exists + "B.KLW" + exists +
                            "C.KLW  \n"
                            "  ERROR!  Too many lines in segment. Skipped extra lines. (\\HEADER)\n"
                            "converted to KLZ-format.\n");
  EXPECT_EQ(pf.files.count("A.KLZ"), 0U);
  EXPECT_EQ(pf.files.count("C.KLZ"), 1U);
}

TEST_F(Run, FileFoundTwiceThroughAnotherSpellingIsConvertedOnce) {
  // The fake keeps the spellings apart; their folder is one.
  for (const char* name : {"A.KLW", "./A.KLW", "././A.KLW"}) pf.files[name] = data_file;
  EXPECT_EQ(run({"A", "./A", "././a.klw"}), 0);
  EXPECT_EQ(pf.console, std::string(banner) + "A.KLW  converted to KLZ-format.\n");
}

TEST_F(Run, WhereTheCommandLineTakesOnePattern) {
  pf.one_pattern = true;
  pf.files["A.KLW"] = data_file;
  EXPECT_EQ(run({"A", "B"}), 2);
  EXPECT_EQ(pf.console, std::string(banner) + "Syntax:     KLW2KLZ [drive:][path]filename\n");
  pf.console.clear();
  EXPECT_EQ(run({"--", "A"}), 0);
  EXPECT_EQ(pf.console, std::string(banner) + "A.KLW  converted to KLZ-format.\n");
}

TEST_F(Run, ConsoleThatCannotBeWrittenEndsTheRunAfterTheCurrentFile) {
  for (const char* name : {"A.KLW", "B.KLW", "C.KLW"}) pf.files[name] = data_file;
  const std::string a_line = "A.KLW  converted to KLZ-format.\n";
  // Standard output fails within the line of B: B is finished, whole, and C is not started.
  pf.console_room = std::string(banner).size() + a_line.size() + 3;
  EXPECT_EQ(run({"*"}), 1);
  EXPECT_EQ(pf.console, std::string(banner) + a_line);
  EXPECT_EQ(pf.errors,
            "klw2klz: cannot write to standard output: No space left on device\n"
            "klw2klz: 0 of 2 files not converted\n");
  EXPECT_EQ(pf.files["B.KLZ"], data_klz);
  EXPECT_EQ(pf.files.count("C.KLZ"), 0U);
  // The options and the usage line are checked alike; a console that fails at once converts
  // nothing.
  for (const std::vector<const char*>& args : {std::vector<const char*>{"--version"},
                                               std::vector<const char*>{"--help"},
                                               std::vector<const char*>{},
                                               {"C"}}) {
    pf = fake_platform();
    pf.files["C.KLW"] = data_file;
    pf.console_room = 0;
    pf.console_error = "Bad file descriptor";
    EXPECT_EQ(run(args), 1) << args.size();
    EXPECT_EQ(pf.errors,
              std::string(args.empty() ? "Try 'klw2klz --help' for more information.\n" : "") +
                  "klw2klz: cannot write to standard output: Bad file descriptor\n");
    EXPECT_EQ(pf.files.count("C.KLZ"), 0U);
  }
}

// A platform that writes the console out once per file (Windows) finds the failure when the
// lines of a file are written out: the run ends after that file, as where every write is seen.
TEST_F(Run, ConsoleWrittenOutPerFileThatFailsEndsTheRunAfterTheCurrentFile) {
  for (const char* name : {"A.KLW", "B.KLW", "C.KLW"}) pf.files[name] = data_file;
  pf.console_held = true;
  pf.console_room = std::string(banner).size() + 3;
  EXPECT_EQ(run({"*"}), 1);
  EXPECT_EQ(pf.console, std::string(banner));
  EXPECT_EQ(pf.errors,
            "klw2klz: cannot write to standard output: No space left on device\n"
            "klw2klz: 0 of 1 file not converted\n");
  EXPECT_EQ(pf.files["A.KLZ"], data_klz);
  EXPECT_EQ(pf.files.count("B.KLZ"), 0U);
  // Failing with the banner, before the first file, it converts none.
  pf = fake_platform();
  pf.files["A.KLW"] = data_file;
  pf.console_held = true;
  pf.console_room = 3;
  EXPECT_EQ(run({"*"}), 1);
  EXPECT_EQ(pf.files.count("A.KLZ"), 0U);
}

TEST_F(Run, NamesCannotSteerTheTerminal) {
  const std::string name = "d/\x1b[1A\x1b[2K\x7f.KLW";
  pf.files[name] = data_file;
  pf.terminal = true;
  EXPECT_EQ(run({"d/*"}), 0);
  EXPECT_EQ(pf.console, std::string(banner) + "d/?[1A?[2K?.KLW  converted to KLZ-format.\n");
  EXPECT_EQ(pf.files.count("d/\x1b[1A\x1b[2K\x7f.KLZ"), 1U);
  // Redirected, the dialogue keeps the bytes.
  pf.files.erase("d/\x1b[1A\x1b[2K\x7f.KLZ");
  pf.console.clear();
  pf.terminal = false;
  EXPECT_EQ(run({"d/*"}), 0);
  EXPECT_EQ(pf.console, std::string(banner) + name + "  converted to KLZ-format.\n");
}

TEST_F(Run, RunningOutOfMemoryIsSaidAndEndsTheRun) {
  pf.files["A.KLW"] = data_file;
  pf.out_of_memory = true;
  EXPECT_EQ(run({"*"}), 1);
  EXPECT_EQ(pf.console, banner);
  EXPECT_EQ(pf.errors, "klw2klz: out of memory\n");
}

TEST_F(Run, KeepDateGivesEachOutputItsInputsTimeBeforeItIsNamed) {
  pf.files["d/A.KLW"] = data_file;
  pf.files["d/B.KLW"] = "\\HEADER\r\n1\r\n2\r\n3\r\n4\r\n5\r\n";  // converted with a remark
  pf.times = {{"d/A.KLW", 1234567}, {"d/B.KLW", 7654321}};
  EXPECT_EQ(run({"-k", "d/*"}), 0);
  EXPECT_EQ(pf.times["d/A.KLZ"], 1234567);
  EXPECT_EQ(pf.times["d/B.KLZ"], 7654321);
  // After the last write of the output and before its name, once for each file.
  std::vector<std::string> after_create;
  for (const std::string& op : pf.operations) {
    if (op.rfind("create", 0) == 0) after_create.clear();
    after_create.push_back(op.substr(0, op.find(' ')));
  }
  EXPECT_EQ(after_create, (std::vector<std::string>{"create", "write", "keep_date", "commit"}));
  // Without the option an output has the time of its writing, and the dialogue is as ever.
  const std::string with_k = pf.console;
  pf.files.erase("d/A.KLZ");
  pf.files.erase("d/B.KLZ");
  pf.console.clear();
  EXPECT_EQ(run({"d/*"}), 0);
  EXPECT_EQ(pf.console, with_k);
  EXPECT_EQ(pf.times["d/A.KLZ"], pf.now);
}

TEST_F(Run, DateThatCannotBeKeptRefusesTheFile) {
  pf.files["A.KLW"] = data_file;
  pf.files["B.KLW"] = data_file;
  pf.fail_operation = 7;  // open, read, free_space, exists, create, write, keep_date of A
  pf.operation_failure = file_status::date_not_kept;
  EXPECT_EQ(run({"-k", "*"}), 1);
  EXPECT_EQ(pf.console, std::string(banner) +
                            "A.KLW  \n"
                            "  ERROR!  Cannot keep the date of the file. Not converted. (FILE)\n"
                            "B.KLW  converted to KLZ-format.\n");
  EXPECT_EQ(pf.files.count("A.KLZ"), 0U);
  EXPECT_EQ(pf.discarded, std::vector<std::string>{"A.KLZ"});
  EXPECT_EQ(pf.open_outputs(), 0);
}

TEST_F(Run, QuietShowsOnlyTheFilesWithAnErrorLine) {
  pf.files["A.KLW"] = data_file;
  pf.files["B.KLW"] = data_file;
  pf.files["B.KLZ"] = "kept";
  pf.files["C.KLW"] = "\\HEADER\r\n1\r\n2\r\n3\r\n4\r\n5\r\n";
  pf.files["D.KLW"] = data_file;
  pf.files["E.KLW"] = std::string(50, '\0');
  pf.files["F.KLW"] = data_file;
  // The files with an error line as always, whether converted or not; no banner, no summary;
  // the same status.
  EXPECT_EQ(run({"-q", "*"}), 1);
  EXPECT_EQ(pf.console,
            "B.KLW  \n"
            "  ERROR!  A KLZ-file with the same name already exist. Not converted. (FILE)\n"
            "C.KLW  \n"
            "  ERROR!  Too many lines in segment. Skipped extra lines. (\\HEADER)\n"
            "converted to KLZ-format.\n"
            "E.KLW  \n"
            "  ERROR!  Probably not an ascii-file. Not converted. (FILE)\n");
  EXPECT_EQ(pf.files.count("F.KLZ"), 1U);
  // Only the naming whose line is shown has a line that follows it; the others have nothing
  // to wait for.
  EXPECT_EQ(pf.committed_with_line, std::vector<std::string>{"C.KLZ"});
  // Everything converts: nothing at all, status 0.
  pf = fake_platform();
  for (const char* name : {"A.KLW", "B.KLW", "C.KLW"}) pf.files[name] = data_file;
  EXPECT_EQ(run({"-q", "*"}), 0);
  EXPECT_EQ(pf.console, "");
  EXPECT_EQ(pf.files.count("C.KLZ"), 1U);
  EXPECT_EQ(pf.committed_with_line, std::vector<std::string>{});
  // Esc still ends the run after the current file.
  pf = fake_platform();
  for (const char* name : {"A.KLW", "B.KLW", "C.KLW"}) pf.files[name] = data_file;
  pf.keys = {key_event::escape};
  EXPECT_EQ(run({"--quiet", "*"}), 0);
  EXPECT_EQ(pf.console, "");
  EXPECT_EQ(pf.files.count("A.KLZ"), 1U);
  EXPECT_EQ(pf.files.count("B.KLZ"), 0U);
  // What is not about one file is said: nothing found, a pattern too long.
  pf = fake_platform();
  const std::string too_long(path_area_size, 'p');
  EXPECT_EQ(run({"-q", "A", too_long.c_str()}), 1);
  EXPECT_EQ(pf.console, "The path is too long.\nNo matching files found.\n");
  // A name line longer than the terminal's shows whole with its error.
  pf = fake_platform();
  const std::string directory(path_area_size - 12, 'd');
  pf.files[directory + "/A.KLW"] = data_file;
  pf.files[directory + "/A.KLZ"] = "kept";
  pf.files[directory + "/B.KLW"] = data_file;
  EXPECT_EQ(run({"-q", (directory + "/*").c_str()}), 1);
  EXPECT_EQ(pf.console, directory +
                            "/A.KLW  \n  ERROR!  A KLZ-file with the same name already exist. Not "
                            "converted. (FILE)\n");
}

TEST_F(Run, FolderAsPatternConvertsTheFilesInIt) {
  // The fake keeps the files of the current folder that a path "./NAME" names apart.
  for (const char* name : {"charts/A.KLW", "charts/b.klw", "charts/sub/C.KLW", "charts/.H.KLW",
                           "charts/D.TXT", "./E.KLW"}) {
    pf.files[name] = data_file;
  }
  pf.folders = {"charts", "charts/sub"};
  // With or without a separator at its end, as "charts/*" would; not into its subfolders.
  for (const char* folder : {"charts", "charts/"}) {
    for (const char* name : {"charts/A.KLZ", "charts/b.klz"}) pf.files.erase(name);
    pf.console.clear();
    EXPECT_EQ(run({folder}), 0) << folder;
    EXPECT_EQ(pf.console, std::string(banner) +
                              "charts/A.KLW  converted to KLZ-format.\n"
                              "charts/b.klw  converted to KLZ-format.\n"
                              "\n2 files converted.\n")
        << folder;
  }
  EXPECT_EQ(pf.files.count("charts/sub/C.KLZ"), 0U);
  // The current folder, as "./*" finds it.
  pf.console.clear();
  EXPECT_EQ(run({"."}), 0);
  EXPECT_EQ(pf.console, std::string(banner) + "./E.KLW  converted to KLZ-format.\n");
  // A file of the forced name beside the folder is converted alone, as before.
  pf.files["charts.KLW"] = data_file;
  pf.console.clear();
  EXPECT_EQ(run({"charts"}), 0);
  EXPECT_EQ(pf.console, std::string(banner) + "charts.KLW  converted to KLZ-format.\n");
  // Only the argument as typed names a folder: not the forced name, nor a wildcard.
  pf = fake_platform();
  pf.files["x.KLW/A.KLW"] = data_file;
  pf.folders = {"x.KLW", "ch"};
  pf.other_entries = {"x.KLW", "ch"};
  pf.files["ch/A.KLW"] = data_file;
  for (const char* pattern : {"x", "c?", "ch*"}) {
    pf.console.clear();
    EXPECT_EQ(run({pattern}), 1) << pattern;
    EXPECT_EQ(pf.console, std::string(banner) + "No matching files found.\n") << pattern;
  }
  pf.console.clear();
  EXPECT_EQ(run({"x.KLW"}), 0);
  EXPECT_EQ(pf.console, std::string(banner) + "x.KLW/A.KLW  converted to KLZ-format.\n");
  // Among other patterns, each file once; a folder of no files finds none.
  pf.folders.insert("empty");
  pf.console.clear();
  EXPECT_EQ(run({"ch", "ch/A", "empty"}), 1);
  EXPECT_EQ(pf.console, std::string(banner) + "ch/A.KLW  converted to KLZ-format.\n");
  EXPECT_EQ(pf.errors, "klw2klz: empty: no matching files\nklw2klz: 0 of 1 file not converted\n");
}

TEST_F(Run, FolderAsPatternWithTheSeparatorsOfDrivePaths) {
  as_on_windows(pf);
  pf.files["charts\\A.KLW"] = data_file;
  pf.files["C:A.KLW"] = data_file;
  pf.folders = {"charts", "C:"};
  for (const char* folder : {"charts", "charts\\", "C:"}) {
    pf.console.clear();
    pf.files.erase("charts\\A.KLZ");
    pf.files.erase("C:A.KLZ");
    EXPECT_EQ(run({folder}), 0) << folder;
    const std::string shown = std::string(folder) == "C:" ? "C:A.KLW" : "charts\\A.KLW";
    EXPECT_EQ(pf.console, std::string(banner) + shown + "  converted to KLZ-format.\n") << folder;
  }
}

// A folder tree of charts: a folder named with a period is hidden; `archive/link` is a symbolic
// link to a folder.
void plant_tree(fake_platform& pf) {
  for (const char* name : {"archive/S1.KLW", "archive/T.KLW", "archive/a/S4.KLW", "archive/a/X.TXT",
                           "archive/b/S2.KLW", "archive/b/c/S3.KLW", "archive/.hidden/S5.KLW",
                           "archive/link/S6.KLW", "S0.KLW"}) {
    pf.files[name] = data_file;
  }
  pf.folders = {"archive", "archive/a", "archive/b", "archive/b/c", "archive/.hidden"};
  pf.folder_links = {"archive/link"};
}

std::string converted_lines(const std::vector<const char*>& paths) {
  std::string lines;
  for (const char* path : paths) lines += std::string(path) + "  converted to KLZ-format.\n";
  return lines;
}

TEST_F(Run, RecursiveSearchesTheTreeDepthFirstInNameOrder) {
  struct tree_case {
    std::vector<const char*> args;
    std::vector<const char*> converted;
  };
  const tree_case cases[] = {
      // A folder stands for all its files and those below it: its own files first, then each
      // subfolder in name order; hidden folders and links met in the tree are passed over.
      {{"-r", "archive"},
       {"archive/S1.KLW", "archive/T.KLW", "archive/a/S4.KLW", "archive/b/S2.KLW",
        "archive/b/c/S3.KLW"}},
      {{"archive/", "--recursive"},
       {"archive/S1.KLW", "archive/T.KLW", "archive/a/S4.KLW", "archive/b/S2.KLW",
        "archive/b/c/S3.KLW"}},
      // The name part applies in every folder; an exact one too.
      {{"-r", "archive/S*"},
       {"archive/S1.KLW", "archive/a/S4.KLW", "archive/b/S2.KLW", "archive/b/c/S3.KLW"}},
      {{"-r", "archive/s2"}, {"archive/b/S2.KLW"}},
      // From the current folder.
      {{"-r", "S?"},
       {"S0.KLW", "archive/S1.KLW", "archive/a/S4.KLW", "archive/b/S2.KLW", "archive/b/c/S3.KLW"}},
      // A link to a folder is followed where it is typed.
      {{"-r", "archive/link"}, {"archive/link/S6.KLW"}},
      // Among several patterns each file once.
      {{"-r", "archive/b", "archive"},
       {"archive/b/S2.KLW", "archive/b/c/S3.KLW", "archive/S1.KLW", "archive/T.KLW",
        "archive/a/S4.KLW"}},
  };
  for (const tree_case& c : cases) {
    pf = fake_platform();
    plant_tree(pf);
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(run(c.args), 0) << shown;
    const std::string count =
        c.converted.size() >= 2 ? "\n" + std::to_string(c.converted.size()) + " files converted.\n"
                                : "";
    EXPECT_EQ(pf.console, banner + converted_lines(c.converted) + count) << shown;
    EXPECT_EQ(pf.errors, "") << shown;
    // Every KLZ file beside its input.
    for (const char* input : c.converted) {
      std::string output = input;
      output.back() = 'Z';
      EXPECT_EQ(pf.files[output], data_klz) << output;
    }
    // Each folder of a pattern's tree searched once.
    std::set<std::string> searched;
    if (c.args.size() > 2) continue;
    for (const std::string& op : pf.operations) {
      if (op.rfind("search ", 0) == 0) {
        EXPECT_TRUE(searched.insert(op).second) << op << shown;
      }
    }
  }
  // Without the option a folder's subfolders are not searched.
  pf = fake_platform();
  plant_tree(pf);
  EXPECT_EQ(run({"archive"}), 0);
  EXPECT_EQ(pf.console, banner + converted_lines({"archive/S1.KLW", "archive/T.KLW"}) +
                            "\n2 files converted.\n");
}

TEST_F(Run, RecursiveSaysWhatItCannotSearchAndGoesOn) {
  plant_tree(pf);
  pf.unreadable_folders = {"archive/a"};
  pf.same_folder_as = {{"archive/b/c", "archive"}};  // mounted below itself
  pf.files["archive/b/S2.KLZ"] = "kept";
  EXPECT_EQ(run({"-r", "archive"}), 1);
  EXPECT_EQ(pf.console, banner + converted_lines({"archive/S1.KLW", "archive/T.KLW"}) +
                            "archive/b/S2.KLW  \n  ERROR!  A KLZ-file with the same name already "
                            "exist. Not converted. (FILE)\n\n2 files converted.\n");
  EXPECT_EQ(pf.errors,
            "klw2klz: cannot read the folder archive/a: Permission denied\n"
            "klw2klz: archive/b/c: a folder loop, not searched again\n"
            "klw2klz: 1 of 3 files not converted\n");
  // -r, -k and -q combine; Esc between files ends the run, and the count is the one of the run.
  pf = fake_platform();
  plant_tree(pf);
  pf.times["archive/T.KLW"] = 4242;
  pf.keys = {key_event::none, key_event::none, key_event::escape};
  EXPECT_EQ(run({"-rkq", "archive"}), 0);
  EXPECT_EQ(pf.console, "");
  EXPECT_EQ(pf.times["archive/T.KLZ"], 4242);
  EXPECT_EQ(pf.files.count("archive/a/S4.KLZ"), 1U);
  EXPECT_EQ(pf.files.count("archive/b/S2.KLZ"), 0U);
  // A tree without a matching file is a pattern that finds none.
  pf = fake_platform();
  plant_tree(pf);
  EXPECT_EQ(run({"-r", "archive/NONE", "archive/S1"}), 1);
  EXPECT_EQ(pf.errors,
            "klw2klz: archive/NONE: no matching files\nklw2klz: 0 of 1 file not converted\n");
}

TEST_F(Run, RecursiveWithTheSeparatorsOfDrivePaths) {
  as_on_windows(pf);
  for (const char* name : {"charts\\A.KLW", "charts\\sub\\B.KLW", "C:D.KLW", "C:x\\E.KLW"}) {
    pf.files[name] = data_file;
  }
  pf.folders = {"charts", "charts\\sub", "C:", "C:x"};
  EXPECT_EQ(run({"-r", "charts"}), 0);
  EXPECT_EQ(pf.console, banner + converted_lines({"charts\\A.KLW", "charts\\sub\\B.KLW"}) +
                            "\n2 files converted.\n");
  pf.console.clear();
  EXPECT_EQ(run({"C:", "-r"}), 0);
  EXPECT_EQ(pf.console,
            banner + converted_lines({"C:D.KLW", "C:x\\E.KLW"}) + "\n2 files converted.\n");
}

}  // namespace
}  // namespace convert
