/*
 * Mounts a tmpfs on a folder and detaches it on destruction. The constructor records its outcome
 * instead of aborting: `mounted_` decides whether later calls touch the mount, and `why_` holds
 * the error number for the message.
 */
#include "testing/tmpfs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#ifdef __linux__
#include <sys/mount.h>
#endif

namespace testing_support {

tmpfs_mount::tmpfs_mount(const std::string& dir, const std::string& options)
    : dir_(dir), options_(options) {
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    why_ = errno;
    return;
  }
#ifdef __linux__
  mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  // Saved at once, since later calls may overwrite errno before why() is asked.
  why_ = mounted_ ? 0 : errno;
#else
  why_ = ENOSYS;
#endif
}

tmpfs_mount::~tmpfs_mount() {
#ifdef __linux__
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
#endif
}

std::string tmpfs_mount::why() const {
  return std::strerror(why_);
}

bool tmpfs_mount::make_read_only() {
#ifdef __linux__
  return mounted_ &&
         mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, options_.c_str()) == 0;
#else
  errno = ENOSYS;
  return false;
#endif
}

}  // namespace testing_support
