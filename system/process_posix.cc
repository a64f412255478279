// The POSIX process state behind descriptors_posix.h, signals_posix.h and temporary_posix.h,
// kept in one file because they share it: the signal handler removes the registered
// temporaries, and the writes look at the ending signal put off and share the ticks that cut
// a blocked call short.
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iterator>

#include "system/descriptors_posix.h"
#include "system/signals_posix.h"
#include "system/temporary_posix.h"

namespace system_support {
namespace {

// ---- Signals

// The signals whose default action ends the program and that a program may catch, but for
// SIGPIPE (the policy's) and the signals of a fault (served apart, below).
constexpr int fixed_ending_signals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGPROF, SIGVTALRM,
#ifdef SIGPOLL
    SIGPOLL,
#elif defined(SIGIO)
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// The signals of a fault in the program itself: handled as ending signals only when another
// process sent them.
constexpr int fault_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

sigset_t served_set;  // the ending signals handled, SIGTSTP and SIGCONT
ending_policy policy;
bool handling = false;
// The ending signal that came while the program said not now.
volatile std::sig_atomic_t pending_signal = 0;
// What the signals of a fault did before, to be put back for a real fault.
struct sigaction fault_previous[std::size(fault_signals)];

template <typename F>
void for_each_ending_signal(F f) {
  for (const int s : fixed_ending_signals) f(s);
  if (policy.closed_pipe_ends) f(SIGPIPE);
#ifdef SIGRTMIN
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) f(s);
#endif
}

void remove_temporaries();

// ---- Ticks that interrupt a blocked call

// SIGALRM from the process's real-time interval timer, every tick, caught by a handler that
// does nothing and restarts no call: a write that a reader who takes nothing keeps blocked
// returns at the next tick, also one that began just after a tick. The writes then look at the
// time or at a pending ending signal. The program sets no timer of its own otherwise.
constexpr suseconds_t tick_us = 10000;

void on_tick(int) {}

// What ticking replaced, to be put back; `started` tells whether it runs.
struct ticking {
  bool started = false;
  struct sigaction action {};
  itimerval timer{};
  sigset_t mask{};
};

// Starts the ticks (also while SIGALRM is held). Async-signal-safe.
ticking start_ticks() {
  ticking before;
  struct sigaction tick {};
  tick.sa_handler = on_tick;
  sigemptyset(&tick.sa_mask);
  tick.sa_flags = 0;
  if (sigaction(SIGALRM, &tick, &before.action) != 0) return before;
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarm_only, &before.mask);
  itimerval every{};
  every.it_interval.tv_usec = tick_us;
  every.it_value.tv_usec = tick_us;
  setitimer(ITIMER_REAL, &every, &before.timer);
  before.started = true;
  return before;
}

// Puts back what start_ticks replaced: the timer first, so that no tick comes after the
// handler it was meant for. Async-signal-safe.
void stop_ticks(const ticking& before) {
  if (!before.started) return;
  setitimer(ITIMER_REAL, &before.timer, nullptr);
  sigprocmask(SIG_SETMASK, &before.mask, nullptr);
  sigaction(SIGALRM, &before.action, nullptr);
}

void on_ending_signal(int signal_number) {
  const int saved_errno = errno;
  if (policy.may_end_now != nullptr && !policy.may_end_now(signal_number)) {
    // The program ends itself once it is done. A blocking call that the signal interrupted
    // returns; one that it came just before would not, so ticks interrupt it until the
    // program has ended (see write_fully).
    if (pending_signal == 0) start_ticks();
    pending_signal = signal_number;
  } else {
    end_by_signal(signal_number);
  }
  errno = saved_errno;
}

// Whether a signal of a fault came from another process (kill, sigqueue, tgkill), not from
// the program's own fault or its own abort.
bool sent_by_another_process(const siginfo_t* info) {
  if (info == nullptr) return false;
  const bool sent = info->si_code == SI_USER || info->si_code == SI_QUEUE
#ifdef SI_TKILL
                    || info->si_code == SI_TKILL
#endif
      ;
  return sent && info->si_pid != getpid();
}

void on_fault_signal(int signal_number, siginfo_t* info, void*) {
  if (sent_by_another_process(info)) {
    on_ending_signal(signal_number);
    return;
  }
  // A real fault: the action it had before, taken when the faulting instruction runs again
  // on return, or at once for a signal that the program sent itself.
  for (std::size_t i = 0; i < std::size(fault_signals); ++i) {
    if (fault_signals[i] == signal_number) sigaction(signal_number, &fault_previous[i], nullptr);
  }
  if (info == nullptr || info->si_code <= 0) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    raise(signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
  }
}

void serve_fault_signals() {
  for (std::size_t i = 0; i < std::size(fault_signals); ++i) {
    struct sigaction& old = fault_previous[i];
    if (sigaction(fault_signals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_sigaction = on_fault_signal;
    action.sa_flags = SA_SIGINFO;
    action.sa_mask = served_set;
    sigaction(fault_signals[i], &action, nullptr);
  }
}

// ---- Temporaries

constexpr int registry_size = 24;
struct registered {
  volatile std::sig_atomic_t in_use = 0;
  int dir_fd = AT_FDCWD;
  volatile int fd = -1;  // open on the file, or -1 once the program closes it
  char name[temporary_name_size] = {};
};
registered registry[registry_size];

void remove_temporaries() {
  for (registered& r : registry) {
    if (r.in_use == 0) continue;
    if (r.fd >= 0) close(r.fd);
    unlinkat(r.dir_fd, r.name, 0);
    r.in_use = 0;
  }
}

int free_slot(const char* name) {
  if (std::strlen(name) >= temporary_name_size) return -1;
  for (int slot = 0; slot < registry_size; ++slot) {
    if (registry[slot].in_use == 0) return slot;
  }
  return -1;
}

void fill(int slot, int dir_fd, const char* name, int fd) {
  registered& r = registry[slot];
  r.dir_fd = dir_fd;
  r.fd = fd;
  std::memcpy(r.name, name, std::strlen(name) + 1);
  // The entry is whole before the handler may look at it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  r.in_use = 1;
}

// Milliseconds of a monotonic clock. Async-signal-safe.
long long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

bool fill_standard_descriptors() {
  bool output_closed = false;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) output_closed = true;
    // The lowest free number is fd, the lower ones being open.
    int got = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (got < 0) got = open("/", O_RDONLY);
    if (got >= 0 && got != fd) {
      dup2(got, fd);
      close(got);
    }
  }
  return output_closed;
}

int write_fully(int fd, const char* data, std::size_t size, std::size_t* written) {
  std::size_t done = 0;
  int error = 0;
  while (done < size) {
    if (pending_signal != 0) {
      error = EINTR;
      break;
    }
    const ssize_t n = write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    const int why = n < 0 ? errno : -1;
    if (why == EINTR) continue;
    if (why == EAGAIN || why == EWOULDBLOCK) {
      // A descriptor left in non-blocking mode by someone else: wait until it takes more,
      // looking at a pending ending signal now and then (one that comes just before the wait
      // does not cut it short).
      pollfd out{fd, POLLOUT, 0};
      if (poll(&out, 1, 100) >= 0 || errno == EINTR) continue;
    }
    error = why;
    break;
  }
  if (written != nullptr) *written = done;
  return error;
}

int write_within(int fd, const char* data, std::size_t size, std::size_t* written, int timeout_ms) {
  const long long deadline = now_ms() + timeout_ms;
  // A write that the reader keeps blocked is cut short by the ticks; the time is looked at
  // between writes. The descriptor's status flags are left alone: they belong to the open
  // file, which the shell, a pager and the other programs of a pipeline share.
  const ticking before = start_ticks();
  std::size_t done = 0;
  int error = 0;
  while (done < size) {
    const long long left = deadline - now_ms();
    if (left <= 0) {
      error = EAGAIN;
      break;
    }
    const ssize_t n = write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Non-blocking by someone else's choice: wait for room, as long as time is left.
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, static_cast<int>(std::min<long long>(left, 10)));
      continue;
    }
    error = n < 0 ? errno : -1;
    break;
  }
  stop_ticks(before);
  if (written != nullptr) *written = done;
  return error;
}

void handle_ending_signals(const ending_policy& chosen) {
  if (handling) return;
  handling = true;
  policy = chosen;
  std::signal(SIGXFSZ, SIG_IGN);
  if (!policy.closed_pipe_ends) std::signal(SIGPIPE, SIG_IGN);
  sigemptyset(&served_set);
  for_each_ending_signal([](int s) { sigaddset(&served_set, s); });
  for (const int s : fault_signals) sigaddset(&served_set, s);
  sigaddset(&served_set, SIGTSTP);
  sigaddset(&served_set, SIGCONT);
  for_each_ending_signal([](int s) { serve_signal(s, on_ending_signal, nullptr); });
  serve_fault_signals();
}

int ending_signal_pending() {
  return pending_signal;
}

void end_by_signal(int signal_number) {
  if (policy.before_ending != nullptr) policy.before_ending(signal_number);
  remove_temporaries();
  take_default_action(signal_number);
}

void take_default_action(int signal_number) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  raise(signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

void serve_signal(int signal_number, void (*handler)(int), struct sigaction* previous) {
  struct sigaction old {};
  if (sigaction(signal_number, nullptr, &old) != 0) return;
  if (previous != nullptr) *previous = old;
  if (old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = served_set;
  sigaction(signal_number, &action, nullptr);
}

held_signals::held_signals() {
  sigprocmask(SIG_BLOCK, &served_set, &previous_);
}

held_signals::~held_signals() {
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

// ---- Temporaries

int temporary::create(int dir_fd, const char* name, mode_t mode) {
  remove();
  const held_signals held;
  const int slot = free_slot(name);
  if (slot < 0) {
    errno = ENFILE;
    return -1;
  }
  int fd = -1;
  do {
    fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    fill(slot, dir_fd, name, fd);
    slot_ = slot;
  }
  return fd;
}

bool temporary::adopt(int dir_fd, const char* name, int fd) {
  remove();
  const held_signals held;
  const int slot = free_slot(name);
  if (slot < 0) return false;
  fill(slot, dir_fd, name, fd);
  slot_ = slot;
  return true;
}

const char* temporary::name() const {
  return slot_ >= 0 ? registry[slot_].name : "";
}

void temporary::closing() {
  if (slot_ >= 0) registry[slot_].fd = -1;
}

void temporary::named() {
  if (slot_ < 0) return;
  registry[slot_].in_use = 0;
  slot_ = -1;
}

void temporary::remove() {
  if (slot_ < 0) return;
  const held_signals held;
  registered& r = registry[slot_];
  if (r.fd >= 0) close(r.fd);
  unlinkat(r.dir_fd, r.name, 0);
  named();
}

}  // namespace system_support
