// The system support that the three programs' Windows platforms stand on: the command line as
// UTF-8 texts, paths in the form of the wide calls (long ones too), writing everything, the
// console writer, the system's message texts, the console's control handler and the
// temporaries it removes. One policy for all three: the same handler, the same temporaries, the
// same rule for naming them.
#ifndef SYSTEM_WIN32_H_
#define SYSTEM_WIN32_H_

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace system_support {

// ---- The process

// Makes the process ready, once: a drive without its disk is an error to report, not a dialog
// box to wait for; Ctrl+C, Ctrl+Break and the closing of the console window run, in a thread of
// their own, `last_words(event)` (when given), remove the registered temporaries and end the
// program with the exit code that Windows gives a program that Ctrl+C ended (wine's own
// handler would give 0, as if the run had been complete). Later calls do nothing.
void prepare_process(void (*last_words)(DWORD event));

// Holds the one lock between the program and the control handler for the life of the object:
// hold it around the console and the temporaries, so that the handler finds them whole. The
// handler takes it and never gives it back (the process ends). It may be taken again by the
// thread that holds it.
class locked {
 public:
  locked();
  ~locked();
  locked(const locked&) = delete;
  locked& operator=(const locked&) = delete;
};

// ---- The command line

// The program's arguments as UTF-8 texts made from the wide command line, so that names outside
// the console's code page arrive whole (`argc` and `argv` when there is none). The C runtime's
// rule reads `\"` as a quote, so that a folder typed in quotes with its final backslash
// ("C:\My Charts\") would arrive as `C:\My Charts"`: a `"` cannot be part of a Windows name,
// and a final one of an argument is read as the `\` that was typed. `values()` ends with a null
// pointer, as `argv` does.
class command_line {
 public:
  command_line(int argc, const char* const* argv);
  int count() const { return static_cast<int>(texts_.size()); }
  const char* const* values() const { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<const char*> pointers_;
};

// ---- Texts and paths: UTF-8 towards the programs, UTF-16 towards the system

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

// ---- Writing

// Writes all `size` bytes to the file or pipe `handle`, going on after partial writes.
// `written` tells how many went out; false when the system stopped it, with its error in
// `error` (0 when it took nothing more without giving a reason).
bool write_fully(HANDLE handle, const char* data, std::size_t size, std::size_t& written,
                 DWORD& error);

// ---- Texts

// The system's message for `error` in UTF-8 into `text` (`capacity` bytes), on one line and
// without its final period; false (and `text` empty) when the system has none.
bool system_message(DWORD error, char* text, std::size_t capacity);

// Whether `c` continues a UTF-8 character.
inline bool continues_character(char c) {
  return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

// Writes `size` bytes of console text to `handle`, each LF as CR LF: as UTF-16 to a console
// window (`window`), as the bytes themselves otherwise. A text that is not UTF-8 (names from
// files of DOS times) is shown in the console's own code page. `written` tells how many of the
// bytes went out; false when the system stopped it, with its error in `error` (0 when it took
// nothing more without giving a reason).
bool write_text(HANDLE handle, bool window, const char* data, std::size_t size,
                std::size_t& written, DWORD& error);

// ---- Temporaries

// A hidden file that the system deletes when its last handle is closed, also when the process
// is killed or crashes, until `commit` gives it its name; the control handler removes it too,
// from its creation until it is named or removed. Destroying an object that still holds a file
// removes it. One rule for all three programs:
// - an output that never replaces a file takes its name as a second name (a hard link), and
//   closing it then removes the hidden name alone. Once the file system has made such a name,
//   the later outputs are deleted with their handle from the instant they are made (they are
//   opened so): a kill at any instant leaves either no file or the whole file under its name.
//   Where the file system makes none (FAT), it is named as the next kind is;
// - any other is marked for deletion just after it is made, and the mark goes just before its
//   rename: where it replaces no file, it takes its name through its handle while the mark
//   still holds, and only then loses the mark; where it replaces one, the mark goes first (a
//   replaced file cannot come back), so that a kill between the two steps leaves the hidden
//   temporary, never the name without its file. A kill in the instant between making and
//   marking (so also of the first output, before the second names are known) leaves an empty
//   hidden file;
// - either way it is un-hidden through its handle just before it is named: a file system that
//   keeps no attributes (a FAT folder through some drivers) fails that, and the file is named
//   all the same; and the name is brought to the disk before the file is closed.
class temporary {
 public:
  temporary() = default;
  ~temporary() { remove(); }
  temporary(const temporary&) = delete;
  temporary& operator=(const temporary&) = delete;

  // Creates the new hidden file `path` (in the form of the wide calls) for writing,
  // only if no entry has that name, open to be read and deleted by others meanwhile (the
  // handler deletes it while it is open: it goes with the process's last handle), and
  // registers it; `replaces` says whether its name may replace a file. The handle, or
  // INVALID_HANDLE_VALUE with the system's error in `error`.
  HANDLE create(const std::wstring& path, bool replaces, DWORD& error);
  // Creates a new file as `create` does, under the paths that `next_path(path)` gives in turn
  // (false: none fits, ERROR_FILENAME_EXCED_RANGE), as long as each is taken, up to 100.
  template <typename Namer>
  HANDLE create_new(Namer next_path, bool replaces, DWORD& error);

  bool active() const { return slot_ >= 0; }
  // Its path, in the form of the wide calls; "" when there is none.
  const wchar_t* path() const;
  // Gives the complete file open on `file` (the handle that `create` gave) the name `target`
  // (in the form of the wide calls, in the temporary's own folder) and closes it, by the rule
  // above. False with the system's error in `error` when it cannot be named: the file is then
  // removed (ERROR_FILE_EXISTS or ERROR_ALREADY_EXISTS when a file that it may not replace has
  // that name). `file` is closed either way.
  bool commit(HANDLE file, const std::wstring& target, DWORD& error);
  // Deletes the file (the name goes now, or with its last handle) and its registration.
  void remove();

 private:
  // Un-registers the file, which has been named.
  void named();
  bool commit_linked(HANDLE file, const std::wstring& target, DWORD& error);
  bool commit_marked(HANDLE file, const std::wstring& target, DWORD& error);

  int slot_ = -1;
  bool replaces_ = false;
  bool linked_ = false;  // deleted with its handle for good: named by a second name
  bool marked_ = false;  // marked for deletion, until commit takes the mark away
};

template <typename Namer>
HANDLE temporary::create_new(Namer next_path, bool replaces, DWORD& error) {
  std::wstring path;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!next_path(path)) {
      error = ERROR_FILENAME_EXCED_RANGE;
      return INVALID_HANDLE_VALUE;
    }
    const HANDLE file = create(path, replaces, error);
    // A name left by a run that died, or taken meanwhile: the next one.
    if (file != INVALID_HANDLE_VALUE ||
        (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)) {
      return file;
    }
  }
  error = ERROR_FILE_EXISTS;
  return INVALID_HANDLE_VALUE;
}

}  // namespace system_support

#endif  // SYSTEM_WIN32_H_
