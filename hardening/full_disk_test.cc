// klw2klz on a real file system that fills up during the run: a small tmpfs, where the test
// may mount one (it is skipped with a message otherwise).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "testing/output_name.h"
#include "testing/run_program.h"
#include "testing/scratch_dir.h"
#include "testing/tmpfs.h"

namespace {

using testing_support::output_name;
using testing_support::run_program;
using testing_support::scratch_dir;
using testing_support::tmpfs_mount;

// A chart whose DATA section has `lines` lines of `width` digits.
std::string chart(int lines, int width) {
  std::string text = "\\LAYOUT\r\n1,0,0,5,0,0,1\r\n\\DATA\r\n";
  for (int i = 0; i < lines; ++i)
    text += std::string(width, static_cast<char>('0' + i % 10)) + "\r\n";
  return text + "\\EOF\r\n";
}

TEST(FullDisk, FilesThatDoNotFitLeaveNothingAndAreReported) {
  // Inputs of one to three pages of the disk, so that some outputs are refused before they are
  // begun and others fail while they are written: every other chart has between 3,857 and
  // 4,087 bytes, and its KLZ file (243 bytes more) takes two pages of the disk, more than the
  // free space test before it reckons with (its size in whole kilobytes, plus one).
  std::map<std::string, std::string> batch;
  for (int i = 0; i < 60; ++i) {
    batch["C" + std::to_string(100 + i) + ".KLW"] =
        i % 2 == 1 ? chart(382 + (i * 7) % 24, 8) : chart(100 + (i * 37) % 390, 1);
  }
  scratch_dir reference;
  for (const auto& [name, bytes] : batch) reference.write(name, bytes);
  ASSERT_EQ(run_program(KLW2KLZ_PATH, {"*"}, reference.path()).exit_status, 0);

  scratch_dir dir;
  ASSERT_EQ(mkdir(dir.file("disk").c_str(), 0755), 0);
  // Room for the inputs and about a third of the outputs.
  std::size_t pages = 0;
  for (const auto& [name, bytes] : batch) pages += (bytes.size() + 4095) / 4096;
  const tmpfs_mount disk(dir.file("disk"), "size=" + std::to_string(4 * (pages + pages / 3)) + "k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
  for (const auto& [name, bytes] : batch) dir.write("disk/" + name, bytes);
  const auto r = run_program(KLW2KLZ_PATH, {"*"}, dir.file("disk"));

  std::string dialogue = "\nConverts KLW-files to KLZ-files.\n";
  std::vector<std::string> expected_names;
  int converted = 0;
  for (const auto& [name, bytes] : batch) {
    expected_names.push_back(name);
    const std::string output = output_name(name);
    if (dir.exists("disk/" + output)) {
      EXPECT_EQ(dir.read("disk/" + output), reference.read(output)) << output;
      expected_names.push_back(output);
      dialogue += name + "  converted to KLZ-format.\n";
      ++converted;
    } else {
      dialogue += name + "  \n  ERROR!  The disk is full. (FILE)\n";
    }
  }
  if (converted >= 2) dialogue += "\n" + std::to_string(converted) + " files converted.\n";
  EXPECT_EQ(r.out, dialogue);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_GT(converted, 0);
  EXPECT_LT(converted, static_cast<int>(batch.size()));
  EXPECT_EQ(dir.list("disk"), expected_names);
}

}  // namespace
