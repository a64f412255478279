// Texts and paths on Windows: UTF-8 towards the programs, UTF-16 towards the system, and a
// program's path in the form the wide calls take (long ones too).
#ifndef SYSTEM_PATHS_WIN32_H_
#define SYSTEM_PATHS_WIN32_H_

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace system_support {

// `text` as UTF-16 into `wide` (reused from call to call); false, and `wide` empty, when `text`
// is not UTF-8.
bool to_wide(std::string_view text, std::wstring& wide);
// The UTF-16 text `wide` (ending with a zero) as UTF-8 into `text`.
void to_utf8(const wchar_t* wide, std::string& text);

// The longest path the wide calls take, in characters with its terminating zero.
constexpr DWORD longest_path = 32767;

// The full path of `path`, valid until the next call in the same thread; empty when the system
// cannot make one.
std::wstring_view full_path_of(const wchar_t* path);

// The full path of the wide `path` in the \\?\ form (\\?\C:\..., \\?\UNC\server\share\...),
// which takes any length, into `wide` (which `path` may be); false, and `wide` as it was, when
// the system cannot make one.
bool long_form(const wchar_t* path, std::wstring& wide);

// The UTF-8 `path` in the form the wide calls take, into `wide`: as it stands while it is
// short, else made absolute and given the \\?\ prefix that lifts the limit of 260 characters.
// A path of the device namespace (\\.\C:\..., \\.\UNC\server\share\...) is already
// absolute: its prefix becomes \\?\, and one that has it (\\?\C:\..., \\?\UNC\...) is
// taken as it stands. Only the other paths that begin with two separators are shares. False
// (and `wide` empty) when `path` is not UTF-8.
bool system_path(std::string_view path, std::wstring& wide);

// The length of the device prefix of `path` (\\?\ or \\.\, and the UNC\ after it), which
// names no file and holds no wildcards; 0 when it has none.
std::size_t device_prefix_length(std::string_view path);

}  // namespace system_support

#endif  // SYSTEM_PATHS_WIN32_H_
