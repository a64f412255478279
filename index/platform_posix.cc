// The platform on POSIX systems: file descriptors, with errno and strerror for failures. The
// folder of the run, and the folder of the file that the index replaces, are each opened once,
// and every file of the run is reached through them, so that a folder moved or swapped for a
// link during the run changes nothing of where the index lands. On
// Linux the index is written into an unnamed temporary file (O_TMPFILE) that gets a name only
// in the moment before it replaces KDZ.IND, so that even a run killed with SIGKILL leaves no
// temporary file behind. Where unnamed files cannot be made, and in a build with
// KLZ_GENERIC_POSIX (the calls of other systems only), into a hidden named one, which a signal
// that ends the run removes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "index/platform.h"
#include "system/descriptors_posix.h"
#include "system/linux_calls.h"
#include "system/signals_posix.h"
#include "system/sizes.h"
#include "system/temporary_posix.h"

// Linux tells a file's append-only and immutable flags (chattr +a, +i) through an ioctl.
#ifdef KLZ_LINUX_CALLS
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace kdzindex {
namespace {

// The longest path of a file that the index may replace, and the room for a temporary's
// path beside it.
constexpr std::size_t PATH_ROOM = system_support::path_size;
constexpr std::size_t TEMP_ROOM = TEMP_NAME_SIZE;
// The most symbolic links followed from KDZ.IND to its target.
constexpr int MAX_LINKS = 40;

static_assert(ENOENT == FILE_NOT_FOUND);

// The one place where errno becomes a status.
STATUS FROM_ERRNO(int E) {
  return STATUS{E, std::strerror(E)};
}

// Writes all SIZE bytes, going on after a partial write, until they are out or the system
// fails; a descriptor left non-blocking by whoever started the program is waited for. A
// failure is its own error even after part of the bytes went out; done with WRITTEN < SIZE only
// when the system takes no more without saying why.
STATUS WRITE_ALL(int FD, const char* DATA, std::size_t SIZE, std::size_t& WRITTEN) {
  const int WHY = system_support::write_fully(FD, DATA, SIZE, &WRITTEN);
  return WHY > 0 ? FROM_ERRNO(WHY) : STATUS{};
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
  // A closed output pipe, and a file size limit, are reported as failed writes like any other.
  POSIX_PLATFORM() : OUTPUT_CLOSED(system_support::fill_standard_descriptors()) {
    system_support::handle_ending_signals(system_support::ending_policy{});
  }

  STATUS CONSOLE_WRITE(const char* DATA, std::size_t SIZE, std::size_t& WRITTEN) override {
    WRITTEN = 0;
    if (OUTPUT_CLOSED) return FROM_ERRNO(EBADF);
    return WRITE_ALL(STDOUT_FILENO, DATA, SIZE, WRITTEN);
  }

  void ERROR_WRITE(const char* DATA, std::size_t SIZE) override {
    std::size_t WRITTEN = 0;
    WRITE_ALL(STDERR_FILENO, DATA, SIZE, WRITTEN);
  }

  STATUS OPEN_READ(const char* NAME, READ_SIZE SIZE, FILE_ID& ID) override {
    // A FIFO without a writer, or a device, must not hold the run up before it is refused.
    const int FD = openat(RUN_DIR, NAME, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (FD < 0) return FROM_ERRNO(errno);
    struct stat ST {};
    STATUS S;
    if (fstat(FD, &ST) != 0) {
      S = FROM_ERRNO(errno);
    } else if (!S_ISREG(ST.st_mode)) {
      // The reader rewinds the file: only a regular file holds still for that.
      S = NOT_A_FILE_STATUS();
    } else if (SIZE == READ_SIZE::OFFSETS &&
               ST.st_size > std::numeric_limits<std::int32_t>::max()) {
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

  STATUS OPEN_FOLDER(const char* PATH) override {
    const int FD = OPEN_DIRECTORY(AT_FDCWD, PATH == nullptr ? "." : PATH);
    if (FD < 0) {
      const int WHY = errno;
      if (WHY == ENOTDIR) return NOT_A_FOLDER_STATUS();
      // A current folder that may be searched but not read (where a folder can be opened only
      // for reading): its files are reached by their names, as before any folder was opened.
      if (PATH == nullptr && WHY == EACCES) return STATUS{};
      return FROM_ERRNO(WHY);
    }
    if (RUN_DIR != AT_FDCWD) ::close(RUN_DIR);
    RUN_DIR = FD;
    return STATUS{};
  }

  STREAM STREAM_ON(const char* NAME) override {
    struct stat FILE {};
    if (fstatat(RUN_DIR, NAME, &FILE, 0) != 0 || !S_ISREG(FILE.st_mode)) return STREAM::NONE;
    struct stat ST {};
    const bool OUTPUT = fstat(STDOUT_FILENO, &ST) == 0 && SAME_FILE_AS(ST, FILE);
    const bool ERROR_TOO = fstat(STDERR_FILENO, &ST) == 0 && SAME_FILE_AS(ST, FILE);
    if (OUTPUT) return ERROR_TOO ? STREAM::BOTH : STREAM::STANDARD_OUTPUT;
    return ERROR_TOO ? STREAM::STANDARD_ERROR : STREAM::NONE;
  }

  STATUS PREPARE_REPLACE(const char* NAME, FILE_ID KEEP) override {
    if (!COPY_PATH(REPLACED, sizeof REPLACED, NAME, std::strlen(NAME))) {
      return FROM_ERRNO(ENAMETOOLONG);
    }
    HAVE_OLD = false;
    HAVE_KEPT = false;
    if (fstat(KEEP, &KEPT) != 0) return FROM_ERRNO(errno);
    HAVE_KEPT = true;
    const int WHY = FIND_TARGET();
    if (WHY != 0) return FROM_ERRNO(WHY);
    struct stat ST {};
    if (fstatat(TARGET_DIR, TARGET_NAME, &ST, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return FROM_ERRNO(errno);
      // A name that does not exist yet, or a link to one: a new file, which a folder that
      // keeps its names forever would keep under its hidden name.
      return FOLDER_FIXED() ? FROM_ERRNO(EPERM) : STATUS{};
    }
    if (!S_ISREG(ST.st_mode)) return NOT_A_FILE_STATUS();
    // Replacing the database's own file would destroy it.
    if (SAME_FILE_AS(KEPT, ST)) return SAME_FILE_STATUS();
    // With the effective user's rights, as the replacing itself would be done.
    if (faccessat(TARGET_DIR, TARGET_NAME, W_OK, AT_EACCESS) != 0) return FROM_ERRNO(errno);
    // Replacing is renaming over the file: the system refuses it for such a file, or in such a
    // folder (with EPERM), even to a user who may write it. Found out here, before anything is
    // written.
    if (FIXED_BY_FLAGS() || FOLDER_FIXED() || !MAY_RENAME_OVER(ST)) return FROM_ERRNO(EPERM);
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
#ifdef KLZ_LINUX_CALLS
    if (HELD_FD < 0 && system_support::unnamed_files_nameable()) {
      const int FD = openat(WRITE_DIR(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, MODE);
      if (FD >= 0) {
        HELD_FD = FD;
        std::memcpy(HELD_NAME, NAME, std::strlen(NAME) + 1);
        TAKE_OVER(FD);
        ID = FD;
        return STATUS{};
      }
      if (!system_support::unnamed_unsupported(errno)) return FROM_ERRNO(errno);
    }
#endif
    // Known to the signal handler from the moment the file exists. The name holds our process
    // number, so a file that already has it is a leftover of a run that died.
    bool FIRST = true;
    const int FD = NAMED.create_new(WRITE_DIR(), MODE, [&](char* BUFFER, std::size_t SIZE) {
      if ((!FIRST && !FREE_NAME(NAME, CAPACITY)) || std::strlen(NAME) >= SIZE) return false;
      FIRST = false;
      std::memcpy(BUFFER, NAME, std::strlen(NAME) + 1);
      return true;
    });
    if (FD < 0) return FROM_ERRNO(errno);
    TAKE_OVER(FD);
    ID = FD;
    return STATUS{};
  }

  STATUS WRITE(FILE_ID ID, const char* DATA, std::size_t SIZE, std::size_t& WRITTEN) override {
    return WRITE_ALL(ID, DATA, SIZE, WRITTEN);
  }

  STATUS CLOSE_WRITE(FILE_ID ID) override {
    const int SYNCED = fsync(ID) == 0 ? 0 : errno;
    // The unnamed file would vanish with its last descriptor: it stays open, held, until
    // RENAME gives it its name or REMOVE lets it go.
    if (ID != HELD_FD) NAMED.closing();
    if (ID != HELD_FD && ::close(ID) != 0) return FROM_ERRNO(errno);
    // File systems that cannot sync (EINVAL) still hold the data once it is closed.
    if (SYNCED != 0 && SYNCED != EINVAL) return FROM_ERRNO(SYNCED);
    return STATUS{};
  }

  STATUS RENAME(const char* FROM, const char* TO) override {
    // The file that PREPARE_REPLACE found for TO: the target of a link, in the folder opened
    // then.
    const char* DEST = PREPARED && std::strcmp(TO, REPLACED) == 0 ? TARGET_NAME : TO;
    // A folder on the way may have been swapped since, so that the name leads elsewhere now:
    // it must still not be the database.
    struct stat ST {};
    if (HAVE_KEPT && fstatat(WRITE_DIR(), DEST, &ST, AT_SYMLINK_NOFOLLOW) == 0 &&
        SAME_FILE_AS(ST, KEPT)) {
      return SAME_FILE_STATUS();
    }
#ifdef KLZ_LINUX_CALLS
    if (HELD_FD >= 0 && std::strcmp(FROM, HELD_NAME) == 0) return PUT_HELD_IN_PLACE(DEST);
#endif
    const system_support::held_signals HELD;
    if (renameat(WRITE_DIR(), FROM, WRITE_DIR(), DEST) != 0) return FROM_ERRNO(errno);
    NAMED.named();
    return STATUS{};
  }

  STATUS REMOVE(const char* NAME) override {
    if (HELD_FD >= 0 && std::strcmp(NAME, HELD_NAME) == 0) {
      // Nothing of it is on the disk under any name: closing it throws it away.
      ::close(HELD_FD);
      HELD_FD = -1;
      return STATUS{};
    }
    const system_support::held_signals HELD;
    const int GONE = unlinkat(WRITE_DIR(), NAME, 0) == 0 ? 0 : errno;
    if (NAMED.active() && std::strcmp(NAME, NAMED.name()) == 0) NAMED.named();
    if (GONE != 0) return FROM_ERRNO(GONE);
    return STATUS{};
  }

 private:
  // Standard output was closed when the program started.
  const bool OUTPUT_CLOSED;
  // The folder of the run, opened once; the current directory until OPEN_FOLDER.
  int RUN_DIR = AT_FDCWD;
  // The temporary file under its hidden name, which a signal ending the run removes.
  system_support::temporary NAMED;
  // The unnamed temporary file, open until it is put in place or thrown away, and the name that
  // the caller knows it by (no file has that name).
  int HELD_FD = -1;
  char HELD_NAME[TEMP_ROOM] = {};
  int NEXT_NAME = 0;
  // The name given to PREPARE_REPLACE, and the file it leads to in the end: its folder, opened
  // once (RUN_DIR, or one of our own), and its name there; with what the new index takes over
  // from it when it exists, and the status of the database that it must never be.
  char REPLACED[PATH_ROOM] = {};
  bool PREPARED = false;
  int TARGET_DIR = AT_FDCWD;
  bool OWN_TARGET_DIR = false;
  char TARGET_NAME[PATH_ROOM] = {};
  bool HAVE_OLD = false;
  mode_t OLD_MODE = 0;
  uid_t OLD_OWNER = 0;
  gid_t OLD_GROUP = 0;
  bool HAVE_KEPT = false;
  struct stat KEPT {};

  // The folder where the temporary file is made and renamed: the target's, or the run's.
  int WRITE_DIR() const {
    return PREPARED ? TARGET_DIR : RUN_DIR;
  }

  // Opens the folder PATH, relative to the folder DIR, to reach files through it; the
  // descriptor, or -1 with errno set (ENOTDIR for what is no folder).
  static int OPEN_DIRECTORY(int DIR, const char* PATH) {
#if defined(KLZ_LINUX_CALLS) && defined(O_PATH)
    // Needs only the right to search the folder, like the calls that use it.
    return openat(DIR, PATH, O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    return openat(DIR, PATH, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
  }

  // The status of the folder DIR.
  static int FOLDER_STATUS(int DIR, struct stat& ST) {
    return DIR == AT_FDCWD ? stat(".", &ST) : fstat(DIR, &ST);
  }

  // Whether the two statuses are of one file: the same device and file number, or, where the
  // device numbers differ (two views of one file through an overlay, whose merged view has a
  // device of its own), the same file number, size and time of change. A refusal in error
  // costs one line; a replacement in error would cost the database.
  static bool SAME_FILE_AS(const struct stat& A, const struct stat& B) {
    if (A.st_ino != B.st_ino) return false;
    if (A.st_dev == B.st_dev) return true;
    return A.st_size == B.st_size && A.st_mtim.tv_sec == B.st_mtim.tv_sec &&
           A.st_mtim.tv_nsec == B.st_mtim.tv_nsec;
  }

  // Makes the folder FD (our own descriptor) the target's folder.
  void SET_TARGET_DIR(int FD) {
    if (OWN_TARGET_DIR) ::close(TARGET_DIR);
    TARGET_DIR = FD;
    OWN_TARGET_DIR = true;
  }

  // Makes PATH, read in the target's folder, the new target: its folder part opened (as the
  // system finds it now, once), its last name kept. 0, or the error that stopped it.
  int ENTER(const char* PATH) {
    const std::size_t N = FOLDER_LENGTH(PATH);
    if (N > 0) {
      char FOLDER[PATH_ROOM];
      if (!COPY_PATH(FOLDER, sizeof FOLDER, PATH, N)) return ENAMETOOLONG;
      const int FD = OPEN_DIRECTORY(TARGET_DIR, FOLDER);
      if (FD < 0) return errno;
      SET_TARGET_DIR(FD);
    }
    // A path that ends in a slash names the folder itself.
    const char* LAST = PATH[N] == '\0' ? "." : PATH + N;
    return COPY_PATH(TARGET_NAME, sizeof TARGET_NAME, LAST, std::strlen(LAST)) ? 0 : ENAMETOOLONG;
  }

  // Follows the symbolic links from REPLACED to the first name that is not a link or does not
  // exist: TARGET_DIR and TARGET_NAME. 0, or the error that stopped it.
  int FIND_TARGET() {
    if (OWN_TARGET_DIR) ::close(TARGET_DIR);
    TARGET_DIR = RUN_DIR;
    OWN_TARGET_DIR = false;
    PREPARED = true;
    if (const int WHY = ENTER(REPLACED); WHY != 0) return WHY;
    for (int LINKS = 0; LINKS <= MAX_LINKS; ++LINKS) {
      struct stat ST {};
      if (fstatat(TARGET_DIR, TARGET_NAME, &ST, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : errno;
      }
      if (!S_ISLNK(ST.st_mode)) return 0;
      if (!MAY_FOLLOW(ST)) return EACCES;
      char LINK[PATH_ROOM];
      const ssize_t N = readlinkat(TARGET_DIR, TARGET_NAME, LINK, sizeof LINK);
      if (N < 0) return errno;
      if (static_cast<std::size_t>(N) == sizeof LINK) return ENAMETOOLONG;
      LINK[N] = '\0';
      // A relative link is read from the folder that holds it.
      if (const int WHY = ENTER(LINK); WHY != 0) return WHY;
    }
    return ELOOP;
  }

  // Whether the symbolic link whose status is LINK, in the target's folder, may be followed.
  // In a sticky folder that others may write (as the system's temporary folder), anyone may
  // plant a link that leads to a file of the user's: only a link of the user's own, or of the
  // folder's owner, is followed there, whoever runs the program and whatever the system's own
  // rule for such links says (it does not apply to links that the program reads itself).
  bool MAY_FOLLOW(const struct stat& LINK) const {
    struct stat DIR {};
    if (FOLDER_STATUS(TARGET_DIR, DIR) != 0) return false;
    if ((DIR.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return LINK.st_uid == geteuid() || LINK.st_uid == DIR.st_uid;
  }

  // Whether the process may rename over the existing target, whose status is FILE: in a
  // sticky folder (mode 1777, as the system's temporary folder) only the owner of the file or
  // of the folder may, or a privileged process.
  bool MAY_RENAME_OVER(const struct stat& FILE) const {
    struct stat DIR {};
    if (FOLDER_STATUS(TARGET_DIR, DIR) != 0 || (DIR.st_mode & S_ISVTX) == 0) return true;
    const uid_t USER = geteuid();
    return USER == 0 || FILE.st_uid == USER || DIR.st_uid == USER;
  }

  // Whether the flags of the file opened relative to DIR as NAME (with the further FLAGS)
  // forbid replacing it or renaming in it, whoever asks: append-only or immutable (chattr +a,
  // +i). One that cannot be opened to look is left to the replacing itself.
  static bool FIXED(int DIR, const char* NAME, int FLAGS) {
#ifdef KLZ_LINUX_CALLS
    const int FD = openat(DIR, NAME, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | FLAGS);
    if (FD < 0) return false;
    int KEPT_FLAGS = 0;
    const bool IS_FIXED = ioctl(FD, FS_IOC_GETFLAGS, &KEPT_FLAGS) == 0 &&
                          (KEPT_FLAGS & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
    ::close(FD);
    return IS_FIXED;
#else
    (void)DIR;
    (void)NAME;
    (void)FLAGS;
    return false;
#endif
  }

  // ... the target itself; and the target's folder, where a name once made stays forever.
  bool FIXED_BY_FLAGS() const {
    return FIXED(TARGET_DIR, TARGET_NAME, O_NOFOLLOW);
  }
  bool FOLDER_FIXED() const {
    return FIXED(TARGET_DIR, ".", O_DIRECTORY);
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

  // A hidden name in the folder where the index is made that no file has now:
  // ".KDZ.IND.<process>-<n>.tmp". When the folder cannot be looked into, the first name:
  // creating the file then says why.
  bool FREE_NAME(char* NAME, std::size_t CAPACITY) {
    if (CAPACITY > system_support::temporary_name_size) {
      CAPACITY = system_support::temporary_name_size;
    }
    for (;;) {
      const int N = std::snprintf(NAME, CAPACITY, ".KDZ.IND.%ld-%d.tmp",
                                  static_cast<long>(getpid()), NEXT_NAME++);
      if (N < 0 || static_cast<std::size_t>(N) >= CAPACITY) return false;
      struct stat ST {};
      if (fstatat(WRITE_DIR(), NAME, &ST, AT_SYMLINK_NOFOLLOW) != 0) return true;
    }
  }

#ifdef KLZ_LINUX_CALLS
  // Gives the held file a fresh hidden name and at once renames that over DEST. Between the
  // two calls the hidden name exists; a signal there removes it, and only SIGKILL within those
  // two calls could leave it. On failure the file stays held, for REMOVE to throw away.
  STATUS PUT_HELD_IN_PLACE(const char* DEST) {
    char LINK_NAME[TEMP_ROOM];
    system_support::temporary LINKED;
    const int DIR = WRITE_DIR();
    for (int ATTEMPT = 0;; ++ATTEMPT) {
      if (!FREE_NAME(LINK_NAME, sizeof LINK_NAME)) return FROM_ERRNO(ENAMETOOLONG);
      const system_support::held_signals HELD;
      if (system_support::link_descriptor(HELD_FD, DIR, LINK_NAME) == 0) {
        LINKED.adopt(DIR, LINK_NAME, -1);
        break;
      }
      // The name was taken since it was found free: another one.
      if (errno != EEXIST || ATTEMPT == 100) return FROM_ERRNO(errno);
    }
    const system_support::held_signals HELD;
    if (renameat(DIR, LINK_NAME, DIR, DEST) != 0) {
      const int WHY = errno;
      LINKED.remove();
      return FROM_ERRNO(WHY);
    }
    LINKED.named();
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
