// The converters' platform on POSIX systems: directory search, plain file input, outputs that
// appear under their name only when complete (with whatever way of naming them the file system
// offers), the free space of a file system, standard output in blocks, and the key test on a
// terminal in non-canonical mode.
#ifndef CONVERT_PLATFORM_POSIX_H_
#define CONVERT_PLATFORM_POSIX_H_

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/platform.h"
#include "convert/waiting_output_posix.h"
#include "system/linux_calls.h"
#include "system/sizes.h"
#include "system/temporary_posix.h"

namespace convert {

// Tells from the bytes that a terminal delivered which keys they were. Esc alone is byte 27
// with nothing after it; byte 27 followed at once by anything is a key sequence: arrow,
// function and editing keys (ESC [ parameters and a final byte from 0x40 to 0x7E, or ESC O and
// one byte), Alt with a key (ESC and that key's byte, also ESC ESC), all of them other keys, as
// is every other byte.
class key_decoder {
 public:
  void feed(char byte);
  // True when the bytes so far end inside a key sequence or with a lone Esc, so that the rest
  // of a sequence may still be on its way.
  bool inside_sequence() const { return state_ != state::ground; }
  // What the bytes fed so far were, the last Esc taken as alone when nothing followed it:
  // `escape` when a lone Esc was among them, else `other` when any key was, else `none`.
  key_event result() const;

 private:
  enum class state { ground, escape, meta_escape, csi, ss3 };
  state state_ = state::ground;
  bool other_ = false;
};

// What a way of naming a hidden temporary works on: the output folder, the file's hidden name
// and the name it is to have there, both relative to the folder.
struct posix_naming_call {
  int dir;
  const char* hidden;
  const char* target;
};

// The outcome of a naming call that failed with `error` (0 when it named the file): true when
// it decided, with the output's status in `status`. A way that the file system does not offer
// (`unsupported(error)`) leaves the decision to the next one (false), unless it has named a
// file in this folder before (`worked_here`): its failure is then the file's own. A name that
// is taken always decides.
bool naming_outcome(int error, bool worked_here, bool (*unsupported)(int), file_status& status);

class posix_platform final : public platform {
 public:
  struct options {
    // Take the keyboard when standard input and output are the controlling terminal: while the
    // process is its foreground job, non-canonical mode without echo until the object is
    // destroyed, the program ends or stops. Without it the key test finds no key.
    bool use_terminal = true;
    // Write outputs into unnamed temporary files (Linux O_TMPFILE) where the file system
    // supports them; false always uses a hidden temporary name in the output's directory.
    bool unnamed_temporaries = true;
  };

  // The programs' platform: both options on.
  posix_platform();
  explicit posix_platform(const options& opts);
  // Discards any output still open, gives the terminal its modes back and writes out the
  // console.
  ~posix_platform() override;
  posix_platform(const posix_platform&) = delete;
  posix_platform& operator=(const posix_platform&) = delete;

  // True when the keys are this object's to take: the key test then sets the terminal's modes
  // whenever the process is the foreground job.
  bool uses_terminal() const { return holds_terminal_; }

  bool one_pattern_only() const override { return false; }
  bool drive_paths() const override { return false; }
  bool slash_question_help() const override { return false; }
  std::size_t name_part_offset(const char* path) const override;
  void console_write(const char* text, std::size_t size) override;
  bool console_flush() override;
  const char* console_failure() const override;
  bool console_is_terminal() const override { return console_terminal_; }
  void error_write(const char* text, std::size_t size) override;
  void find_files(const char* pattern, std::size_t name_part, name_list& names,
                  folder_identity* folder) override;
  const char* find_files_and_folders(const char* pattern, std::size_t name_part, name_list& names,
                                     name_list& folders, folder_identity& folder) override;
  file_status open_input(const char* path, input_handle& handle) override;
  file_status read_input(input_handle handle, char* buffer, std::size_t capacity,
                         std::size_t& got) override;
  void close_input(input_handle handle) override;
  bool entry_exists(const char* path) override;
  bool folder_exists(const char* path) override;
  file_status free_space(const char* path, disk_space& space) override;
  file_status create_output(const char* path, output_handle& handle) override;
  file_status write_output(output_handle handle, const char* data, std::size_t size) override;
  file_status keep_modification_time(output_handle handle, const char* source) override;
  file_status commit_output(output_handle handle, const char* path, bool line_follows) override;
  void discard_output(output_handle handle) override;
  key_event key_test() override;

 private:
  // An output between create_output and commit_output or discard_output.
  struct output_slot {
    bool in_use = false;
    int fd = -1;
    const char* path = nullptr;  // the path it was created for, which its failures name
    std::size_t way = 0;         // the naming way it was made for (below)
    // Its wait for its console line once named, when one follows.
    waiting_output line;
    // The file under its hidden name, relative to the directory, which a signal removes (none
    // for an unnamed file).
    system_support::temporary hidden;
  };
  using naming_call = posix_naming_call;
  // One way of putting an output in place in its directory: how its file is made (false when
  // the way is not offered here, so that the next is tried; true when it decided, with the
  // outcome in the status), how it is committed, and for a hidden temporary how it gets its
  // name (false when the file system refuses the way, unless it named a file in this folder
  // before) and whether that takes the hidden name away.
  struct naming_way {
    bool (posix_platform::*create)(const char* name, output_slot& slot, file_status& status);
    file_status (posix_platform::*commit)(output_slot& slot, const char* name);
    bool (*name)(const naming_call& call, bool worked_here, file_status& status);
    bool moves;
  };
  // The naming ways, the safest first: an unnamed file linked to its name (Linux); a hidden
  // name linked to it; a hidden name renamed to it without replacing (Linux); a hidden name
  // renamed to it once it is seen to be free.
  static const naming_way naming_ways[];
  struct output_directory {
    char path[path_area_size] = {};
    int fd = -1;  // open on the directory, or AT_FDCWD when it cannot be opened
    // The naming ways before this one are refused in this folder.
    std::size_t first_way = 0;
    bool first_way_worked = false;  // and this one has named a file here
  };
  static constexpr int max_outputs = 4;

  void open_output_directory(const char* path);
  // The name `name` as the calls relative to the output directory take it.
  const char* in_output_directory(const char* name,
                                  char (&buffer)[system_support::temporary_name_size]) const;
#ifdef KLZ_LINUX_CALLS
  bool create_unnamed(const char* name, output_slot& slot, file_status& status);
  file_status commit_unnamed(output_slot& slot, const char* name);
#endif
  bool create_hidden(const char* name, output_slot& slot, file_status& status);
  file_status commit_hidden(output_slot& slot, const char* name);
  output_slot* slot_of(output_handle handle);
  // The paths that the failures of an open input or output name (nullptr for none).
  const char* input_name(input_handle handle) const;
  static const char* output_name(const output_slot* slot);
  void release(output_slot& slot);
  // Makes the folder of the file `path` the one open as the output directory, unless it is
  // already: names are found, inputs opened and outputs committed through that one descriptor,
  // so that a KLZ file lands beside the very input it was made from, whatever happens to the
  // folder's path meanwhile (a symbolic link switched, a folder moved over the name).
  void use_folder(const char* path);
  // The identity of the folder in use.
  folder_identity folder_in_use();
  // A listing of the folder in use, or nullptr.
  DIR* list_folder() const;
  void read_folder(const char* wanted, bool wildcard, name_list& names);
  // The name as the folder stores it of the file that the exact lookup of `wanted` (as `entry`
  // relative to the folder) found.
  const char* stored_name(const char* wanted, const char* entry);
  bool read_stored_names();
  const char* look_up_stored(const char* wanted) const;
  bool stored_exactly(const char* name) const;

  options options_;
  bool holds_terminal_ = false;
  bool console_terminal_ = false;
  std::uint64_t random_state_ = 0;

  // What the search knows of the folder in use, for its opening numbered `opening` (the
  // output directory is opened anew for every other folder).
  struct search_folder {
    std::uint64_t opening = 0;
    bool identity_known = false;
    folder_identity identity;
    // Whether a name there finds its entry whatever the case of its letters (FAT and exFAT);
    // asked once, with the first name looked up.
    enum class letter_case { unknown, told_apart, ignored } names = letter_case::unknown;
    // In a folder that ignores case: its names as stored, read when first needed (and again
    // when the folder has changed since), and their order with letters folded as the medium
    // folds them (letter_case_posix.h).
    bool stored_read = false;
    std::int64_t stored_time = -1;  // the folder's modification time and size then
    std::int64_t stored_size = -1;
    name_list stored;
    std::vector<std::size_t> by_folded_name;
  };
  std::uint64_t folder_openings_ = 0;
  search_folder search_;

  // The input open now: its descriptor, its size when opened and what was read of it, so that
  // a short read that reaches that size is taken as its end without asking again.
  int input_fd_ = -1;
  const char* input_path_ = nullptr;  // its path, which its failures name
  std::uint64_t input_size_ = 0;
  std::uint64_t input_read_ = 0;
  bool input_ended_ = false;

  // The last free space read, of the directory `space_dir_`, and what the outputs took since:
  // while plenty is left, the next file's query is answered from it, less what was written.
  bool space_valid_ = false;
  char space_dir_[path_area_size] = {};
  disk_space space_{};
  std::uint64_t written_since_ = 0;  // bytes written to outputs since the space was read
  std::uint64_t files_since_ = 0;    // outputs committed since, each taking part of a cluster

  output_directory out_dir_;
  output_slot outputs_[max_outputs];
};

}  // namespace convert

#endif  // CONVERT_PLATFORM_POSIX_H_
