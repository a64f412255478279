// The signals that end a program, served alike for both programs' POSIX platforms: the same
// signals handled, the same hooks of a program's own policy, the same temporaries removed (see
// temporary_posix.h) and the program ended as the signal ends it; and the signals held while
// the program changes what a signal would look at.
#ifndef SYSTEM_SIGNALS_POSIX_H_
#define SYSTEM_SIGNALS_POSIX_H_

#include <signal.h>

namespace system_support {

// What a program adds to the common handling of the signals that end it.
struct ending_policy {
  // Whether SIGPIPE ends the program like the other ending signals (true) or is ignored, so
  // that a write to a closed pipe fails with EPIPE (false).
  bool closed_pipe_ends = false;
  // Called in the handler, with the signals held: false when the program is in the middle of
  // something that the signal must not cut (it then ends itself soon through end_by_signal,
  // when ending_signal_pending says so). Null: always at once.
  bool (*may_end_now)(int signal_number) = nullptr;
  // Called in the handler just before the temporaries are removed, with the signals held: the
  // program's last words (its console text, the terminal's modes). Async-signal-safe.
  void (*before_ending)(int signal_number) = nullptr;
};

// Serves every signal whose default action ends the program and that a program may catch:
// the terminal's (hang-up, Ctrl-C, Ctrl-\), kills, alarms and timers of every kind, the
// real-time signals, SIGPIPE as the policy says, and the signals of a fault (SIGABRT, SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) when another process sent them. Such a signal runs
// the policy's hooks, removes the registered temporaries and ends the program as the signal
// ends it (its status, and a core dump where that is its default). A real fault, or an abort
// of the program itself, keeps the action it had before (the default, or a sanitizer's).
// A file size limit makes writes fail instead of ending the program. Signals that were ignored
// when the program started stay ignored. Once per process; later calls do nothing.
void handle_ending_signals(const ending_policy& policy);

// The ending signal that came while the policy's may_end_now said not now; 0 while none has.
// From then on until the program ends, SIGALRM from the interval timer interrupts its blocking
// calls every few milliseconds, so that none waits long: the program ends itself soon.
int ending_signal_pending();

// Ends the program as `signal_number` ends it, after the policy's before_ending and with the
// temporaries removed. For the program's own use, after may_end_now said not now.
void end_by_signal(int signal_number);

// Lets the signal take its default action now, as soon as it is unblocked (a stop signal stops
// the program here and returns when it continues).
void take_default_action(int signal_number);

// Serves `signal_number` with `handler`, the ending signals blocked while it runs, unless it
// was ignored; `previous` (when given) receives what to put back.
void serve_signal(int signal_number, void (*handler)(int), struct sigaction* previous);

// Blocks the ending signals, SIGTSTP and SIGCONT for the life of the object: hold them around
// creating, naming or removing a temporary, so that a signal finds the registry as the disk is.
class held_signals {
 public:
  held_signals();
  ~held_signals();
  held_signals(const held_signals&) = delete;
  held_signals& operator=(const held_signals&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace system_support

#endif  // SYSTEM_SIGNALS_POSIX_H_
