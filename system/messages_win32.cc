/*
 * Fetches the system's text for an error code as UTF-16, trims its end and converts it to UTF-8.
 */
#include "system/messages_win32.h"

#include <windows.h>

#include <iterator>

namespace system_support {

bool system_message(DWORD error, char* text, std::size_t capacity) {
  if (capacity == 0) return false;
  text[0] = '\0';
  wchar_t wide[256];
  // No arguments are passed, so inserts such as %1 must stay unexpanded.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, error, 0, wide, static_cast<DWORD>(std::size(wide)), nullptr);
  while (n > 0 && (wide[n - 1] == L' ' || wide[n - 1] == L'\r' || wide[n - 1] == L'\n')) --n;
  if (n > 0 && wide[n - 1] == L'.') --n;
  // One byte of `capacity` is held back for the zero put at `text[length]`.
  const int length = n == 0 ? 0
                            : WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), text,
                                                  static_cast<int>(capacity) - 1, nullptr, nullptr);
  if (length <= 0) {
    text[0] = '\0';
    return false;
  }
  text[length] = '\0';
  return true;
}

}  // namespace system_support
