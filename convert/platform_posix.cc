#include "convert/platform_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "convert/console_posix.h"
#include "convert/letter_case_posix.h"
#include "convert/name_match.h"
#include "convert/process_guard_posix.h"
#include "convert/temporary_name.h"
#include "convert/terminal_posix.h"
#include "system/descriptors_posix.h"
#include "system/linux_calls.h"
#include "system/signals_posix.h"
#include "system/sizes.h"

namespace convert {
namespace {

// The one translation of the system's error numbers into the outcomes of the interface. A file
// size limit is a failed write like any other, not a full disk.
file_status::kind status_of(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return file_status::no_space;
    case ENOENT:
    case ENOTDIR:
      return file_status::not_found;
    case EEXIST:
      return file_status::exists;
    default:
      return file_status::failed;
  }
}

// The outcome of a failure to give a written output its name.
file_status::kind naming_status(int error) {
  const file_status::kind status = status_of(error);
  return status == file_status::no_space || status == file_status::exists
             ? status
             : file_status::naming_failed;
}

// Copies the directory that holds the file `path` into `dir`: the part before its last slash,
// "/" for a file directly in the root, "." when there is no slash.
void directory_of(const char* path, char (&dir)[path_area_size]) {
  const char* slash = std::strrchr(path, '/');
  std::size_t size = 0;
  if (slash == nullptr) {
    dir[size++] = '.';
  } else if (slash == path) {
    dir[size++] = '/';
  } else {
    size = std::min(static_cast<std::size_t>(slash - path), path_area_size - 1);
    std::memcpy(dir, path, size);
  }
  dir[size] = '\0';
}

const char* name_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

int open_retrying(int dir_fd, const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = openat(dir_fd, path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Closes `fd`; false with errno set when the system reports a failure. On Linux the
// descriptor is gone even when close is interrupted, and no data is lost then.
bool close_checked(int fd) {
  return close(fd) == 0 || errno == EINTR;
}

// The error of a call that returned `result`: 0 when it did what it was asked.
int error_of(int result) {
  return result == 0 ? 0 : errno;
}

}  // namespace

bool naming_outcome(int error, bool worked_here, bool (*unsupported)(int), file_status& status) {
  if (error == 0) {
    status = file_status::ok;
  } else if (error == EEXIST) {
    status = file_status::exists;
  } else if (!worked_here && unsupported(error)) {
    return false;
  } else {
    status = naming_status(error);
  }
  return true;
}

namespace {

// Whether a failed link means only that the file system has no hard links.
bool link_unsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS ||
         error == EMLINK;
}

// A second link, made only if the name is free.
bool name_by_link(const posix_naming_call& call, bool worked_here, file_status& status) {
  const int error = error_of(linkat(call.dir, call.hidden, call.dir, call.target, 0));
  return naming_outcome(error, worked_here, link_unsupported, status);
}

#if defined(KLZ_LINUX_CALLS) && defined(RENAME_NOREPLACE)
// Whether a failed rename without replacing means only that the file system cannot do it.
bool noreplace_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// A rename that refuses to replace.
bool name_by_noreplace_rename(const posix_naming_call& call, bool worked_here,
                              file_status& status) {
  const int error =
      error_of(renameat2(call.dir, call.hidden, call.dir, call.target, RENAME_NOREPLACE));
  return naming_outcome(error, worked_here, noreplace_unsupported, status);
}
#endif

// Where neither exists (FAT, exFAT and other FUSE file systems), a plain rename right after the
// name has been seen to be free. Always decides.
bool name_by_rename_when_free(const posix_naming_call& call, bool, file_status& status) {
  struct stat st {};
  const int seen = error_of(fstatat(call.dir, call.target, &st, AT_SYMLINK_NOFOLLOW));
  if (seen == 0) {
    status = file_status::exists;
  } else if (seen != ENOENT) {
    status = file_status::naming_failed;
  } else {
    const int error = error_of(renameat(call.dir, call.hidden, call.dir, call.target));
    status = error == 0 ? file_status::ok : naming_status(error);
  }
  return true;
}

// Waits up to `timeout_ms` for bytes on standard input.
bool input_waiting(int timeout_ms) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  for (;;) {
    const int ready = poll(&in, 1, timeout_ms);
    if (ready >= 0) return ready > 0 && (in.revents & POLLIN) != 0;
    if (errno != EINTR) return false;
  }
}

}  // namespace

// ---- Keys

void key_decoder::feed(char byte) {
  constexpr char esc = 27;
  switch (state_) {
    case state::ground:
      if (byte == esc) {
        state_ = state::escape;
      } else {
        other_ = true;
      }
      return;
    case state::escape:
    case state::meta_escape:
      // Whatever follows an Esc at once makes it a key sequence, never Esc alone.
      if (byte == '[') {
        state_ = state::csi;
      } else if (byte == 'O') {
        state_ = state::ss3;
      } else if (byte == esc && state_ == state::escape) {
        state_ = state::meta_escape;  // Alt and a key that sends a sequence of its own
      } else {
        other_ = true;
        state_ = byte == esc ? state::escape : state::ground;
      }
      return;
    case state::csi:
      if (byte == esc) {
        other_ = true;  // a cut sequence; the Esc begins something new
        state_ = state::escape;
      } else if (byte >= 0x40 && byte <= 0x7E) {
        other_ = true;
        state_ = state::ground;
      }
      return;
    case state::ss3:
      other_ = true;
      state_ = state::ground;
      return;
  }
}

key_event key_decoder::result() const {
  if (state_ == state::escape) return key_event::escape;
  if (other_ || state_ != state::ground) return key_event::other;
  return key_event::none;
}

// ---- Life

posix_platform::posix_platform() : posix_platform(options{}) {}

posix_platform::posix_platform(const options& opts) : options_(opts) {
  guard_process();
  random_state_ =
      (static_cast<std::uint64_t>(getpid()) << 32U) ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  console_terminal_ = isatty(STDOUT_FILENO) == 1;
  if (options_.use_terminal) holds_terminal_ = posix_terminal::take();
}

posix_platform::~posix_platform() {
  for (int h = 0; h < max_outputs; ++h) {
    if (outputs_[h].in_use) discard_output(h);
  }
  // The run is over: every line that follows a naming has been given to the console.
  posix_console::flush();
  waiting_outputs::let_go_of_all();
  if (out_dir_.fd >= 0) close(out_dir_.fd);
  if (holds_terminal_) posix_terminal::give_back();
}

std::size_t posix_platform::name_part_offset(const char* path) const {
  return static_cast<std::size_t>(name_of(path) - path);
}

// ---- Console

void posix_platform::console_write(const char* text, std::size_t size) {
  if (text != nullptr) posix_console::append(text, size);
}

bool posix_platform::console_flush() {
  return posix_console::flush();
}

const char* posix_platform::console_failure() const {
  return posix_console::failure();
}

void posix_platform::error_write(const char* text, std::size_t size) {
  system_support::write_fully(STDERR_FILENO, text, size);
}

// ---- Directory search

void posix_platform::use_folder(const char* path) {
  open_output_directory(path);
  if (search_.opening != folder_openings_) {
    search_ = search_folder{};
    search_.opening = folder_openings_;
  }
}

DIR* posix_platform::list_folder() const {
  if (out_dir_.fd == AT_FDCWD) return opendir(out_dir_.path);
  const int fd = open_retrying(out_dir_.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* d = fdopendir(fd);
  if (d == nullptr) close(fd);
  return d;
}

void posix_platform::find_files(const char* pattern, std::size_t name_part, name_list& names,
                                folder_identity* folder) {
  names.clear();
  if (pattern == nullptr) return;
  const std::size_t length = std::strlen(pattern);
  if (name_part > length || name_part >= path_area_size) return;
  const char* wanted = pattern + name_part;
  if (std::strchr(wanted, '/') != nullptr) return;  // no entry has such a name
  use_folder(pattern);
  if (folder != nullptr) *folder = folder_in_use();
  if (wanted[0] == '.' || wanted[0] == '\0') return;  // hidden names are never found
  const bool wildcard = has_wildcard(wanted);
  if (!wildcard) {
    // An exact name is asked for directly: one call, also in a folder that may be searched but
    // not listed. Only when no entry of that name exists is the folder read, for the same name
    // in other letter cases.
    char buffer[system_support::temporary_name_size];
    const char* entry = in_output_directory(wanted, buffer);
    if (entry == nullptr) return;
    struct stat st {};
    if (fstatat(out_dir_.fd, entry, &st, 0) == 0) {
      if (S_ISREG(st.st_mode)) names.add(stored_name(wanted, entry));
      return;
    }
    if (errno != ENOENT || fstatat(out_dir_.fd, entry, &st, AT_SYMLINK_NOFOLLOW) == 0) return;
  }
  read_folder(wanted, wildcard, names);
  names.sort();
}

// Thousands of names from the shell name one folder: it is asked for once.
folder_identity posix_platform::folder_in_use() {
  if (!search_.identity_known) {
    struct stat st {};
    const int got = out_dir_.fd == AT_FDCWD ? stat(out_dir_.path, &st) : fstat(out_dir_.fd, &st);
    search_.identity = got == 0 ? folder_identity{static_cast<std::uint64_t>(st.st_dev),
                                                  static_cast<std::uint64_t>(st.st_ino)}
                                : folder_identity{};
    search_.identity_known = true;
  }
  return search_.identity;
}

const char* posix_platform::find_files_and_folders(const char* pattern, std::size_t name_part,
                                                   name_list& names, name_list& folders,
                                                   folder_identity& folder) {
  names.clear();
  folders.clear();
  folder = folder_identity{};
  if (pattern == nullptr) return nullptr;
  const std::size_t length = std::strlen(pattern);
  if (name_part > length || name_part >= path_area_size) return nullptr;
  const char* wanted = pattern + name_part;
  use_folder(pattern);
  folder = folder_in_use();
  errno = 0;
  DIR* d = list_folder();
  if (d == nullptr) return errno == ENOENT || errno == ENOTDIR ? nullptr : std::strerror(errno);
  // Hidden names and names with a separator find no file; the subfolders are still listed.
  const bool files_wanted =
      wanted[0] != '.' && wanted[0] != '\0' && std::strchr(wanted, '/') == nullptr;
  const bool wildcard = has_wildcard(wanted);
  bool exact_seen = false;
  bool exact_regular = false;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(d);
    if (e == nullptr) break;
    if (e->d_name[0] == '.') continue;  // hidden, and "." and ".."
    const std::string_view name(e->d_name);
    const bool match =
        files_wanted && (wildcard ? name_matches(wanted, name) : same_but_case(wanted, name));
    unsigned char type = e->d_type;
    struct stat st {};
    if (type == DT_UNKNOWN) {
      // Some file systems give no type: the entry itself, a symbolic link as a link.
      type = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ? DT_UNKNOWN
             : S_ISDIR(st.st_mode)                                       ? DT_DIR
             : S_ISLNK(st.st_mode)                                       ? DT_LNK
             : S_ISREG(st.st_mode)                                       ? DT_REG
                                                                         : DT_UNKNOWN;
    }
    if (type == DT_DIR) folders.add(name);
    if (!match) continue;
    // A symbolic link to a file counts by what it leads to, as in one folder's search.
    const bool regular =
        type == DT_REG ||
        (type == DT_LNK && fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode));
    if (!wildcard && name == wanted) {
      exact_seen = true;
      exact_regular = regular;
    }
    if (regular) names.add(name);
  }
  const int read_error = errno;
  closedir(d);
  if (read_error != 0) {
    names.clear();
    folders.clear();
    return std::strerror(read_error);
  }
  if (exact_seen) {
    // The entry of exactly the name asked for is the one found, or nothing if no file.
    names.clear();
    if (exact_regular) names.add(wanted);
  }
  names.sort();
  folders.sort();
  return nullptr;
}

void posix_platform::read_folder(const char* wanted, bool wildcard, name_list& names) {
  DIR* d = list_folder();
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;  // hidden, and "." and ".."
    const std::string_view name(e->d_name);
    if (wildcard ? !name_matches(wanted, name) : !same_but_case(wanted, name)) continue;
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      // A symbolic link counts by what it leads to; some file systems give no type at all.
      struct stat st {};
      regular = fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) names.add(name);
  }
  closedir(d);
}

// Where names are told apart by case (ext4 and most others), the name found is the one asked
// for, and nothing more is asked. Where a name finds its entry whatever its case (FAT and
// exFAT), it is shown and the output named as the folder stores it (SALES.KLW, not the sales.KLW
// typed), so that the same file found twice is one: the folder is read once for that, and again
// only for a name that has come since.
const char* posix_platform::stored_name(const char* wanted, const char* entry) {
  using letter_case = search_folder::letter_case;
  if (search_.names == letter_case::unknown) {
    // Asked with the first name: the same name with the case of its letters changed. Where
    // case matters it is mostly not there, and that decides it; where it is, it is an entry of
    // its own beside the name asked for, while a folder that ignores case stores only one of
    // the two spellings (and a FUSE file system gives each its own inode number).
    char flipped[system_support::temporary_name_size];
    const std::size_t size = std::strlen(entry);
    if (size >= sizeof flipped) return wanted;
    std::memcpy(flipped, entry, size + 1);
    char* const flipped_name = flipped + (name_of(flipped) - flipped);
    bool letters = false;
    for (char* c = flipped_name; *c != '\0'; ++c) {
      if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z')) {
        *c = static_cast<char>(*c ^ 0x20);
        letters = true;
      }
    }
    if (!letters) return wanted;
    struct stat other {};
    if (fstatat(out_dir_.fd, flipped, &other, 0) != 0) {
      search_.names = letter_case::told_apart;
    } else {
      read_stored_names();
      search_.names = stored_exactly(wanted) && stored_exactly(flipped_name)
                          ? letter_case::told_apart
                          : letter_case::ignored;
    }
  }
  if (search_.names == letter_case::told_apart) return wanted;
  const char* stored = look_up_stored(wanted);
  if (stored != nullptr) return stored;
  // Read again only when the folder has changed since: a name that the system folds but these
  // names do not (a letter that the medium's table folds otherwise) is then taken as it was
  // asked for.
  if (!read_stored_names()) return wanted;
  stored = look_up_stored(wanted);
  return stored != nullptr ? stored : wanted;
}

// Reads the names of the folder in use as stored, unless they were read and the folder has not
// changed since (by its modification time and size); false when nothing was read.
bool posix_platform::read_stored_names() {
  struct stat folder {};
  const int got =
      out_dir_.fd == AT_FDCWD ? stat(out_dir_.path, &folder) : fstat(out_dir_.fd, &folder);
  if (search_.stored_read && got == 0 && folder.st_mtime == search_.stored_time &&
      folder.st_size == search_.stored_size) {
    return false;
  }
  search_.stored_time = got == 0 ? folder.st_mtime : -1;
  search_.stored_size = got == 0 ? folder.st_size : -1;
  search_.stored.clear();
  search_.by_folded_name.clear();
  if (DIR* d = list_folder()) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') search_.stored.add(e->d_name);
    }
    closedir(d);
  }
  for (std::size_t i = 0; i < search_.stored.size(); ++i) search_.by_folded_name.push_back(i);
  std::sort(search_.by_folded_name.begin(), search_.by_folded_name.end(),
            [this](std::size_t a, std::size_t b) {
              return compare_but_letter_case(search_.stored[a], search_.stored[b]) < 0;
            });
  search_.stored_read = true;
  return true;
}

// The stored name that equals `wanted` but for case: the exact one if there is one, else one
// that differs only in ASCII letters (which every such medium folds), else any; nullptr when
// the names read have none.
const char* posix_platform::look_up_stored(const char* wanted) const {
  if (!search_.stored_read) return nullptr;
  const auto& order = search_.by_folded_name;
  auto at =
      std::lower_bound(order.begin(), order.end(), wanted, [this](std::size_t i, const char* name) {
        return compare_but_letter_case(search_.stored[i], name) < 0;
      });
  const char* found = nullptr;
  bool ascii = false;
  for (; at != order.end() && compare_but_letter_case(search_.stored[*at], wanted) == 0; ++at) {
    const char* stored = search_.stored[*at];
    if (std::strcmp(stored, wanted) == 0) return stored;
    if (!ascii && same_but_case(stored, wanted)) {
      found = stored;
      ascii = true;
    } else if (found == nullptr) {
      found = stored;
    }
  }
  return found;
}

bool posix_platform::stored_exactly(const char* name) const {
  const char* stored = look_up_stored(name);
  return stored != nullptr && std::strcmp(stored, name) == 0;
}

// ---- Input

file_status posix_platform::open_input(const char* path, input_handle& handle) {
  handle = -1;
  if (path == nullptr) return {file_status::failed, path};
  use_folder(path);
  char buffer[system_support::temporary_name_size];
  const char* entry = in_output_directory(name_of(path), buffer);
  if (entry == nullptr) return {file_status::failed, path};
  // Never waits: a FIFO or a device put in the place of a found file is refused at once.
  const int fd = open_retrying(out_dir_.fd, entry, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {status_of(errno), path};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return {file_status::failed, path};
  }
  input_fd_ = fd;
  input_path_ = path;
  input_size_ = static_cast<std::uint64_t>(st.st_size);
  input_read_ = 0;
  input_ended_ = false;
  handle = fd;
  return file_status::ok;
}

file_status posix_platform::read_input(input_handle handle, char* buffer, std::size_t capacity,
                                       std::size_t& got) {
  got = 0;
  if (handle < 0 || buffer == nullptr) return {file_status::failed, input_name(handle)};
  if (handle == input_fd_ && input_ended_) return file_status::ok;
  const std::size_t chunk = std::min<std::size_t>(capacity, SSIZE_MAX);
  for (;;) {
    const ssize_t n = read(handle, buffer, chunk);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      if (handle == input_fd_) {
        // A short read that reaches the size the file had when it was opened is its end.
        input_read_ += got;
        input_ended_ = got < chunk && input_read_ >= input_size_;
      }
      return file_status::ok;
    }
    if (errno != EINTR) return {status_of(errno), input_name(handle)};
  }
}

void posix_platform::close_input(input_handle handle) {
  if (handle < 0) return;
  close(handle);
  if (handle == input_fd_) {
    input_fd_ = -1;
    input_path_ = nullptr;
  }
}

bool posix_platform::entry_exists(const char* path) {
  if (path == nullptr) return false;
  use_folder(path);
  char buffer[system_support::temporary_name_size];
  const char* entry = in_output_directory(name_of(path), buffer);
  struct stat st {};
  return entry != nullptr && fstatat(out_dir_.fd, entry, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool posix_platform::folder_exists(const char* path) {
  struct stat st {};
  return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

file_status posix_platform::free_space(const char* path, disk_space& space) {
  space = disk_space{};
  if (path == nullptr) return {file_status::failed, path};
  char dir[path_area_size];
  directory_of(path, dir);
  // Asking the file system for every one of thousands of small files costs more than the
  // file's conversion. While the space last read, less what the outputs have taken since,
  // leaves far more than any one file needs, that estimate answers; near a full disk every
  // query reads the file system again. Others filling the disk meanwhile are caught by the
  // checked writes.
  constexpr std::uint64_t plenty = 64U << 20U;
  if (space_valid_ && std::strcmp(dir, space_dir_) == 0) {
    const std::uint64_t size = space_.bytes_per_sector;
    const std::uint64_t taken = (written_since_ + size - 1) / size + files_since_;
    if (space_.available_clusters > taken &&
        (space_.available_clusters - taken) / (plenty / size + 1) > 0) {
      space = space_;
      space.available_clusters -= taken;
      return file_status::ok;
    }
  }
  space_valid_ = false;
  // The folder in use is asked through its descriptor: the one its outputs are written into.
  struct statvfs fs {};
  const bool in_use = out_dir_.fd >= 0 && std::strcmp(dir, out_dir_.path) == 0;
  if ((in_use ? fstatvfs(out_dir_.fd, &fs) : statvfs(dir, &fs)) != 0)
    return {status_of(errno), path};
  // A file system that gives no size at all (fusefat reports 0 blocks of 0 free) cannot tell
  // its free space; its checked writes say when it is full.
  if (fs.f_blocks == 0) return {file_status::failed, path};
  space.available_clusters = fs.f_bavail;
  space.sectors_per_cluster = 1;
  space.bytes_per_sector = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  if (space.bytes_per_sector != 0) {
    space_valid_ = true;
    std::memcpy(space_dir_, dir, std::strlen(dir) + 1);
    space_ = space;
    written_since_ = 0;
    files_since_ = 0;
  }
  return file_status::ok;
}

// ---- Output

posix_platform::output_slot* posix_platform::slot_of(output_handle handle) {
  if (handle < 0 || handle >= max_outputs || !outputs_[handle].in_use) return nullptr;
  return &outputs_[handle];
}

const char* posix_platform::input_name(input_handle handle) const {
  return handle >= 0 && handle == input_fd_ ? input_path_ : nullptr;
}

const char* posix_platform::output_name(const output_slot* slot) {
  return slot != nullptr ? slot->path : nullptr;
}

void posix_platform::release(output_slot& slot) {
  slot.in_use = false;
  slot.fd = -1;
  slot.path = nullptr;
  slot.way = 0;
  slot.line.let_go();
}

// Opens the directory of the output `path`, unless it is the one open already. Outputs are
// created and named relative to it, so that only the output's own path must fit the system's
// limit, not the longer one of its temporary. Where it cannot be opened, the calls take paths.
void posix_platform::open_output_directory(const char* path) {
  char dir[path_area_size];
  directory_of(path, dir);
  if (out_dir_.fd != -1 && std::strcmp(dir, out_dir_.path) == 0) return;
  waiting_outputs::retire_folder(out_dir_.fd);
  out_dir_ = output_directory{};
  ++folder_openings_;
  std::memcpy(out_dir_.path, dir, std::strlen(dir) + 1);
#if defined(KLZ_LINUX_CALLS) && defined(O_PATH)
  // Needs only the right to search the directory, like the calls that use it.
  const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  out_dir_.fd = open_retrying(AT_FDCWD, dir, flags);
  if (out_dir_.fd < 0) out_dir_.fd = AT_FDCWD;
}

const char* posix_platform::in_output_directory(
    const char* name, char (&buffer)[system_support::temporary_name_size]) const {
  if (out_dir_.fd != AT_FDCWD || std::strcmp(out_dir_.path, ".") == 0) return name;
  const int n = std::snprintf(buffer, sizeof buffer, "%s/%s", out_dir_.path, name);
  return n > 0 && static_cast<std::size_t>(n) < sizeof buffer ? buffer : nullptr;
}

const posix_platform::naming_way posix_platform::naming_ways[] = {
#ifdef KLZ_LINUX_CALLS
    {&posix_platform::create_unnamed, &posix_platform::commit_unnamed, nullptr, false},
#endif
    {&posix_platform::create_hidden, &posix_platform::commit_hidden, name_by_link, false},
#if defined(KLZ_LINUX_CALLS) && defined(RENAME_NOREPLACE)
    {&posix_platform::create_hidden, &posix_platform::commit_hidden, name_by_noreplace_rename,
     true},
#endif
    {&posix_platform::create_hidden, &posix_platform::commit_hidden, name_by_rename_when_free,
     true},
};

#ifdef KLZ_LINUX_CALLS
// An unnamed temporary file in the output's directory. Not offered where it was not chosen, or
// where the kernel, the file system or a missing /proc cannot do it.
bool posix_platform::create_unnamed(const char*, output_slot& slot, file_status& status) {
  // The file is given its name through its /proc/self/fd entry.
  if (!options_.unnamed_temporaries || out_dir_.fd == AT_FDCWD ||
      !system_support::unnamed_files_nameable()) {
    return false;
  }
  // Mode 0666 as for any new file: the umask then takes away what the user wants away.
  const int fd = open_retrying(out_dir_.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  const int error = fd >= 0 ? 0 : errno;
  if (error != 0 && system_support::unnamed_unsupported(error)) return false;
  status = error == 0 ? file_status::ok : status_of(error);
  slot.fd = fd;
  return true;
}

// linkat creates the name only if it is free (EEXIST otherwise), which is the whole test:
// nothing existing is ever replaced.
file_status posix_platform::commit_unnamed(output_slot& slot, const char* name) {
  int error = 0;
  {
    const system_support::held_signals held;
    error = error_of(system_support::link_descriptor(slot.fd, out_dir_.fd, name));
    if (error == 0) slot.line.named(out_dir_.fd, name);
  }
  if (error != 0) {
    close(slot.fd);
    return naming_status(error);
  }
  if (!close_checked(slot.fd)) {
    const file_status status = status_of(errno);
    // The name was free a moment ago: it is ours.
    const system_support::held_signals held;
    unlinkat(out_dir_.fd, name, 0);
    slot.line.not_kept();
    return status;
  }
  return file_status::ok;
}
#endif

file_status posix_platform::create_output(const char* path, output_handle& handle) {
  handle = -1;
  if (path == nullptr) return {file_status::failed, path};
  int free_slot = 0;
  while (free_slot < max_outputs && outputs_[free_slot].in_use) ++free_slot;
  if (free_slot == max_outputs) return {file_status::failed, path};
  output_slot& slot = outputs_[free_slot];
  open_output_directory(path);
  file_status status = file_status::failed;
  // The last way always decides. Each member pointer is read into a local before the call:
  // g++ 12 with UndefinedBehaviorSanitizer gets a call through an array element's member
  // pointer wrong (it reads a garbage index).
  for (;;) {
    const auto create = naming_ways[out_dir_.first_way].create;
    if ((this->*create)(name_of(path), slot, status)) break;
    ++out_dir_.first_way;
    out_dir_.first_way_worked = false;
  }
  slot.way = out_dir_.first_way;
  if (status != file_status::ok) {
    release(slot);
    return {status, path};
  }
  slot.in_use = true;
  slot.path = path;
  handle = free_slot;
  return file_status::ok;
}

// The temporary gets the name ".<name>.XXXXXX" beside the output: hidden from listings and
// from the directory search, on the same file system so that it can be linked or renamed. A
// signal that ends the program removes it.
bool posix_platform::create_hidden(const char* name, output_slot& slot, file_status& status) {
  // A long output name is shortened in the temporary one, which must stay within the
  // system's limit for one name.
  constexpr int kept_name = 64;
  const int fd = slot.hidden.create_new(out_dir_.fd, 0666, [&](char* buffer, std::size_t size) {
    char hidden[96];
    char suffix[7];
    random_suffix(random_state_, suffix);
    std::snprintf(hidden, sizeof hidden, ".%.*s.%s", kept_name, name, suffix);
    char path[system_support::temporary_name_size];
    const char* call_name = in_output_directory(hidden, path);
    if (call_name == nullptr || std::strlen(call_name) >= size) return false;
    std::memcpy(buffer, call_name, std::strlen(call_name) + 1);
    return true;
  });
  if (fd < 0) {
    status = errno == EEXIST ? file_status::failed : status_of(errno);
  } else {
    slot.fd = fd;
    status = file_status::ok;
  }
  return true;
}

file_status posix_platform::write_output(output_handle handle, const char* data, std::size_t size) {
  output_slot* slot = slot_of(handle);
  if (slot == nullptr || (data == nullptr && size > 0))
    return {file_status::failed, output_name(slot)};
  // A write cut short goes on with the rest; the failure that stops it gives its own reason.
  std::size_t written = 0;
  const int error = system_support::write_fully(slot->fd, data, size, &written);
  written_since_ += written;
  // No progress and no reason given: a failure all the same.
  if (error != 0) return {error > 0 ? status_of(error) : file_status::failed, output_name(slot)};
  return file_status::ok;
}

// Closes a hidden temporary and names it, trying the naming ways from the one it was made for
// that the folder has not refused. The hidden name goes either way.
file_status posix_platform::commit_hidden(output_slot& slot, const char* name) {
  slot.hidden.closing();
  if (!close_checked(slot.fd)) {
    const file_status status = status_of(errno);
    slot.hidden.remove();
    return status;
  }
  char buffer[system_support::temporary_name_size];
  const char* target = in_output_directory(name, buffer);
  if (target == nullptr) {
    slot.hidden.remove();
    return file_status::naming_failed;
  }
  const naming_call call{out_dir_.fd, slot.hidden.name(), target};
  const system_support::held_signals held;
  file_status status = file_status::naming_failed;
  std::size_t way = std::max(slot.way, out_dir_.first_way);
  // The last way always decides.
  while (!naming_ways[way].name(call, way == out_dir_.first_way && out_dir_.first_way_worked,
                                status)) {
    ++way;
  }
  if (way > out_dir_.first_way) {
    out_dir_.first_way = way;
    out_dir_.first_way_worked = false;
  }
  if (status == file_status::ok) {
    out_dir_.first_way_worked = true;
    slot.line.named(out_dir_.fd, target);
  }
  if (status == file_status::ok && naming_ways[way].moves) {
    slot.hidden.named();
  } else {
    slot.hidden.remove();
  }
  return status;
}

// The access time is that of now, as for any new file: some file systems (exfat-fuse) set no
// time that comes without one. One that refuses to set times, or has none to set, keeps those
// of the writing.
file_status posix_platform::keep_modification_time(output_handle handle, const char* source) {
  const output_slot* slot = slot_of(handle);
  if (slot == nullptr || source == nullptr) return {file_status::date_not_kept, output_name(slot)};
  // A source in the folder in use is asked through its descriptor: the very file the output
  // was made from, whatever has happened to the folder's path since.
  char dir[path_area_size];
  directory_of(source, dir);
  char buffer[system_support::temporary_name_size];
  const char* entry =
      std::strcmp(dir, out_dir_.path) == 0 ? in_output_directory(name_of(source), buffer) : nullptr;
  struct stat st {};
  if ((entry != nullptr ? fstatat(out_dir_.fd, entry, &st, 0) : stat(source, &st)) != 0) {
    return {file_status::date_not_kept, output_name(slot)};
  }
#ifdef __APPLE__
  const timespec modified = st.st_mtimespec;
#else
  const timespec modified = st.st_mtim;
#endif
  const timespec times[2] = {{0, UTIME_NOW}, modified};
  if (futimens(slot->fd, times) == 0 || errno == EPERM || errno == EROFS || errno == ENOSYS ||
      errno == EOPNOTSUPP || errno == ENOTSUP) {
    return file_status::ok;
  }
  return {file_status::date_not_kept, output_name(slot)};
}

file_status posix_platform::commit_output(output_handle handle, const char* path,
                                          bool line_follows) {
  output_slot* slot = slot_of(handle);
  if (slot == nullptr) return {file_status::failed, path};
  if (path == nullptr) {
    discard_output(handle);
    return {file_status::failed, path};
  }
  if (line_follows) slot->line.reserve();
  const auto commit = naming_ways[slot->way].commit;
  const file_status status = (this->*commit)(*slot, name_of(path));
  release(*slot);
  ++files_since_;
  return {status, path};
}

void posix_platform::discard_output(output_handle handle) {
  output_slot* slot = slot_of(handle);
  if (slot == nullptr) return;
  slot->hidden.closing();
  close(slot->fd);
  slot->hidden.remove();
  release(*slot);
}

// ---- Keyboard

key_event posix_platform::key_test() {
  if (!holds_terminal_) return key_event::none;
  posix_console::flush();
  // In the background the program leaves the terminal to the shell; in the foreground it takes
  // the keys, however it got there.
  if (!posix_terminal::keys_of_the_foreground_job()) return key_event::none;
  // Bounded, so that a terminal flooded with input cannot keep the run here.
  constexpr std::size_t most_bytes = 4096;
  // How long the rest of a key sequence may take to follow its Esc.
  constexpr int sequence_wait_ms = 25;
  key_decoder keys;
  char chunk[64];
  std::size_t total = 0;
  while (total < most_bytes) {
    if (!input_waiting(keys.inside_sequence() ? sequence_wait_ms : 0)) break;
    const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) keys.feed(chunk[i]);
    total += static_cast<std::size_t>(got);
  }
  return keys.result();
}

}  // namespace convert
