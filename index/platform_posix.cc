// The platform on POSIX systems: file descriptors, with errno and strerror for failures. The
// index is written into an unnamed temporary file (Linux O_TMPFILE) that gets a name only in
// the moment before it replaces KDZ.IND, so that even a run killed with SIGKILL leaves no
// temporary file behind; where unnamed files cannot be made, into a hidden named one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "index/platform.h"

namespace kdzindex {
namespace {

// The one place where errno becomes a status.
STATUS FROM_ERRNO(int E) {
  return STATUS{E, std::strerror(E)};
}

// The temporary file to remove when a signal ends the run while it has a name.
char CLEANUP_NAME[64];
volatile std::sig_atomic_t HAVE_CLEANUP = 0;

extern "C" void ON_SIGNAL(int SIGNAL) {
  if (HAVE_CLEANUP != 0) unlink(CLEANUP_NAME);
  std::signal(SIGNAL, SIG_DFL);
  std::raise(SIGNAL);
}

// Writes all SIZE bytes unless the system fails; a failure after part of them went out leaves
// WRITTEN < SIZE with the status done, which the caller reports as a short write.
STATUS WRITE_ALL(int FD, const char* DATA, std::size_t SIZE, std::size_t& WRITTEN) {
  WRITTEN = 0;
  while (WRITTEN < SIZE) {
    const ssize_t N = ::write(FD, DATA + WRITTEN, SIZE - WRITTEN);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0 && WRITTEN == 0) return FROM_ERRNO(errno);
    if (N <= 0) break;
    WRITTEN += static_cast<std::size_t>(N);
  }
  return STATUS{};
}

class POSIX_PLATFORM : public PLATFORM {
 public:
  POSIX_PLATFORM() {
    // A closed output pipe is reported as a failed write like any other.
    std::signal(SIGPIPE, SIG_IGN);
    // A signal that ends the run removes the unfinished index; one that was ignored when the
    // program started (as for a background job) stays ignored.
    for (const int S : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
      if (std::signal(S, ON_SIGNAL) == SIG_IGN) std::signal(S, SIG_IGN);
    }
  }

  STATUS CONSOLE_WRITE(const char* DATA, std::size_t SIZE, std::size_t& WRITTEN) override {
    return WRITE_ALL(STDOUT_FILENO, DATA, SIZE, WRITTEN);
  }

  void ERROR_WRITE(const char* DATA, std::size_t SIZE) override {
    std::size_t WRITTEN = 0;
    WRITE_ALL(STDERR_FILENO, DATA, SIZE, WRITTEN);
  }

  STATUS OPEN_READ(const char* NAME, FILE_ID& ID) override {
    const int FD = ::open(NAME, O_RDONLY | O_CLOEXEC);
    if (FD < 0) return FROM_ERRNO(errno);
    struct stat ST {};
    if (fstat(FD, &ST) == 0 && ST.st_size > std::numeric_limits<std::int32_t>::max()) {
      ::close(FD);
      return FROM_ERRNO(EFBIG);
    }
    ID = FD;
    return STATUS{};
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

  STATUS CREATE_TEMP(char* NAME, std::size_t CAPACITY, FILE_ID& ID) override {
    if (!FREE_NAME(NAME, CAPACITY)) return FROM_ERRNO(ENAMETOOLONG);
#ifdef O_TMPFILE
    if (HELD_FD < 0 && CAN_LINK_UNNAMED()) {
      // Mode 0666 as for any new file: the umask takes away what the user wants away.
      const int FD = ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      if (FD >= 0) {
        HELD_FD = FD;
        std::memcpy(HELD_NAME, NAME, std::strlen(NAME) + 1);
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
      std::memcpy(CLEANUP_NAME, NAME, std::strlen(NAME) + 1);
      HAVE_CLEANUP = 1;
      const int FD = ::open(NAME, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (FD >= 0) {
        ID = FD;
        return STATUS{};
      }
      const int WHY = errno;
      HAVE_CLEANUP = 0;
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
    if (HELD_FD >= 0 && std::strcmp(FROM, HELD_NAME) == 0) return PUT_HELD_IN_PLACE(TO);
    if (std::rename(FROM, TO) != 0) return FROM_ERRNO(errno);
    HAVE_CLEANUP = 0;
    return STATUS{};
  }

  STATUS REMOVE(const char* NAME) override {
    if (HELD_FD >= 0 && std::strcmp(NAME, HELD_NAME) == 0) {
      // Nothing of it is on the disk under any name: closing it throws it away.
      ::close(HELD_FD);
      HELD_FD = -1;
      return STATUS{};
    }
    HAVE_CLEANUP = 0;
    if (unlink(NAME) != 0) return FROM_ERRNO(errno);
    return STATUS{};
  }

 private:
  // The unnamed temporary file, open until it is put in place or thrown away, and the name that
  // the caller knows it by (no file has that name).
  int HELD_FD = -1;
  char HELD_NAME[64] = {};
  int NEXT_NAME = 0;
  // Whether unnamed files can be given a name here: 0 not yet known, 1 yes, -1 no.
  int LINKABLE = 0;

  // A hidden name beside KDZ.IND that no file has now: ".KDZ.IND.<process>-<n>.tmp". When the
  // folder cannot be looked into, the first name: creating the file then says why.
  bool FREE_NAME(char* NAME, std::size_t CAPACITY) {
    for (;;) {
      const int N = std::snprintf(NAME, CAPACITY, ".KDZ.IND.%ld-%d.tmp",
                                  static_cast<long>(getpid()), NEXT_NAME++);
      if (N < 0 || static_cast<std::size_t>(N) >= CAPACITY ||
          static_cast<std::size_t>(N) >= sizeof CLEANUP_NAME) {
        return false;
      }
      struct stat ST {};
      if (lstat(NAME, &ST) != 0) return true;
    }
  }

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
  int LINK_HELD(const char* NAME) {
#ifdef AT_EMPTY_PATH
    if (linkat(HELD_FD, "", AT_FDCWD, NAME, AT_EMPTY_PATH) == 0) return 0;
    // Without the privilege the call fails with ENOENT before it looks at either name.
    if (errno != ENOENT) return -1;
#endif
    char FD_PATH[32];
    std::snprintf(FD_PATH, sizeof FD_PATH, "/proc/self/fd/%d", HELD_FD);
    return linkat(AT_FDCWD, FD_PATH, AT_FDCWD, NAME, AT_SYMLINK_FOLLOW);
  }

  // Gives the held file a fresh hidden name and at once renames that over TO. Between the two
  // calls the hidden name exists; a signal there removes it, and only SIGKILL within those two
  // calls could leave it. On failure the file stays held, for REMOVE to throw away.
  STATUS PUT_HELD_IN_PLACE(const char* TO) {
    char LINK_NAME[64];
    for (int ATTEMPT = 0;; ++ATTEMPT) {
      if (!FREE_NAME(LINK_NAME, sizeof LINK_NAME)) return FROM_ERRNO(ENAMETOOLONG);
      std::memcpy(CLEANUP_NAME, LINK_NAME, std::strlen(LINK_NAME) + 1);
      HAVE_CLEANUP = 1;
      if (LINK_HELD(LINK_NAME) == 0) break;
      const int WHY = errno;
      HAVE_CLEANUP = 0;
      // The name was taken since it was found free: another one.
      if (WHY != EEXIST || ATTEMPT == 100) return FROM_ERRNO(WHY);
    }
    if (std::rename(LINK_NAME, TO) != 0) {
      const int WHY = errno;
      unlink(LINK_NAME);
      HAVE_CLEANUP = 0;
      return FROM_ERRNO(WHY);
    }
    HAVE_CLEANUP = 0;
    // The data were brought to the disk before; the index is in place whatever close says.
    ::close(HELD_FD);
    HELD_FD = -1;
    return STATUS{};
  }
};

}  // namespace

PLATFORM& REAL_PLATFORM() {
  static POSIX_PLATFORM P;
  return P;
}

}  // namespace kdzindex
