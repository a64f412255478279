// The platform on POSIX systems: file descriptors, with errno and strerror for failures.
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

// The temporary file to remove when a signal ends the run before it is renamed or removed.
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
    for (int ATTEMPT = 0; ATTEMPT < 100; ++ATTEMPT) {
      const int N =
          std::snprintf(NAME, CAPACITY, "KDZ.IND.%ld-%d.tmp", static_cast<long>(getpid()), ATTEMPT);
      if (N < 0 || static_cast<std::size_t>(N) >= CAPACITY ||
          static_cast<std::size_t>(N) >= sizeof CLEANUP_NAME) {
        return FROM_ERRNO(ENAMETOOLONG);
      }
      // Known to the signal handler before the file can exist. The name holds our process
      // number, so a file that already has it is a leftover of a run that died.
      std::memcpy(CLEANUP_NAME, NAME, static_cast<std::size_t>(N) + 1);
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
    if (::close(ID) != 0) return FROM_ERRNO(errno);
    // File systems that cannot sync (EINVAL) still hold the data once it is closed.
    if (SYNCED != 0 && SYNCED != EINVAL) return FROM_ERRNO(SYNCED);
    return STATUS{};
  }

  STATUS RENAME(const char* FROM, const char* TO) override {
    if (std::rename(FROM, TO) != 0) return FROM_ERRNO(errno);
    HAVE_CLEANUP = 0;
    return STATUS{};
  }

  STATUS REMOVE(const char* NAME) override {
    HAVE_CLEANUP = 0;
    if (unlink(NAME) != 0) return FROM_ERRNO(errno);
    return STATUS{};
  }
};

}  // namespace

PLATFORM& REAL_PLATFORM() {
  static POSIX_PLATFORM P;
  return P;
}

}  // namespace kdzindex
