// An in-memory platform for the frame's tests: files are strings in a map, the console is a
// string, and free space, keys and file failures are set by the test. It records what was
// created, kept and thrown away, so that a test asserts on those effects directly.
#ifndef CONVERT_FAKE_PLATFORM_H_
#define CONVERT_FAKE_PLATFORM_H_

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "convert/platform.h"

namespace convert {

class fake_platform : public platform {
 public:
  // Files by path ("dir/NAME.KLW" or "NAME.KLW" for the current directory).
  std::map<std::string, std::string> files;
  mutable std::string console;
  // Standard output takes this many bytes, then fails with `console_error`; whether it is a
  // terminal; what went to standard error.
  std::size_t console_room = static_cast<std::size_t>(-1);
  const char* console_error = "No space left on device";
  // Whether console text is held and written out (and so found failing) only by a flush, a key
  // test or the question whether standard output failed, as the Windows platform writes it once
  // per file; else each text is written at once.
  bool console_held = false;
  bool terminal = false;
  std::string errors;
  // Whether the command line takes one pattern only; whether the directory search runs out of
  // memory.
  bool one_pattern = false;
  bool out_of_memory = false;
  // Whether paths have drives and backslashes (then a separator as / is), and "/?" asks for
  // the help (as on Windows).
  bool drives = false;
  bool slash_help = false;
  // Directory entries that are no files (folders, links, FIFOs), by path.
  std::set<std::string> other_entries;
  // Folders, by path without a trailing separator ("." is always one). A folder is an entry too:
  // put it also into `other_entries` where a test looks for its entry.
  std::set<std::string> folders;
  // Symbolic links to folders, by path: a folder for a typed path, passed over by the search of
  // a tree. Folders whose reading fails, by path. Identities of folders that are the same folder
  // under another path (a folder mounted below itself), by path: the path of that folder.
  std::set<std::string> folder_links;
  std::set<std::string> unreadable_folders;
  std::map<std::string, std::string> same_folder_as;
  // Modification times by path; a file without one has time 0. An output committed without
  // keep_modification_time gets `now`, one with it the time its source had then.
  std::map<std::string, long long> times;
  long long now = 1000000;
  disk_space space{1000000, 1, 512};
  bool free_space_known = true;
  // One entry is taken by each key test; none waiting when empty.
  std::deque<key_event> keys;
  // Paths that cannot be opened for reading, or whose reading fails after the first chunk.
  std::set<std::string> unreadable;
  std::set<std::string> read_fails;
  // Paths whose output cannot be created.
  std::set<std::string> create_fails;
  // When positive: the write that ends past this many bytes of an output fails with
  // `write_failure` (a full disk by default).
  std::size_t write_room = 0;
  file_status write_failure = file_status::no_space;
  // When set, the file appears at commit time, as if another program made it meanwhile.
  std::map<std::string, std::string> appears_before_commit;
  // Outputs that were thrown away, by path.
  std::vector<std::string> discarded;
  // The paths of the outputs committed with the word that a console line reports their
  // naming, in order.
  std::vector<std::string> committed_with_line;
  std::size_t reads_chunk = 4096;

  // The file operations that can fail, in the order made: "open <path>", "read <path>",
  // "exists <path>", "free_space <path>", "create <path>", "write <path>", "keep_date <path>"
  // (of the output), "commit <path>", and "search <folder>" for the search of a tree's folder
  // (its path with the separator at its end), which fails as a folder that cannot be read.
  // The one numbered `fail_operation` (counted from 1) fails with `operation_failure` and has
  // no effect: a failed existence test finds no entry, a failed commit throws the output away.
  std::vector<std::string> operations;
  int fail_operation = 0;
  file_status operation_failure = file_status::failed;
  // True when the operation numbered `fail_operation` has been made.
  bool failed_operation_made() const {
    return fail_operation > 0 && static_cast<int>(operations.size()) >= fail_operation;
  }

  bool one_pattern_only() const override { return one_pattern; }
  bool drive_paths() const override { return drives; }
  bool slash_question_help() const override { return slash_help; }
  std::size_t name_part_offset(const char* path) const override;
  void console_write(const char* text, std::size_t size) override;
  bool console_flush() override {
    write_out_console();
    return !console_failed_;
  }
  const char* console_failure() const override {
    write_out_console();
    return console_failed_ ? console_error : nullptr;
  }
  bool console_is_terminal() const override { return terminal; }
  void error_write(const char* text, std::size_t size) override { errors.append(text, size); }
  // Folders are told apart by their path with any leading "./" taken off.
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
  file_status free_space(const char* path, disk_space& result) override;
  file_status create_output(const char* path, output_handle& handle) override;
  file_status write_output(output_handle handle, const char* data, std::size_t size) override;
  file_status keep_modification_time(output_handle handle, const char* source) override;
  file_status commit_output(output_handle handle, const char* path, bool line_follows) override;
  void discard_output(output_handle handle) override;
  key_event key_test() override;

  // The inputs and outputs open now.
  int open_inputs() const { return static_cast<int>(inputs_.size()); }
  int open_outputs() const { return static_cast<int>(outputs_.size()); }

 private:
  // Each keeps the caller's path as well, which its failures name.
  struct input {
    std::string path;
    std::size_t offset = 0;
    const char* given = nullptr;
  };
  struct output {
    std::string path;
    const char* given = nullptr;
    std::string bytes;
    bool time_kept = false;
    long long time = 0;
  };
  // Counts and records a file operation; true when it is the one to fail.
  bool injected(const char* operation, const std::string& path);

  // Writes the console text held to `console`, where it fits.
  void write_out_console() const;

  mutable bool console_failed_ = false;
  mutable std::string console_held_text_;
  std::map<int, input> inputs_;
  std::map<int, output> outputs_;
  int next_handle_ = 1;
};

}  // namespace convert

#endif  // CONVERT_FAKE_PLATFORM_H_
