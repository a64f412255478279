// The platform on POSIX systems: file descriptors, with errno and strerror for failures. On
// Linux the index is written into an unnamed temporary file (O_TMPFILE) that gets a name only
// in the moment before it replaces KDZ.IND, so that even a run killed with SIGKILL leaves no
// temporary file behind. Where unnamed files cannot be made, and in a build with
// KLZ_GENERIC_POSIX (the calls of other systems only), into a hidden named one, which a signal
// that ends the run removes.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>

#include "index/platform.h"

#if !defined(KLZ_GENERIC_POSIX) && defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
#define KDZ_UNNAMED_FILES 1
#endif

// Linux tells a file's append-only and immutable flags (chattr +a, +i) through an ioctl.
#if !defined(KLZ_GENERIC_POSIX) && defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#define KDZ_FILE_FLAGS 1
#endif

namespace kdzindex {
namespace {

// The longest path of a file that the index may replace, and the room for a temporary's
// path beside it.
constexpr std::size_t PATH_ROOM = 4096;
constexpr std::size_t TEMP_ROOM = TEMP_NAME_SIZE;
// The most symbolic links followed from KDZ.IND to its target.
constexpr int MAX_LINKS = 40;

static_assert(ENOENT == FILE_NOT_FOUND);

// The one place where errno becomes a status.
STATUS FROM_ERRNO(int E) {
  return STATUS{E, std::strerror(E)};
}

// The temporary file to remove when a signal ends the run while it has a name.
char CLEANUP_NAME[TEMP_ROOM];
volatile std::sig_atomic_t HAVE_CLEANUP = 0;

void SET_CLEANUP(const char* NAME) {
  std::memcpy(CLEANUP_NAME, NAME, std::strlen(NAME) + 1);
  // The name is whole before the handler may look at it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  HAVE_CLEANUP = 1;
}

void CLEAR_CLEANUP() {
  HAVE_CLEANUP = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Removes the named temporary file, then ends the process by the same signal with its usual
// status (and core dump, where that is the signal's default). The console text is out
// already: nothing is held back from standard output.
extern "C" void ON_SIGNAL(int SIGNAL) {
  const int SAVED = errno;
  if (HAVE_CLEANUP != 0) unlink(CLEANUP_NAME);
  HAVE_CLEANUP = 0;
  struct sigaction DEFAULT {};
  DEFAULT.sa_handler = SIG_DFL;
  sigemptyset(&DEFAULT.sa_mask);
  sigaction(SIGNAL, &DEFAULT, nullptr);
  sigset_t JUST;
  sigemptyset(&JUST);
  sigaddset(&JUST, SIGNAL);
  sigprocmask(SIG_UNBLOCK, &JUST, nullptr);
  raise(SIGNAL);
  errno = SAVED;
}

// Every signal that can be caught and whose default action ends the process, but for those
// the program ignores (SIGPIPE, SIGXFSZ: their failures are reported as write errors) and
// those of a fault in the program itself (SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV,
// SIGSYS), where nothing should run in a process that may be broken and where sanitizers and
// debuggers take over. The real-time signals are added by INSTALL_HANDLERS.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#elif defined(SIGIO)
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// Installs ON_SIGNAL for SIGNAL, unless it was ignored when the program started (as for a
// background job without job control, or under nohup): that one stays ignored.
void HANDLE(int SIGNAL, const sigset_t& ALL) {
  struct sigaction OLD {};
  if (sigaction(SIGNAL, nullptr, &OLD) != 0 || OLD.sa_handler == SIG_IGN) return;
  struct sigaction ACTION {};
  ACTION.sa_handler = ON_SIGNAL;
  // No second of them runs the handler while it removes the file.
  ACTION.sa_mask = ALL;
  ACTION.sa_flags = SA_RESTART;
  sigaction(SIGNAL, &ACTION, nullptr);
}

void INSTALL_HANDLERS() {
  // A closed output pipe, and a file size limit, are reported as failed writes like any other.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  sigset_t ALL;
  sigemptyset(&ALL);
  for (const int S : ENDING_SIGNALS) sigaddset(&ALL, S);
#ifdef SIGRTMIN
  for (int S = SIGRTMIN; S <= SIGRTMAX; ++S) sigaddset(&ALL, S);
  for (int S = SIGRTMIN; S <= SIGRTMAX; ++S) HANDLE(S, ALL);
#endif
  for (const int S : ENDING_SIGNALS) HANDLE(S, ALL);
}

// Opens an empty device on each of the standard descriptors 0, 1 and 2 that is closed, so that
// no file of the run takes its number, and tells whether standard output was one of them.
bool OPEN_STANDARD_DESCRIPTORS() {
  bool OUTPUT_CLOSED = false;
  for (int FD = 0; FD <= 2; ++FD) {
    if (fcntl(FD, F_GETFD) >= 0 || errno != EBADF) continue;
    if (FD == STDOUT_FILENO) OUTPUT_CLOSED = true;
    // The lowest free number is FD, the lower ones being open. Without /dev/null, the root
    // folder read-only holds the place: writes to it fail, as to a closed descriptor.
    int GOT = ::open("/dev/null", FD == 0 ? O_RDONLY : O_WRONLY);
    if (GOT < 0) GOT = ::open("/", O_RDONLY);
    if (GOT >= 0 && GOT != FD) {
      dup2(GOT, FD);
      ::close(GOT);
    }
  }
  return OUTPUT_CLOSED;
}

// Waits until FD can take more bytes; false when it cannot be waited for.
bool WAIT_WRITABLE(int FD) {
  struct pollfd P {};
  P.fd = FD;
  P.events = POLLOUT;
  int N = 0;
  do {
    N = poll(&P, 1, -1);
  } while (N < 0 && errno == EINTR);
  return N > 0;
}

// Writes all SIZE bytes, going on after a partial write, until they are out or the system
// fails; a descriptor left non-blocking by whoever started the program is waited for. A
// failure is its own error even after part of the bytes went out; done with WRITTEN < SIZE only
// when the system takes no more without saying why.
STATUS WRITE_ALL(int FD, const char* DATA, std::size_t SIZE, std::size_t& WRITTEN) {
  WRITTEN = 0;
  while (WRITTEN < SIZE) {
    const ssize_t N = ::write(FD, DATA + WRITTEN, SIZE - WRITTEN);
    if (N > 0) {
      WRITTEN += static_cast<std::size_t>(N);
      continue;
    }
    if (N == 0) break;
    const int WHY = errno;
    if (WHY == EINTR) continue;
    if ((WHY == EAGAIN || WHY == EWOULDBLOCK) && WAIT_WRITABLE(FD)) continue;
    return FROM_ERRNO(WHY);
  }
  return STATUS{};
}

// Whether the file PATH carries a flag that forbids replacing it whoever asks: append-only or
// immutable. A file that cannot be opened to look is left to the replacing itself.
bool FIXED_BY_FLAGS(const char* PATH) {
#ifdef KDZ_FILE_FLAGS
  const int FD = ::open(PATH, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (FD < 0) return false;
  int FLAGS = 0;
  const bool FIXED =
      ioctl(FD, FS_IOC_GETFLAGS, &FLAGS) == 0 && (FLAGS & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
  ::close(FD);
  return FIXED;
#else
  (void)PATH;
  return false;
#endif
}

// Copies the N bytes at FROM and a terminating zero to TO (CAPACITY bytes); false when they do
// not fit.
bool COPY_PATH(char* TO, std::size_t CAPACITY, const char* FROM, std::size_t N) {
  if (N >= CAPACITY) return false;
  std::memcpy(TO, FROM, N);
  TO[N] = '\0';
  return true;
}

// The length of the folder part of PATH, its last slash included; 0 for a name alone.
std::size_t FOLDER_LENGTH(const char* PATH) {
  const char* SLASH = std::strrchr(PATH, '/');
  return SLASH == nullptr ? 0 : static_cast<std::size_t>(SLASH - PATH) + 1;
}

class POSIX_PLATFORM : public PLATFORM {
 public:
  POSIX_PLATFORM() : OUTPUT_CLOSED(OPEN_STANDARD_DESCRIPTORS()) { INSTALL_HANDLERS(); }

  STATUS CONSOLE_WRITE(const char* DATA, std::size_t SIZE, std::size_t& WRITTEN) override {
    WRITTEN = 0;
    if (OUTPUT_CLOSED) return FROM_ERRNO(EBADF);
    return WRITE_ALL(STDOUT_FILENO, DATA, SIZE, WRITTEN);
  }

  void ERROR_WRITE(const char* DATA, std::size_t SIZE) override {
    std::size_t WRITTEN = 0;
    WRITE_ALL(STDERR_FILENO, DATA, SIZE, WRITTEN);
  }

  STATUS OPEN_READ(const char* NAME, FILE_ID& ID) override {
    // A FIFO without a writer, or a device, must not hold the run up before it is refused.
    const int FD = ::open(NAME, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (FD < 0) return FROM_ERRNO(errno);
    struct stat ST {};
    STATUS S;
    if (fstat(FD, &ST) != 0) {
      S = FROM_ERRNO(errno);
    } else if (!S_ISREG(ST.st_mode)) {
      // The reader rewinds the file: only a regular file holds still for that.
      S = NOT_A_FILE_STATUS();
    } else if (ST.st_size > std::numeric_limits<std::int32_t>::max()) {
      S = FROM_ERRNO(EFBIG);
    } else {
      const int FLAGS = fcntl(FD, F_GETFL);
      if (FLAGS >= 0) fcntl(FD, F_SETFL, FLAGS & ~O_NONBLOCK);
      ID = FD;
      return STATUS{};
    }
    ::close(FD);
    return S;
  }

  STATUS READ(FILE_ID ID, char* BUFFER, std::size_t CAPACITY, std::size_t& GOT) override {
    ssize_t N = 0;
    do {
      N = ::read(ID, BUFFER, CAPACITY);
    } while (N < 0 && errno == EINTR);
    if (N < 0) return FROM_ERRNO(errno);
    GOT = static_cast<std::size_t>(N);
    return STATUS{};
  }

  STATUS SEEK(FILE_ID ID, std::int32_t OFFSET) override {
    if (lseek(ID, OFFSET, SEEK_SET) < 0) return FROM_ERRNO(errno);
    return STATUS{};
  }

  STATUS CLOSE_READ(FILE_ID ID) override {
    if (::close(ID) != 0) return FROM_ERRNO(errno);
    return STATUS{};
  }

  STATUS PREPARE_REPLACE(const char* NAME, FILE_ID KEEP) override {
    if (!COPY_PATH(REPLACED, sizeof REPLACED, NAME, std::strlen(NAME))) {
      return FROM_ERRNO(ENAMETOOLONG);
    }
    const int WHY = FIND_TARGET();
    if (WHY != 0) return FROM_ERRNO(WHY);
    struct stat ST {};
    HAVE_OLD = false;
    if (stat(TARGET, &ST) != 0) {
      // A name that does not exist yet, or a link to one: a new file.
      return errno == ENOENT ? STATUS{} : FROM_ERRNO(errno);
    }
    if (!S_ISREG(ST.st_mode)) return NOT_A_FILE_STATUS();
    // Replacing the database's own file would destroy it.
    struct stat KEPT {};
    if (fstat(KEEP, &KEPT) != 0) return FROM_ERRNO(errno);
    if (KEPT.st_dev == ST.st_dev && KEPT.st_ino == ST.st_ino) return SAME_FILE_STATUS();
    // With the effective user's rights, as the replacing itself would be done.
    if (faccessat(AT_FDCWD, TARGET, W_OK, AT_EACCESS) != 0) return FROM_ERRNO(errno);
    // Replacing is renaming over the file: the system refuses it for such a file (with
    // EPERM) even to a user who may write it. Found out here, before anything is written.
    if (FIXED_BY_FLAGS(TARGET) || !MAY_RENAME_OVER(ST)) return FROM_ERRNO(EPERM);
    HAVE_OLD = true;
    OLD_MODE = ST.st_mode & 0777;
    OLD_OWNER = ST.st_uid;
    OLD_GROUP = ST.st_gid;
    return STATUS{};
  }

  STATUS CREATE_TEMP(char* NAME, std::size_t CAPACITY, FILE_ID& ID) override {
    if (!FREE_NAME(NAME, CAPACITY)) return FROM_ERRNO(ENAMETOOLONG);
    // Mode 0666 for a new file, as for any: the umask takes away what the user wants away. The
    // mode of a file replaced is restored whole afterwards.
    const mode_t MODE = HAVE_OLD ? OLD_MODE : 0666;
#ifdef KDZ_UNNAMED_FILES
    if (HELD_FD < 0 && CAN_LINK_UNNAMED()) {
      const int FD = ::open(FOLDER(), O_TMPFILE | O_WRONLY | O_CLOEXEC, MODE);
      if (FD >= 0) {
        HELD_FD = FD;
        std::memcpy(HELD_NAME, NAME, std::strlen(NAME) + 1);
        TAKE_OVER(FD);
        ID = FD;
        return STATUS{};
      }
      if (!UNNAMED_UNSUPPORTED(errno)) return FROM_ERRNO(errno);
    }
#endif
    for (int ATTEMPT = 0; ATTEMPT < 100; ++ATTEMPT) {
      if (ATTEMPT > 0 && !FREE_NAME(NAME, CAPACITY)) return FROM_ERRNO(ENAMETOOLONG);
      // Known to the signal handler before the file can exist. The name holds our process
      // number, so a file that already has it is a leftover of a run that died.
      SET_CLEANUP(NAME);
      const int FD = ::open(NAME, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, MODE);
      if (FD >= 0) {
        TAKE_OVER(FD);
        ID = FD;
        return STATUS{};
      }
      const int WHY = errno;
      CLEAR_CLEANUP();
      if (WHY != EEXIST) return FROM_ERRNO(WHY);
    }
    return FROM_ERRNO(EEXIST);
  }

  STATUS WRITE(FILE_ID ID, const char* DATA, std::size_t SIZE, std::size_t& WRITTEN) override {
    return WRITE_ALL(ID, DATA, SIZE, WRITTEN);
  }

  STATUS CLOSE_WRITE(FILE_ID ID) override {
    const int SYNCED = fsync(ID) == 0 ? 0 : errno;
    // The unnamed file would vanish with its last descriptor: it stays open, held, until
    // RENAME gives it its name or REMOVE lets it go.
    if (ID != HELD_FD && ::close(ID) != 0) return FROM_ERRNO(errno);
    // File systems that cannot sync (EINVAL) still hold the data once it is closed.
    if (SYNCED != 0 && SYNCED != EINVAL) return FROM_ERRNO(SYNCED);
    return STATUS{};
  }

  STATUS RENAME(const char* FROM, const char* TO) override {
    // The file that PREPARE_REPLACE found for TO: the target of a link.
    const char* DEST = REPLACED[0] != '\0' && std::strcmp(TO, REPLACED) == 0 ? TARGET : TO;
#ifdef KDZ_UNNAMED_FILES
    if (HELD_FD >= 0 && std::strcmp(FROM, HELD_NAME) == 0) return PUT_HELD_IN_PLACE(DEST);
#endif
    if (std::rename(FROM, DEST) != 0) return FROM_ERRNO(errno);
    CLEAR_CLEANUP();
    return STATUS{};
  }

  STATUS REMOVE(const char* NAME) override {
    if (HELD_FD >= 0 && std::strcmp(NAME, HELD_NAME) == 0) {
      // Nothing of it is on the disk under any name: closing it throws it away.
      ::close(HELD_FD);
      HELD_FD = -1;
      return STATUS{};
    }
    const int GONE = unlink(NAME) == 0 ? 0 : errno;
    CLEAR_CLEANUP();
    if (GONE != 0) return FROM_ERRNO(GONE);
    return STATUS{};
  }

 private:
  // Standard output was closed when the program started.
  const bool OUTPUT_CLOSED;
  // The unnamed temporary file, open until it is put in place or thrown away, and the name that
  // the caller knows it by (no file has that name).
  int HELD_FD = -1;
  char HELD_NAME[TEMP_ROOM] = {};
  int NEXT_NAME = 0;
#ifdef KDZ_UNNAMED_FILES
  // Whether unnamed files can be given a name here: 0 not yet known, 1 yes, -1 no.
  int LINKABLE = 0;
#endif
  // The name given to PREPARE_REPLACE and the file it names in the end, with what the new
  // index takes over from it when it exists.
  char REPLACED[PATH_ROOM] = {};
  char TARGET[PATH_ROOM] = {};
  char TARGET_FOLDER[PATH_ROOM] = {};
  bool HAVE_OLD = false;
  mode_t OLD_MODE = 0;
  uid_t OLD_OWNER = 0;
  gid_t OLD_GROUP = 0;

  // Follows the symbolic links from REPLACED into TARGET, up to the first name that is not a
  // link or does not exist. 0, or the error that stopped it.
  int FIND_TARGET() {
    std::memcpy(TARGET, REPLACED, std::strlen(REPLACED) + 1);
    for (int LINKS = 0; LINKS <= MAX_LINKS; ++LINKS) {
      struct stat ST {};
      if (lstat(TARGET, &ST) != 0) return errno == ENOENT ? 0 : errno;
      if (!S_ISLNK(ST.st_mode)) return 0;
      char LINK[PATH_ROOM];
      const ssize_t N = readlink(TARGET, LINK, sizeof LINK);
      if (N < 0) return errno;
      if (static_cast<std::size_t>(N) == sizeof LINK) return ENAMETOOLONG;
      // A relative link is read from the folder that holds it.
      const std::size_t KEEP = LINK[0] == '/' ? 0 : FOLDER_LENGTH(TARGET);
      if (!COPY_PATH(TARGET + KEEP, sizeof TARGET - KEEP, LINK, static_cast<std::size_t>(N))) {
        return ENAMETOOLONG;
      }
    }
    return ELOOP;
  }

  // Whether the process may rename over the existing TARGET, whose status is FILE: in a
  // sticky folder (mode 1777, as the system's temporary folder) only the owner of the file or
  // of the folder may, or a privileged process.
  bool MAY_RENAME_OVER(const struct stat& FILE) {
    struct stat DIR {};
    if (stat(FOLDER(), &DIR) != 0 || (DIR.st_mode & S_ISVTX) == 0) return true;
    const uid_t USER = geteuid();
    return USER == 0 || FILE.st_uid == USER || DIR.st_uid == USER;
  }

  // The folder where the new index is made: the target's, or the current one.
  const char* FOLDER() {
    const std::size_t N = FOLDER_LENGTH(TARGET);
    if (REPLACED[0] == '\0' || N == 0) return ".";
    std::memcpy(TARGET_FOLDER, TARGET, N);
    TARGET_FOLDER[N] = '\0';
    return TARGET_FOLDER;
  }

  // The new index takes over the owner and group of the one it replaces where the process may
  // set them (else its group alone, where it may); false when neither could be set, so that
  // it is the process's own.
  bool TAKE_OWNER(int FD) const {
    return fchown(FD, OLD_OWNER, OLD_GROUP) == 0 ||
           fchown(FD, static_cast<uid_t>(-1), OLD_GROUP) == 0;
  }

  // ... and its permission bits, after the owner, whose change may clear some. A file system
  // without permissions may refuse either; the index is whole all the same.
  void TAKE_OVER(int FD) const {
    if (!HAVE_OLD) return;
    TAKE_OWNER(FD);
    fchmod(FD, OLD_MODE);
  }

  // A hidden name beside the file to replace that no file has now:
  // "<folder>.KDZ.IND.<process>-<n>.tmp". When the folder cannot be looked into, the first name:
  // creating the file then says why.
  bool FREE_NAME(char* NAME, std::size_t CAPACITY) {
    const std::size_t DIR = REPLACED[0] == '\0' ? 0 : FOLDER_LENGTH(TARGET);
    if (CAPACITY > sizeof CLEANUP_NAME) CAPACITY = sizeof CLEANUP_NAME;
    for (;;) {
      const int N = std::snprintf(NAME, CAPACITY, "%.*s.KDZ.IND.%ld-%d.tmp", static_cast<int>(DIR),
                                  TARGET, static_cast<long>(getpid()), NEXT_NAME++);
      if (N < 0 || static_cast<std::size_t>(N) >= CAPACITY) return false;
      struct stat ST {};
      if (lstat(NAME, &ST) != 0) return true;
    }
  }

#ifdef KDZ_UNNAMED_FILES
  // An unnamed file is linked through its entry in /proc/self/fd, or directly through its
  // descriptor where the process has the privilege for that.
  bool CAN_LINK_UNNAMED() {
    if (LINKABLE == 0) LINKABLE = access("/proc/self/fd", X_OK) == 0 ? 1 : -1;
    return LINKABLE > 0;
  }

  static bool UNNAMED_UNSUPPORTED(int E) {
    return E == EOPNOTSUPP || E == EISDIR || E == EINVAL || E == ENOSYS;
  }

  // Links the held file to NAME, which must not exist.
  int LINK_HELD(const char* NAME) const {
    if (linkat(HELD_FD, "", AT_FDCWD, NAME, AT_EMPTY_PATH) == 0) return 0;
    // Without the privilege the call fails with ENOENT before it looks at either name.
    if (errno != ENOENT) return -1;
    char FD_PATH[32];
    std::snprintf(FD_PATH, sizeof FD_PATH, "/proc/self/fd/%d", HELD_FD);
    return linkat(AT_FDCWD, FD_PATH, AT_FDCWD, NAME, AT_SYMLINK_FOLLOW);
  }

  // Gives the held file a fresh hidden name and at once renames that over DEST. Between the
  // two calls the hidden name exists; a signal there removes it, and only SIGKILL within those
  // two calls could leave it. On failure the file stays held, for REMOVE to throw away.
  STATUS PUT_HELD_IN_PLACE(const char* DEST) {
    char LINK_NAME[TEMP_ROOM];
    for (int ATTEMPT = 0;; ++ATTEMPT) {
      if (!FREE_NAME(LINK_NAME, sizeof LINK_NAME)) return FROM_ERRNO(ENAMETOOLONG);
      SET_CLEANUP(LINK_NAME);
      if (LINK_HELD(LINK_NAME) == 0) break;
      const int WHY = errno;
      CLEAR_CLEANUP();
      // The name was taken since it was found free: another one.
      if (WHY != EEXIST || ATTEMPT == 100) return FROM_ERRNO(WHY);
    }
    if (std::rename(LINK_NAME, DEST) != 0) {
      const int WHY = errno;
      unlink(LINK_NAME);
      CLEAR_CLEANUP();
      return FROM_ERRNO(WHY);
    }
    CLEAR_CLEANUP();
    // The data were brought to the disk before; the index is in place whatever close says.
    ::close(HELD_FD);
    HELD_FD = -1;
    return STATUS{};
  }
#endif
};

}  // namespace

void PROGRAM_ARGUMENTS(int& /*ARGC*/, const char* const*& /*ARGV*/) {}

PLATFORM& REAL_PLATFORM() {
  static POSIX_PLATFORM P;
  return P;
}

}  // namespace kdzindex
