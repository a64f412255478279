// The real programs killed with SIGKILL at random moments of a run: whatever the moment, every
// file the directory holds is a complete one, and a second run picks up where the first ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testing/killed_run.h"
#include "testing/output_name.h"
#include "testing/run_program.h"
#include "testing/scratch_dir.h"
#include "testing/text_files.h"

namespace {

using testing_support::output_name;
using testing_support::read_file;
using testing_support::run_and_signal;
using testing_support::run_program;
using testing_support::scratch_dir;
using clock_type = std::chrono::steady_clock;

constexpr int rounds = 20;

// Random moments within a clean run's time, reported with the failure that they lead to.
class kill_moments {
 public:
  explicit kill_moments(clock_type::duration run_time) : run_time_(run_time) {
    seed_ = std::random_device{}();
    engine_.seed(seed_);
  }
  clock_type::duration next() {
    std::uniform_int_distribution<long long> pick(0, run_time_.count());
    return clock_type::duration(pick(engine_));
  }
  // A run that ended before its moment came was quicker than the reference run (which a busy
  // machine can slow down): the later moments are drawn from the first half of the time.
  void missed() { run_time_ /= 2; }
  unsigned seed() const { return seed_; }

 private:
  clock_type::duration run_time_;
  unsigned seed_ = 0;
  std::mt19937 engine_;
};

// The inputs: the example charts, one the translation refuses and one that is not text, in
// turn under 2,000 names.
std::map<std::string, std::string> batch_of_charts() {
  std::vector<std::string> kinds;
  for (const char* name : {"FAULTS.KLW", "NUMBERS.KLW", "SALES.KLW", "TEXTPIE.KLW"}) {
    kinds.push_back(read_file(std::string(EXAMPLES_DIR) + "/" + name));
  }
  kinds.push_back("\\LAYOUT\r\n1,0,2\r\n\\EOF\r\n");
  kinds.push_back(std::string(60, '\x01'));
  std::map<std::string, std::string> batch;
  for (int i = 0; i < 2000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "C%04d.KLW", i);
    batch[name] = kinds[static_cast<std::size_t>(i) % kinds.size()];
  }
  return batch;
}

// What a kill may leave besides complete files. Where outputs cannot be written into unnamed
// temporaries (the path of macOS and the BSDs, built with KLZ_GENERIC_POSIX), the hidden
// temporary being written: ".<output name>.XXXXXX", holding the start of that output (or of
// one that its translation went on to refuse).
bool allowed_leftover([[maybe_unused]] const std::string& name,
                      [[maybe_unused]] const std::string& bytes,
                      [[maybe_unused]] const std::map<std::string, std::string>& batch,
                      [[maybe_unused]] const std::map<std::string, std::string>& converted) {
#ifdef KLZ_GENERIC_POSIX
  const std::string output = testing_support::hidden_temporary_of(name, batch);
  return !output.empty() && testing_support::may_be_left_in_temporary(output, bytes, converted);
#else
  return false;
#endif
}

TEST(Crash, Klw2klzKilledAtRandomLeavesOnlyCompleteFiles) {
  const std::map<std::string, std::string> batch = batch_of_charts();
  // What a clean run writes and says, file by file, and how long it takes.
  scratch_dir reference;
  for (const auto& [name, bytes] : batch) reference.write(name, bytes);
  const auto begin = clock_type::now();
  const std::string out = run_program(KLW2KLZ_PATH, {"*"}, reference.path()).out;
  const auto run_time = clock_type::now() - begin;
  std::map<std::string, std::string> converted;  // by output name
  for (const auto& [name, bytes] : batch) {
    if (reference.exists(output_name(name))) {
      converted[output_name(name)] = reference.read(output_name(name));
    }
  }
  ASSERT_GT(converted.size(), 1000U);
  ASSERT_EQ(reference.list().size(), batch.size() + converted.size());
  const std::string banner = "\nConverts KLW-files to KLZ-files.\n";
  const std::string summary = "\n" + std::to_string(converted.size()) + " files converted.\n";
  ASSERT_EQ(out.rfind(banner, 0), 0U);
  ASSERT_EQ(out.compare(out.size() - summary.size(), summary.size(), summary), 0);
  std::map<std::string, std::string> lines;  // each file's lines of the dialogue
  std::size_t from = banner.size();
  for (auto it = batch.begin(); it != batch.end(); ++it) {
    const auto next = std::next(it);
    const std::size_t to =
        next == batch.end() ? out.size() - summary.size() : out.find(next->first + "  ", from);
    ASSERT_NE(to, std::string::npos) << next->first;
    lines[it->first] = out.substr(from, to - from);
    from = to;
  }
  const std::string exists_line =
      "  \n  ERROR!  A KLZ-file with the same name already exist. Not converted. (FILE)\n";

  kill_moments moments(run_time);
  int killed = 0;
  scratch_dir dir;
  for (const auto& [name, bytes] : batch) dir.write(name, bytes);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(moments.seed()));
    if (run_and_signal(KLW2KLZ_PATH, {"*"}, dir.path(), SIGKILL, moments.next())) {
      ++killed;
    } else {
      moments.missed();
    }
    std::set<std::string> done;
    for (const std::string& name : dir.list()) {
      if (batch.count(name) != 0) continue;
      if (allowed_leftover(name, dir.read(name), batch, converted)) {
        std::remove(dir.file(name).c_str());  // as a user may, the manual says
        continue;
      }
      const auto expected = converted.find(name);
      ASSERT_NE(expected, converted.end()) << "left behind: " << name;
      EXPECT_EQ(dir.read(name), expected->second) << name;
      done.insert(name);
    }
    // The second run converts the rest and refuses what the first one finished.
    std::string dialogue = banner;
    std::size_t count = 0;
    for (const auto& [name, bytes] : batch) {
      if (done.count(output_name(name)) != 0) {
        dialogue += name + exists_line;
      } else {
        dialogue += lines[name];
        if (converted.count(output_name(name)) != 0) ++count;
      }
    }
    if (count >= 2) dialogue += "\n" + std::to_string(count) + " files converted.\n";
    const auto second = run_program(KLW2KLZ_PATH, {"*"}, dir.path());
    EXPECT_EQ(second.out, dialogue);
    EXPECT_EQ(second.exit_status, 1);
    std::size_t outputs = 0;
    for (const std::string& name : dir.list()) {
      if (batch.count(name) != 0) continue;
      ASSERT_EQ(converted.count(name), 1U) << "left behind: " << name;
      ++outputs;
    }
    EXPECT_EQ(outputs, converted.size());
    for (const auto& [name, bytes] : converted) std::remove(dir.file(name).c_str());
  }
  // Most kills came while the run was going on.
  EXPECT_GT(killed, 0);
}

// A driver database of about 10 MB: 300 names in every class, 1,000 drivers with long
// definitions in every driver section.
std::string large_database() {
  std::string text;
  char line[160];
  const auto names = [&](const char* marker, const char* format, int codes) {
    text += std::string(marker) + "\r\n";
    for (int n = 0; n < 300; ++n) {
      const int code = n * 7 % 1000;
      if (codes == 1) {
        std::snprintf(line, sizeof line, format, code, n);
      } else {
        std::snprintf(line, sizeof line, format, code, code, code, n);
      }
      text += std::string(line) + "\r\n";
    }
    text += "\\END\r\n";
  };
  const auto drivers = [&](const char* marker) {
    text += std::string(marker) + "\r\n";
    for (int code = 0; code < 1000; ++code) {
      std::snprintf(line, sizeof line, "* %3d driver %d\r\n", code, code);
      text += line;
      for (int k = 0; k < 42; ++k) {
        std::snprintf(line, sizeof line, "CMD%02d=%072d\r\n", k, code * k);
        text += line;
      }
    }
    text += "\\END\r\n";
  };
  names("\\PLOTTER NAMES", "%3d Plotter model %03d", 1);
  drivers("\\PLOTTERS");
  names("\\FONT NAMES", "%3d Font %03d", 1);
  names("\\PRINTER NAMES", "%3d %3d %3d Printer model %03d", 3);
  drivers("\\PRINTERS");
  names("\\SCREEN NAMES", "%3d Screen mode %03d", 1);
  drivers("\\SCREENS");
  return text;
}

TEST(Crash, KdzindexKilledAtRandomLeavesTheOldIndexOrTheNewOne) {
  const std::string old_index = "old index";
  scratch_dir dir;
  dir.write("KDZ.DAT", large_database());
  const auto begin = clock_type::now();
  ASSERT_EQ(run_program(KDZINDEX_PATH, {}, dir.path(), "", "/dev/null").exit_status, 0);
  const auto run_time = clock_type::now() - begin;
  const std::string new_index = dir.read("KDZ.IND");
  ASSERT_EQ(new_index.size(), 53U * (4 + 4 * 300));

  // Between the two calls that name the complete new index and put it in place, a hidden
  // name holds it for a moment; nothing stops SIGKILL there. Where the index is written under
  // that hidden name from the start (the path of systems without unnamed files), SIGKILL can
  // leave it at any moment, holding the records written so far. Any other leftover is a fault.
  const std::regex link_name(R"(\.KDZ\.IND\.[0-9]+-[0-9]+\.tmp)");
#ifdef KLZ_GENERIC_POSIX
  const bool named_while_written = true;
#else
  const bool named_while_written = false;
#endif
  kill_moments moments(run_time);
  int killed = 0;
  int old_kept = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(moments.seed()));
    dir.write("KDZ.IND", old_index);
    if (run_and_signal(KDZINDEX_PATH, {}, dir.path(), SIGKILL, moments.next())) {
      ++killed;
    } else {
      moments.missed();
    }
    const std::string index = dir.read("KDZ.IND");
    EXPECT_TRUE(index == old_index || index == new_index) << index.size() << " bytes";
    if (index == old_index) ++old_kept;
    for (const std::string& name : dir.list()) {
      if (name == "KDZ.DAT" || name == "KDZ.IND") continue;
      const std::string left = dir.read(name);
      const bool written_so_far =
          named_while_written && new_index.compare(0, left.size(), left) == 0;
      EXPECT_TRUE(std::regex_match(name, link_name) && index == old_index &&
                  (left == new_index || written_so_far))
          << "left behind: " << name << ", " << left.size() << " bytes";
      std::remove(dir.file(name).c_str());
    }
  }
  EXPECT_GT(killed, 0);
  EXPECT_GT(old_kept, 0);
}

}  // namespace
