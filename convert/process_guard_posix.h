// What the converters' POSIX platform sets up once for the whole process: the standard
// descriptors, the terminal's signals of a background job, and the signals that end the
// program. Such a signal has the program's last words first: the console text held goes out
// (posix_console), the KLZ files whose lines did not go out lose their names (waiting_output)
// and the terminal gets its modes back (posix_terminal); then the system support removes the
// temporaries and the program ends as that signal ends it. The same happens, without a signal,
// at the end of the program, where the files that wait keep their names.
#ifndef CONVERT_PROCESS_GUARD_POSIX_H_
#define CONVERT_PROCESS_GUARD_POSIX_H_

namespace convert {

// Makes the process safe to work in, once: standard input, output and error are open (a
// standard output that was closed counts as failed), reading or setting the terminal from the
// background never stops it, and the signals that end the program are handled as the system
// support does (system/signals_posix.h), with the last words above.
void guard_process();

}  // namespace convert

#endif  // CONVERT_PROCESS_GUARD_POSIX_H_
