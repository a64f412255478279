// The converters' platform on POSIX systems: directory search with a cache of the last
// directory read, plain file input, outputs that appear under their name only when complete,
// the free space of a file system, standard output through stdio, and the key test on a
// terminal in non-canonical mode.
#ifndef CONVERT_PLATFORM_POSIX_H_
#define CONVERT_PLATFORM_POSIX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert/platform.h"

namespace convert {

// True when `name` matches the wildcard pattern `pattern`: `*` stands for any run of bytes
// (also an empty one), `?` for exactly one byte, and every other byte for itself, ASCII
// letters regardless of case. The time taken grows at most with the product of the lengths.
bool name_matches(std::string_view pattern, std::string_view name);

// Tells from the bytes that a terminal delivered which keys they were. Esc alone is byte 27
// not followed by `[` or `O`; arrow, function and editing keys send escape sequences
// (ESC [ parameters and a final byte from 0x40 to 0x7E, or ESC O and one byte), which count as
// other keys, as does every other byte.
class key_decoder {
 public:
  void feed(char byte);
  // True when the bytes so far end inside an escape sequence (or with a lone Esc), so that
  // the rest of the sequence may still be on its way.
  bool inside_sequence() const { return state_ != state::ground; }
  // What the bytes fed so far were, an unfinished sequence at the end taken as complete:
  // `escape` when Esc alone was among them, else `other` when any key was, else `none`.
  key_event result() const;

 private:
  enum class state { ground, escape, csi, ss3 };
  state state_ = state::ground;
  bool escape_ = false;
  bool other_ = false;
};

class posix_platform final : public platform {
 public:
  struct options {
    // Take the keyboard when standard input is the terminal of the foreground job: non-
    // canonical mode without echo until the object is destroyed, the program exits or a
    // SIGHUP, SIGINT, SIGQUIT or SIGTERM ends it. Without it the key test finds no key.
    bool use_terminal = true;
    // Write outputs into unnamed temporary files (Linux O_TMPFILE) where the file system
    // supports them; false always uses a hidden temporary name in the output's directory.
    bool unnamed_temporaries = true;
  };

  // The programs' platform: both options on.
  posix_platform();
  explicit posix_platform(const options& opts);
  // Discards any output still open, gives the terminal its modes back and flushes standard
  // output.
  ~posix_platform() override;
  posix_platform(const posix_platform&) = delete;
  posix_platform& operator=(const posix_platform&) = delete;

  // True while this object keeps the terminal in the key test's modes.
  bool uses_terminal() const { return holds_terminal_; }

  void console_write(const char* text, std::size_t size) override;
  void find_files(const char* pattern, std::size_t name_part,
                  std::vector<std::string>& names) override;
  file_status open_input(const char* path, input_handle& handle) override;
  file_status read_input(input_handle handle, char* buffer, std::size_t capacity,
                         std::size_t& got) override;
  void close_input(input_handle handle) override;
  bool can_open(const char* path) override;
  file_status free_space(const char* path, disk_space& space) override;
  file_status create_output(const char* path, output_handle& handle) override;
  file_status write_output(output_handle handle, const char* data, std::size_t size) override;
  file_status commit_output(output_handle handle, const char* path) override;
  void discard_output(output_handle handle) override;
  key_event key_test() override;

 private:
  // A name of the cached directory: its place in `pool_`.
  struct cached_name {
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  // An output between create_output and commit_output or discard_output.
  struct output_slot {
    bool in_use = false;
    int fd = -1;
    bool unnamed = false;   // an O_TMPFILE file, which has no name until it is linked
    std::string temp_path;  // otherwise the hidden name it has meanwhile
  };
  static constexpr int max_outputs = 4;

  bool load_directory(std::string_view dir);
  std::string_view name_at(const cached_name& entry) const {
    return std::string_view(pool_).substr(entry.offset, entry.length);
  }
  bool create_unnamed(const char* path, output_slot& slot, file_status& status);
  file_status create_hidden(const char* path, output_slot& slot);
  output_slot* slot_of(output_handle handle);
  void release(output_slot& slot);
  void append_random(std::string& text, int count);

  options options_;
  bool holds_terminal_ = false;
  // Unnamed outputs get their name through /proc/self/fd: 0 not yet known, 1 usable, -1 not.
  int proc_fd_state_ = 0;
  std::uint64_t random_state_ = 0;

  // The last directory read: its path as given, its regular non-hidden names one after
  // another in `pool_`, those in byte order, and the positions in `sorted_` ordered by the
  // ASCII-lower-cased names (equal ones in byte order).
  bool cache_valid_ = false;
  std::string cache_dir_;
  std::string pool_;
  std::vector<cached_name> sorted_;
  std::vector<std::size_t> by_folded_;

  // The last free space read, of the directory `space_dir_`, and what the outputs took since:
  // while plenty is left, the next file's query is answered from it, less what was written.
  bool space_valid_ = false;
  std::string space_dir_;
  disk_space space_{};
  std::uint64_t written_since_ = 0;  // bytes written to outputs since the space was read
  std::uint64_t files_since_ = 0;    // outputs committed since, each taking part of a cluster

  std::string work_path_;  // a directory derived from a path, reused from call to call
  output_slot outputs_[max_outputs];
};

}  // namespace convert

#endif  // CONVERT_PLATFORM_POSIX_H_
