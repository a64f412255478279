/*
 * Feeds a buffer to WriteFile piece by piece until it has gone out, or until a call fails or takes
 * nothing.
 */
#include "system/writing_win32.h"

#include <windows.h>

#include <algorithm>

namespace system_support {

bool write_fully(HANDLE handle, const char* data, std::size_t size, std::size_t& written,
                 DWORD& error) {
  written = 0;
  error = 0;
  while (written < size) {
    DWORD done = 0;
    // WriteFile counts in a DWORD, so a longer rest goes out in pieces of 1 GiB.
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size - written, 1U << 30U));
    if (!WriteFile(handle, data + written, asked, &done, nullptr)) {
      error = GetLastError();
      return false;
    }
    if (done == 0) return false;  // no progress and no reason given
    written += done;
  }
  return true;
}

}  // namespace system_support
