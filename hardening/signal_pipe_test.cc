// klw2klz ended by a signal while its standard output is a pipe that nobody reads on: a KLZ
// file is removed only when its "converted to KLZ-format." line was due and did not go out, so
// that a quiet run keeps every file it named, however many; the open file of the pipe, which
// the shell and the other programs of a pipeline share, keeps its status flags, also when the
// program is killed in its last words; and any number of converters that share the pipe all
// end when a signal ends the job.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/chart_batch.h"
#include "testing/child_process.h"
#include "testing/run_program.h"
#include "testing/scratch_dir.h"
#include "testing/text_files.h"
#include "testing/waiting.h"

namespace {

using testing_support::chart_batch;
using testing_support::scratch_dir;

// A pipe of the smallest size, which a little output fills; both ends close on exec.
struct small_pipe {
  small_pipe() {
    if (pipe2(ends, O_CLOEXEC) != 0) testing_support::die("pipe2");
    if (fcntl(ends[1], F_SETPIPE_SZ, 4096) < 0) testing_support::die("F_SETPIPE_SZ");
  }
  ~small_pipe() {
    for (const int fd : ends) {
      if (fd >= 0) close(fd);
    }
  }
  small_pipe(const small_pipe&) = delete;
  small_pipe& operator=(const small_pipe&) = delete;
  int read_end() const { return ends[0]; }
  int write_end() const { return ends[1]; }
  void close_write_end() {
    close(ends[1]);
    ends[1] = -1;
  }
  int ends[2] = {-1, -1};
};

// Starts klw2klz with `args` in `dir`, its standard output the open file that `out` is open on
// (shared with the test), its standard input and error /dev/null, every signal at its default
// action and none blocked, in the process group `group` (0: one of its own).
pid_t start_klw2klz(const std::vector<std::string>& args, const std::string& dir, int out,
                    pid_t group) {
  return testing_support::start_with_output(KLW2KLZ_PATH, args, dir, out, "/dev/null", group);
}

// Reads `size` bytes (fewer at the end) from `fd`.
std::string read_some(int fd, std::size_t size) {
  std::string got;
  char buffer[4096];
  while (got.size() < size) {
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, size - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

std::string read_to_end(int fd) {
  return read_some(fd, static_cast<std::size_t>(-1));
}

// Waits until the pipe read through `reader` holds bytes and has not changed for 200 ms, so
// that its writers wait in their writes (a pipe of one page takes nothing more while part of
// that page is unread); false when it does not within twenty seconds.
bool stays_full(int reader) {
  int held = 0;
  int quiet = 0;
  return testing_support::wait_until(std::chrono::seconds(20), [&] {
    int now = 0;
    ioctl(reader, FIONREAD, &now);
    quiet = now == held && now > 0 ? quiet + 1 : 0;
    held = now;
    return quiet >= 200;
  });
}

// The exit status of `pid` once it has ended; -1 when it has not ended ten seconds after the
// call (it is killed then), as a program blocked for good would not.
int status_within_ten_seconds(pid_t pid) {
  return testing_support::wait_for_end(pid, std::chrono::seconds(10));
}

// What a clean run with some options says of each file of a batch: where the line that
// reports its naming ends in the dialogue, 0 when it has none (refused, or quiet).
std::vector<std::size_t> line_ends(const chart_batch& batch, const std::string& dialogue) {
  std::vector<std::size_t> ends(batch.size(), 0);
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    starts.push_back(dialogue.find(chart_batch::input(i) + "  "));
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (starts[i] == std::string::npos) continue;
    std::size_t next = dialogue.size();
    for (std::size_t k = i + 1; k < batch.size() && next == dialogue.size(); ++k) {
      if (starts[k] != std::string::npos) next = starts[k];
    }
    const std::string line = "converted to KLZ-format.\n";
    const std::size_t at = dialogue.find(line, starts[i]);
    if (at != std::string::npos && at < next) ends[i] = at + line.size();
  }
  return ends;
}

TEST(LastWords, OnlyFilesWhoseLineDidNotGoOutAreRemoved) {
  const chart_batch batch(KLW2KLZ_PATH, EXAMPLES_DIR, 3000);
  scratch_dir dir;
  batch.write_to(dir);
  for (const bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "-q" : "without -q");
    std::vector<std::string> args = {"*"};
    if (quiet) args.insert(args.begin(), "-q");
    const std::string dialogue = testing_support::run_program(KLW2KLZ_PATH, args, dir.path()).out;
    const std::vector<std::size_t> ends = line_ends(batch, dialogue);
    batch.clean(dir);
    small_pipe out;
    const pid_t pid = start_klw2klz(args, dir.path(), out.write_end(), 0);
    out.close_write_end();
    // A reader that takes the beginning and then stops reading.
    std::string shown = read_some(out.read_end(), 20000);
    ASSERT_TRUE(stays_full(out.read_end())) << "the program never filled the pipe";
    const std::vector<bool> named = batch.look_at(dir).has_output;
    kill(pid, SIGTERM);
    // Read on only once the program has ended: its last words find the pipe full.
    EXPECT_EQ(status_within_ten_seconds(pid), 128 + SIGTERM);
    shown += read_to_end(out.read_end());
    EXPECT_EQ(dialogue.compare(0, shown.size(), shown), 0) << "not the clean run's";
    const chart_batch::folder_view view = batch.look_at(dir);
    EXPECT_EQ(view.strays, std::vector<std::string>{});
    // A file whose line was due keeps its name when the line went out; any other converted
    // file keeps the name it had when the signal came (the run waited in its write then).
    std::vector<std::string> wrong;
    std::size_t named_without_line = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (batch.converted(i).empty()) continue;
      const bool kept = ends[i] != 0 ? shown.size() >= ends[i] : named[i];
      if (view.has_output[i] != kept) {
        wrong.push_back(chart_batch::output(i) + (view.has_output[i] ? " kept" : " removed"));
      }
      if (ends[i] == 0 && named[i]) ++named_without_line;
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
    if (quiet) {
      EXPECT_GT(named_without_line, 0U) << "no file without a line was named";
    }
    batch.clean(dir);
  }
}

// A quiet run of files that all convert cleanly says nothing at all: every file it named
// before the signal keeps its name, also past the two thousandth.
TEST(LastWords, AQuietRunKeepsEveryFileItNamed) {
  scratch_dir dir;
  const std::string chart = testing_support::read_file(std::string(EXAMPLES_DIR) + "/SALES.KLW");
  dir.write("SALES.KLW", chart);
  testing_support::run_program(KLW2KLZ_PATH, {"SALES"}, dir.path());
  const std::string converted = dir.read("SALES.KLZ");
  std::remove(dir.file("SALES.KLW").c_str());
  std::remove(dir.file("SALES.KLZ").c_str());
  constexpr std::size_t count = 6000;
  for (std::size_t i = 0; i < count; ++i) dir.write(chart_batch::input(i), chart);
  small_pipe out;
  const pid_t pid = start_klw2klz({"-q", "*"}, dir.path(), out.write_end(), 0);
  out.close_write_end();
  // Signalled once some 2,500 files are named.
  bool ended = false;
  ASSERT_TRUE(testing_support::wait_until(std::chrono::seconds(20), [&] {
    ended = waitpid(pid, nullptr, WNOHANG) != 0;
    return ended || dir.exists(chart_batch::output(2500));
  }));
  if (ended) GTEST_SKIP() << "the run ended before";
  std::size_t named = 0;
  while (named < count && dir.exists(chart_batch::output(named))) ++named;
  kill(pid, SIGTERM);
  EXPECT_EQ(read_to_end(out.read_end()), "");
  const int status = status_within_ten_seconds(pid);
  if (status == 0) GTEST_SKIP() << "the run ended before the signal";
  EXPECT_EQ(status, 128 + SIGTERM);
  // The files kept are the first ones, each whole, as many as were named at least.
  std::size_t kept = 0;
  std::vector<std::string> wrong;
  for (const std::string& name : dir.list()) {
    std::size_t i = 0;
    char type = 0;
    if (std::sscanf(name.c_str(), "C%4zu.KL%c", &i, &type) != 2 || name.size() != 9) {
      wrong.push_back(name + ": not a name of the run");
    } else if (type == 'Z') {
      ++kept;
      if (dir.read(name) != converted) wrong.push_back(name + ": not the whole KLZ file");
    }
  }
  EXPECT_EQ(wrong, std::vector<std::string>{});
  EXPECT_GE(kept, named);
  for (std::size_t i = 0; i < kept; ++i) {
    ASSERT_TRUE(dir.exists(chart_batch::output(i))) << chart_batch::output(i) << " removed";
  }
}

// A non-blocking mode set for the last words would belong to the open file: every writer of the
// pipe would have it while the words go out, and for good when the program is killed meanwhile.
TEST(LastWords, ThePipesStatusFlagsStayAsTheyWere) {
  const chart_batch batch(KLW2KLZ_PATH, EXAMPLES_DIR, 3000);
  scratch_dir dir;
  batch.write_to(dir);
  small_pipe out;
  const int flags = fcntl(out.write_end(), F_GETFL);
  const pid_t pid = start_klw2klz({"*"}, dir.path(), out.write_end(), 0);
  ASSERT_TRUE(stays_full(out.read_end())) << "the program never filled the pipe";
  kill(pid, SIGTERM);
  // Another writer of the same pipe, meanwhile: its write waits for room as it should,
  // rather than failing.
  const pid_t writer = fork();
  if (writer < 0) testing_support::die("fork");
  if (writer == 0) _exit(write(out.write_end(), "x", 1) == 1 ? 0 : 1);
  bool changed = false;
  testing_support::wait_until(std::chrono::milliseconds(100), [&] {
    changed = changed || fcntl(out.write_end(), F_GETFL) != flags;
    return false;
  });
  EXPECT_FALSE(changed) << "while the last words went out";
  // Killed in its last words.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(fcntl(out.write_end(), F_GETFL), flags) << "after a kill in the last words";
  out.close_write_end();
  read_to_end(out.read_end());
  EXPECT_EQ(status_within_ten_seconds(writer), 0) << "the other writer's write failed";
  batch.clean(dir);
}

// Ctrl-C, or a kill of the process group, for converters that all write into one pipe that
// nobody reads: each ends, however many wait in their writes, also when the signal reaches one
// while another has its last words.
TEST(LastWords, ConvertersThatShareAnUnreadPipeAllEnd) {
  const chart_batch batch(KLW2KLZ_PATH, EXAMPLES_DIR, 3000);
  constexpr int converters = 3;
  std::vector<std::unique_ptr<scratch_dir>> dirs;
  for (int k = 0; k < converters; ++k) {
    dirs.push_back(std::make_unique<scratch_dir>());
    batch.write_to(*dirs.back());
  }
  for (const bool one_by_one : {false, true}) {
    SCOPED_TRACE(one_by_one ? "one after the other" : "the process group at once");
    small_pipe out;
    std::vector<pid_t> pids;
    pids.reserve(converters);
    for (int k = 0; k < converters; ++k) {
      pids.push_back(
          start_klw2klz({"*"}, dirs[k]->path(), out.write_end(), pids.empty() ? 0 : pids.front()));
    }
    out.close_write_end();
    ASSERT_TRUE(stays_full(out.read_end())) << "the programs never filled the pipe";
    if (one_by_one) {
      for (const pid_t pid : pids) {
        kill(pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    } else {
      kill(-pids.front(), SIGTERM);
    }
    for (int k = 0; k < converters; ++k) {
      SCOPED_TRACE("converter " + std::to_string(k));
      EXPECT_EQ(status_within_ten_seconds(pids[k]), 128 + SIGTERM);
      EXPECT_EQ(batch.look_at(*dirs[k]).strays, std::vector<std::string>{});
      batch.clean(*dirs[k]);
    }
  }
}

}  // namespace
