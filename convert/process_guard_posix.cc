#include "convert/process_guard_posix.h"

#include <csignal>
#include <cstdlib>

#include "convert/console_posix.h"
#include "convert/terminal_posix.h"
#include "convert/waiting_output_posix.h"
#include "system/descriptors_posix.h"
#include "system/signals_posix.h"

namespace convert {
namespace {

bool guarded = false;

// The converters' last words before a signal ends the program. The text goes out on SIGPIPE
// too, which need not come from standard output (kill -PIPE, another pipe); a standard output
// that is the closed pipe only refuses it.
void before_ending(int) {
  posix_console::write_out_last_words();
  waiting_outputs::remove_unreported();
  posix_terminal::restore_modes();
}

// Interrupted in the middle of the console text, perhaps in a write to a terminal or pipe that
// has taken part of it, the program ends as soon as it is done with the text: at once when the
// write was blocked, since the interrupted write returns.
bool may_end_now(int) {
  return !posix_console::busy();
}

void at_exit() {
  posix_console::flush();
  waiting_outputs::let_go_of_all();
  posix_terminal::restore_modes();
}

}  // namespace

void guard_process() {
  if (guarded) return;
  guarded = true;
  if (system_support::fill_standard_descriptors()) posix_console::closed_from_the_start();
  // Reading or setting the terminal from the background never stops the program.
  std::signal(SIGTTOU, SIG_IGN);
  std::signal(SIGTTIN, SIG_IGN);
  system_support::ending_policy policy;
  policy.closed_pipe_ends = true;
  policy.may_end_now = may_end_now;
  policy.before_ending = before_ending;
  system_support::handle_ending_signals(policy);
  std::atexit(at_exit);
}

}  // namespace convert
