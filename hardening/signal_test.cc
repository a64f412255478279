// klw2klz ended by each signal that a user or the system sends to end a program (also the
// signals of a fault, sent by another process), at random moments of a run over thousands of
// files, and while it waits in a write to a full pipe that nobody reads: no hidden temporary and
// no partial KLZ file is left, the exit status is the signal's, a terminal gets its modes back,
// and the dialogue shown or written to a file is the clean run's up to that moment and names
// every file that was converted. Where outputs are written under hidden names first (the
// generic build), this is what removes them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/chart_batch.h"
#include "testing/child_process.h"
#include "testing/run_in_job_pty.h"
#include "testing/run_in_pty.h"
#include "testing/run_program.h"
#include "testing/scratch_dir.h"
#include "testing/text_files.h"
#include "testing/waiting.h"

namespace {

using testing_support::chart_batch;
using testing_support::scratch_dir;

constexpr int ending_signals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE,
                                  SIGABRT, SIGSEGV, SIGBUS, SIGFPE,  SIGILL,  SIGTRAP, SIGSYS};
constexpr int rounds = 2;

class Signals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // SIGQUIT would leave a core file in the folder.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }

  void SetUp() override {
    batch = std::make_unique<chart_batch>(KLW2KLZ_PATH, EXAMPLES_DIR, 3000);
    batch->write_to(dir);
    // A clean run: its dialogue, and where each file's lines begin in it.
    const auto run = testing_support::run_program(KLW2KLZ_PATH, {"*"}, dir.path());
    ASSERT_EQ(run.exit_status, 1);  // the batch holds files that are refused
    dialogue = run.out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < batch->size(); ++i) {
      from = dialogue.find(chart_batch::input(i) + "  ", from);
      ASSERT_NE(from, std::string::npos) << chart_batch::input(i);
      starts.push_back(from);
    }
    starts.push_back(dialogue.rfind("\n\n"));  // the count
    batch->clean(dir);
    engine.seed(seed);
  }

  // A random moment of a run: once the file `file` has been converted (one of the first half,
  // so that a run has more than a thousand files to go), `delay` later (a few files).
  struct moment {
    std::size_t file;
    std::chrono::microseconds delay;
  };
  moment pick_moment() {
    std::uniform_int_distribution<std::size_t> file(0, batch->size() / 2);
    std::uniform_int_distribution<int> delay(0, 500);
    moment m{file(engine), std::chrono::microseconds(delay(engine))};
    while (batch->converted(m.file).empty()) ++m.file;
    return m;
  }

  // Checks a run that `signal_number` was sent to, which showed `shown` and ended with
  // `status`; true when the signal ended it (false when the run had finished before).
  bool check_run(const std::string& shown, int status, int signal_number) {
    const chart_batch::folder_view view = batch->look_at(dir);
    EXPECT_EQ(view.strays, std::vector<std::string>{});
    if (status != 128 + signal_number) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(shown, dialogue);
      EXPECT_EQ(std::count(view.has_output.begin(), view.has_output.end(), true),
                static_cast<long>(batch->converted_count()));
      return false;
    }
    EXPECT_EQ(dialogue.compare(0, shown.size(), shown), 0) << "not the clean run's: " << shown;
    // A file whose lines were written out was converted if they say so; a converted file's
    // lines, its "converted to KLZ-format." last, were written out.
    std::vector<std::string> wrong;
    for (std::size_t i = 0; i < batch->size(); ++i) {
      const bool said = shown.size() >= starts[i + 1];
      if (said && view.has_output[i] != !batch->converted(i).empty()) {
        wrong.push_back(chart_batch::output(i) + (view.has_output[i] ? " made" : " missing"));
      } else if (!said && view.has_output[i]) {
        wrong.push_back(chart_batch::input(i) + " converted, but its line is not in the dialogue");
      }
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
    return true;
  }

  scratch_dir dir;
  std::unique_ptr<chart_batch> batch;
  std::string dialogue;
  std::vector<std::size_t> starts;  // by file, and the start of the count at the end
  unsigned seed = std::random_device{}();
  std::mt19937 engine;
};

TEST_F(Signals, OnATerminalTheModesComeBackAndNothingIsLeftBehind) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (const int signal_number : ending_signals) {
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("signal " + std::to_string(signal_number) + ", round " + std::to_string(round));
      // From the moment the file's line is shown until the signal has been sent, the
      // terminal's output is held, so that the run cannot end before; then it is read again,
      // so that the program can write out the rest of its dialogue.
      const moment m = pick_moment();
      testing_support::job_step shown;
      shown.wait_for = chart_batch::input(m.file) + "  ";
      shown.reading = testing_support::output_reading::hold;
      testing_support::job_step signal;
      signal.delay_ms = static_cast<int>(m.delay.count() / 100);
      signal.signal_number = signal_number;
      testing_support::job_step read;
      read.reading = testing_support::output_reading::resume;
      const auto r =
          testing_support::run_in_job_pty(KLW2KLZ_PATH, {"*"}, dir.path(), {shown, signal, read});
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.exit_status, 128 + signal_number);
      EXPECT_TRUE(testing_support::same_modes(r.before, r.after));
      check_run(testing_support::lf_only(r.out), r.exit_status, signal_number);
      batch->clean(dir);
    }
  }
}

TEST_F(Signals, TheDialogueInAFileNamesEveryFileConverted) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  scratch_dir side;
  const std::string log = side.file("log");
  for (const int signal_number : ending_signals) {
    int ended = 0;
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("signal " + std::to_string(signal_number) + ", round " + std::to_string(round));
      const moment m = pick_moment();
      const pid_t pid = testing_support::start_program(KLW2KLZ_PATH, {"*"}, dir.path(), "/dev/null",
                                                       log, "/dev/null");
      int status = 0;
      pid_t ended_by = 0;
      while (!dir.exists(chart_batch::output(m.file)) &&
             (ended_by = waitpid(pid, &status, WNOHANG)) == 0) {
      }
      if (ended_by == 0) {
        std::this_thread::sleep_for(m.delay);
        kill(pid, signal_number);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
      }
      const int exit_status = testing_support::exit_status_of(status);
      if (check_run(side.read("log"), exit_status, signal_number)) ++ended;
      batch->clean(dir);
    }
    EXPECT_GT(ended, 0) << "signal " << signal_number << " always came after the end";
  }
}

// Standard output into a FIFO that is held open and never read: once it is full the program
// waits in its write, for good unless the signal ends it. It ends all the same, and what it
// wrote before is the clean run's beginning.
TEST_F(Signals, EndsWhileAWriteToAFullPipeWaits) {
  scratch_dir side;
  const std::string fifo = side.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGABRT, SIGSEGV}) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const pid_t pid = testing_support::start_program(KLW2KLZ_PATH, {"*"}, dir.path(), "/dev/null",
                                                     fifo, "/dev/null");
    // Full: most of it taken, and nothing more coming for a while (the pipe's pages need not
    // be filled to the last byte).
    int held = 0;
    int quiet = 0;
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    ASSERT_TRUE(testing_support::wait_until(std::chrono::seconds(20), [&] {
      int now = 0;
      ioctl(reader, FIONREAD, &now);
      quiet = now == held && now > capacity / 2 ? quiet + 1 : 0;
      held = now;
      return quiet == 200;
    })) << "the program never filled the pipe";
    kill(pid, signal_number);
    // A program blocked for good would never end: ten seconds are ample for one that ends at
    // once.
    const int exit_status = testing_support::wait_for_end(pid, std::chrono::seconds(10));
    if (exit_status < 0) ADD_FAILURE() << "still waiting in its write ten seconds after the signal";
    std::string shown;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(reader, buffer, sizeof buffer)) > 0) {
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    close(reader);
    EXPECT_EQ(exit_status, 128 + signal_number);
    check_run(shown, exit_status, signal_number);
    batch->clean(dir);
  }
}

}  // namespace
