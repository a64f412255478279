// The converters' console on POSIX systems: the dialogue, held for the whole process and written
// to standard output in blocks. A signal that ends the program writes out what is held as its
// last words, within half a second however little the reader takes; how far the lines went out
// tells the outputs that wait for their lines (waiting_output_posix.h) whether they keep their
// names.
#ifndef CONVERT_CONSOLE_POSIX_H_
#define CONVERT_CONSOLE_POSIX_H_

#include <cstddef>

namespace convert::posix_console {

// Appends text; false once standard output has failed (the text is then dropped).
bool append(const char* text, std::size_t size);
// Writes out what is held; false once standard output has failed. A signal that ends the
// program and comes meanwhile ends it here, once the text is in order again.
bool flush();
// The system's reason why standard output failed, or nullptr while it has not.
const char* failure();
// Says that standard output was closed when the program started: nothing is ever written.
void closed_from_the_start();

// ---- For the signal handlers and the outputs that wait for their lines

// True while the program itself puts text into the console or writes it out: a handler then
// leaves the text alone, and a signal that ends the program takes effect once it is done.
bool busy();
// From a signal handler: writes out what is held as far as standard output takes it within
// half a second. Nothing while the console is busy. Async-signal-safe.
void write_out_last_words();
// The bytes of text appended since the program started.
std::size_t appended();
// The bytes written out since the program started, up to and with the last line end among
// them: the text appended before this count has gone out whole, line by line.
std::size_t lines_out();
// True once standard output has failed other than by the closed pipe of a signal that ends
// the program: no line goes out any more, so no output waits for one.
bool lines_lost();

}  // namespace convert::posix_console

#endif  // CONVERT_CONSOLE_POSIX_H_
