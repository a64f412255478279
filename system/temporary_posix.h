// The named temporaries of both programs' POSIX platforms: a file that an ending signal
// removes (see signals_posix.h) until the program gives it its final name or removes it.
#ifndef SYSTEM_TEMPORARY_POSIX_H_
#define SYSTEM_TEMPORARY_POSIX_H_

#include <sys/types.h>

#include <cerrno>

#include "system/sizes.h"

namespace system_support {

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

}  // namespace system_support

#endif  // SYSTEM_TEMPORARY_POSIX_H_
