// A small tmpfs, for the tests of a file system that fills up or that takes no writes.
#ifndef TESTING_TMPFS_H_
#define TESTING_TMPFS_H_

#include <string>

namespace testing_support {

// A tmpfs mounted on a folder for as long as the object lives. Mounting takes Linux and the
// privilege to mount; where the test may not, mounted() is false and why() gives the reason, so
// that the test can skip with it.
class tmpfs_mount {
 public:
  // Mounts a tmpfs with `options` (such as "size=64k") on the folder `dir`, which is made
  // when it does not exist.
  tmpfs_mount(const std::string& dir, const std::string& options);
  // Unmounts it, lazily, so that a file still open there cannot keep it.
  ~tmpfs_mount();
  tmpfs_mount(const tmpfs_mount&) = delete;
  tmpfs_mount& operator=(const tmpfs_mount&) = delete;

  bool mounted() const { return mounted_; }
  std::string why() const;
  // Mounts it again read-only, with the same options; false when that fails (errno says why).
  bool make_read_only();

 private:
  std::string dir_;
  std::string options_;
  bool mounted_ = false;
  int why_ = 0;
};

}  // namespace testing_support

#endif  // TESTING_TMPFS_H_
