#include <windows.h>

#include <iterator>
#include <string>

#include "system/win32.h"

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

HANDLE temporary::create(const std::wstring& path, DWORD& error) {
  remove();
  const locked hold;
  int slot = 0;
  while (slot < static_cast<int>(std::size(registry)) && registry[slot].in_use) ++slot;
  if (slot == static_cast<int>(std::size(registry))) {
    error = ERROR_TOO_MANY_OPEN_FILES;
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  error = GetLastError();
  if (file != INVALID_HANDLE_VALUE) {
    // Where the file system cannot mark it, the control handler still removes it.
    mark_for_deletion(file, true);
    registry[slot].path = path;
    registry[slot].in_use = true;
    slot_ = slot;
  }
  return file;
}

bool temporary::keep(HANDLE file, DWORD& error) {
  if (mark_for_deletion(file, false)) return true;
  error = GetLastError();
  return false;
}

const wchar_t* temporary::path() const {
  return slot_ >= 0 ? registry[slot_].path.c_str() : L"";
}

void temporary::named() {
  if (slot_ < 0) return;
  const locked hold;
  registry[slot_].in_use = false;
  slot_ = -1;
}

void temporary::remove() {
  if (slot_ < 0) return;
  const locked hold;
  DeleteFileW(registry[slot_].path.c_str());
  named();
}

}  // namespace system_support
