/*
 * Sends console text out in pieces of at most 4096 source bytes, each first copied with a CR
 * before every LF. A piece for a window is converted to UTF-16 and written as characters; any
 * other goes out as bytes through write_fully. The first failing piece ends the loop, and
 * `written` counts only the pieces before it.
 */
#include "system/console_win32.h"

#include <windows.h>

#include <algorithm>
#include <iterator>

#include "system/writing_win32.h"

namespace system_support {
namespace {

// Writes the `size` bytes of text to the console window `handle` as UTF-16.
bool write_console(HANDLE handle, const char* data, std::size_t size) {
  if (size == 0) return true;
  // A piece of 4096 LFs arrives as 8192 bytes, and no UTF-8 byte gives more than one UTF-16 unit,
  // so it fits.
  wchar_t wide[8192];
  const int capacity = static_cast<int>(std::size(wide));
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, data, static_cast<int>(size), wide,
                              capacity);
  if (n == 0 && GetLastError() == ERROR_NO_UNICODE_TRANSLATION) {
    // Reading the bytes as UTF-8 again would not help, so the OEM page stands in.
    const UINT page = GetConsoleOutputCP() == CP_UTF8 ? CP_OEMCP : GetConsoleOutputCP();
    n = MultiByteToWideChar(page, 0, data, static_cast<int>(size), wide, capacity);
  }
  if (n == 0) return false;
  const wchar_t* at = wide;
  while (n > 0) {
    DWORD done = 0;
    if (!WriteConsoleW(handle, at, static_cast<DWORD>(n), &done, nullptr) || done == 0) {
      return false;
    }
    at += done;
    n -= static_cast<int>(done);
  }
  return true;
}

}  // namespace

bool write_text(HANDLE handle, bool window, const char* data, std::size_t size,
                std::size_t& written, DWORD& error) {
  constexpr std::size_t piece = 4096;
  written = 0;
  error = 0;
  while (written < size) {
    std::size_t n = std::min(size - written, piece);
    // A console piece ends at the end of a character, so that each converts whole.
    std::size_t cut = n;
    // With a three-byte character starting at 4095, the cut moves from 4096 to 4095.
    while (window && cut > 0 && written + cut < size && continues_character(data[written + cut])) {
      --cut;
    }
    if (cut > 0) n = cut;
    char shown[2 * piece];
    std::size_t length = 0;
    for (std::size_t i = written; i < written + n; ++i) {
      if (data[i] == '\n') shown[length++] = '\r';
      shown[length++] = data[i];
    }
    std::size_t out = 0;
    if (window ? !write_console(handle, shown, length)
               : !write_fully(handle, shown, length, out, error)) {
      if (window) error = GetLastError();
      return false;
    }
    written += n;
  }
  return true;
}

}  // namespace system_support
