#include "convert/platform_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace convert {
namespace {

// The one translation of the system's error numbers into the outcomes of the interface.
file_status status_of(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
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

char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool has_wildcard(std::string_view text) {
  return text.find_first_of("*?") != text.npos;
}

// Orders names by their ASCII-lower-cased bytes, compared as unsigned values.
bool folded_less(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(fold(a[i]));
    const auto y = static_cast<unsigned char>(fold(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// The directory that holds the file `path`: the part before its last slash, "/" for a file
// directly in the root, "." when there is no slash.
void directory_of(const char* path, std::string& dir) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    dir.assign(".");
  } else if (slash == path) {
    dir.assign("/");
  } else {
    dir.assign(path, static_cast<std::size_t>(slash - path));
  }
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Closes `fd`; false with errno set when the system reports a failure. On Linux the
// descriptor is gone even when close is interrupted, and no data is lost then.
bool close_checked(int fd) {
  return close(fd) == 0 || errno == EINTR;
}

#ifdef O_TMPFILE
// Whether a failed O_TMPFILE open means only that the kernel or file system cannot make
// unnamed files (so a hidden name will do), not that the directory is unusable.
bool unnamed_unsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}
#endif

// Links the open file `fd` to the new name `path`. Directly through the descriptor where the
// process may (that takes the privilege to search any directory, and saves resolving a path
// through /proc for every file), otherwise through its entry in /proc/self/fd.
int link_descriptor(int fd, const char* path) {
#ifdef AT_EMPTY_PATH
  static bool direct = true;
  if (direct) {
    if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
    // Without the privilege the call fails with ENOENT before it looks at either name.
    if (errno != ENOENT) return -1;
    direct = false;
  }
#endif
  char fd_path[32];
  const int written = std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
  if (written <= 0 || static_cast<std::size_t>(written) >= sizeof fd_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return linkat(AT_FDCWD, fd_path, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

// Gives the unnamed file `fd` the name `path` and closes it. linkat creates the name only if
// it is free (EEXIST otherwise), which is the whole test: nothing existing is ever replaced.
file_status link_unnamed(int fd, const char* path) {
  if (link_descriptor(fd, path) != 0) {
    const int error = errno;
    close(fd);
    return status_of(error);
  }
  if (!close_checked(fd)) {
    const int error = errno;
    unlink(path);  // the name was free a moment ago: it is ours
    return status_of(error);
  }
  return file_status::ok;
}

// Closes the file `fd` of the hidden name `temp` and gives it the name `path` as a second
// link, made only if that name is free; the hidden name goes either way.
file_status link_hidden(int fd, const std::string& temp, const char* path) {
  const bool linked = close_checked(fd) && link(temp.c_str(), path) == 0;
  const file_status status = linked ? file_status::ok : status_of(errno);
  unlink(temp.c_str());
  return status;
}

// ---- Terminal modes, kept process-wide because the signal handlers and the exit hook
// restore them.

termios saved_modes{};
volatile std::sig_atomic_t modes_changed = 0;
const posix_platform* terminal_owner = nullptr;
bool exit_hook_registered = false;

// The signals that end the program while it may hold the terminal: the terminal's own
// (hang-up, Ctrl-C, Ctrl-\) and a plain kill.
constexpr int restoring_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr std::size_t restoring_count = std::size(restoring_signals);
struct sigaction previous_actions[restoring_count];
bool handler_installed[restoring_count];

void set_modes(const termios& modes) {
  while (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0 && errno == EINTR) {
  }
}

// Restores the modes, then lets the signal do what it would have done without us: the
// default action, taken when the handler returns and the signal is unblocked again.
void restore_on_signal(int signal_number) {
  const int saved_errno = errno;
  if (modes_changed != 0) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

void restore_at_exit() {
  std::fflush(stdout);
  if (modes_changed != 0) {
    set_modes(saved_modes);
    modes_changed = 0;
  }
}

// Signals that are ignored (a program started under nohup) stay ignored.
void install_handlers() {
  struct sigaction action {};
  action.sa_handler = restore_on_signal;
  sigemptyset(&action.sa_mask);
  for (const int s : restoring_signals) sigaddset(&action.sa_mask, s);
  for (std::size_t i = 0; i < restoring_count; ++i) {
    handler_installed[i] = false;
    if (sigaction(restoring_signals[i], nullptr, &previous_actions[i]) != 0) continue;
    if (previous_actions[i].sa_handler == SIG_IGN) continue;
    handler_installed[i] = sigaction(restoring_signals[i], &action, nullptr) == 0;
  }
}

void remove_handlers() {
  for (std::size_t i = 0; i < restoring_count; ++i) {
    if (handler_installed[i]) sigaction(restoring_signals[i], &previous_actions[i], nullptr);
    handler_installed[i] = false;
  }
}

bool take_terminal(const posix_platform* owner) {
  if (terminal_owner != nullptr) return false;
  termios modes{};
  if (tcgetattr(STDIN_FILENO, &modes) != 0) return false;  // not a terminal
  // A job in the background would be stopped as soon as it set the modes or read a key.
  if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return false;
  saved_modes = modes;
  install_handlers();
  if (!exit_hook_registered) exit_hook_registered = std::atexit(restore_at_exit) == 0;
  termios keys = modes;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C still works
  keys.c_cc[VMIN] = 0;
  keys.c_cc[VTIME] = 0;
  modes_changed = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) {
    modes_changed = 0;
    remove_handlers();
    return false;
  }
  terminal_owner = owner;
  return true;
}

void give_back_terminal() {
  std::fflush(stdout);
  set_modes(saved_modes);
  modes_changed = 0;
  remove_handlers();
  terminal_owner = nullptr;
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

std::uint64_t next_random(std::uint64_t& state) {
  // splitmix64: spreads a counter over all bits.
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31U);
}

}  // namespace

// ---- Names

bool name_matches(std::string_view pattern, std::string_view name) {
  // Greedy matching that remembers only the last star: when a later part fails, that star
  // takes one more byte. Earlier stars never need to be revisited, so no backtracking grows
  // beyond pattern length times name length.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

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
      if (byte == '[') {
        state_ = state::csi;
      } else if (byte == 'O') {
        state_ = state::ss3;
      } else {
        // The Esc stood alone; the byte after it is a key of its own.
        escape_ = true;
        state_ = state::ground;
        feed(byte);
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
  if (escape_ || state_ == state::escape) return key_event::escape;
  if (other_ || state_ != state::ground) return key_event::other;
  return key_event::none;
}

// ---- Life

posix_platform::posix_platform() : posix_platform(options{}) {}

posix_platform::posix_platform(const options& opts) : options_(opts) {
  random_state_ =
      (static_cast<std::uint64_t>(getpid()) << 32U) ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  if (options_.use_terminal) holds_terminal_ = take_terminal(this);
}

posix_platform::~posix_platform() {
  for (int h = 0; h < max_outputs; ++h) {
    if (outputs_[h].in_use) discard_output(h);
  }
  if (holds_terminal_) give_back_terminal();
  std::fflush(stdout);
}

// ---- Console

void posix_platform::console_write(const char* text, std::size_t size) {
  if (text == nullptr || size == 0) return;
  std::fwrite(text, 1, size, stdout);
}

// ---- Directory search

void posix_platform::find_files(const char* pattern, std::size_t name_part,
                                std::vector<std::string>& names) {
  std::size_t found = 0;
  // Reuses the strings already in `names`, so that a search finding one file, as each of
  // thousands of shell-expanded arguments does, allocates nothing.
  auto deliver = [&](std::string_view name) {
    if (found < names.size()) {
      names[found].assign(name);
    } else {
      names.emplace_back(name);
    }
    ++found;
  };
  const std::size_t length = pattern == nullptr ? 0 : std::strlen(pattern);
  if (pattern != nullptr && name_part <= length &&
      load_directory(std::string_view(pattern, name_part))) {
    const std::string_view wanted(pattern + name_part, length - name_part);
    if (has_wildcard(wanted)) {
      for (const cached_name& entry : sorted_) {
        if (name_matches(wanted, name_at(entry))) deliver(name_at(entry));
      }
    } else {
      // All names equal to the wanted one but for case, in byte order.
      auto it = std::lower_bound(by_folded_.begin(), by_folded_.end(), wanted,
                                 [this](std::size_t entry, std::string_view value) {
                                   return folded_less(name_at(sorted_[entry]), value);
                                 });
      for (; it != by_folded_.end() && !folded_less(wanted, name_at(sorted_[*it])); ++it) {
        deliver(name_at(sorted_[*it]));
      }
    }
  }
  names.resize(found);
}

bool posix_platform::load_directory(std::string_view dir) {
  if (cache_valid_ && cache_dir_ == dir) return true;
  cache_valid_ = false;
  cache_dir_.assign(dir);
  pool_.clear();
  sorted_.clear();
  by_folded_.clear();
  DIR* d = opendir(cache_dir_.empty() ? "." : cache_dir_.c_str());
  if (d == nullptr) return false;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;  // hidden, and "." and ".."
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      // A symbolic link counts by what it leads to; some file systems give no type at all.
      struct stat st {};
      regular = fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    const std::size_t size = std::strlen(e->d_name);
    sorted_.push_back(cached_name{pool_.size(), size});
    pool_.append(e->d_name, size);
  }
  closedir(d);
  std::sort(sorted_.begin(), sorted_.end(),
            [this](const cached_name& a, const cached_name& b) { return name_at(a) < name_at(b); });
  by_folded_.resize(sorted_.size());
  for (std::size_t i = 0; i < by_folded_.size(); ++i) by_folded_[i] = i;
  std::stable_sort(by_folded_.begin(), by_folded_.end(), [this](std::size_t a, std::size_t b) {
    return folded_less(name_at(sorted_[a]), name_at(sorted_[b]));
  });
  cache_valid_ = true;
  return true;
}

// ---- Input

file_status posix_platform::open_input(const char* path, input_handle& handle) {
  handle = -1;
  if (path == nullptr) return file_status::failed;
  const int fd = open_retrying(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return status_of(errno);
  handle = fd;
  return file_status::ok;
}

file_status posix_platform::read_input(input_handle handle, char* buffer, std::size_t capacity,
                                       std::size_t& got) {
  got = 0;
  if (handle < 0 || buffer == nullptr) return file_status::failed;
  const std::size_t chunk = std::min<std::size_t>(capacity, SSIZE_MAX);
  for (;;) {
    const ssize_t n = read(handle, buffer, chunk);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return file_status::ok;
    }
    if (errno != EINTR) return status_of(errno);
  }
}

void posix_platform::close_input(input_handle handle) {
  if (handle >= 0) close(handle);
}

bool posix_platform::can_open(const char* path) {
  if (path == nullptr) return false;
  // In the directory just searched, the names read there answer without asking the file
  // system once per file. A name made after that read is not seen here, but the output's
  // commit refuses to replace it all the same, with the same report.
  const char* slash = std::strrchr(path, '/');
  const std::size_t name_part = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
  if (cache_valid_ && std::string_view(path, name_part) == cache_dir_) {
    const std::string_view name(path + name_part);
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                                     [this](const cached_name& entry, std::string_view value) {
                                       return name_at(entry) < value;
                                     });
    return it != sorted_.end() && name_at(*it) == name;
  }
  // Non-blocking, so that a FIFO of that name does not wait for a writer; never acquires a
  // terminal.
  const int fd = open_retrying(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  close(fd);
  return true;
}

file_status posix_platform::free_space(const char* path, disk_space& space) {
  space = disk_space{};
  if (path == nullptr) return file_status::failed;
  directory_of(path, work_path_);
  // Asking the file system for every one of thousands of small files costs more than the
  // file's conversion. While the space last read, less what the outputs have taken since,
  // leaves far more than any one file needs, that estimate answers; near a full disk every
  // query reads the file system again. Others filling the disk meanwhile are caught by the
  // checked writes.
  constexpr std::uint64_t plenty = 64U << 20U;
  if (space_valid_ && work_path_ == space_dir_) {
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
  struct statvfs fs {};
  if (statvfs(work_path_.c_str(), &fs) != 0) return status_of(errno);
  space.available_clusters = fs.f_bavail;
  space.sectors_per_cluster = 1;
  space.bytes_per_sector = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  if (space.bytes_per_sector != 0) {
    space_valid_ = true;
    space_dir_ = work_path_;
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

void posix_platform::release(output_slot& slot) {
  slot.in_use = false;
  slot.fd = -1;
  slot.unnamed = false;
  slot.temp_path.clear();
}

// Tries an unnamed temporary file in the output's directory. False when that way is closed
// here (not chosen, or not supported by the kernel, the file system or a missing /proc), so
// that a hidden name must do; true when it decided, with the outcome in `status`.
bool posix_platform::create_unnamed(const char* path, output_slot& slot, file_status& status) {
#ifdef O_TMPFILE
  if (!options_.unnamed_temporaries) return false;
  // The file is given its name through its /proc/self/fd entry.
  if (proc_fd_state_ == 0) proc_fd_state_ = access("/proc/self/fd", X_OK) == 0 ? 1 : -1;
  if (proc_fd_state_ < 0) return false;
  directory_of(path, work_path_);
  // Mode 0666 as for any new file: the umask then takes away what the user wants away.
  const int fd = open_retrying(work_path_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 && unnamed_unsupported(errno)) return false;
  status = fd >= 0 ? file_status::ok : status_of(errno);
  slot.fd = fd;
  slot.unnamed = true;
  return true;
#else
  static_cast<void>(path);
  static_cast<void>(slot);
  static_cast<void>(status);
  return false;
#endif
}

file_status posix_platform::create_output(const char* path, output_handle& handle) {
  handle = -1;
  if (path == nullptr) return file_status::failed;
  int free_slot = 0;
  while (free_slot < max_outputs && outputs_[free_slot].in_use) ++free_slot;
  if (free_slot == max_outputs) return file_status::failed;
  output_slot& slot = outputs_[free_slot];
  file_status status = file_status::failed;
  if (!create_unnamed(path, slot, status)) status = create_hidden(path, slot);
  if (status != file_status::ok) {
    release(slot);
    return status;
  }
  slot.in_use = true;
  handle = free_slot;
  return file_status::ok;
}

void posix_platform::append_random(std::string& text, int count) {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint64_t bits = next_random(random_state_);
  for (int i = 0; i < count; ++i) {
    text += letters[bits % (sizeof letters - 1)];
    bits /= sizeof letters - 1;
  }
}

// The temporary gets the name ".<name>.XXXXXX" beside the output: hidden from listings and
// from the directory search, on the same file system so that it can be linked.
file_status posix_platform::create_hidden(const char* path, output_slot& slot) {
  // A long output name is shortened in the temporary one, which must stay within the
  // system's limit for one name.
  constexpr std::size_t kept_name = 64;
  constexpr int attempts = 100;
  const char* slash = std::strrchr(path, '/');
  const std::size_t name_begin = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
  const std::string_view name = std::string_view(path + name_begin).substr(0, kept_name);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    slot.temp_path.assign(path, name_begin);
    slot.temp_path += '.';
    slot.temp_path += name;
    slot.temp_path += '.';
    append_random(slot.temp_path, 6);
    const int fd = open_retrying(slot.temp_path.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      slot.fd = fd;
      slot.unnamed = false;
      return file_status::ok;
    }
    if (errno != EEXIST) return status_of(errno);
  }
  return file_status::failed;
}

file_status posix_platform::write_output(output_handle handle, const char* data, std::size_t size) {
  output_slot* slot = slot_of(handle);
  if (slot == nullptr || (data == nullptr && size > 0)) return file_status::failed;
  while (size > 0) {
    const ssize_t n = write(slot->fd, data, std::min<std::size_t>(size, SSIZE_MAX));
    if (n < 0) {
      if (errno == EINTR) continue;
      return status_of(errno);
    }
    if (n == 0) return file_status::failed;  // no progress and no reason given
    data += n;
    size -= static_cast<std::size_t>(n);
    written_since_ += static_cast<std::uint64_t>(n);
  }
  return file_status::ok;
}

file_status posix_platform::commit_output(output_handle handle, const char* path) {
  output_slot* slot = slot_of(handle);
  if (slot == nullptr) return file_status::failed;
  if (path == nullptr) {
    discard_output(handle);
    return file_status::failed;
  }
  const file_status status =
      slot->unnamed ? link_unnamed(slot->fd, path) : link_hidden(slot->fd, slot->temp_path, path);
  release(*slot);
  ++files_since_;
  return status;
}

void posix_platform::discard_output(output_handle handle) {
  output_slot* slot = slot_of(handle);
  if (slot == nullptr) return;
  close(slot->fd);
  if (!slot->unnamed) unlink(slot->temp_path.c_str());
  release(*slot);
}

// ---- Keyboard

key_event posix_platform::key_test() {
  if (!holds_terminal_) return key_event::none;
  std::fflush(stdout);
  // Bounded, so that a terminal flooded with input cannot keep the run here.
  constexpr std::size_t most_bytes = 4096;
  // How long the rest of an escape sequence may take to follow its Esc.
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
