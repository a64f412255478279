// Everything KDZINDEX asks of the operating system, behind one narrow interface: console text,
// reading KDZ.DAT in blocks with a seek, and writing the index through a temporary file that is
// renamed into place. The index builder calls nothing of the system directly; a POSIX and a
// Windows implementation serve the program, and the tests put an in-memory fake in its place.
#ifndef INDEX_PLATFORM_H_
#define INDEX_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "system/sizes.h"

namespace kdzindex {

// The exit status and error number of a write that the system stopped short without giving
// a reason.
constexpr int SHORT_WRITE = 101;
// The exit status and error number of a file that is not a regular file (a folder, a FIFO, a
// device, a socket), where a regular file is needed.
constexpr int NOT_A_FILE = 102;
// The exit status and error number of an index name that leads to the open database itself
// (a symbolic link to it, a chain of links, a hard link), which replacing would destroy.
constexpr int SAME_FILE = 103;
// The error number of a file that does not exist: the same on POSIX (ENOENT) and on Windows
// (ERROR_FILE_NOT_FOUND).
constexpr int FILE_NOT_FOUND = 2;
// The status of a path that names something other than a folder where a folder is asked for.
// The program takes it as a sign to look at the path as a file; it is never an exit status.
constexpr int NOT_A_FOLDER = 106;
// The room for the name of the temporary file: a path, as it may lie beside the target of a
// symbolic link in another folder, with what its hidden name adds; the system support's.
constexpr std::size_t TEMP_NAME_SIZE = system_support::temporary_name_size;

// The outcome of everything in kdzindex that can fail: each platform operation and each
// procedure of the run returns one, and OK() is the one test, true when done (CODE 0) and while
// the run goes on. A failure of the platform holds the number that identifies it (the system's
// error number, or one of the program's own above) with its text for the user. A procedure that
// stops the run holds the exit status in CODE and the line that says so, which names the file
// it concerns; a procedure passes on any status that is not OK() as it got it.
struct STATUS {
  int CODE = 0;              // 0 when done
  const char* MESSAGE = "";  // the system's text for CODE; static storage
  // The line that stops the run, without its line end, at ROOM + 1 and of LEN bytes (ROOM[0]
  // and the byte after the line are kept for line ends), and where it goes.
  char* ROOM = nullptr;
  std::size_t LEN = 0;
  bool ON_STDERR = false;      // standard output itself failed, so the line goes to standard error
  bool NOT_ON_STDERR = false;  // standard error is a file of the run: the line never goes there
  bool OK() const { return CODE == 0; }
};

// The status of a write that stopped short without an error from the system.
inline STATUS SHORT_WRITE_STATUS() {
  return STATUS{SHORT_WRITE, "short write"};
}

// The status of a file that is not a regular file.
inline STATUS NOT_A_FILE_STATUS() {
  return STATUS{NOT_A_FILE, "not a regular file"};
}

// The status of an index name that leads to the database.
inline STATUS SAME_FILE_STATUS() {
  return STATUS{SAME_FILE, "the same file as KDZ.DAT"};
}

// The status of a path that is not a folder.
inline STATUS NOT_A_FOLDER_STATUS() {
  return STATUS{NOT_A_FOLDER, "not a folder"};
}

// Which of the standard streams are a given file.
enum class STREAM { NONE, STANDARD_OUTPUT, STANDARD_ERROR, BOTH };

// Identifies an open file; its meaning is the implementation's.
using FILE_ID = int;

// The files that OPEN_READ takes: those whose every byte a signed 32-bit offset reaches (the
// database, whose positions the index holds), or those of any size (an index, which is only
// read from its start, and may be far larger than any whole index when it is not one).
enum class READ_SIZE { OFFSETS, ANY };

class PLATFORM {
 public:
  virtual ~PLATFORM() = default;

  // Writes SIZE bytes of console text to standard output, going on after a partial write until
  // all are out or the system fails. WRITTEN tells how many went out. A failure is reported
  // with the system's error even when part of the text went out before it; done with
  // WRITTEN < SIZE only when the system took no more bytes without giving a reason. A
  // standard output that was closed when the program started fails with the error of a
  // closed descriptor and receives nothing.
  virtual STATUS CONSOLE_WRITE(const char* DATA, std::size_t SIZE, std::size_t& WRITTEN) = 0;
  // Writes a message to standard error as far as it can; there is nowhere left to report a
  // failure of it.
  virtual void ERROR_WRITE(const char* DATA, std::size_t SIZE) = 0;

  // Whether "/?" as the only argument asks for the help, as console tools of Windows take it
  // (where it cannot be a file name). The default: no.
  virtual bool SLASH_QUESTION_HELP() const { return false; }

  // Whether C separates the folders of a path, and the separator that joins a folder and a name
  // in the paths that messages show.
  virtual bool IS_SEPARATOR(char C) const { return C == '/'; }
  virtual char SEPARATOR() const { return '/'; }
  // Whether the file name A (UTF-8, no folder) is the name B, as the system matches the names
  // of a folder: byte for byte by default.
  virtual bool SAME_FILE_NAME(const char* A, const char* B) const { return std::strcmp(A, B) == 0; }

  // Makes the folder PATH the folder of the run: from then on OPEN_READ, PREPARE_REPLACE,
  // CREATE_TEMP, RENAME and REMOVE take their names in it, wherever the path would lead later,
  // for the folder is opened once here. A PATH that does not exist fails with FILE_NOT_FOUND,
  // one that is no folder with NOT_A_FOLDER_STATUS. Without this call, the folder of the run
  // is the current directory as it is at each call. The default takes the current directory
  // alone (nullptr) and refuses every other path as no folder.
  virtual STATUS OPEN_FOLDER(const char* PATH);

  // Which standard streams, output and error, are the file NAME of the folder of the run (the
  // target of a link, as opening it would reach): NONE when neither is, or when NAME does not
  // exist. The default: NONE.
  virtual STREAM STREAM_ON(const char* /*NAME*/) { return STREAM::NONE; }

  // Opens the file NAME of the folder of the run for reading its bytes unchanged, without
  // waiting for anything: a name that is not a regular file is refused at once with
  // NOT_A_FILE_STATUS. With READ_SIZE::OFFSETS, a file whose size does not fit a signed 32-bit
  // offset is refused with the system's error for a file too large; READ_SIZE::ANY takes a
  // file of any size.
  virtual STATUS OPEN_READ(const char* NAME, READ_SIZE SIZE, FILE_ID& ID) = 0;
  // Reads up to CAPACITY bytes from the file's current position; GOT is 0 at its end.
  virtual STATUS READ(FILE_ID ID, char* BUFFER, std::size_t CAPACITY, std::size_t& GOT) = 0;
  // Moves the file's current position to OFFSET bytes from its start.
  virtual STATUS SEEK(FILE_ID ID, std::int32_t OFFSET) = 0;
  virtual STATUS CLOSE_READ(FILE_ID ID) = 0;

  // Makes ready to replace the file NAME of the folder of the run, before CREATE_TEMP. An
  // existing NAME that is the same file as the open file KEEP, however it is reached (the same
  // device and file number: a symbolic link, a chain of them, a hard link; or, where the device
  // numbers differ, the same file number, size and time of change: two views of one file
  // through an overlay), is refused with SAME_FILE_STATUS; one that the user may not write with
  // the system's error (permission denied), one that is not a regular file with
  // NOT_A_FILE_STATUS; each stays untouched. A symbolic link in a shared sticky folder (one
  // that others may write, as the system's temporary folder) is followed only when it belongs
  // to the user of the program or to the folder's owner, else refused with the system's
  // permission denied. A folder where no file can be replaced (append-only, immutable) is
  // refused with the system's "operation not permitted". Otherwise the next CREATE_TEMP makes
  // its file where NAME's content lies, beside the target of a symbolic link, and gives it
  // NAME's permission bits, and its owner and group where the process may set them; RENAME to
  // NAME then replaces that target, so that a link stays a link. The target's folder is opened
  // here once: the new file lands where these checks looked even when a folder on the way is
  // moved or swapped for a link during the run, and RENAME refuses with SAME_FILE_STATUS a
  // target that has become KEEP's file by then. A name with other names (hard links) is
  // replaced by a new file under NAME alone. Without this call, CREATE_TEMP and RENAME work in
  // the folder of the run alone. The default does nothing and succeeds.
  virtual STATUS PREPARE_REPLACE(const char* NAME, FILE_ID KEEP);

  // Creates a new, empty temporary file in the folder of the run (or where PREPARE_REPLACE
  // said), with the permissions of a normally created file (or those PREPARE_REPLACE found),
  // and opens it for writing. NAME (CAPACITY bytes) receives the name that the other
  // operations know it by, one that no file has yet. Where the system allows, the file stays
  // without any name on the disk until RENAME puts it in place, so that nothing is left of it
  // when the run ends early, even killed; elsewhere it has a hidden name, which a signal that
  // ends the run removes (all but SIGKILL and a real fault of the program itself); on Windows
  // the system deletes it when the process ends in any way before RENAME.
  virtual STATUS CREATE_TEMP(char* NAME, std::size_t CAPACITY, FILE_ID& ID) = 0;
  // Appends SIZE bytes, reporting like CONSOLE_WRITE.
  virtual STATUS WRITE(FILE_ID ID, const char* DATA, std::size_t SIZE, std::size_t& WRITTEN) = 0;
  // Brings what was written to the disk and closes the file; on failure it is closed anyway.
  virtual STATUS CLOSE_WRITE(FILE_ID ID) = 0;
  // Gives the closed file FROM the name TO, replacing any file of that name in one step.
  virtual STATUS RENAME(const char* FROM, const char* TO) = 0;
  // Removes the file NAME; for a temporary file that has no name on the disk yet, lets it go.
  virtual STATUS REMOVE(const char* NAME) = 0;
};

inline STATUS PLATFORM::PREPARE_REPLACE(const char* /*NAME*/, FILE_ID /*KEEP*/) {
  return STATUS{};
}

inline STATUS PLATFORM::OPEN_FOLDER(const char* PATH) {
  return PATH == nullptr ? STATUS{} : NOT_A_FOLDER_STATUS();
}

// Gives ARGC and ARGV the program's arguments as UTF-8 text: on Windows those of the wide
// command line (the narrow ones lose what the code page lacks), elsewhere those given. What
// they point at lives as long as the program.
void PROGRAM_ARGUMENTS(int& ARGC, const char* const*& ARGV);

// The platform of the machine the program runs on (platform_posix.cc, platform_win32.cc).
// Where files and the standard streams share one numbering (POSIX descriptors), its first call,
// before any file is opened, makes sure that standard input, output and error are open (on an
// empty device where one was closed), so that no file of the run takes their place.
PLATFORM& REAL_PLATFORM();

}  // namespace kdzindex

#endif  // INDEX_PLATFORM_H_
