// What the converters' POSIX platform keeps for the whole process, because signal handlers and
// the exit hook need it: the console text not yet written, the hidden temporaries to remove,
// and the terminal's modes. A signal that ends the program writes out the console text, removes
// the temporaries and gives the terminal its modes back before the program ends as that signal
// ends it; Ctrl-Z gives the modes back before the program stops and takes the keys again when
// it continues in the foreground.
#ifndef CONVERT_POSIX_PROCESS_H_
#define CONVERT_POSIX_PROCESS_H_

#include <signal.h>

#include <cstddef>

#include "convert/run_state.h"

namespace convert::posix_process {

// The most hidden temporaries registered at once, and the room for the name of one: a path and
// what the hidden name adds to the output's name.
constexpr int max_temporaries = 4;
constexpr std::size_t temporary_name_size = path_area_size + 96;

// Makes the process safe to work in, once: standard input, output and error are open (on
// /dev/null where one was closed, so that no file the program opens can take their numbers; a
// standard output that was closed counts as failed), a file size limit makes writes fail instead
// of killing the program, reading or setting the terminal from the background never stops it,
// and every signal whose default action ends the program first does what is said above. Signals
// that were ignored when the program started stay ignored.
void guard();

// ---- Console text, written to standard output in blocks.

// Appends text; false once standard output has failed (the text is then dropped).
bool console_append(const char* text, std::size_t size);
// Writes out what is held; false once standard output has failed.
bool console_flush();
// The system's reason why standard output failed, or nullptr while it has not.
const char* console_failure();

// Writes all `size` bytes to `fd`, continuing after short writes and interruptions and waiting
// where the descriptor was left non-blocking; 0, or the error that stopped it (-1 when a write
// made no progress and gave no reason). Async-signal-safe.
int write_fully(int fd, const char* data, std::size_t size);

// ---- Hidden temporaries: names that a signal ending the program removes.

// Registers the file `name` relative to the directory `dir_fd` (or AT_FDCWD), open on the
// descriptor `fd`; the slot to release, or -1 when the table is full. Hold the signals (below)
// around creating or renaming the file and changing its registration, so that a signal finds
// the table as the disk is. A signal closes the descriptor before it removes the file: a FUSE
// file system keeps a file removed while it is open under a name of its own (".fuse_hidden...")
// until it is closed, and fusefat can fail to remove that one.
int register_temporary(int dir_fd, const char* name, int fd);
// Says that the registered file's descriptor is about to be closed by the program.
void temporary_closed(int slot);
void release_temporary(int slot);

// Blocks the signals that the handlers serve for the life of the object.
class held_signals {
 public:
  held_signals();
  ~held_signals();
  held_signals(const held_signals&) = delete;
  held_signals& operator=(const held_signals&) = delete;

 private:
  sigset_t previous_;
};

// ---- The terminal, for the key test.

// Takes the keys when standard input and standard output are the same terminal, the
// controlling one (also when standard output is /dev/tty; a pager that takes the terminal
// leaves it alone): while the process is its foreground job, non-canonical mode without echo
// until give_back_terminal, the end of the program, or a stop. False when the keys are not the
// program's to take.
bool take_terminal();
void give_back_terminal();
// Asks whether the process is the terminal's foreground job and sets the key modes, or gives
// the terminal its modes back, accordingly: a job started in the background, or brought back
// from it with fg (which sends a running job no signal), takes the keys here. True when the key
// modes are set.
bool keys_of_the_foreground_job();

}  // namespace convert::posix_process

#endif  // CONVERT_POSIX_PROCESS_H_
