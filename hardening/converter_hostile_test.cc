// Both converters with their standard descriptors closed: each is opened on /dev/null before
// any file, so the dialogue of remarks never lands in a KLZ file, and a closed standard output
// is a failed one, said on standard error when that is open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/run_program.h"
#include "testing/scratch_dir.h"
#include "testing/text_files.h"

namespace {

using testing_support::program_result;
using testing_support::run_program;
using testing_support::run_program_with_closed;
using testing_support::scratch_dir;

// A converter, and a chart whose translation reports remarks: a dialogue written into a KLZ
// file would show.
struct converter_case {
  const char* name;
  const char* path;
  const char* extension;
  std::string chart;
};

class ConverterHostile : public ::testing::TestWithParam<converter_case> {};

INSTANTIATE_TEST_SUITE_P(
    Converters, ConverterHostile,
    ::testing::Values(
        // A header of five lines, one too many.
        converter_case{"klw2klz", KLW2KLZ_PATH, ".KLW",
                       "\\LAYOUT\r\n1,0,0,5,0,0,1\r\n\\HEADER\r\n1\r\n2\r\n3\r\n4\r\n5\r\n"
                       "\\DATA\r\n1\r\n\\EOF\r\n"},
        converter_case{"klv2klz", KLV2KLZ_PATH, ".KLV",
                       testing_support::read_file(EXAMPLES_DIR "/FAULTY.KLV")}),
    [](const ::testing::TestParamInfo<converter_case>& info) { return info.param.name; });

TEST_P(ConverterHostile, ClosedStandardDescriptorsNeverReceiveConsoleText) {
  const converter_case& c = GetParam();
  constexpr int files = 300;
  const auto fill = [&c](const scratch_dir& dir) {
    for (int i = 0; i < files; ++i) dir.write("R" + std::to_string(i) + c.extension, c.chart);
  };
  scratch_dir reference;
  fill(reference);
  const program_result clean = run_program(c.path, {"*"}, reference.path());
  ASSERT_EQ(clean.exit_status, 0);
  const std::string klz = reference.read("R0.KLZ");
  for (int closed = 1; closed < 8; ++closed) {
    SCOPED_TRACE("closed descriptors (bits 0, 1, 2): " + std::to_string(closed));
    scratch_dir dir;
    fill(dir);
    const program_result r = run_program_with_closed(c.path, {"*"}, dir.path(), closed);
    if ((closed & 2) != 0) {
      // Nothing is converted, and it is said.
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.err, (closed & 4) != 0 ? ""
                                         : std::string(c.name) +
                                               ": cannot write to standard output: Bad file "
                                               "descriptor\n");
      EXPECT_EQ(dir.list().size(), static_cast<std::size_t>(files));
    } else {
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(r.out, clean.out);
      EXPECT_EQ(dir.list().size(), static_cast<std::size_t>(2 * files));
    }
    for (const std::string& name : dir.list()) {
      if (name.back() == 'Z') {
        EXPECT_EQ(dir.read(name), klz) << name;
      }
    }
  }
}

}  // namespace
