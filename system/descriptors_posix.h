// The standard descriptors and writing everything to a descriptor, for both programs' POSIX
// platforms: no file the program opens takes the number of a closed standard descriptor, and
// a write goes on until all is out, the error that stopped it, or an ending signal that the
// program put off (see signals_posix.h).
#ifndef SYSTEM_DESCRIPTORS_POSIX_H_
#define SYSTEM_DESCRIPTORS_POSIX_H_

#include <cstddef>

namespace system_support {

// Opens /dev/null (or, without it, the root folder, which cannot be written) on each of the
// standard descriptors 0, 1 and 2 that is closed, so that no file the program opens can take
// its number. True when standard output was one of them. Call it before any file is opened.
bool fill_standard_descriptors();

// Writes all `size` bytes to `fd`, continuing after short writes and interruptions and waiting
// where the descriptor was left non-blocking; 0, or the error that stopped it (-1 when a write
// made no progress and gave no reason). `written` (when given) receives how many bytes went
// out. An ending signal that the program put off (see ending_signal_pending) stops it with
// EINTR, also when it came while a write waits or just before one, so that the program ends at
// once even when the reader never takes the rest. Async-signal-safe.
int write_fully(int fd, const char* data, std::size_t size, std::size_t* written = nullptr);

// Writes what `fd` takes of the `size` bytes within about `timeout_ms` (for the last words of a
// program that a signal ends, whose reader may take nothing more): 0 when all went out, EAGAIN
// when time ran out, or the error that stopped it. `written` (when given) receives how many
// bytes went out. A write that waits is cut short by SIGALRM from the interval timer, caught
// meanwhile; the status flags of the open file, which other programs share, are never changed.
// Async-signal-safe.
int write_within(int fd, const char* data, std::size_t size, std::size_t* written, int timeout_ms);

}  // namespace system_support

#endif  // SYSTEM_DESCRIPTORS_POSIX_H_
