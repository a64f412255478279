// A converter as a job of an interactive shell and in pipelines: Ctrl-Z gives the shell its
// terminal back, fg takes the keys again and Esc still works, a job continued in the background
// finishes without touching the terminal, a pager in front of the converter gets the keys, and a
// pipeline whose reader leaves early ends the converter without leaving anything half written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "testing/chart_batch.h"
#include "testing/run_in_job_pty.h"
#include "testing/run_in_pty.h"
#include "testing/run_program.h"
#include "testing/scratch_dir.h"
#include "testing/text_files.h"

namespace {

using testing_support::chart_batch;
using testing_support::crlf;
using testing_support::job_control;
using testing_support::job_event;
using testing_support::job_result;
using testing_support::job_step;
using testing_support::output_reading;
using testing_support::read_file;
using testing_support::same_modes;
using testing_support::scratch_dir;

const char banner[] = "\nConverts KLW-files to KLZ-files.\n";

std::string example(const char* name) {
  return read_file(std::string(EXAMPLES_DIR) + "/" + name);
}

std::string numbered(const char* format, int i) {
  char name[32];
  std::snprintf(name, sizeof name, format, i);
  return name;
}

// The modes a converter sets over `modes` to read single keys.
termios key_modes_over(const termios& modes) {
  termios keys = modes;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keys.c_cc[VMIN] = 0;
  keys.c_cc[VTIME] = 0;
  return keys;
}

// Names for the modes a test expects, so that a whole sequence of changes is compared at once.
struct named_modes {
  const char* name;
  termios modes;
};
std::vector<std::string> names_of(const std::vector<job_result::modes_change>& changes,
                                  const std::vector<named_modes>& known) {
  std::vector<std::string> names;
  for (const auto& change : changes) {
    std::string name = "unknown";
    for (const named_modes& k : known) {
      if (same_modes(change.modes, k.modes)) name = k.name;
    }
    names.push_back(name);
  }
  return names;
}

// Five thousand charts: a run whose dialogue (37 bytes a file on the terminal) is several
// times what a terminal holds unread, so that it cannot end while the test holds the output.
class JobControl : public ::testing::Test {
 protected:
  static constexpr int files = 5000;

  void SetUp() override {
    const std::string chart = example("SALES.KLW");
    for (int i = 0; i < files; ++i) dir.write(input(i), chart);
    scratch_dir reference;
    reference.write("S.KLW", chart);
    ASSERT_EQ(testing_support::run_program(KLW2KLZ_PATH, {"S"}, reference.path()).exit_status, 0);
    converted = reference.read("S.KLZ");
  }

  static std::string input(int i) { return numbered("F%04d.KLW", i); }
  static std::string output(int i) { return numbered("F%04d.KLZ", i); }

  job_result run(const std::vector<job_step>& steps) {
    return testing_support::run_in_job_pty(KLW2KLZ_PATH, {"*"}, dir.path(), steps);
  }

  // Checks that the folder holds the inputs and the complete KLZ files of the first files
  // only, and that the terminal showed the whole dialogue of converting them; returns how many.
  int check_first_converted(const std::string& out) {
    int count = 0;
    while (count < files && dir.exists(output(count))) ++count;
    std::vector<std::string> expected;
    std::string dialogue = banner;
    for (int i = 0; i < files; ++i) {
      expected.push_back(input(i));
      if (i >= count) continue;
      expected.push_back(output(i));
      EXPECT_EQ(dir.read(output(i)), converted) << output(i);
      dialogue += input(i) + "  converted to KLZ-format.\n";
    }
    if (count >= 2) dialogue += "\n" + std::to_string(count) + " files converted.\n";
    EXPECT_EQ(dir.list(), expected);
    EXPECT_EQ(out, crlf(dialogue));
    return count;
  }

  // Checks a run that took the keys once, over the modes from before, and that Esc typed after
  // `steps` steps ended before its last file: the Esc was the run's, nothing is left for the
  // shell, and the terminal has its modes back.
  void check_keys_taken_once_and_escape(const job_result& r, std::size_t steps) {
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.steps_done, steps);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(same_modes(r.after, r.before));
    EXPECT_EQ(names_of(r.changes, {{"before", r.before}, {"keys", key_modes_over(r.before)}}),
              (std::vector<std::string>{"keys", "before"}));
    EXPECT_EQ(r.unread_input, "");
    const int count = check_first_converted(r.out);
    EXPECT_GE(count, 2);
    EXPECT_LT(count, files);
  }

  // The step that waits for the second file's line, holds the terminal's output from then on,
  // so that the run cannot end unseen, and stops the job as Ctrl-Z does: SIGTSTP to its process
  // group. (Typed, Ctrl-Z also makes the terminal discard the output not yet shown, which would
  // cut lines out of the dialogue that these tests compare whole.)
  static job_step stop_after_two_files() {
    job_step step;
    step.wait_for = input(1) + "  converted to KLZ-format.";
    step.reading = output_reading::hold;
    step.signal_number = SIGTSTP;
    return step;
  }

  // The step that waits until the keys are taken again, types Esc and reads the terminal's
  // output again.
  static job_step escape_once_keys_taken() {
    job_step step;
    step.wait_modes = testing_support::in_key_modes;
    step.keys = "\x1b";
    step.reading = output_reading::resume;
    return step;
  }

  scratch_dir dir;
  std::string converted;
};

// Two converters in one foreground job, as `xargs -o -P2` or a shell's `&` start them: the
// second may take the keys over the key modes of the first and outlive it. The script starts
// the second once the first has converted a file (it took the keys before), and each one ends
// in turn as the case says; whatever the order, the terminal has its first modes back.
TEST(JobOfTwoConverters, TheTerminalHasItsModesBackWhateverTheOrder) {
  scratch_dir dir;
  const std::string chart = example("SALES.KLW");
  struct folder {
    const char* name;
    int files;
  };
  const folder folders[] = {{"long", 5000}, {"long2", 5000}, {"short", 300}, {"one", 1}};
  for (const folder& f : folders) {
    ASSERT_EQ(mkdir(dir.file(f.name).c_str(), 0700), 0);
    for (int i = 0; i < f.files; ++i) {
      dir.write(std::string(f.name) + numbered("/F%04d.KLW", i), chart);
    }
  }
  const std::string klw2klz = std::string("'") + KLW2KLZ_PATH + "'";
  // Starts a converter in the folder `name` in the background, with the terminal as its
  // standard input (which a shell without job control would make /dev/null), its process id
  // in the variable `as`, and waits until it has converted a file.
  const auto start = [&](const std::string& name, const std::string& as) {
    return "(cd " + name + " && exec " + klw2klz + " '*') <&3 & " + as + "=$!; until [ -e " + name +
           "/F0000.KLZ ]; do :; done; ";
  };
  struct order {
    const char* what;
    std::string script;
  };
  const order orders[] = {
      {"the first ended by a signal, the second last",
       start("long", "a") + start("long2", "b") + "kill -TERM $a; wait $a; wait $b"},
      {"the second ends first", start("long", "a") + start("one", "b") + "wait $b; wait $a"},
      {"the first ends first", start("short", "a") + start("long", "b") + "wait $a; wait $b"},
      // As users start them, in whatever order the system makes.
      {"xargs -o -P2", "printf '%s\\n' long short one long2 | xargs -o -P2 -n1 " + klw2klz},
  };
  for (const order& o : orders) {
    SCOPED_TRACE(o.what);
    const job_result r = testing_support::run_in_job_pty(
        "/bin/sh", {"-c", "exec 3<&0; " + o.script}, dir.path(), {});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(std::any_of(r.changes.begin(), r.changes.end(), [](const auto& change) {
      return testing_support::in_key_modes(change.modes);
    })) << "the keys were never taken";
    EXPECT_TRUE(same_modes(r.after, r.before));
    for (const folder& f : folders) {
      for (const std::string& entry : dir.list(f.name)) {
        if (entry.back() == 'Z') std::remove(dir.file(std::string(f.name) + "/" + entry).c_str());
      }
    }
  }
}

TEST_F(JobControl, CtrlZGivesTheModesBackAndFgTakesTheKeysAgain) {
  job_step stopped;
  stopped.wait_stopped = true;
  job_step fg;
  fg.control = job_control::foreground;
  const job_result r = run({stop_after_two_files(), stopped, fg, escape_once_keys_taken()});

  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.steps_done, 4U);
  EXPECT_EQ(r.exit_status, 0);
  ASSERT_EQ(r.events.size(), 3U);
  EXPECT_EQ(r.events[0].what, job_event::kind::stopped);
  EXPECT_EQ(r.events[0].number, SIGTSTP);
  EXPECT_EQ(r.events[1].what, job_event::kind::continued);
  EXPECT_EQ(r.events[2].what, job_event::kind::ended);
  // Stopped, the terminal had the modes from before; continued in the foreground, the keys
  // were taken again; Esc ended the run after the file being converted, with the count.
  EXPECT_TRUE(same_modes(r.modes_at[1], r.before));
  EXPECT_TRUE(same_modes(r.modes_at[3], key_modes_over(r.before)));
  EXPECT_TRUE(same_modes(r.after, r.before));
  EXPECT_EQ(names_of(r.changes, {{"before", r.before}, {"keys", key_modes_over(r.before)}}),
            (std::vector<std::string>{"keys", "before", "keys", "before"}));
  EXPECT_EQ(r.unread_input, "");  // the Esc was the run's, nothing is left for the shell
  const int count = check_first_converted(r.out);
  EXPECT_GE(count, 2);
  EXPECT_LT(count, files);
}

TEST_F(JobControl, CtrlZTypedAgainAndAgain) {
  // Ctrl-Z typed three times, fg after each. The terminal discards the output not yet shown
  // when Ctrl-Z is typed, so the dialogue is checked by its end and by the folder.
  constexpr std::size_t rounds = 3;
  std::vector<job_step> steps;
  for (std::size_t round = 0; round < rounds; ++round) {
    job_step ctrl_z;
    if (round == 0) {
      ctrl_z.wait_for = input(1) + "  converted to KLZ-format.";
    } else {
      ctrl_z.wait_modes = testing_support::in_key_modes;
      ctrl_z.delay_ms = 20;
    }
    ctrl_z.reading = output_reading::hold;
    ctrl_z.keys = "\x1a";
    job_step stopped;
    stopped.wait_stopped = true;
    stopped.control = job_control::foreground;
    steps.push_back(ctrl_z);
    steps.push_back(stopped);
  }
  // A line that goes out as Ctrl-Z is typed (the stopping run writes out what it holds) may be
  // discarded with the rest, the last file's line among them. So Esc is typed only once the
  // terminal shows a line from after the last discard: the last file's line comes after it.
  job_step shown = escape_once_keys_taken();
  shown.keys.clear();
  job_step esc;
  esc.wait_for = "  converted to KLZ-format.";
  esc.keys = "\x1b";
  steps.push_back(shown);
  steps.push_back(esc);
  const job_result r = run(steps);

  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.steps_done, steps.size());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.stops(), 3U);
  for (std::size_t step = 0; step < steps.size(); ++step) {
    // Stopped (the second step of each round), the modes from before; running in the
    // foreground, the key modes.
    const bool stopped = step < 2 * rounds && step % 2 == 1;
    const termios expected = stopped ? r.before : key_modes_over(r.before);
    EXPECT_TRUE(same_modes(r.modes_at[step], expected)) << "step " << step;
  }
  EXPECT_TRUE(same_modes(r.after, r.before));
  EXPECT_EQ(r.unread_input, "");
  int count = 0;
  while (count < files && dir.exists(output(count))) ++count;
  // The last file converted is read below: without one the test stops here.
  ASSERT_GE(count, 2);
  EXPECT_LT(count, files);
  EXPECT_EQ(dir.list().size(), static_cast<std::size_t>(files + count));
  EXPECT_EQ(dir.read(output(count - 1)), converted);
  const std::string end = crlf(input(count - 1) + "  converted to KLZ-format.\n\n" +
                               std::to_string(count) + " files converted.\n");
  EXPECT_TRUE(r.out.size() >= end.size() &&
              r.out.compare(r.out.size() - end.size(), end.size(), end) == 0)
      << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 200));
}

TEST_F(JobControl, ContinuedInTheBackgroundTheRunFinishesAndLeavesTheTerminalAlone) {
  // While the job is stopped the user sets "stty tostop": a job that writes to the terminal
  // from the background is sent SIGTTOU, as is one that sets its modes; SIGTTOU and SIGTTIN
  // also come by kill. None of them stops the run.
  job_step bg;
  bg.wait_stopped = true;
  bg.change_modes = [](termios& m) { m.c_lflag |= TOSTOP; };
  bg.control = job_control::background;
  job_step ttou;
  ttou.delay_ms = 30;
  ttou.signal_number = SIGTTOU;
  job_step ttin;
  ttin.delay_ms = 30;
  ttin.signal_number = SIGTTIN;
  job_step show;
  show.delay_ms = 30;
  show.reading = output_reading::resume;
  const job_result r = run({stop_after_two_files(), bg, ttou, ttin, show});

  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.steps_done, 5U);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.stops(), 1U);
  termios tostop = r.before;
  tostop.c_lflag |= TOSTOP;
  EXPECT_TRUE(same_modes(r.after, tostop));
  // After the stop, only the user's own change.
  EXPECT_EQ(
      names_of(r.changes,
               {{"before", r.before}, {"keys", key_modes_over(r.before)}, {"tostop", tostop}}),
      (std::vector<std::string>{"keys", "before", "tostop"}));
  EXPECT_EQ(check_first_converted(r.out), files);
}

TEST_F(JobControl, ModesChangedByAnotherProgramWhileTheKeysAreTakenAreNotTheOnesGivenBack) {
  // While the run reads single keys, another program ("stty erase ^H" from elsewhere) changes
  // the terminal's key modes: the program takes the keys again at its next key test, and still
  // gives back the modes from before it, not the key modes it found.
  job_step change;
  change.wait_modes = testing_support::in_key_modes;
  change.change_modes = [](termios& m) { m.c_cc[VERASE] = '\b'; };
  const job_result r = run({change});

  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.steps_done, 1U);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_modes(r.after, r.before));
  EXPECT_EQ(check_first_converted(r.out), files);
}

TEST_F(JobControl, BroughtBackFromTheBackgroundTheKeysAreTakenOverTheModesFoundThen) {
  // Stopped, the user sets "stty erase ^H", lets the job go on in the background, then brings
  // it back with fg, which sends a running job no SIGCONT: the program finds itself in the
  // foreground at its next key test, takes the keys over the new modes, and those are the ones
  // given back.
  job_step bg;
  bg.wait_stopped = true;
  bg.change_modes = [](termios& m) { m.c_cc[VERASE] = '\b'; };
  bg.control = job_control::background;
  job_step fg;
  fg.delay_ms = 50;
  fg.control = job_control::foreground;
  fg.reading = output_reading::resume;  // the run goes on to its next key test
  const job_result r = run({stop_after_two_files(), bg, fg, escape_once_keys_taken()});

  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.steps_done, 4U);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.stops(), 1U);
  termios erase = r.before;
  erase.c_cc[VERASE] = '\b';
  EXPECT_TRUE(same_modes(r.modes_at[3], key_modes_over(erase)));
  EXPECT_TRUE(same_modes(r.after, erase));
  EXPECT_EQ(names_of(r.changes, {{"before", r.before},
                                 {"keys", key_modes_over(r.before)},
                                 {"erase", erase},
                                 {"erase keys", key_modes_over(erase)}}),
            (std::vector<std::string>{"keys", "before", "erase", "erase keys", "erase"}));
  EXPECT_EQ(r.unread_input, "");
  const int count = check_first_converted(r.out);
  EXPECT_GE(count, 2);
  EXPECT_LT(count, files);
}

TEST_F(JobControl, StartedInTheBackgroundTheKeysAreTakenOnceItIsInTheForeground) {
  // "klw2klz '*' &", then fg while it runs: no signal tells the program, its next key test
  // finds it in the foreground.
  job_step held;
  held.wait_for = input(1) + "  converted to KLZ-format.";
  held.reading = output_reading::hold;
  job_step fg;
  fg.delay_ms = 30;
  fg.control = job_control::foreground;
  fg.reading = output_reading::resume;
  const job_result r = testing_support::run_in_job_pty(KLW2KLZ_PATH, {"*"}, dir.path(),
                                                       {held, fg, escape_once_keys_taken()}, 30000,
                                                       testing_support::job_start::background);

  check_keys_taken_once_and_escape(r, 3);
  ASSERT_EQ(r.events.size(), 1U);
  EXPECT_EQ(r.events[0].what, job_event::kind::ended);
  // In the background the terminal was left alone.
  ASSERT_EQ(r.modes_at.size(), 3U);
  EXPECT_TRUE(same_modes(r.modes_at[1], r.before));
  EXPECT_TRUE(same_modes(r.modes_at[2], key_modes_over(r.before)));
}

TEST_F(JobControl, AStandardOutputOpenedAsDevTtyIsTheTerminalOfTheKeys) {
  // /dev/tty is another device than /dev/pts/N, but the same terminal.
  job_step esc;
  esc.wait_for = input(1) + "  converted to KLZ-format.";
  esc.wait_modes = testing_support::in_key_modes;
  esc.keys = "\x1b";
  const job_result r = testing_support::run_in_job_pty(
      "/bin/sh", {"-c", "exec \"$0\" '*' >/dev/tty", KLW2KLZ_PATH}, dir.path(), {esc});

  check_keys_taken_once_and_escape(r, 1);
}

// Pipelines, over 3,000 charts of several kinds: a dialogue of well over what a pipe holds.
class Pipeline : public ::testing::Test {
 protected:
  // The batch, its kinds shifted by `shift`, so that the dialogue's blocks end at other
  // places of a file's lines.
  void write_batch(int shift) {
    batch = std::make_unique<chart_batch>(KLW2KLZ_PATH, EXAMPLES_DIR, 3000, shift);
    batch->write_to(dir);
  }

  // Checks that the folder holds the inputs and complete KLZ files only; returns how many.
  std::size_t check_folder() const {
    const chart_batch::folder_view view = batch->look_at(dir);
    EXPECT_EQ(view.strays, std::vector<std::string>{});
    return static_cast<std::size_t>(
        std::count(view.has_output.begin(), view.has_output.end(), true));
  }

  static std::string klw2klz_quoted() { return std::string("'") + KLW2KLZ_PATH + "'"; }

  scratch_dir dir;
  std::unique_ptr<chart_batch> batch;
};

TEST_F(Pipeline, APagerGetsTheKeysAndTheTerminalIsAsBeforeAfterIt) {
  if (testing_support::find_tool("less").empty()) {
    GTEST_SKIP() << "less is not installed";
  }
  const std::string command = klw2klz_quoted() +
                              " '*' | LESS= LESSSECURE=1 LESSHISTFILE=- TERM=vt100 LINES=24 "
                              "COLUMNS=80 exec less";
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    write_batch(round);
    // Either the user goes to the end (less reads the whole dialogue, the converter finishes)
    // and quits, or quits from the first page a while later (the converter, blocked on the
    // full pipe, ends by SIGPIPE). Either way less must still be there to take the keys.
    std::vector<testing_support::pty_step> steps;
    if (round % 2 == 0) {
      steps = {testing_support::type_after("Converts KLW-files to KLZ-files.", "G"),
               testing_support::type_after("files converted.", "q")};
    } else {
      testing_support::pty_step quit =
          testing_support::type_after("Converts KLW-files to KLZ-files.", "q");
      quit.delay_ms = 300;
      steps = {quit};
    }
    const auto r = testing_support::run_in_pty("/bin/sh", {"-c", command}, dir.path(), steps);
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.steps_done, steps.size()) << r.out;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(same_modes(r.before, r.after));
    const std::size_t count = check_folder();
    if (round % 2 == 0) {
      EXPECT_EQ(count, batch->converted_count());
    }
  }
}

TEST_F(Pipeline, AReaderThatLeavesEarlyEndsTheRunBySigpipeWithNothingHalfWritten) {
  std::signal(SIGPIPE, SIG_DFL);  // as a shell starts the pipeline
  scratch_dir side;
  const std::string command =
      "{ " + klw2klz_quoted() + " '*'; echo $? >'" + side.file("status") + "'; } | head -1";
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    write_batch(round);
    const auto r = testing_support::run_program("/bin/sh", {"-c", command}, dir.path());
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(side.read("status"), std::to_string(128 + SIGPIPE) + "\n");
    check_folder();
  }
}

}  // namespace
