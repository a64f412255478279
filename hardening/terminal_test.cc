// klv2klz on a terminal, stopped by SIGINT or SIGTERM in the middle of a run: the terminal
// gets its modes back, and no temporary or partial file is left. (klw2klz, which shares the
// frame and the platform, has the same test beside its own tests.)
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "testing/run_in_pty.h"
#include "testing/run_program.h"
#include "testing/scratch_dir.h"
#include "testing/text_files.h"

namespace {

using testing_support::scratch_dir;

TEST(Terminal, Klv2klzInterruptedGivesTheModesBack) {
  const std::string chart = testing_support::read_file(std::string(EXAMPLES_DIR) + "/REVENUE.KLV");
  scratch_dir dir;
  // Thousands of files, so that the signal comes while the run is still going.
  for (int i = 0; i < 3000; ++i) dir.write("M" + std::to_string(i) + ".KLV", chart);
  scratch_dir reference;
  reference.write("M.KLV", chart);
  ASSERT_EQ(testing_support::run_program(KLV2KLZ_PATH, {"M"}, reference.path()).exit_status, 0);
  const std::string converted = reference.read("M.KLZ");
  for (const int signal_number : {SIGINT, SIGTERM}) {
    const auto r =
        testing_support::run_in_pty(KLV2KLZ_PATH, {"*"}, dir.path(),
                                    {testing_support::signal_after("M1.KLV  ", signal_number)});
    EXPECT_EQ(r.exit_status, 128 + signal_number);
    EXPECT_TRUE(testing_support::same_modes(r.before, r.after)) << signal_number;
    for (const std::string& name : dir.list()) {
      const std::string type = name.size() > 4 ? name.substr(name.size() - 4) : "";
      ASSERT_TRUE(type == ".KLV" || type == ".KLZ") << "left behind: " << name;
      if (type == ".KLZ") {
        EXPECT_EQ(dir.read(name), converted) << name;
      }
    }
  }
}

}  // namespace
