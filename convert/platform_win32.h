// The converters' platform on Windows: one pattern that the program matches itself over the long
// names (never the short 8.3 ones), paths with drives, UNC names and either separator, wide
// system calls throughout with UTF-8 texts towards the frame, outputs written into a hidden
// temporary, flushed to the disk and renamed to their name without replacing, the free space of
// the output's volume, the console in blocks (wide text in a console window, UTF-8 when
// redirected, CR LF line ends), and the key test on the console's input.
#ifndef CONVERT_PLATFORM_WIN32_H_
#define CONVERT_PLATFORM_WIN32_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "convert/platform.h"
#include "system/command_line_win32.h"

namespace convert {

class win32_platform final : public platform {
 public:
  win32_platform();
  // Discards any output still open and writes out the console.
  ~win32_platform() override;
  win32_platform(const win32_platform&) = delete;
  win32_platform& operator=(const win32_platform&) = delete;

  bool one_pattern_only() const override { return true; }
  bool drive_paths() const override { return true; }
  bool slash_question_help() const override { return true; }
  std::size_t name_part_offset(const char* path) const override;
  std::size_t wildcard_part_offset(const char* path) const override;
  void console_write(const char* text, std::size_t size) override;
  bool console_flush() override;
  const char* console_failure() const override;
  bool console_is_terminal() const override;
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
  void* input_ = nullptr;             // the input open now, a HANDLE
  const char* input_path_ = nullptr;  // its path, which its failures name
  std::uint64_t random_state_ = 0;
  // Paths for the system calls, reused from file to file.
  std::wstring wide_;      // a path converted for a system call
  std::wstring full_;      // the output folder's full path, for its free space
  std::string temporary_;  // a temporary's name, before its conversion
  // The directory search's texts: the search, a name found and its short name, and the name
  // searched and found upper-cased.
  std::string search_;
  std::string name_;
  std::string short_name_;
  std::wstring folded_wide_;
  std::string folded_wanted_;
  std::string folded_name_;
  std::string failure_;  // why the last folder could not be read
};

// The program's arguments as the frame takes them: UTF-8 texts made from the wide command line.
using program_arguments = system_support::command_line;

}  // namespace convert

#endif  // CONVERT_PLATFORM_WIN32_H_
