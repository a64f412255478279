// An in-memory platform for the tests: a current directory of named files, the console's bytes,
// and failures to inject into any single operation, or into the k-th file operation of a run.
#ifndef INDEX_FAKE_PLATFORM_H_
#define INDEX_FAKE_PLATFORM_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "index/platform.h"

namespace kdzindex {

class FAKE_PLATFORM : public PLATFORM {
 public:
  std::map<std::string, std::string> FILES;  // the current directory
  // Its folders, each named as OPEN_FOLDER takes it: their files are in FILES under
  // "<folder>/<name>". After OPEN_FOLDER of one, the file operations take their names in it.
  std::set<std::string> FOLDERS;
  // The files (as FILES names them) that standard output and standard error are, if any.
  std::string STDOUT_FILE;
  std::string STDERR_FILE;
  std::string CONSOLE;  // standard output
  std::string ERRORS;   // standard error
  // Files (as FILES names them) that go on after their bytes in FILES with this many zero
  // bytes, which are not kept: a file far larger than the memory of the test, as a sparse file
  // is.
  std::map<std::string, std::uint64_t> ZEROS_AFTER;

  // The most bytes one READ delivers.
  std::size_t READ_CHUNK = SIZE_MAX;
  // Calls made so far.
  int READS = 0;
  int SEEKS = 0;
  int WRITES = 0;

  // Failures: an operation fails with its status when that status is not OK. READ and WRITE
  // fail only at their FAIL_..._AT-th call (counted from 1).
  STATUS FOLDER_FAILURE;  // of OPEN_FOLDER with a path
  STATUS OPEN_FAILURE;
  STATUS READ_FAILURE;
  int FAIL_READ_AT = 0;
  STATUS SEEK_FAILURE;
  STATUS CLOSE_READ_FAILURE;
  STATUS PREPARE_FAILURE;
  STATUS CREATE_FAILURE;
  STATUS WRITE_FAILURE;
  int FAIL_WRITE_AT = 0;
  int SHORT_WRITE_AT = 0;  // that WRITE transfers one byte less and reports done
  STATUS CLOSE_WRITE_FAILURE;
  STATUS RENAME_FAILURE;
  // The console takes CONSOLE_LIMIT bytes in all; a write that would go beyond fails with
  // CONSOLE_FAILURE, or, when that is OK, transfers what fits and reports done.
  std::size_t CONSOLE_LIMIT = SIZE_MAX;
  STATUS CONSOLE_FAILURE;

  // The file operations (all but the console's), in the order made: "OPEN_READ KDZ.DAT",
  // "PREPARE_REPLACE KDZ.IND", "CREATE_TEMP", "READ KDZ.DAT", "WRITE <temporary>",
  // "RENAME <from>", ... The one numbered FAIL_OPERATION (counted from 1) fails with
  // OPERATION_FAILURE and has no effect, except that a file whose closing fails is closed all the
  // same.
  std::vector<std::string> OPERATIONS;
  int FAIL_OPERATION = 0;
  STATUS OPERATION_FAILURE{EIO, "Input/output error"};
  // True when the operation numbered FAIL_OPERATION has been made.
  bool FAILED_OPERATION_MADE() const {
    return FAIL_OPERATION > 0 && static_cast<int>(OPERATIONS.size()) >= FAIL_OPERATION;
  }

  // The file operation numbered THROW_AT_OPERATION (counted from 1) finds no memory: it throws
  // std::bad_alloc.
  int THROW_AT_OPERATION = 0;

  // As on Linux with O_TMPFILE: the temporary file has no name in FILES while it is written;
  // RENAME gives it its name, and REMOVE (or a failed RENAME followed by REMOVE) leaves nothing.
  bool UNNAMED_TEMP = false;

  // As on Windows: "/?" alone asks for the help.
  bool SLASH_QUESTION = false;

  bool SLASH_QUESTION_HELP() const override { return SLASH_QUESTION; }
  STATUS CONSOLE_WRITE(const char* DATA, std::size_t SIZE, std::size_t& WRITTEN) override;
  void ERROR_WRITE(const char* DATA, std::size_t SIZE) override;
  STATUS OPEN_FOLDER(const char* PATH) override;
  STREAM STREAM_ON(const char* NAME) override;
  STATUS OPEN_READ(const char* NAME, READ_SIZE SIZE, FILE_ID& ID) override;
  STATUS READ(FILE_ID ID, char* BUFFER, std::size_t CAPACITY, std::size_t& GOT) override;
  STATUS SEEK(FILE_ID ID, std::int32_t OFFSET) override;
  STATUS CLOSE_READ(FILE_ID ID) override;
  STATUS PREPARE_REPLACE(const char* NAME, FILE_ID KEEP) override;
  STATUS CREATE_TEMP(char* NAME, std::size_t CAPACITY, FILE_ID& ID) override;
  STATUS WRITE(FILE_ID ID, const char* DATA, std::size_t SIZE, std::size_t& WRITTEN) override;
  STATUS CLOSE_WRITE(FILE_ID ID) override;
  STATUS RENAME(const char* FROM, const char* TO) override;
  STATUS REMOVE(const char* NAME) override;

  // True while a file is open, or an unnamed temporary file is still held.
  bool ANY_OPEN() const { return !OPEN.empty() || !UNNAMED.empty(); }

 private:
  struct OPEN_FILE {
    std::string NAME;
    bool FOR_READING = false;
    std::uint64_t POS = 0;
  };
  // The name in FILES of the file NAME of the folder of the run.
  std::string IN_FOLDER(const std::string& NAME) const { return PREFIX + NAME; }
  // Counts and records a file operation; true when it is the one to fail.
  bool INJECTED(const char* OPERATION, const std::string& NAME);
  // Closes ID, counted as OPERATION, failing with FAILURE when that is not OK.
  STATUS CLOSE(const char* OPERATION, FILE_ID ID, const STATUS& FAILURE);
  // The bytes of the file that ID writes: in FILES, or held unnamed.
  std::string& DATA_OF(const OPEN_FILE& F);

  std::map<FILE_ID, OPEN_FILE> OPEN;
  std::map<std::string, std::string> UNNAMED;  // unnamed temporary files by their future name
  FILE_ID NEXT_ID = 3;
  std::string PREFIX;  // the folder of the run and a "/", or nothing for the current one
};

// Failures as a system reports them.
STATUS NO_SUCH_FILE();
STATUS NO_SPACE();
STATUS IO_ERROR();
STATUS NO_PERMISSION();
STATUS BROKEN_PIPE();
STATUS TOO_LARGE();

}  // namespace kdzindex

#endif  // INDEX_FAKE_PLATFORM_H_
