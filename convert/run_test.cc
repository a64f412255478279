#include "convert/run.h"

#include <gtest/gtest.h>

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
                                  "klw2klz",
                                  "\nthe arguments\nand the options\n"};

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
}

TEST_F(Run, HelpAndVersionTouchNoFile) {
  pf.files["--help.KLW"] = data_file;
  pf.files["--version.KLW"] = data_file;
  // The first option decides, whatever follows it.
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"--help"}, std::vector<const char*>{"--help", "--version"},
        std::vector<const char*>{"--help", "*"}}) {
    pf.console.clear();
    EXPECT_EQ(run(args), 0) << args.size();
    EXPECT_EQ(pf.console, std::string(banner) +
                              "Syntax:     KLW2KLZ [drive:][path]filename\n"
                              "\nthe arguments\nand the options\n")
        << args.size();
  }
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"--version"}, std::vector<const char*>{"--version", "*"}}) {
    pf.console.clear();
    EXPECT_EQ(run(args), 0) << args.size();
    EXPECT_EQ(pf.console, std::string("klw2klz ") + klz::version + "\n") << args.size();
  }
  EXPECT_EQ(pf.files.size(), 2U);
  EXPECT_EQ(chart_type_calls, 0);
}

TEST_F(Run, OptionsAreTakenOnlyAsTheFirstArgument) {
  pf.files["--help.KLW"] = data_file;
  pf.files["--version.KLW"] = data_file;
  pf.files["--.KLW"] = data_file;
  pf.files["A.KLW"] = data_file;
  // After "--", and after a pattern, every argument is a pattern, "--" too.
  EXPECT_EQ(run({"--", "--help", "--version", "--"}), 0);
  EXPECT_EQ(pf.console, std::string(banner) +
                            "--help.KLW  converted to KLZ-format.\n"
                            "--version.KLW  converted to KLZ-format.\n"
                            "--.KLW  converted to KLZ-format.\n"
                            "\n3 files converted.\n");
  EXPECT_EQ(pf.files["--help.KLZ"], data_klz);

  pf.console.clear();
  EXPECT_EQ(run({"a", "--help"}), 1);
  EXPECT_EQ(pf.console, std::string(banner) +
                            "A.KLW  converted to KLZ-format.\n"
                            "--help.KLW  \n"
                            "  ERROR!  A KLZ-file with the same name already exist. Not "
                            "converted. (FILE)\n");

  // Only the exact spellings are options: these are patterns that find nothing here.
  pf = fake_platform();
  EXPECT_EQ(run({"--HELP", "-h", "--help=x", "--vers"}), 1);
  EXPECT_EQ(pf.console, std::string(banner) + "No matching files found.\n");

  // "--" alone leaves no pattern: the usage error.
  pf.console.clear();
  EXPECT_EQ(run({"--"}), 2);
  EXPECT_EQ(pf.console, std::string(banner) + "Syntax:     KLW2KLZ [drive:][path]filename\n");
}

TEST_F(Run, NothingFoundIsSaidOnce) {
  pf.files["other.txt"] = "x";
  EXPECT_EQ(run({"A", "B*"}), 1);
  EXPECT_EQ(pf.console, std::string(banner) + "No matching files found.\n");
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
  EXPECT_EQ(run({"A.KLW", "*", "nothing", "b"}), 0);
  EXPECT_EQ(pf.console, std::string(banner) +
                            "A.KLW  converted to KLZ-format.\n"
                            "B.KLW  converted to KLZ-format.\n"
                            "\n2 files converted.\n");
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
  pf.files["A.KLW"] = data_file;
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
  EXPECT_EQ(pf.errors, "klw2klz: cannot write to standard output: No space left on device\n");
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
    EXPECT_EQ(pf.errors, "klw2klz: cannot write to standard output: Bad file descriptor\n");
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
  EXPECT_EQ(pf.errors, "klw2klz: cannot write to standard output: No space left on device\n");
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

}  // namespace
}  // namespace convert
