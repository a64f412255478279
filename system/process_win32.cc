// The Windows process state behind process_win32.h and temporary_win32.h, kept in one file
// because they share it: the control handler removes the registered temporaries under the
// one lock.
#include "system/process_win32.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "system/paths_win32.h"
#include "system/temporary_win32.h"

namespace system_support {
namespace {

CRITICAL_SECTION process_lock;
bool prepared = false;
void (*program_last_words)(DWORD) = nullptr;

// The temporaries that the control handler removes.
struct registered {
  bool in_use = false;
  std::wstring path;
};
registered registry[8];
// Whether the file system of the outputs makes a second name (a hard link) for a file: the
// first output that may replace no file finds out, and the next ones are made for that way.
enum class ways { unknown, made, refused };
ways second_names = ways::unknown;

// Whether `error` says that the name is taken or the disk full: the way of naming is sound.
bool taken_or_full(DWORD error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_DISK_FULL ||
         error == ERROR_HANDLE_DISK_FULL;
}

BOOL WINAPI on_console_event(DWORD event) {
  // Never released: the process ends next, and the program must not name a file now. A
  // program that holds the lock for long is blocked in a console write that a full pipe stops:
  // after half a second it ends without its last words, its temporaries deleted by the system
  // with their handles.
  bool held = TryEnterCriticalSection(&process_lock) != 0;
  for (int wait = 0; wait < 50 && !held; ++wait) {
    Sleep(10);
    held = TryEnterCriticalSection(&process_lock) != 0;
  }
  if (held) {
    if (program_last_words != nullptr) program_last_words(event);
    for (registered& r : registry) {
      if (!r.in_use) continue;
      // Opened for sharing its deletion: the name goes now or with the handle at the end.
      DeleteFileW(r.path.c_str());
      r.in_use = false;
    }
  }
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

// Sets or takes away the mark that makes the system delete the file open on `file` when its
// last handle is closed.
bool mark_for_deletion(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

// Takes the hidden attribute away from the file open on `file`; false where the file system
// keeps no attributes.
bool unhide(HANDLE file) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) return false;
  if ((basic.FileAttributes & FILE_ATTRIBUTE_HIDDEN) == 0) return true;
  basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  // Zero times are left as they are: the modification time the program set stays.
  basic.CreationTime.QuadPart = 0;
  basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = 0;
  basic.ChangeTime.QuadPart = 0;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Gives the file open on `file` the name `target` (a full path), replacing a file of that name
// only where `replace` says so. The room for the rename's request is static: the callers hold
// the process lock.
bool rename_open_file(HANDLE file, std::wstring_view target, bool replace) {
  // The request, with the name running on past the end of its structure.
  constexpr std::size_t name_at = offsetof(FILE_RENAME_INFO, FileName);
  alignas(FILE_RENAME_INFO) static unsigned char room[name_at + longest_path * sizeof(wchar_t)];
  if (target.empty() || target.size() >= longest_path) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const std::size_t name_size = target.size() * sizeof(wchar_t);
  auto* info = new (room) FILE_RENAME_INFO{};
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_size);
  std::memcpy(room + name_at, target.data(), name_size);
  std::memset(room + name_at + name_size, 0, sizeof(wchar_t));
  const auto size =
      static_cast<DWORD>(std::max(sizeof *info, name_at + name_size + sizeof(wchar_t)));
  return SetFileInformationByHandle(file, FileRenameInfo, room, size) != 0;
}

}  // namespace

void prepare_process(void (*last_words)(DWORD event)) {
  if (prepared) return;
  prepared = true;
  InitializeCriticalSection(&process_lock);
  program_last_words = last_words;
  // A drive without its disk is an error to report, not a dialog box to wait for.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

locked::locked() {
  EnterCriticalSection(&process_lock);
}

locked::~locked() {
  LeaveCriticalSection(&process_lock);
}

HANDLE temporary::create(const std::wstring& path, bool replaces, DWORD& error) {
  remove();
  const locked hold;
  int slot = 0;
  while (slot < static_cast<int>(std::size(registry)) && registry[slot].in_use) ++slot;
  if (slot == static_cast<int>(std::size(registry))) {
    error = ERROR_TOO_MANY_OPEN_FILES;
    return INVALID_HANDLE_VALUE;
  }
  const bool linked = !replaces && second_names == ways::made;
  const DWORD flags = FILE_ATTRIBUTE_HIDDEN | (linked ? FILE_FLAG_DELETE_ON_CLOSE : 0);
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, flags, nullptr);
  error = GetLastError();
  if (file != INVALID_HANDLE_VALUE) {
    replaces_ = replaces;
    linked_ = linked;
    // Where the file system cannot mark it, the control handler still removes it.
    marked_ = !linked && mark_for_deletion(file, true);
    registry[slot].path = path;
    registry[slot].in_use = true;
    slot_ = slot;
  }
  return file;
}

bool temporary::commit(HANDLE file, const std::wstring& target, DWORD& error) {
  const locked hold;
  error = 0;
  // Not fatal: a file system that keeps no attributes never kept the hidden one either, or
  // keeps it, and the file is named all the same.
  unhide(file);
  bool done = false;
  if (linked_) {
    done = commit_linked(file, target, error);
    // Another file system than the one that made them: the next output finds out again.
    if (!done && !taken_or_full(error)) second_names = ways::unknown;
  } else if (!replaces_ && second_names == ways::unknown) {
    done = commit_linked(file, target, error);
    if (done) {
      second_names = ways::made;
    } else if (!taken_or_full(error)) {
      second_names = ways::refused;
      done = commit_marked(file, target, error);
    }
  } else {
    done = commit_marked(file, target, error);
  }
  if (!CloseHandle(file) && done) {
    done = false;
    error = GetLastError();
  }
  if (done) {
    named();
  } else {
    remove();
  }
  return done;
}

bool temporary::commit_linked(HANDLE file, const std::wstring& target, DWORD& error) {
  // The data is on the disk already: the second name, then, as it closes, the hidden one goes
  // (a file marked for deletion loses the name it was opened by).
  if (CreateHardLinkW(target.c_str(), path(), nullptr)) {
    if (!linked_ && !marked_) DeleteFileW(path());
    FlushFileBuffers(file);
    return true;
  }
  error = GetLastError();
  return false;
}

bool temporary::commit_marked(HANDLE file, const std::wstring& target, DWORD& error) {
  // The rename takes a full path: a name alone would be taken in the current folder.
  const std::wstring_view full = full_path_of(target.c_str());
  bool still_marked = marked_;
  const auto unmark = [&] {
    if (still_marked && !mark_for_deletion(file, false)) return false;
    still_marked = false;
    return true;
  };
  bool done = false;
  if (still_marked && !replaces_) {
    done = rename_open_file(file, full, false);
    error = done ? 0 : GetLastError();
    if (done) {
      // Named: from here on, the system no longer deletes it when it is closed. Should the
      // mark stay, the file goes with its name when it is closed: nothing is left.
      done = unmark();
    } else if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      // A system that names no file marked for deletion: the mark goes first, as below.
      done = unmark() && rename_open_file(file, full, false);
      error = done ? 0 : GetLastError();
    }
  } else {
    done = unmark() && rename_open_file(file, full, replaces_);
  }
  if (!done && error == 0) error = GetLastError();
  if (done) {
    // The name on the disk before the program goes on. File systems that cannot flush
    // (ERROR_INVALID_FUNCTION) hold the name all the same.
    FlushFileBuffers(file);
  } else if (marked_ && !still_marked) {
    // Not named: deleted when it is closed, as before the mark was taken away.
    mark_for_deletion(file, true);
  }
  return done;
}

const wchar_t* temporary::path() const {
  return slot_ >= 0 ? registry[slot_].path.c_str() : L"";
}

void temporary::named() {
  if (slot_ < 0) return;
  const locked hold;
  registry[slot_].in_use = false;
  slot_ = -1;
  linked_ = false;
  marked_ = false;
}

void temporary::remove() {
  if (slot_ < 0) return;
  const locked hold;
  DeleteFileW(registry[slot_].path.c_str());
  named();
}

}  // namespace system_support
