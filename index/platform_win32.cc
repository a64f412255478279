// The platform on Windows: wide-character system calls on paths of any length (the long ones in
// the \\?\ form), with the system's error codes and messages for failures. A folder given for the
// run is held open until the program ends, so that it stays where it is, and its files are
// reached by its full path. The index is written into a hidden temporary file beside KDZ.IND,
// brought to the disk, and renamed over KDZ.IND in one step once it is complete, by the system
// support's one rule for temporaries; Ctrl+C, Ctrl+Break or closing the console window while it is
// written removes it. Console text goes out with CR LF line ends: as UTF-16 text to a console
// window, as the UTF-8 bytes themselves when redirected.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "index/platform.h"
#include "system/command_line_win32.h"
#include "system/console_win32.h"
#include "system/messages_win32.h"
#include "system/paths_win32.h"
#include "system/process_win32.h"
#include "system/temporary_win32.h"
#include "system/writing_win32.h"

namespace kdzindex {
namespace {

// The system's messages met in this run, kept so that a status can point at its text.
struct MESSAGE {
  DWORD CODE = 0;
  char TEXT[256] = {};
};
MESSAGE MESSAGES[8];
int NEXT_MESSAGE = 0;

// The system's message for the error E in UTF-8, on one line and without its final period.
const char* MESSAGE_OF(DWORD E) {
  for (const MESSAGE& M : MESSAGES) {
    if (M.CODE == E && M.TEXT[0] != '\0') return M.TEXT;
  }
  MESSAGE& M = MESSAGES[NEXT_MESSAGE];
  NEXT_MESSAGE = (NEXT_MESSAGE + 1) % static_cast<int>(std::size(MESSAGES));
  M.CODE = E;
  if (!system_support::system_message(E, M.TEXT, sizeof M.TEXT)) {
    std::snprintf(M.TEXT, sizeof M.TEXT, "unknown error");
  }
  return M.TEXT;
}

static_assert(ERROR_FILE_NOT_FOUND == FILE_NOT_FOUND);

// The one place where a Windows error code becomes a status. A full disk is reported under
// the one code that DOS gave it, whichever of the two the call returned.
STATUS FROM_CODE(DWORD E) {
  if (E == ERROR_HANDLE_DISK_FULL) E = ERROR_DISK_FULL;
  return STATUS{static_cast<int>(E), MESSAGE_OF(E)};
}

STATUS LAST_ERROR() {
  return FROM_CODE(GetLastError());
}

// Whether C separates the folders of a path, or a drive from its path (C:NAME).
bool SEPARATES(wchar_t C) {
  return C == L'\\' || C == L'/' || C == L':';
}

// The status of a path that does not exist: also of one whose folder does not (the system's
// "path not found"), as on any other system.
STATUS NOT_FOUND(DWORD E) {
  return FROM_CODE(E == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : E);
}

// What the system knows of the file open on H, or false with its error.
bool INFORMATION(HANDLE H, BY_HANDLE_FILE_INFORMATION& INFO) {
  return GetFileInformationByHandle(H, &INFO) != 0;
}

// Whether the two are one file: the same volume and the same file number on it.
bool SAME_FILE_AS(const BY_HANDLE_FILE_INFORMATION& A, const BY_HANDLE_FILE_INFORMATION& B) {
  return A.dwVolumeSerialNumber == B.dwVolumeSerialNumber && A.nFileIndexHigh == B.nFileIndexHigh &&
         A.nFileIndexLow == B.nFileIndexLow;
}

// Whether the standard handle WHICH is open on the file open on H, which INFO describes.
bool STANDARD_ON(DWORD WHICH, HANDLE H, const BY_HANDLE_FILE_INFORMATION& INFO) {
  const HANDLE STANDARD = GetStdHandle(WHICH);
  if (STANDARD == INVALID_HANDLE_VALUE || STANDARD == nullptr ||
      GetFileType(STANDARD) != FILE_TYPE_DISK) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION ITS{};
  if (INFORMATION(STANDARD, ITS)) return SAME_FILE_AS(ITS, INFO);
  // A file that wine's process got from a Unix shell's redirection answers only for its number
  // and says no volume (0): the same number on a volume it does not deny counts as the same
  // file, as a false refusal costs one line and a false acceptance the database.
  FILE_ID_INFO ID{};
  FILE_ID_INFO FILE_ID{};
  return GetFileInformationByHandleEx(STANDARD, FileIdInfo, &ID, sizeof ID) &&
         GetFileInformationByHandleEx(H, FileIdInfo, &FILE_ID, sizeof FILE_ID) &&
         std::memcmp(&ID.FileId, &FILE_ID.FileId, sizeof ID.FileId) == 0 &&
         (ID.VolumeSerialNumber == FILE_ID.VolumeSerialNumber || ID.VolumeSerialNumber == 0);
}

// Console text to the standard handle WHICH, each LF as CR LF. WRITTEN tells how many of the
// SIZE bytes went out; a failure is the system's, also after some pieces went out, as the
// interface asks.
STATUS WRITE_TEXT(DWORD WHICH, const char* DATA, std::size_t SIZE, std::size_t& WRITTEN) {
  const HANDLE H = GetStdHandle(WHICH);
  DWORD MODE = 0;
  const bool CONSOLE = GetConsoleMode(H, &MODE) != 0;
  DWORD WHY = 0;
  if (!system_support::write_text(H, CONSOLE, DATA, SIZE, WRITTEN, WHY)) return FROM_CODE(WHY);
  return STATUS{};
}

class WIN32_PLATFORM : public PLATFORM {
 public:
  WIN32_PLATFORM() {
    // Ctrl+C, Ctrl+Break or the console window closing while the temporary exists removes it.
    system_support::prepare_process(nullptr);
    std::fill(std::begin(FILES), std::end(FILES), INVALID_HANDLE_VALUE);
  }

  STATUS CONSOLE_WRITE(const char* DATA, std::size_t SIZE, std::size_t& WRITTEN) override {
    return WRITE_TEXT(STD_OUTPUT_HANDLE, DATA, SIZE, WRITTEN);
  }

  void ERROR_WRITE(const char* DATA, std::size_t SIZE) override {
    std::size_t WRITTEN = 0;
    WRITE_TEXT(STD_ERROR_HANDLE, DATA, SIZE, WRITTEN);
  }

  bool SLASH_QUESTION_HELP() const override { return true; }

  // Both separate folders, in any mix; the colon of a drive ends its folder part too, so that
  // C:KDZ.DAT is the file of the current folder of drive C:, and C: that folder.
  bool IS_SEPARATOR(char C) const override { return SEPARATES(static_cast<wchar_t>(C)); }
  char SEPARATOR() const override { return '\\'; }

  // In either case, by the system's own upper-casing, as the file systems match names.
  bool SAME_FILE_NAME(const char* A, const char* B) const override {
    std::wstring WIDE_A;
    std::wstring WIDE_B;
    return system_support::to_wide(A, WIDE_A) && system_support::to_wide(B, WIDE_B) &&
           CompareStringOrdinal(WIDE_A.c_str(), -1, WIDE_B.c_str(), -1, TRUE) == CSTR_EQUAL;
  }

  // The folder is held open, until the program ends, without sharing its deletion: no one can
  // rename, move or remove it during the run (Windows refuses it as a folder in use), and every
  // file of the run is reached by its full path, as the system names it once opened (a link or
  // a junction on the way resolved then), whatever the path typed would lead to later.
  STATUS OPEN_FOLDER(const char* PATH) override {
    if (FOLDER != INVALID_HANDLE_VALUE) CloseHandle(FOLDER);
    FOLDER = INVALID_HANDLE_VALUE;
    FOLDER_PATH.clear();
    if (PATH == nullptr) return STATUS{};
    if (!system_support::system_path(PATH, WIDE)) return FROM_CODE(ERROR_INVALID_NAME);
    HANDLE H = CreateFileW(WIDE.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    DWORD WHY = H == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (WHY == ERROR_SHARING_VIOLATION || WHY == ERROR_ACCESS_DENIED) {
      // Open elsewhere for its deletion, or not to be listed by this user (a file too, held
      // without sharing): opened only to be known, and then not held against a move.
      H = CreateFileW(WIDE.c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      WHY = H == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    if (H == INVALID_HANDLE_VALUE) {
      // A file with a separator after its name (FILE\), as the path of KDZ.DAT's folder, is
      // refused by the system as a bad name: it is no folder.
      std::size_t END = WIDE.size();
      while (END > 1 && (WIDE[END - 1] == L'\\' || WIDE[END - 1] == L'/') &&
             !SEPARATES(WIDE[END - 2])) {
        --END;
      }
      WIDE.resize(END);
      const DWORD ATTRIBUTES = GetFileAttributesW(WIDE.c_str());
      if (ATTRIBUTES != INVALID_FILE_ATTRIBUTES && (ATTRIBUTES & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return NOT_A_FOLDER_STATUS();
      }
      return NOT_FOUND(WHY);
    }
    BY_HANDLE_FILE_INFORMATION INFO{};
    if (!INFORMATION(H, INFO)) {
      WHY = GetLastError();
      CloseHandle(H);
      return FROM_CODE(WHY);
    }
    if ((INFO.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      CloseHandle(H);
      return NOT_A_FOLDER_STATUS();
    }
    // The full path in the \\?\ form, which takes any length; where the file system does not
    // tell it, the one the path typed has now.
    FOLDER_PATH.resize(system_support::longest_path);
    const DWORD N = GetFinalPathNameByHandleW(H, FOLDER_PATH.data(), system_support::longest_path,
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (N > 0 && N < system_support::longest_path) {
      FOLDER_PATH.resize(N);
    } else if (!system_support::long_form(WIDE.c_str(), FOLDER_PATH)) {
      WHY = GetLastError();
      CloseHandle(H);
      FOLDER_PATH.clear();
      return FROM_CODE(WHY == ERROR_SUCCESS ? ERROR_INVALID_NAME : WHY);
    }
    if (FOLDER_PATH.empty() || FOLDER_PATH.back() != L'\\') FOLDER_PATH += L'\\';
    FOLDER = H;
    return STATUS{};
  }

  // The file as opening it reaches it (through links), against each standard handle that is
  // a file on a disk: the same volume and file number.
  STREAM STREAM_ON(const char* NAME) override {
    if (!WIDE_NAME(NAME, WIDE)) return STREAM::NONE;
    const HANDLE H = CreateFileW(WIDE.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (H == INVALID_HANDLE_VALUE) return STREAM::NONE;
    BY_HANDLE_FILE_INFORMATION FILE{};
    bool OUTPUT = false;
    bool ERROR_TOO = false;
    if (INFORMATION(H, FILE) && (FILE.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      OUTPUT = STANDARD_ON(STD_OUTPUT_HANDLE, H, FILE);
      ERROR_TOO = STANDARD_ON(STD_ERROR_HANDLE, H, FILE);
    }
    CloseHandle(H);
    if (OUTPUT) return ERROR_TOO ? STREAM::BOTH : STREAM::STANDARD_OUTPUT;
    return ERROR_TOO ? STREAM::STANDARD_ERROR : STREAM::NONE;
  }

  STATUS OPEN_READ(const char* NAME, READ_SIZE SIZE, FILE_ID& ID) override {
    if (!WIDE_NAME(NAME, WIDE)) return FROM_CODE(ERROR_INVALID_NAME);
    if (!FREE_SLOT(ID)) return FROM_CODE(ERROR_TOO_MANY_OPEN_FILES);
    // Others may read, change or delete it meanwhile, as on any other system.
    const HANDLE H = CreateFileW(WIDE.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (H == INVALID_HANDLE_VALUE) {
      // A folder cannot be opened as a file: the system says only that access is denied.
      const DWORD WHY = GetLastError();
      const DWORD ATTRIBUTES = GetFileAttributesW(WIDE.c_str());
      if (WHY == ERROR_ACCESS_DENIED && ATTRIBUTES != INVALID_FILE_ATTRIBUTES &&
          (ATTRIBUTES & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return NOT_A_FILE_STATUS();
      }
      return FROM_CODE(WHY);
    }
    // Only a file on a disk: never a device (NUL, CON) or a pipe, which could wait for ever.
    if (GetFileType(H) != FILE_TYPE_DISK) {
      CloseHandle(H);
      return NOT_A_FILE_STATUS();
    }
    LARGE_INTEGER BYTES{};
    if (SIZE == READ_SIZE::OFFSETS && GetFileSizeEx(H, &BYTES) && BYTES.QuadPart > 0x7FFFFFFF) {
      CloseHandle(H);
      return FROM_CODE(ERROR_FILE_TOO_LARGE);
    }
    FILES[ID] = H;
    return STATUS{};
  }

  STATUS READ(FILE_ID ID, char* BUFFER, std::size_t CAPACITY, std::size_t& GOT) override {
    DWORD N = 0;
    const DWORD ASKED = static_cast<DWORD>(std::min<std::size_t>(CAPACITY, 1U << 30));
    if (!ReadFile(HANDLE_OF(ID), BUFFER, ASKED, &N, nullptr)) return LAST_ERROR();
    GOT = N;
    return STATUS{};
  }

  STATUS SEEK(FILE_ID ID, std::int32_t OFFSET) override {
    LARGE_INTEGER TO{};
    TO.QuadPart = OFFSET;
    if (!SetFilePointerEx(HANDLE_OF(ID), TO, nullptr, FILE_BEGIN)) return LAST_ERROR();
    return STATUS{};
  }

  STATUS CLOSE_READ(FILE_ID ID) override {
    if (!CloseHandle(RELEASE(ID))) return LAST_ERROR();
    return STATUS{};
  }

  STATUS PREPARE_REPLACE(const char* NAME, FILE_ID KEEP) override {
    if (!WIDE_NAME(NAME, WIDE)) return FROM_CODE(ERROR_INVALID_NAME);
    // Opened without any access, only to learn which file the name leads to.
    const HANDLE H =
        CreateFileW(WIDE.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (H == INVALID_HANDLE_VALUE) {
      const DWORD WHY = GetLastError();
      return WHY == ERROR_FILE_NOT_FOUND ? STATUS{} : FROM_CODE(WHY);
    }
    BY_HANDLE_FILE_INFORMATION OLD{};
    BY_HANDLE_FILE_INFORMATION KEPT{};
    const bool KNOWN = GetFileInformationByHandle(H, &OLD) != 0;
    const DWORD WHY = GetLastError();
    CloseHandle(H);
    if (!KNOWN) return FROM_CODE(WHY);
    if ((OLD.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return NOT_A_FILE_STATUS();
    // Replacing the database's own file, under a second name, would destroy it.
    if (INFORMATION(HANDLE_OF(KEEP), KEPT) && SAME_FILE_AS(OLD, KEPT)) return SAME_FILE_STATUS();
    // Windows does not replace a read-only file: refused before the run, not after it.
    if ((OLD.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return FROM_CODE(ERROR_ACCESS_DENIED);
    }
    return STATUS{};
  }

  STATUS CREATE_TEMP(char* NAME, std::size_t CAPACITY, FILE_ID& ID) override {
    if (!FREE_SLOT(ID)) return FROM_CODE(ERROR_TOO_MANY_OPEN_FILES);
    // "KDZ.IND.<process>-<n>.tmp": the process number keeps runs in the same folder apart.
    DWORD WHY = 0;
    const HANDLE H = TEMPORARY.create_new(
        [&](std::wstring& PATH) {
          const int N = std::snprintf(NAME, CAPACITY, "KDZ.IND.%lu-%d.tmp", GetCurrentProcessId(),
                                      NEXT_NAME++);
          return N >= 0 && static_cast<std::size_t>(N) < CAPACITY && WIDE_NAME(NAME, PATH);
        },
        true, WHY);
    if (H == INVALID_HANDLE_VALUE) return FROM_CODE(WHY);
    FILES[ID] = H;
    HELD = H;
    return STATUS{};
  }

  STATUS WRITE(FILE_ID ID, const char* DATA, std::size_t SIZE, std::size_t& WRITTEN) override {
    DWORD WHY = 0;
    // Stopped without a reason, it is done with WRITTEN < SIZE, as the interface says.
    if (!system_support::write_fully(HANDLE_OF(ID), DATA, SIZE, WRITTEN, WHY) && WHY != 0) {
      return FROM_CODE(WHY);
    }
    return STATUS{};
  }

  STATUS CLOSE_WRITE(FILE_ID ID) override {
    const HANDLE H = RELEASE(ID);
    const DWORD FLUSHED = FlushFileBuffers(H) ? ERROR_SUCCESS : GetLastError();
    // The temporary would go with its handle: it stays open, held, until RENAME gives it its
    // name or REMOVE lets it go.
    if (H != HELD && !CloseHandle(H)) return LAST_ERROR();
    // File systems that cannot flush (ERROR_INVALID_FUNCTION) still hold the data once the
    // file is closed.
    if (FLUSHED != ERROR_SUCCESS && FLUSHED != ERROR_INVALID_FUNCTION) return FROM_CODE(FLUSHED);
    return STATUS{};
  }

  // The temporary takes its name by the system support's one rule, which replaces the entry of
  // TO in one operation, whether or not TO exists; the index keeps the attributes and security
  // of a file newly made in the folder, as on any other system, and the name is on the disk
  // before the call returns. ReplaceFileW is not used: it takes several steps that can fail
  // between them, it needs TO to exist, and it keeps the old file's attributes.
  STATUS RENAME(const char* FROM, const char* TO) override {
    if (!WIDE_NAME(FROM, WIDE) || !WIDE_NAME(TO, WIDE_TO)) return FROM_CODE(ERROR_INVALID_NAME);
    // A read-only file is not replaced, as Windows refuses it; said here also for the file
    // systems that would let the rename go through (wine's, some network shares).
    const DWORD OLD = GetFileAttributesW(WIDE_TO.c_str());
    if (OLD != INVALID_FILE_ATTRIBUTES && (OLD & FILE_ATTRIBUTE_READONLY) != 0) {
      return FROM_CODE(ERROR_ACCESS_DENIED);
    }
    const system_support::locked HOLD;
    DWORD WHY = 0;
    if (HELD != INVALID_HANDLE_VALUE && WIDE == TEMPORARY.path()) {
      const HANDLE H = HELD;
      HELD = INVALID_HANDLE_VALUE;
      return TEMPORARY.commit(H, WIDE_TO, WHY) ? STATUS{} : FROM_CODE(WHY);
    }
    if (!MoveFileExW(WIDE.c_str(), WIDE_TO.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return LAST_ERROR();
    }
    return STATUS{};
  }

  STATUS REMOVE(const char* NAME) override {
    if (!WIDE_NAME(NAME, WIDE)) return FROM_CODE(ERROR_INVALID_NAME);
    const system_support::locked HOLD;
    if (TEMPORARY.active() && WIDE == TEMPORARY.path()) {
      // Still marked for deletion: closing it throws it away, and the name goes too.
      if (HELD != INVALID_HANDLE_VALUE) CloseHandle(HELD);
      HELD = INVALID_HANDLE_VALUE;
      TEMPORARY.remove();
      return STATUS{};
    }
    if (!DeleteFileW(WIDE.c_str())) return LAST_ERROR();
    return STATUS{};
  }

 private:
  // The open files: a FILE_ID is the place of its handle here.
  HANDLE FILES[4];
  int NEXT_NAME = 0;
  // The folder of the run, held open, and its full path with a separator at its end; none (the
  // current folder at each call) until OPEN_FOLDER is given one.
  HANDLE FOLDER = INVALID_HANDLE_VALUE;
  std::wstring FOLDER_PATH;
  // The temporary index under its hidden name, which the control handler removes, and its
  // handle, held open from its creation until it is renamed or removed.
  system_support::temporary TEMPORARY;
  HANDLE HELD = INVALID_HANDLE_VALUE;
  // Paths for the system calls, reused from call to call.
  std::wstring WIDE;
  std::wstring WIDE_TO;
  std::wstring NAME_PART;

  // NAME, in UTF-8, as the path of the system's wide calls: a name of the folder of the run
  // after its full path, else as the system support gives it (in the long form where it needs
  // it). False when NAME is not UTF-8.
  bool WIDE_NAME(const char* NAME, std::wstring& PATH) {
    const bool OF_THE_FOLDER =
        NAME[0] != '\\' && NAME[0] != '/' && (NAME[0] == '\0' || NAME[1] != ':');
    if (FOLDER_PATH.empty() || !OF_THE_FOLDER) return system_support::system_path(NAME, PATH);
    if (!system_support::to_wide(NAME, NAME_PART)) return false;
    // After \\?\ the system takes the path as it stands: its own separator alone.
    std::replace(NAME_PART.begin(), NAME_PART.end(), L'/', L'\\');
    PATH.assign(FOLDER_PATH).append(NAME_PART);
    return true;
  }

  // A place for a file to open; false when all are taken.
  bool FREE_SLOT(FILE_ID& ID) const {
    for (std::size_t I = 0; I < std::size(FILES); ++I) {
      if (FILES[I] == INVALID_HANDLE_VALUE) {
        ID = static_cast<FILE_ID>(I);
        return true;
      }
    }
    return false;
  }

  HANDLE HANDLE_OF(FILE_ID ID) const {
    const bool KNOWN = ID >= 0 && static_cast<std::size_t>(ID) < std::size(FILES);
    return KNOWN ? FILES[ID] : INVALID_HANDLE_VALUE;
  }

  // The handle of ID, which is free again.
  HANDLE RELEASE(FILE_ID ID) {
    const HANDLE H = HANDLE_OF(ID);
    if (H != INVALID_HANDLE_VALUE) FILES[ID] = INVALID_HANDLE_VALUE;
    return H;
  }
};

}  // namespace

void PROGRAM_ARGUMENTS(int& ARGC, const char* const*& ARGV) {
  static const system_support::command_line LINE(ARGC, ARGV);
  ARGC = LINE.count();
  ARGV = LINE.values();
}

PLATFORM& REAL_PLATFORM() {
  static WIN32_PLATFORM P;
  return P;
}

}  // namespace kdzindex
