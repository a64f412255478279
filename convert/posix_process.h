// What the converters' POSIX platform keeps for the whole process, because signal handlers and
// the exit hook need it: the console text not yet written, and the terminal's modes. A signal
// that ends the program writes out the console text and gives the terminal its modes back
// before the system support removes the temporaries and the program ends as that signal ends
// it; Ctrl-Z gives the modes back before the program stops and takes the keys again when it
// continues in the foreground.
#ifndef CONVERT_POSIX_PROCESS_H_
#define CONVERT_POSIX_PROCESS_H_

#include <cstddef>

namespace convert::posix_process {

// Makes the process safe to work in, once: standard input, output and error are open (a
// standard output that was closed counts as failed), reading or setting the terminal from the
// background never stops it, and the signals that end the program are handled as the system
// support does (system/posix.h), the console text and the terminal's modes first.
void guard();

// ---- Console text, written to standard output in blocks.

// Appends text; false once standard output has failed (the text is then dropped).
bool console_append(const char* text, std::size_t size);
// Writes out what is held; false once standard output has failed.
bool console_flush();
// The system's reason why standard output failed, or nullptr while it has not.
const char* console_failure();

// ---- Outputs named before their line is written out

// A KLZ file keeps its name after a signal only when its line ("converted to KLZ-format.") was
// written out: from its naming until the console has written out the next line end appended
// after it, it is registered with the signal cleanup like a temporary, and a signal that ends
// the program before removes it.
// Makes room for one such output before it is named, writing out the console where the room is
// taken: the place for hold_named_output, or -1 when no output waits for its line (standard
// output has failed, so no line goes out).
int reserve_named_output();
// Holds the output just named `name` relative to the folder `dir_fd` (which the platform gives
// to retire_folder rather than closing it) at `place`; with the signals held, together with the
// naming call.
void hold_named_output(int place, int dir_fd, const char* name);
// Removes the output held at `place` whose naming failed after all; false when none is held
// there.
bool drop_named_output(int place);
// Writes out the console and lets go of every output held (nothing when none is held).
void release_all_named_outputs();
// Closes the folder descriptor `dir_fd` (when not negative) that the platform has done with,
// once no output held refers to it any more.
void retire_folder(int dir_fd);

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
