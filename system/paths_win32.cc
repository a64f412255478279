#include "system/paths_win32.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace system_support {

bool to_wide(std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n);
  return true;
}

void to_utf8(const wchar_t* wide, std::string& text) {
  text.clear();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return;
  text.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(n) - 1);
}

// The buffer holds the longest path, so that the system is never asked for the size first:
// asked so for a drive-relative path of a drive that is not the current one (`C:NAME`), wine
// writes that drive's current folder past an empty block of the process heap.
std::wstring_view full_path_of(const wchar_t* path) {
  thread_local wchar_t buffer[longest_path];
  const DWORD got = GetFullPathNameW(path, longest_path, buffer, nullptr);
  if (got == 0 || got >= longest_path) return {};
  return {buffer, got};
}

bool long_form(const wchar_t* path, std::wstring& wide) {
  const std::wstring_view full = full_path_of(path);
  if (full.empty()) return false;
  if (full.starts_with(L"\\\\?\\")) {
    wide.assign(full);
  } else if (full.starts_with(L"\\\\.\\")) {
    wide.assign(L"\\\\?\\").append(full.substr(4));
  } else if (full.starts_with(L"\\\\")) {
    wide.assign(L"\\\\?\\UNC\\").append(full.substr(2));
  } else {
    wide.assign(L"\\\\?\\").append(full);
  }
  return true;
}

bool system_path(std::string_view path, std::wstring& wide) {
  if (!to_wide(path, wide)) return false;
  if (wide.size() < MAX_PATH - 12) return true;
  // Where the system makes no full path, the path as it stands: the call then says why.
  long_form(wide.c_str(), wide);
  return true;
}

std::size_t device_prefix_length(std::string_view path) {
  const bool separators = path.size() >= 4 && (path[0] == '\\' || path[0] == '/') &&
                          (path[1] == '\\' || path[1] == '/') &&
                          (path[3] == '\\' || path[3] == '/');
  if (!separators || (path[2] != '?' && path[2] != '.')) return 0;
  const std::string_view unc = path.substr(4, 4);
  const bool share = unc.size() == 4 && (unc[3] == '\\' || unc[3] == '/') &&
                     std::equal(unc.begin(), unc.begin() + 3, "UNC", [](char a, char b) {
                       return (a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a) == b;
                     });
  return share ? 8 : 4;
}

}  // namespace system_support
