// The process of each of the three programs on Windows, made ready once: errors instead of
// dialog boxes, and one control handler for Ctrl+C, Ctrl+Break and the closing of the console
// window, which removes the registered temporaries (see temporary_win32.h); and the one lock
// between the program and that handler.
#ifndef SYSTEM_PROCESS_WIN32_H_
#define SYSTEM_PROCESS_WIN32_H_

#include <windows.h>

namespace system_support {

// Makes the process ready, once: a drive without its disk is an error to report, not a dialog
// box to wait for; Ctrl+C, Ctrl+Break and the closing of the console window run, in a thread of
// their own, `last_words(event)` (when given), remove the registered temporaries and end the
// program with the exit code that Windows gives a program that Ctrl+C ended (wine's own
// handler would give 0, as if the run had been complete). Later calls do nothing.
void prepare_process(void (*last_words)(DWORD event));

// Holds the one lock between the program and the control handler for the life of the object:
// hold it around the console and the temporaries, so that the handler finds them whole. The
// handler takes it and never gives it back (the process ends). It may be taken again by the
// thread that holds it.
class locked {
 public:
  locked();
  ~locked();
  locked(const locked&) = delete;
  locked& operator=(const locked&) = delete;
};

}  // namespace system_support

#endif  // SYSTEM_PROCESS_WIN32_H_
