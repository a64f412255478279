#include "convert/console_posix.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "system/descriptors_posix.h"
#include "system/signals_posix.h"

namespace convert::posix_console {
namespace {

constexpr std::size_t capacity = 32768;
char text_held[capacity];
volatile std::size_t used = 0;
// Set while the program itself puts text into the console or writes it out.
volatile std::sig_atomic_t working = 0;
// errno of the failure of standard output, -1 for a write that made no progress, 0 while fine.
volatile std::sig_atomic_t error = 0;
// Standard output failed other than by the closed pipe of a signal that ends the program.
volatile std::sig_atomic_t lost = 0;
// The bytes appended and written out since the program started, and those written out up to
// and with the last line end among them.
volatile std::size_t appended_total = 0;
volatile std::size_t written_total = 0;
volatile std::size_t lines_total = 0;

// Counts the `written` bytes that went out from the start of the text held, and drops them.
// With the console busy, or from a handler that found it idle.
void went_out(std::size_t written) {
  const std::size_t before = written_total;
  for (std::size_t i = written; i > 0; --i) {
    if (text_held[i - 1] == '\n') {
      lines_total = before + i;
      break;
    }
  }
  written_total = before + written;
  const std::size_t held = used;
  std::memmove(text_held, text_held + written, held - written);
  used = held - written;
}

// Marks the end of the program's work on the text; ends the program there if an ending signal
// came meanwhile.
void leave() {
  working = 0;
  const int deferred = system_support::ending_signal_pending();
  if (deferred == 0) return;
  const system_support::held_signals held;
  system_support::end_by_signal(deferred);
}

}  // namespace

bool append(const char* text, std::size_t size) {
  if (error != 0) return false;
  while (size > 0) {
    if (used == capacity && !flush()) return false;
    const std::size_t piece = std::min(size, capacity - used);
    working = 1;
    std::memcpy(text_held + used, text, piece);
    used = used + piece;
    appended_total = appended_total + piece;
    leave();
    text += piece;
    size -= piece;
  }
  return true;
}

bool flush() {
  if (error != 0) return false;
  if (used == 0) return true;
  working = 1;
  std::size_t written = 0;
  const int why = system_support::write_fully(STDOUT_FILENO, text_held, used, &written);
  went_out(written);
  if (why == EINTR && system_support::ending_signal_pending() != 0) {
    // Cut short by a signal that ends the program: the rest is its last words.
  } else if (why != 0) {
    used = 0;
    error = why;
    // The closed pipe that standard output is raises SIGPIPE, which ends the program: the
    // outputs whose lines did not go out lose their names then. Any other failure leaves the
    // run going without a dialogue, and its outputs keep their names.
    if (system_support::ending_signal_pending() == 0) lost = 1;
  }
  leave();
  return why == 0;
}

const char* failure() {
  if (error == 0) return nullptr;
  if (error < 0) return "nothing could be written";
  return std::strerror(error);
}

void closed_from_the_start() {
  error = EBADF;
  lost = 1;
}

bool busy() {
  return working != 0;
}

// A reader that takes nothing more (a full pipe, a pager that stopped reading) gets what it
// takes within half a second: the signal ends the program within a second all the same.
void write_out_last_words() {
  if (working != 0 || error != 0 || used == 0) return;
  std::size_t written = 0;
  system_support::write_within(STDOUT_FILENO, text_held, used, &written, 500);
  went_out(written);
}

std::size_t appended() {
  return appended_total;
}

std::size_t lines_out() {
  return lines_total;
}

bool lines_lost() {
  return lost != 0;
}

}  // namespace convert::posix_console
