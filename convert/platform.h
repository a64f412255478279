// The converters' file services, free-space query, key test and console, behind one narrow
// interface. The frame calls nothing of the operating system directly: a POSIX implementation
// and a Windows one serve the programs, and tests put a fake in its place. What differs between
// the systems' command lines and paths (one pattern or many, separators, drives) is said here
// too, so that the frame decides nothing by the system it is built for.
#ifndef CONVERT_PLATFORM_H_
#define CONVERT_PLATFORM_H_

#include <cstddef>
#include <cstdint>

#include "convert/name_list.h"
#include "system/sizes.h"

namespace convert {

// Room for a path and its terminating zero byte: the longest path of a pattern, an input or an
// output that the platform serves, and the size of the frame's path areas.
constexpr std::size_t path_area_size = system_support::path_size;

// The outcome of every platform operation on a file that can fail: its result, if any, comes
// through an out-parameter. A status compares equal to its kind, and `file_status::ok` is the one
// success, so a caller tests `pf.open_input(path, handle) != file_status::ok` or switches over the
// kinds. A failure names the file it concerns (`file()`): the path that the operation was given,
// or the one that the file was opened or created under; the platform keeps that pointer while the
// file is open, so the caller's path stays in place meanwhile. The platform maps the system's
// errors to the kinds in one helper.
class file_status {
 public:
  enum class kind {
    ok,
    not_found,      // no such file or directory
    exists,         // the name is taken (committing an output whose name appeared meanwhile)
    no_space,       // the disk or the user's quota is full
    naming_failed,  // the output was written whole, but giving it its name failed
    date_not_kept,  // the output's modification time could not be set
    failed,         // any other failure
  };
  using enum kind;

  // A kind is a status, and a status is its kind, without a cast either way.
  constexpr file_status(kind what = ok) noexcept : what_(what) {}
  // An outcome concerning `file`, which a failure names and a success does not.
  constexpr file_status(kind what, const char* file) noexcept
      : what_(what), file_(what != ok ? file : nullptr) {}
  constexpr operator kind() const noexcept { return what_; }
  // The file a failure concerns; empty for a success or where no file was named.
  constexpr const char* file() const noexcept { return file_ != nullptr ? file_ : ""; }

 private:
  kind what_;
  const char* file_ = nullptr;
};

// Free space of a drive, as the DOS free-space query gives it.
struct disk_space {
  std::uint64_t available_clusters = 0;
  std::uint64_t sectors_per_cluster = 0;
  std::uint64_t bytes_per_sector = 0;
};

// What the key test between files found.
enum class key_event {
  none,    // no key was waiting
  escape,  // Esc was pressed
  other,   // some other key (or key sequence) was waiting; it has been consumed
};

// Which directory a search looked into, the same however its path was spelled.
struct folder_identity {
  std::uint64_t volume = 0;
  std::uint64_t folder = 0;
  bool operator==(const folder_identity&) const = default;
};

// Opaque handles of open files; their meaning is the implementation's.
using input_handle = int;
using output_handle = int;

class platform {
 public:
  virtual ~platform() = default;

  // ---- The system's command line and paths

  // True where the command line takes exactly one pattern that the program matches itself
  // (as on DOS and Windows); false where the shell expands wildcards, so that each argument is
  // a pattern of its own.
  virtual bool one_pattern_only() const = 0;
  // True where a path may begin with a drive (C:NAME, C:\dir\NAME) or a UNC name
  // (\\server\share\NAME) and a backslash separates its folders as well as / (as on Windows);
  // false where / alone separates them and there are no drives.
  virtual bool drive_paths() const = 0;
  // True where "/?" as the only argument asks for the help, as the system's console tools take
  // it (Windows, where it cannot name a file).
  virtual bool slash_question_help() const = 0;
  // Where the name part of `path` begins: just after its directory part (its last separator,
  // or a drive prefix).
  virtual std::size_t name_part_offset(const char* path) const = 0;
  // Where the part of `path` that can hold wildcards begins: after a device prefix (\\?\ and
  // \\.\ on Windows), whose `?` and `.` are no wildcards. 0 where paths have no such prefix.
  virtual std::size_t wildcard_part_offset(const char* /*path*/) const { return 0; }

  // ---- Console (standard output)

  // Appends console text. It is shown at the latest at the next key test or flush; once
  // standard output has failed it is dropped (console_failure says so).
  virtual void console_write(const char* text, std::size_t size) = 0;
  // Writes out the console text held; false when standard output has failed, now or before.
  virtual bool console_flush() = 0;
  // The system's reason why standard output failed ("No space left on device"), or nullptr
  // while it has not failed.
  virtual const char* console_failure() const = 0;
  // True when standard output is a terminal, which control bytes in printed names could steer.
  virtual bool console_is_terminal() const = 0;
  // Writes a message to standard error as far as it can; there is nowhere left to report a
  // failure of it.
  virtual void error_write(const char* text, std::size_t size) = 0;

  // ---- Directory search

  // The names of the ordinary files that match the name part of `pattern` (which begins at
  // offset `name_part`) in the directory that the part before it names (the current one when it
  // is empty). `*` stands for any run of characters, `?` for one, letters match in either case.
  // Hidden files and directories are not found. A name part without wildcards is looked up
  // directly first: when an entry of exactly that name exists, it alone is found if it is an
  // ordinary file, and the directory is read only when no such entry exists, for the names
  // that differ from it in the case of letters. The names are delivered in byte order; `names`
  // is replaced. `folder`, when given, receives the identity of the directory. An unreadable or
  // missing directory finds nothing.
  virtual void find_files(const char* pattern, std::size_t name_part, name_list& names,
                          folder_identity* folder) = 0;
  // The search of one folder of a tree (-r): as find_files, from one reading of the folder, and
  // `folders` receives the names of the subfolders that the search goes on into, in byte order:
  // not the hidden ones (a name beginning with a period; where the system has them, the hidden
  // and system attributes), and no symbolic link or junction to a folder, which is followed
  // only where a typed path goes through it. A name part without wildcards finds the entry of
  // exactly that name if there is one, else the names that differ from it in case. `folder`
  // receives the identity of the folder. Returns nullptr, or the system's reason ("Permission
  // denied") when the folder cannot be read; then nothing is found in it. A folder that does
  // not exist (any more) finds nothing and is no failure.
  virtual const char* find_files_and_folders(const char* pattern, std::size_t name_part,
                                             name_list& names, name_list& folders,
                                             folder_identity& folder) = 0;

  // Opens `path` for reading its bytes unchanged; only an ordinary file is opened, and the
  // call never waits for a writer or a device.
  virtual file_status open_input(const char* path, input_handle& handle) = 0;
  // Reads up to `capacity` bytes; `got` is 0 at the end of the file.
  virtual file_status read_input(input_handle handle, char* buffer, std::size_t capacity,
                                 std::size_t& got) = 0;
  virtual void close_input(input_handle handle) = 0;

  // True when a directory entry of the name `path` exists, whatever it is: a file, a folder, a
  // FIFO, a socket, a symbolic link (also one that leads nowhere).
  virtual bool entry_exists(const char* path) = 0;
  // True when `path` names a folder (also through a symbolic link).
  virtual bool folder_exists(const char* path) = 0;

  // Free space of the drive or file system that holds the file `path`.
  virtual file_status free_space(const char* path, disk_space& space) = 0;

  // Starts an output that is to become the file `path`. Until `commit_output` succeeds no
  // file of that name is created or changed, and no other name is left behind.
  virtual file_status create_output(const char* path, output_handle& handle) = 0;
  // Appends `size` bytes to the output.
  virtual file_status write_output(output_handle handle, const char* data, std::size_t size) = 0;
  // Gives the output, after its last write and before `commit_output`, the modification time
  // of the file `source` (on Windows its last-write time), so that the output has it from the
  // moment it has its name. A file system that keeps times more coarsely (FAT: two seconds)
  // keeps what it can, one that keeps none of its own choosing keeps the time of writing; both
  // are ok. `date_not_kept` when the time of `source` cannot be read or set.
  virtual file_status keep_modification_time(output_handle handle, const char* source) = 0;
  // Closes the output and gives it the name `path`, only if that name does not exist:
  // `exists` when it does (the output is then discarded); `naming_failed` when only the naming
  // failed. On any failure nothing is left. `line_follows` says that the next line the console
  // is given reports the naming ("converted to KLZ-format."): where a signal can end the
  // program, one that ends it before that line is written out takes the name back, so that the
  // dialogue written out names every file the run left. A file without such a line (a quiet
  // run) keeps its name once named.
  virtual file_status commit_output(output_handle handle, const char* path, bool line_follows) = 0;
  // Closes and throws away an output that is not to be kept.
  virtual void discard_output(output_handle handle) = 0;

  // The key test between files: consumes the keys waiting, if any, and says what they were.
  virtual key_event key_test() = 0;
};

}  // namespace convert

#endif  // CONVERT_PLATFORM_H_
