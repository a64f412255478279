// Support for the tests that run the built Windows programs on real files, under wine or on
// Windows itself: scratch folders with names outside ASCII, whole-file helpers that see hidden
// files too, and programs started with their standard handles redirected. Texts are UTF-8,
// paths towards the system wide.
#ifndef TESTING_PROCESS_WIN32_H_
#define TESTING_PROCESS_WIN32_H_

#include <windows.h>

#include <string>
#include <vector>

namespace testing_support {

std::wstring wide(const std::string& text);
std::string utf8(const std::wstring& text);

// The folder of the running test program, with a separator at its end.
std::wstring this_folder();

// A fresh folder under the system's temporary folder, its name outside ASCII, removed with
// everything in it (however deep) when the object goes out of scope.
class win32_folder {
 public:
  win32_folder();
  ~win32_folder();
  win32_folder(const win32_folder&) = delete;
  win32_folder& operator=(const win32_folder&) = delete;

  const std::wstring& path() const { return path_; }
  // The path of `name` (UTF-8, relative to the folder; `\` separates folders).
  std::wstring file(const std::string& name) const { return path_ + L"\\" + wide(name); }

  // Writes `bytes` to `name`, replacing any earlier content; a failure fails the test.
  void write(const std::string& name, const std::string& bytes) const;
  // The whole content of `name`, or "" when it cannot be read.
  std::string read(const std::string& name) const;
  void make_folder(const std::string& name) const;
  // Every name in the folder (or in its subfolder `sub`), hidden and system files too, sorted
  // by their bytes.
  std::vector<std::string> list(const std::string& sub = "") const;

  static std::string read_file(const std::wstring& path);

 private:
  std::wstring path_;
};

// Whether the file system of `folder` keeps the attributes `attributes` (hidden, system) of a
// file, as wine does only where it can store extended attributes.
bool keeps_attributes(const win32_folder& folder, DWORD attributes);

// Denies everyone the right to make files and folders in `folder`. Gives "" when that holds,
// else why it cannot be shown here (a test skips with it): the rights cannot be changed, or the
// system makes files all the same, as wine does, which keeps access rights but checks none.
std::string deny_new_files(const win32_folder& folder);

// What a run of a program gave.
struct win32_result {
  DWORD exit_code = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

// An inheritable handle of the file `path`, for a program's standard handles.
HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition);

// A pipe for a program's standard output: its write end inheritable, its read end the test's.
// False when it cannot be made.
bool output_pipe(HANDLE& read_end, HANDLE& write_end);

// Starts `program` in `dir` with `arguments` (quoted as the C runtime reads them back), its
// standard input from NUL and its standard output and error into `output` and `error`;
// `environment`, when given, is its whole environment block. A failure to start fails the test.
PROCESS_INFORMATION start_program(const std::wstring& program,
                                  const std::vector<std::string>& arguments,
                                  const std::wstring& dir, HANDLE output, HANDLE error,
                                  const wchar_t* environment = nullptr);

// Starts `program` as start_program does, with the arguments `typed` as they stand on its
// command line after its name (as cmd passes on what was typed: quotes and all, a space first).
PROCESS_INFORMATION start_typed(const std::wstring& program, const std::string& typed,
                                const std::wstring& dir, HANDLE output, HANDLE error,
                                const wchar_t* environment = nullptr);

// Waits for the program (a minute at most) and gives its exit code.
DWORD wait_for(const PROCESS_INFORMATION& process);

// Runs `program` in `dir` to its end with the arguments `typed` as start_typed takes them, its
// output and errors into files of a folder of their own.
win32_result run_typed(const std::wstring& program, const std::string& typed,
                       const std::wstring& dir, const wchar_t* environment = nullptr);

// Runs `program` in `dir` to its end, its output and errors into files of a folder of their own.
win32_result run_program(const std::wstring& program, const std::vector<std::string>& arguments,
                         const std::wstring& dir, const wchar_t* environment = nullptr);

}  // namespace testing_support

#endif  // TESTING_PROCESS_WIN32_H_
