#include "convert/platform_win32.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

#include "convert/name_match.h"
#include "convert/temporary_name.h"
#include "system/console_win32.h"
#include "system/messages_win32.h"
#include "system/paths_win32.h"
#include "system/process_win32.h"
#include "system/temporary_win32.h"
#include "system/writing_win32.h"

namespace convert {
namespace {

using system_support::full_path_of;
using system_support::system_path;
using system_support::to_utf8;
using system_support::to_wide;

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// The one translation of the system's error codes into the outcomes of the interface.
file_status::kind status_of(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return file_status::no_space;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return file_status::not_found;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return file_status::exists;
    default:
      return file_status::failed;
  }
}

// What the directory search passes over: folders, hidden files and system files.
constexpr DWORD not_found_attributes =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Where the name part of `path` begins: after its last separator, or after a drive prefix.
std::size_t name_offset(const char* path) {
  std::size_t offset = 0;
  if (path[0] != '\0' && path[1] == ':') offset = 2;
  for (std::size_t i = offset; path[i] != '\0'; ++i) {
    if (is_separator(path[i])) offset = i + 1;
  }
  return offset;
}

// ---- What the console's control handler needs, kept process-wide: Ctrl+C, Ctrl+Break and
// the closing of the console window run the handler in a thread of its own, which writes out
// the dialogue; the system support then removes the temporaries and ends the program.

using system_support::locked;

struct output_slot {
  bool in_use = false;
  HANDLE file = INVALID_HANDLE_VALUE;
  system_support::temporary temporary;  // under its hidden name
  const char* path = nullptr;           // the path it was created for, which its failures name
};
constexpr int max_outputs = 4;
output_slot outputs[max_outputs];

// A standard handle written in blocks: wide text in a console window, UTF-8 bytes otherwise,
// each LF as CR LF.
struct console_stream {
  explicit console_stream(DWORD handle_number) : which(handle_number) {}
  DWORD which;
  HANDLE handle = nullptr;
  bool window = false;
  DWORD error = 0;  // why writing failed; 0 while it has not
  std::size_t used = 0;
  char text[32768] = {};
  std::wstring wide;
};
console_stream standard_output(STD_OUTPUT_HANDLE);
console_stream standard_error(STD_ERROR_HANDLE);
std::string failure_text;
bool process_ready = false;

void open_stream(console_stream& s) {
  s.handle = GetStdHandle(s.which);
  DWORD mode = 0;
  if (s.handle == nullptr || s.handle == INVALID_HANDLE_VALUE) {
    s.error = ERROR_INVALID_HANDLE;
  } else {
    s.window = GetConsoleMode(s.handle, &mode) != 0;
  }
}

// Writes the text held out; a UTF-8 character cut at the end of a full block waits for the
// next one.
bool write_block(console_stream& s) {
  if (s.error != 0) return false;
  std::size_t whole = s.used;
  if (s.window) {
    while (whole > 0 && system_support::continues_character(s.text[whole - 1])) --whole;
    if (whole > 0 && (static_cast<unsigned char>(s.text[whole - 1]) & 0x80U) != 0) --whole;
    if (whole == 0) whole = s.used;  // no whole character at all: send what there is
  }
  std::size_t written = 0;
  DWORD error = 0;
  if (!system_support::write_text(s.handle, s.window, s.text, whole, written, error)) {
    s.error = error != 0 ? error : ERROR_WRITE_FAULT;
    return false;
  }
  std::memmove(s.text, s.text + whole, s.used - whole);
  s.used -= whole;
  return true;
}

bool append(console_stream& s, const char* text, std::size_t size) {
  if (s.error != 0) return false;
  for (std::size_t i = 0; i < size; ++i) {
    if (s.used == sizeof s.text && !write_block(s)) return false;
    s.text[s.used++] = text[i];
  }
  return true;
}

bool flush(console_stream& s) {
  while (s.used > 0) {
    const std::size_t before = s.used;
    if (!write_block(s)) return false;
    if (s.used == before) break;
  }
  return s.error == 0;
}

// The dialogue goes out before Ctrl+C or Ctrl+Break ends the program.
void last_words(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) flush(standard_output);
}

void prepare_process() {
  if (process_ready) return;
  process_ready = true;
  system_support::prepare_process(last_words);
  open_stream(standard_output);
  open_stream(standard_error);
}

output_slot* slot_of(output_handle handle) {
  if (handle < 0 || handle >= max_outputs || !outputs[handle].in_use) return nullptr;
  return &outputs[handle];
}

// The path that the failures of an open output name (nullptr for none).
const char* output_name(const output_slot* slot) {
  return slot != nullptr ? slot->path : nullptr;
}

void release(output_slot& slot) {
  slot.in_use = false;
  slot.file = INVALID_HANDLE_VALUE;
  slot.path = nullptr;
}

}  // namespace

// ---- Life

win32_platform::win32_platform() {
  prepare_process();
  random_state_ =
      (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32U) ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

win32_platform::~win32_platform() {
  for (int h = 0; h < max_outputs; ++h) {
    if (outputs[h].in_use) discard_output(h);
  }
  if (input_ != nullptr) CloseHandle(input_);
  console_flush();
}

std::size_t win32_platform::name_part_offset(const char* path) const {
  return name_offset(path);
}

std::size_t win32_platform::wildcard_part_offset(const char* path) const {
  return system_support::device_prefix_length(path);
}

// ---- Console

void win32_platform::console_write(const char* text, std::size_t size) {
  const locked hold;
  append(standard_output, text, size);
}

bool win32_platform::console_flush() {
  const locked hold;
  return flush(standard_output);
}

const char* win32_platform::console_failure() const {
  const locked hold;
  // The text held is written out first: the run asks this after each file, and a failure of
  // that file's lines must end the run before the next file, not after it.
  flush(standard_output);
  const DWORD error = standard_output.error;
  if (error == 0) return nullptr;
  char message[256];
  if (system_support::system_message(error, message, sizeof message)) {
    failure_text = message;
  } else {
    failure_text = "error " + std::to_string(error);
  }
  return failure_text.c_str();
}

bool win32_platform::console_is_terminal() const {
  return standard_output.window;
}

void win32_platform::error_write(const char* text, std::size_t size) {
  const locked hold;
  append(standard_error, text, size);
  flush(standard_error);
}

// ---- Directory search

// `text` with its letters upper-cased by the file system's own rule, the one by which the
// system takes two names for the same name (not a language's rule: no Turkish dotted I, one
// character for one). `wide` is reused from call to call. A text the system cannot map stays
// as it is, and ASCII letters are still matched in either case.
void system_upper(std::string_view text, std::wstring& wide, std::string& upper) {
  to_wide(text, wide);
  const int size = static_cast<int>(wide.size());
  if (size > 0) {
    const std::size_t half = wide.size();
    wide.resize(2 * half + 1);
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), size,
                                wide.data() + half, size, nullptr, nullptr, 0);
    if (n == size) std::copy_n(wide.data() + half, half, wide.data());
    wide.resize(half);
  }
  to_utf8(wide.c_str(), upper);
}

// The identity of the folder `dir` (the current one when empty); none when it cannot be opened.
folder_identity identity_of(std::string_view dir, std::wstring& wide) {
  folder_identity folder;
  system_path(dir.empty() ? std::string_view(".") : dir, wide);
  const HANDLE d = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  if (d != INVALID_HANDLE_VALUE) {
    if (GetFileInformationByHandle(d, &info)) {
      folder.volume = info.dwVolumeSerialNumber;
      folder.folder = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow;
    }
    CloseHandle(d);
  }
  return folder;
}

void win32_platform::find_files(const char* pattern, std::size_t name_part, name_list& names,
                                folder_identity* folder) {
  names.clear();
  if (pattern == nullptr) return;
  const std::size_t length = std::strlen(pattern);
  if (name_part > length) return;
  const std::string_view dir(pattern, name_part);
  const char* wanted = pattern + name_part;
  if (folder != nullptr) *folder = identity_of(dir, wide_);
  if (wanted[0] == '\0') return;
  const bool wildcard = has_wildcard(wanted);
  // Both sides are compared upper-cased by the system's rule, so that every letter the file
  // system takes in either case matches in either case (Ä and ä, Д and д, Σ and σ), and
  // `?` stays one character.
  system_upper(wanted, folded_wide_, folded_wanted_);
  // Every name of the folder is read and matched here, never by the system's pattern, which
  // would also match the short 8.3 names. A name without wildcards is asked for alone, and what
  // the system finds for it, by the file system's own rule for letter case, is that file, unless
  // it was found by its short name alone; only when the system finds no entry of it (a folder
  // that tells letter cases apart) is the folder read for the names that differ from it in case.
  bool whole_folder = wildcard;
  for (int search_round = 0; search_round < 2; ++search_round) {
    search_.assign(dir);
    search_ += whole_folder ? "*" : wanted;
    system_path(search_, wide_);
    WIN32_FIND_DATAW entry{};
    const HANDLE find =
        FindFirstFileExW(wide_.c_str(), whole_folder ? FindExInfoBasic : FindExInfoStandard, &entry,
                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      if (whole_folder || GetLastError() != ERROR_FILE_NOT_FOUND) break;
      whole_folder = true;
      continue;
    }
    do {
      if ((entry.dwFileAttributes & not_found_attributes) != 0) continue;
      to_utf8(entry.cFileName, name_);
      system_upper(name_, folded_wide_, folded_name_);
      bool match = false;
      if (wildcard) {
        match = name_matches(folded_wanted_, folded_name_, name_units::utf8_characters);
      } else if (name_ == wanted || folded_name_ == folded_wanted_) {
        match = true;
      } else if (!whole_folder) {
        // Found for the name asked for, though another name by this platform's folding: that
        // file, unless the name asked for is its short name.
        to_utf8(entry.cAlternateFileName, short_name_);
        system_upper(short_name_, folded_wide_, folded_name_);
        match = folded_name_ != folded_wanted_;
      }
      if (match) names.add(name_);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    break;
  }
  names.sort();
}

// Whether a folder entry is one that the search of a tree goes on into: no hidden or system
// folder, and no symbolic link or junction (followed only where a typed path goes through one);
// a folder on another volume mounted there is entered like any other.
bool entered_folder(const WIN32_FIND_DATAW& entry, std::string_view dir, std::string& path,
                    std::wstring& wide) {
  const DWORD attributes = entry.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  if ((attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) return false;
  const wchar_t* name = entry.cFileName;
  if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  if (entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK) return false;
  if (entry.dwReserved0 != IO_REPARSE_TAG_MOUNT_POINT) return true;  // a cloud file's folder
  // A junction and a mounted volume carry the same tag: the volume's root has a volume name.
  to_utf8(entry.cFileName, path);
  path.insert(0, dir);
  path += '\\';
  system_path(path, wide);
  wchar_t volume[64];
  return GetVolumeNameForVolumeMountPointW(wide.c_str(), volume, 64) != 0;
}

const char* win32_platform::find_files_and_folders(const char* pattern, std::size_t name_part,
                                                   name_list& names, name_list& folders,
                                                   folder_identity& folder) {
  names.clear();
  folders.clear();
  folder = folder_identity{};
  if (pattern == nullptr) return nullptr;
  const std::size_t length = std::strlen(pattern);
  if (name_part > length) return nullptr;
  const std::string_view dir(pattern, name_part);
  const char* wanted = pattern + name_part;
  folder = identity_of(dir, wide_);
  const bool wildcard = has_wildcard(wanted);
  system_upper(wanted, folded_wide_, folded_wanted_);
  search_.assign(dir);
  search_ += '*';
  system_path(search_, wide_);
  WIN32_FIND_DATAW entry{};
  const HANDLE find = FindFirstFileExW(wide_.c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_DIRECTORY) {
      return nullptr;
    }
    char message[256];
    failure_ = system_support::system_message(error, message, sizeof message)
                   ? message
                   : "error " + std::to_string(error);
    return failure_.c_str();
  }
  bool exact_seen = false;
  bool exact_file = false;
  do {
    if (entered_folder(entry, dir, short_name_, full_)) {
      to_utf8(entry.cFileName, name_);
      folders.add(name_);
      continue;
    }
    if (wanted[0] == '\0') continue;
    const bool file = (entry.dwFileAttributes & not_found_attributes) == 0;
    to_utf8(entry.cFileName, name_);
    system_upper(name_, folded_wide_, folded_name_);
    if (wildcard) {
      if (file && name_matches(folded_wanted_, folded_name_, name_units::utf8_characters)) {
        names.add(name_);
      }
    } else if (folded_name_ == folded_wanted_) {
      if (name_ == wanted) {
        exact_seen = true;
        exact_file = file;
      }
      if (file) names.add(name_);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  if (exact_seen) {
    names.clear();
    if (exact_file) names.add(wanted);
  }
  names.sort();
  folders.sort();
  return nullptr;
}

// ---- Input

file_status win32_platform::open_input(const char* path, input_handle& handle) {
  handle = -1;
  if (path == nullptr || input_ != nullptr) return {file_status::failed, path};
  system_path(path, wide_);
  const HANDLE file = CreateFileW(wide_.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {status_of(GetLastError()), path};
  // Only a file on a disk: never a device or a pipe, which could wait for ever.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return {file_status::failed, path};
  }
  input_ = file;
  input_path_ = path;
  handle = 1;
  return file_status::ok;
}

file_status win32_platform::read_input(input_handle handle, char* buffer, std::size_t capacity,
                                       std::size_t& got) {
  got = 0;
  if (handle != 1 || input_ == nullptr || buffer == nullptr)
    return {file_status::failed, input_path_};
  DWORD done = 0;
  const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(capacity, 1U << 30U));
  if (!ReadFile(input_, buffer, piece, &done, nullptr))
    return {status_of(GetLastError()), input_path_};
  got = done;
  return file_status::ok;
}

void win32_platform::close_input(input_handle handle) {
  if (handle != 1 || input_ == nullptr) return;
  CloseHandle(input_);
  input_ = nullptr;
  input_path_ = nullptr;
}

bool win32_platform::entry_exists(const char* path) {
  if (path == nullptr) return false;
  system_path(path, wide_);
  if (GetFileAttributesW(wide_.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // An entry that cannot be looked at (in use, no permission) is there all the same.
  return status_of(GetLastError()) != file_status::not_found;
}

bool win32_platform::folder_exists(const char* path) {
  if (path == nullptr) return false;
  system_path(path, wide_);
  const DWORD attributes = GetFileAttributesW(wide_.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

file_status win32_platform::free_space(const char* path, disk_space& space) {
  space = disk_space{};
  if (path == nullptr) return {file_status::failed, path};
  const std::size_t dir_size = name_offset(path);
  system_path(dir_size == 0 ? std::string_view(".") : std::string_view(path, dir_size), wide_);
  const std::wstring_view full = full_path_of(wide_.c_str());
  if (full.empty()) return {status_of(GetLastError()), path};
  full_.assign(full);
  if (full_.back() != L'\\') full_ += L'\\';
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(full_.c_str(), &available, nullptr, nullptr)) {
    return {status_of(GetLastError()), path};
  }
  // The bytes available to this user, as clusters of one byte.
  space.available_clusters = available.QuadPart;
  space.sectors_per_cluster = 1;
  space.bytes_per_sector = 1;
  return file_status::ok;
}

// ---- Output

file_status win32_platform::create_output(const char* path, output_handle& handle) {
  handle = -1;
  if (path == nullptr) return {file_status::failed, path};
  const std::size_t name_begin = name_offset(path);
  // The temporary ".<name>.XXXXXX" beside the output, hidden, its name shortened to stay within
  // the limit for one name (cut at a whole UTF-8 character).
  std::string_view name(path + name_begin);
  std::size_t kept = std::min<std::size_t>(name.size(), 64);
  while (kept > 0 && kept < name.size() &&
         (static_cast<unsigned char>(name[kept]) & 0xC0U) == 0x80U) {
    --kept;
  }
  const locked hold;
  int free_slot = 0;
  while (free_slot < max_outputs && outputs[free_slot].in_use) ++free_slot;
  if (free_slot == max_outputs) return {file_status::failed, path};
  output_slot& slot = outputs[free_slot];
  DWORD error = 0;
  slot.file = slot.temporary.create_new(
      [&](std::wstring& temporary) {
        char suffix[7];
        random_suffix(random_state_, suffix);
        temporary_.assign(path, name_begin).append(".").append(name.substr(0, kept));
        temporary_.append(".").append(suffix);
        system_path(temporary_, temporary);
        return true;
      },
      false, error);
  if (slot.file == INVALID_HANDLE_VALUE) {
    release(slot);
    return {error == ERROR_FILE_EXISTS ? file_status::failed : status_of(error), path};
  }
  slot.in_use = true;
  slot.path = path;
  handle = free_slot;
  return file_status::ok;
}

file_status win32_platform::write_output(output_handle handle, const char* data, std::size_t size) {
  output_slot* slot = slot_of(handle);
  if (slot == nullptr || (data == nullptr && size > 0))
    return {file_status::failed, output_name(slot)};
  std::size_t written = 0;
  DWORD error = 0;
  if (!system_support::write_fully(slot->file, data, size, written, error)) {
    // No progress and no reason given: a failure all the same.
    return {error != 0 ? status_of(error) : file_status::failed, output_name(slot)};
  }
  return file_status::ok;
}

// Set on the handle after the last write, the time stays through the close and the rename. A
// file system that keeps no times of the program's choosing keeps those of the writing.
file_status win32_platform::keep_modification_time(output_handle handle, const char* source) {
  output_slot* slot = slot_of(handle);
  if (slot == nullptr || source == nullptr) return {file_status::date_not_kept, output_name(slot)};
  system_path(source, wide_);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide_.c_str(), GetFileExInfoStandard, &data)) {
    return {file_status::date_not_kept, output_name(slot)};
  }
  if (SetFileTime(slot->file, nullptr, nullptr, &data.ftLastWriteTime)) return file_status::ok;
  const DWORD error = GetLastError();
  return {error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED
              ? file_status::ok
              : file_status::date_not_kept,
          output_name(slot)};
}

file_status win32_platform::commit_output(output_handle handle, const char* path, bool) {
  const locked hold;
  output_slot* slot = slot_of(handle);
  if (slot == nullptr) return {file_status::failed, path};
  file_status status = file_status::ok;
  // On the disk before it gets its name, so that a KLZ file of that name is always whole. File
  // systems that cannot flush (ERROR_INVALID_FUNCTION) still hold the data once it is closed.
  if (!FlushFileBuffers(slot->file) && GetLastError() != ERROR_INVALID_FUNCTION) {
    status = status_of(GetLastError());
  }
  if (status == file_status::ok && path == nullptr) status = file_status::failed;
  if (status != file_status::ok) {
    CloseHandle(slot->file);
    slot->temporary.remove();
  } else {
    // The name, which it takes only while it is free.
    system_path(path, wide_);
    DWORD error = 0;
    if (!slot->temporary.commit(slot->file, wide_, error)) {
      const file_status::kind why = status_of(error);
      status = why == file_status::exists || why == file_status::no_space
                   ? why
                   : file_status::naming_failed;
    }
  }
  slot->file = INVALID_HANDLE_VALUE;
  release(*slot);
  return {status, path};
}

void win32_platform::discard_output(output_handle handle) {
  const locked hold;
  output_slot* slot = slot_of(handle);
  if (slot == nullptr) return;
  CloseHandle(slot->file);
  slot->temporary.remove();
  release(*slot);
}

// ---- Keyboard

key_event win32_platform::key_test() {
  console_flush();
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // Without a console (input redirected) no key is ever waiting.
  if (in == nullptr || in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
    return key_event::none;
  }
  bool escape = false;
  bool other = false;
  // Bounded, so that a flood of input cannot keep the run here.
  for (int round = 0; round < 64; ++round) {
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(in, &waiting) || waiting == 0) break;
    INPUT_RECORD records[16];
    DWORD got = 0;
    if (!ReadConsoleInputW(in, records, std::min<DWORD>(waiting, 16), &got) || got == 0) break;
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) continue;
      // Esc is its own key; arrows, function keys and the rest are other keys.
      if (records[i].Event.KeyEvent.wVirtualKeyCode == VK_ESCAPE) {
        escape = true;
      } else {
        other = true;
      }
    }
  }
  if (escape) return key_event::escape;
  return other ? key_event::other : key_event::none;
}

}  // namespace convert
