// The built klv2klz, run in temporary directories on copies of the examples. What both
// converters share (patterns, names, refusals, keys) is tested with klw2klz.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/line_end_twins.h"
#include "testing/run_program.h"
#include "testing/scratch_dir.h"
#include "testing/text_files.h"

namespace {

using testing_support::crlf;
using testing_support::program_result;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::scratch_dir;

// Expected at the start of both runs' output, ahead of the first file name.
const char banner[] = "\nConverts KLV-files to KLZ-files.\n";

// Both runs share one directory: the first leaves the KLZ files that make the second refuse
// REVENUE and NOLAYOUT. The lower-case pattern has to find the upper-case names.
TEST(Klv2klz, ConvertsTheExamplesAndRefusesThemTheSecondTime) {
  scratch_dir dir;
  const std::vector<std::string> examples = {"FAULTY.KLV", "NOLAYOUT.KLV", "REFUSED.KLV",
                                             "REVENUE.KLV", "TABLE.KLV"};
  for (const std::string& name : examples) {
    dir.write(name, read_file(std::string(EXAMPLES_DIR) + "/" + name));
  }
  const program_result first = run_program(KLV2KLZ_PATH, {"*.klv"}, dir.path());
  EXPECT_EQ(first.out, std::string(banner) +
                           "FAULTY.KLV  \n"
                           "  ERROR!  Too many lines in segment. Skipped extra lines. (\\HEADER)\n"
                           "  ERROR!  Text too long. Skipped extra characters. (\\YTEXT)\n"
                           "  ERROR!  Text too long. Skipped extra characters. (\\VARIABLES)\n"
                           "  ERROR!  Found a non-digit in a numerical field. (\\VARIABLES)\n"
                           "  ERROR!  Code out of range in a numerical field. (\\VARIABLES)\n"
                           "converted to KLZ-format.\n"
                           "NOLAYOUT.KLV  converted to KLZ-format.\n"
                           "REFUSED.KLV  \n"
                           "  ERROR!  This is not a KLV-file. Not converted. (\\LAYOUT)\n"
                           "REVENUE.KLV  converted to KLZ-format.\n"
                           "TABLE.KLV  converted to KLZ-format.\n"
                           "\n4 files converted.\n");
  // The status is 1 even though four of the five files were converted, so a caller cannot read it
  // as "nothing was done".
  EXPECT_EQ(first.exit_status, 1);
  // This example shows the derived fields in a real file: the LAYOUT records carry 12 and its
  // double 24, the Y axis has scale mode 3 with its three explicit values, and the X axis has mode
  // 0 with -999999 in their place.
  EXPECT_EQ(dir.read("REVENUE.KLZ"),
            crlf("\\VERSION\n0.02\n\\CHARTTYPE\n4\n"
                 "\\HEADER\nRevenue by region\n1987 to 1990\n"
                 "\\LAYOUT\n0,0,1,0,12,0,0\n0,0,1\n0,0,0,24,0\n0,0,0,-1\n"
                 "\\SCALING\n"
                 "\"Revenue\",\"thousand DM\",0,3,0.000000,250.000000,50.000000,0\n"
                 "\"Year\",\"\",0,0,-999999.000000,-999999.000000,-999999.000000,0\n"
                 "\\VARIABLES\n\"North\",\"Nord\",1,0,1,0,0\n\"South\",\"Sued\",1,2,1,0,0\n"
                 "\"West\",\"West\",2,3,1,0,0\n"
                 "\\OBSERVATIONS\n1987\n1988\n1989\n1990\n"
                 "\\DATA\n120,95,60\n140,102,71\n155,98,84\n171,110,90\n"
                 "\\EOF\n"));
  // FAULTY.KLV has its KLZ file despite five error lines, because those faults were repaired by
  // skipping or replacing. REFUSED.KLV has none, not even a partial one.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"FAULTY.KLV", "FAULTY.KLZ", "NOLAYOUT.KLV",
                                                  "NOLAYOUT.KLZ", "REFUSED.KLV", "REVENUE.KLV",
                                                  "REVENUE.KLZ", "TABLE.KLV", "TABLE.KLZ"}));

  const std::string revenue = dir.read("REVENUE.KLZ");
  // Files are handled in the order of the patterns, so both matches of R* come before NOLAYOUT. R*
  // does not pick up REVENUE.KLZ, which by now lies in the directory too. REFUSED.KLV fails for
  // its layout again, as it never got a KLZ file that could stand in the way. With nothing
  // converted, the closing count is absent.
  const program_result second = run_program(KLV2KLZ_PATH, {"R*", "n*"}, dir.path());
  EXPECT_EQ(second.out, std::string(banner) +
                            "REFUSED.KLV  \n"
                            "  ERROR!  This is not a KLV-file. Not converted. (\\LAYOUT)\n"
                            "REVENUE.KLV  \n"
                            "  ERROR!  A KLZ-file with the same name already exist. Not "
                            "converted. (FILE)\n"
                            "NOLAYOUT.KLV  \n"
                            "  ERROR!  A KLZ-file with the same name already exist. Not "
                            "converted. (FILE)\n");
  EXPECT_EQ(second.exit_status, 1);
  // The refusal must come before the existing KLZ file is touched; an output opened too early
  // would show here as changed or empty contents.
  EXPECT_EQ(dir.read("REVENUE.KLZ"), revenue);
}

// A chart whose CR LF line ends were lost, all or some, converts as its twin with CR LF: the
// same dialogue, the same KLZ files.
TEST(Klv2klz, ChartsWithUnixLineEndsConvertAsTheirCrLfTwins) {
  // These are the five files of the first test. FAULTY and REFUSED bring error lines and a refusal
  // into the comparison, beside the charts that convert without a message.
  testing_support::expect_lf_twins_convert_alike(
      KLV2KLZ_PATH, {"*"}, EXAMPLES_DIR,
      {"FAULTY.KLV", "NOLAYOUT.KLV", "REFUSED.KLV", "REVENUE.KLV", "TABLE.KLV"});
}

// The help is made from the program's own name and type.
TEST(Klv2klz, HelpNamesItsOwnProgramAndType) {
  scratch_dir dir;
  const program_result help = run_program(KLV2KLZ_PATH, {"--help"}, dir.path());
  EXPECT_EQ(help.exit_status, 0);
  // These fragments cover both spellings of the program name and the places where the file type is
  // put into running text, such as the forced extension and the sample file names.
  for (const char* text : {"Syntax:     KLV2KLZ [drive:][path]filename\n",
                           "Usage:      klv2klz [OPTION]... [--] PATTERN...\n",
                           "Converts every KLV file that PATTERN finds",
                           "the extension .KLV is forced onto it: SALES looks for SALES.KLV.\n",
                           "modification time of its KLV file:\n                   klv2klz -k",
                           "which converts -draft.KLV\n"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text << help.out;
  }
  // The help must not mention the other converter's type. The search is case-sensitive, so it
  // looks for the upper-case form alone.
  EXPECT_EQ(help.out.find("KLW"), std::string::npos) << help.out;
}

}  // namespace
