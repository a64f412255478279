// The process plumbing that both programs' POSIX platforms stand on: the standard descriptors,
// writing everything, the signals that end the program, the named temporaries that such a
// signal removes, and Linux's unnamed files. One policy for both programs: the same signals
// handled, the same descriptor guard, the same temporaries.
#ifndef SYSTEM_POSIX_H_
#define SYSTEM_POSIX_H_

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

#include "system/sizes.h"

// The calls that only Linux has: unnamed temporary files, linking a file through its
// descriptor or /proc, renaming without replacing, and a file's append-only and immutable
// flags. Decided here once for both programs: KLZ_GENERIC_POSIX compiles them out, so that the
// path of the other systems is built and tested here too.
#if defined(__linux__) && !defined(KLZ_GENERIC_POSIX)
#define KLZ_LINUX_CALLS 1
#endif

namespace system_support {

// ---- Standard descriptors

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

// ---- Signals that end the program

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

// ---- Temporaries

// A file under a name that a signal ending the program removes: registered when the object
// makes (or adopts) it, unregistered when it is named (kept) or removed. Destroying an object
// that still holds a file removes it. Make, name and remove it with the signals held (the
// methods hold them themselves; the caller holds them around its own naming call and named()).
// A signal closes the file's descriptor before it removes the file: a FUSE file system keeps a
// file removed while it is open under a name of its own (".fuse_hidden...") until it is
// closed, and fusefat can fail to remove that one.
class temporary {
 public:
  temporary() = default;
  ~temporary() { remove(); }
  temporary(const temporary&) = delete;
  temporary& operator=(const temporary&) = delete;

  // Creates the new file `name` relative to the folder `dir_fd` (or AT_FDCWD) for writing,
  // only if no entry has that name, and registers it. The descriptor, or -1 with errno set
  // (ENFILE when the registry is full; the file is then not made).
  int create(int dir_fd, const char* name, mode_t mode);
  // Creates a new file as `create` does, under the names that `next_name(buffer, capacity)`
  // gives in turn (false: no name fits), as long as each is taken by another file, up to 100.
  template <typename Namer>
  int create_new(int dir_fd, mode_t mode, Namer next_name);
  // Registers the existing entry `name` relative to `dir_fd`, open on `fd` (or -1), made by the
  // caller with the signals held. False when the registry is full or the name too long.
  bool adopt(int dir_fd, const char* name, int fd);

  bool active() const { return slot_ >= 0; }
  // The name it was made under, relative to its folder; "" when there is none.
  const char* name() const;
  // Says that the program is about to close the file's descriptor.
  void closing();
  // The file has been given its final name, or is gone otherwise: it is no longer removed.
  void named();
  // Removes the file (closing its descriptor while the program has not) and its registration.
  void remove();

 private:
  int slot_ = -1;
};

template <typename Namer>
int temporary::create_new(int dir_fd, mode_t mode, Namer next_name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[temporary_name_size];
    if (!next_name(name, sizeof name)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const int fd = create(dir_fd, name, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

#ifdef KLZ_LINUX_CALLS
// ---- Unnamed files (Linux)

// Whether a failed O_TMPFILE open means only that the kernel or file system cannot make
// unnamed files (so a hidden name will do), not that the folder is unusable.
bool unnamed_unsupported(int error);

// Whether unnamed files can be given a name here: /proc/self/fd can be searched (asked once).
bool unnamed_files_nameable();

// Links the open file `fd` to the new name `name` relative to the folder `dir_fd`: directly
// through the descriptor where the process may (that takes the privilege to search any
// folder), otherwise through its entry in /proc/self/fd; which of the two works is found once.
// 0, or -1 with errno set (EEXIST when the name is taken: nothing is ever replaced).
int link_descriptor(int fd, int dir_fd, const char* name);
#endif

}  // namespace system_support

#endif  // SYSTEM_POSIX_H_
