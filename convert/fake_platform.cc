/*
 * Simulates in memory the files, folders, console and keys that a converter run works on. Calls
 * that act on files first pass through `injected`, which logs them and decides whether this is the
 * one to fail, so the order of calls settles what a test sees. An output gathers its bytes under a
 * handle, and `files` gains them at `commit_output`, while `discard_output` drops them. Console
 * text collects in a held string and moves to `console` when it is written out.
 */
#include "convert/fake_platform.h"

#include <cstring>
#include <functional>
#include <new>
#include <string_view>

#include "convert/name_match.h"

namespace convert {

// With drives, C:\A\B gives 5 and C:NAME gives 2; without them C:NAME holds no separator and gives
// 0.
std::size_t fake_platform::name_part_offset(const char* path) const {
  const std::string_view view(path);
  const std::size_t slash = view.find_last_of(drives ? "/\\" : "/");
  if (slash != std::string_view::npos) return slash + 1;
  return drives && view.size() >= 2 && view[1] == ':' ? 2 : 0;  // C:NAME
}

void fake_platform::console_write(const char* text, std::size_t size) {
  if (console_failed_) return;
  console_held_text_.append(text, size);
  if (!console_held) write_out_console();
}

// Text that does not fit is dropped whole: with room for 10 bytes and 8 in the console, 3 held
// bytes fail and the console stays at 8, while 2 still fit. The failure lasts, since nothing here
// resets it.
void fake_platform::write_out_console() const {
  if (console_failed_ || console_held_text_.empty()) return;
  if (console_held_text_.size() > console_room - console.size()) {
    console_failed_ = true;
  } else {
    console += console_held_text_;
  }
  console_held_text_.clear();
}

namespace {

// A folder's path without any leading "./" and without its separator at the end.
std::string plain_folder(std::string_view directory, bool drives) {
  while (directory.substr(0, 2) == "./") directory.remove_prefix(2);
  // Repeated separators go too, so DIR// becomes DIR. A pattern without a folder and one starting
  // with ./ both end up as the dot.
  while (!directory.empty() && (directory.back() == '/' || (drives && directory.back() == '\\'))) {
    directory.remove_suffix(1);
  }
  return std::string(directory.empty() ? "." : directory);
}

}  // namespace

// The identity is a hash of the plain folder path, taken after one lookup in `same_folder_as`; a
// chain of such entries is not followed. It is set before the names are looked for, so it holds
// even when none is found.
void fake_platform::find_files(const char* pattern, std::size_t name_part, name_list& names,
                               folder_identity* folder) {
  names.clear();
  if (out_of_memory) throw std::bad_alloc();
  const std::string directory(pattern, name_part);
  if (folder != nullptr) {
    std::string plain = plain_folder(directory, drives);
    const auto same = same_folder_as.find(plain);
    if (same != same_folder_as.end()) plain = same->second;
    *folder = folder_identity{1, std::hash<std::string>{}(plain)};
  }
  const char* wanted = pattern + name_part;
  // An exact name that is a file is answered here, before the test for unreadable folders. One
  // that is another kind of entry gives no name, and one found nowhere goes on to the matcher
  // below.
  if (!has_wildcard(wanted)) {
    if (files.count(pattern) != 0) {
      if (wanted[0] != '.') names.add(wanted);
      return;
    }
    if (other_entries.count(pattern) != 0) return;
  }
  // A folder that cannot be read is not listed.
  if (unreadable_folders.count(plain_folder(directory, drives)) != 0) return;
  // The matcher of the real platforms, over the names of that folder in byte order.
  for (const auto& [path, bytes] : files) {
    // The folder is compared as typed, separator included. An empty one matches every path, and
    // the test for a separator in the rest then drops files of deeper folders.
    if (path.compare(0, directory.size(), directory) != 0) continue;
    const std::string_view name = std::string_view(path).substr(directory.size());
    if (name.find_first_of(drives ? "/\\" : "/") != std::string_view::npos || name[0] == '.') {
      continue;
    }
    if (name_matches(wanted, name)) names.add(name);
  }
}

// Returns nullptr, or the reason the folder could not be read. A search made to fail marks the
// folder unreadable for later searches as well.
const char* fake_platform::find_files_and_folders(const char* pattern, std::size_t name_part,
                                                  name_list& names, name_list& folders,
                                                  folder_identity& folder) {
  folders.clear();
  const std::string plain = plain_folder(std::string_view(pattern, name_part), drives);
  // A failed search leaves the folder one that cannot be read.
  if (injected("search", std::string(pattern, name_part))) unreadable_folders.insert(plain);
  find_files(pattern, name_part, names, &folder);
  // Checked after the search because an exact name is found even in an unreadable folder; that
  // name must not be returned along with the error.
  if (unreadable_folders.count(plain) != 0) {
    names.clear();
    return "Permission denied";
  }
  // Every file of the folder is listed: an exact name's lookup finds no case variants.
  const char* wanted = pattern + name_part;
  if (!has_wildcard(wanted) && names.empty() && wanted[0] != '.' &&
      other_entries.count(pattern) == 0) {
    const std::string directory(pattern, name_part);
    for (const auto& [path, bytes] : files) {
      if (path.compare(0, directory.size(), directory) != 0) continue;
      const std::string_view name = std::string_view(path).substr(directory.size());
      if (name.find_first_of(drives ? "/\\" : "/") == std::string_view::npos &&
          same_but_case(wanted, name)) {
        names.add(name);
      }
    }
  }
  // A drive alone (C:) holds its folders as C:NAME.
  const std::string prefix = plain == "."          ? ""
                             : plain.back() == ':' ? plain
                                                   : plain + (drives ? "\\" : "/");
  for (const std::string& path : this->folders) {
    // For folder A without drives the prefix is A/, so A/B gives B and A/B/C is passed over for
    // the separator left in it. A path equal to the prefix is skipped, which keeps `name` from
    // being empty.
    if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) continue;
    const std::string_view name = std::string_view(path).substr(prefix.size());
    if (name.find_first_of(drives ? "/\\" : "/") != std::string_view::npos) continue;
    if (name[0] == '.' || folder_links.count(path) != 0) continue;
    folders.add(name);
  }
  folders.sort();
  return nullptr;
}

// The operation is logged before the comparison, so the first one has number 1 and a
// `fail_operation` of 0 matches none.
bool fake_platform::injected(const char* operation, const std::string& path) {
  operations.push_back(std::string(operation) + " " + path);
  return static_cast<int>(operations.size()) == fail_operation;
}

// Inputs and outputs draw handles from one counter, so no two share a number. The caller's pointer
// is kept for later failures and must stay valid while the handle is open.
file_status fake_platform::open_input(const char* path, input_handle& handle) {
  if (injected("open", path)) return {operation_failure, path};
  if (files.count(path) == 0 || unreadable.count(path) != 0) return {file_status::not_found, path};
  handle = next_handle_++;
  inputs_[handle] = input{path, 0, path};
  return file_status::ok;
}

file_status fake_platform::read_input(input_handle handle, char* buffer, std::size_t capacity,
                                      std::size_t& got) {
  input& in = inputs_.at(handle);
  if (injected("read", in.path)) return {operation_failure, in.given};
  // The first read gets through since the offset is still 0; the next one fails, even if the whole
  // file has been read by then.
  if (in.offset > 0 && read_fails.count(in.path) != 0) return {file_status::failed, in.given};
  const std::string& bytes = files.at(in.path);
  // A file of 5000 bytes read with a large buffer and the default chunk gives 4096, then 904, then
  // 0 with status ok, which marks its end.
  got = std::min({capacity, reads_chunk, bytes.size() - in.offset});
  std::memcpy(buffer, bytes.data() + in.offset, got);
  in.offset += got;
  return file_status::ok;
}

void fake_platform::close_input(input_handle handle) {
  inputs_.erase(handle);
}

bool fake_platform::entry_exists(const char* path) {
  if (injected("exists", path)) return false;
  return files.count(path) != 0 || other_entries.count(path) != 0;
}

// Not logged as an operation, so it cannot be made to fail and does not shift the numbering. A
// lone separator is left as it is.
bool fake_platform::folder_exists(const char* path) {
  std::string_view plain(path);
  while (plain.size() > 1 && (plain.back() == '/' || (drives && plain.back() == '\\'))) {
    plain.remove_suffix(1);
  }
  return plain == "." || folders.count(std::string(plain)) != 0 ||
         folder_links.count(std::string(plain)) != 0;
}

file_status fake_platform::free_space(const char* path, disk_space& result) {
  if (injected("free_space", path)) return {operation_failure, path};
  if (!free_space_known) return {file_status::failed, path};
  result = space;
  return file_status::ok;
}

file_status fake_platform::create_output(const char* path, output_handle& handle) {
  if (injected("create", path)) return {operation_failure, path};
  if (create_fails.count(path) != 0) return {file_status::failed, path};
  handle = next_handle_++;
  outputs_[handle] = output{path, path, ""};
  return file_status::ok;
}

file_status fake_platform::write_output(output_handle handle, const char* data, std::size_t size) {
  output& out = outputs_.at(handle);
  if (injected("write", out.path)) return {operation_failure, out.given};
  // The part that fits is kept, as on a disk that fills up: with room for 10 bytes and 8 written,
  // a write of 5 adds 2 and fails. Filling the room exactly succeeds.
  if (write_room > 0 && out.bytes.size() + size > write_room) {
    out.bytes.append(data, write_room - out.bytes.size());
    return {write_failure, out.given};
  }
  out.bytes.append(data, size);
  return file_status::ok;
}

file_status fake_platform::keep_modification_time(output_handle handle, const char* source) {
  output& out = outputs_.at(handle);
  if (injected("keep_date", out.path)) return {operation_failure, out.given};
  if (files.count(source) == 0) return {file_status::date_not_kept, out.given};
  out.time_kept = true;
  const auto time = times.find(source);
  out.time = time != times.end() ? time->second : 0;
  return file_status::ok;
}

// The handle is gone afterwards whatever the result, so the caller must not discard it as well:
// `outputs_.at` would throw. The file set to appear is put in place even when the commit is made
// to fail.
file_status fake_platform::commit_output(output_handle handle, const char* path,
                                         bool line_follows) {
  if (line_follows) committed_with_line.emplace_back(path);
  const bool fail = injected("commit", path);
  const auto appearing = appears_before_commit.find(path);
  if (appearing != appears_before_commit.end()) files[path] = appearing->second;
  output out = outputs_.at(handle);
  outputs_.erase(handle);
  if (fail) {
    discarded.push_back(out.path);
    return {operation_failure, path};
  }
  // An existing file is not overwritten; the output counts as discarded instead.
  if (files.count(path) != 0) {
    discarded.push_back(out.path);
    return {file_status::exists, path};
  }
  files[path] = out.bytes;
  times[path] = out.time_kept ? out.time : now;
  return file_status::ok;
}

void fake_platform::discard_output(output_handle handle) {
  discarded.push_back(outputs_.at(handle).path);
  outputs_.erase(handle);
}

key_event fake_platform::key_test() {
  write_out_console();
  if (keys.empty()) return key_event::none;
  const key_event key = keys.front();
  keys.pop_front();
  return key;
}

}  // namespace convert
