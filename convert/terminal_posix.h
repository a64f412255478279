// The terminal of the converters' key test on POSIX systems: its modes, taken for the keys
// while the process is the terminal's foreground job and given back at the end, on a signal
// that ends the program, and before a stop (Ctrl-Z); taken again when the program continues in
// the foreground.
#ifndef CONVERT_TERMINAL_POSIX_H_
#define CONVERT_TERMINAL_POSIX_H_

namespace convert::posix_terminal {

// Takes the keys when standard input and standard output are the same terminal, the
// controlling one (also when standard output is /dev/tty; a pager that takes the terminal
// leaves it alone): while the process is its foreground job, non-canonical mode without echo
// until give_back, the end of the program, or a stop. False when the keys are not the
// program's to take.
bool take();
void give_back();
// Asks whether the process is the terminal's foreground job and sets the key modes, or gives
// the terminal its modes back, accordingly: a job started in the background, or brought back
// from it with fg (which sends a running job no signal), takes the keys here. True when the key
// modes are set.
bool keys_of_the_foreground_job();
// Gives the terminal the modes it had before the keys were taken, if they are set now. For the
// end of the program and its last words. Async-signal-safe.
void restore_modes();

}  // namespace convert::posix_terminal

#endif  // CONVERT_TERMINAL_POSIX_H_
