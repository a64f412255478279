// The converters' file services, free-space query, key test and console, behind one narrow
// interface. The frame calls nothing of the operating system directly: a POSIX implementation
// serves the programs, a Windows one can follow, and tests put a fake in its place.
#ifndef CONVERT_PLATFORM_H_
#define CONVERT_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace convert {

// Outcome of a file operation.
enum class file_status {
  ok,
  not_found,  // no such file or directory
  exists,     // the name is taken (committing an output whose name appeared meanwhile)
  no_space,   // the disk or the user's quota is full, or the file grew too large
  failed,     // any other failure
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

// Opaque handles of open files; their meaning is the implementation's.
using input_handle = int;
using output_handle = int;

class platform {
 public:
  virtual ~platform() = default;

  // Writes console text (standard output).
  virtual void console_write(const char* text, std::size_t size) = 0;

  // Directory search: the names of the ordinary files that match the name part of `pattern`
  // (which begins at offset `name_part`) in the directory that the part before it names (the
  // current one when it is empty). Hidden files and directories are not found. The names are
  // delivered sorted; `names` is replaced. An unreadable or missing directory finds nothing.
  virtual void find_files(const char* pattern, std::size_t name_part,
                          std::vector<std::string>& names) = 0;

  // Opens `path` for reading its bytes unchanged.
  virtual file_status open_input(const char* path, input_handle& handle) = 0;
  // Reads up to `capacity` bytes; `got` is 0 at the end of the file.
  virtual file_status read_input(input_handle handle, char* buffer, std::size_t capacity,
                                 std::size_t& got) = 0;
  virtual void close_input(input_handle handle) = 0;

  // True when `path` can be opened for reading (the file is closed again at once).
  virtual bool can_open(const char* path) = 0;

  // Free space of the drive or file system that holds the file `path`.
  virtual file_status free_space(const char* path, disk_space& space) = 0;

  // Starts an output that is to become the file `path`. Until `commit_output` succeeds no
  // file of that name is created or changed, and no other name is left behind.
  virtual file_status create_output(const char* path, output_handle& handle) = 0;
  // Appends `size` bytes to the output.
  virtual file_status write_output(output_handle handle, const char* data, std::size_t size) = 0;
  // Closes the output and gives it the name `path`, only if that name does not exist:
  // `exists` when it does (the output is then discarded). On any failure nothing is left.
  virtual file_status commit_output(output_handle handle, const char* path) = 0;
  // Closes and throws away an output that is not to be kept.
  virtual void discard_output(output_handle handle) = 0;

  // The key test between files: consumes the keys waiting, if any, and says what they were.
  virtual key_event key_test() = 0;
};

}  // namespace convert

#endif  // CONVERT_PLATFORM_H_
