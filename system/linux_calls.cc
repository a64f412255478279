/*
 * Gives an open file a name and tells whether unnamed files can be used here, remembering what was
 * found for later calls.
 */
#include "system/linux_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace system_support {

#ifdef KLZ_LINUX_CALLS
bool unnamed_unsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

bool unnamed_files_nameable() {
  static const bool nameable = access("/proc/self/fd", X_OK) == 0;
  return nameable;
}

int link_descriptor(int fd, int dir_fd, const char* name) {
  static bool direct = true;
  if (direct) {
    if (linkat(fd, "", dir_fd, name, AT_EMPTY_PATH) == 0) return 0;
    // Without the privilege the call fails with ENOENT before it looks at either name.
    if (errno != ENOENT) return -1;
    direct = false;
  }
  char fd_path[32];
  std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
  // The /proc entry is a symbolic link: without the flag that link itself, not the open file,
  // would be linked.
  return linkat(AT_FDCWD, fd_path, dir_fd, name, AT_SYMLINK_FOLLOW);
}
#endif

}  // namespace system_support
