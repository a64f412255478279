// The process plumbing that both programs' Windows platforms stand on: the console writer, the
// system's message texts, the console's control handler and the temporaries it removes. One
// policy for both programs: the same handler, the same temporaries.
#ifndef SYSTEM_WIN32_H_
#define SYSTEM_WIN32_H_

#include <windows.h>

#include <cstddef>
#include <string>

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
// is killed or crashes, until `keep` takes that mark away just before the file is closed for its
// rename; the control handler removes it too, from its creation until it is named or removed.
// Destroying an object that still holds a file removes it.
class temporary {
 public:
  temporary() = default;
  ~temporary() { remove(); }
  temporary(const temporary&) = delete;
  temporary& operator=(const temporary&) = delete;

  // Creates the new hidden file `path` (in the form of the wide calls) for writing, only if no
  // entry has that name, open to be read and deleted by others meanwhile (the handler deletes
  // it while it is open: it goes with the process's last handle), and registers it. The
  // handle, or INVALID_HANDLE_VALUE with the system's error in `error`.
  HANDLE create(const std::wstring& path, DWORD& error);
  // Creates a new file as `create` does, under the paths that `next_path(path)` gives in turn
  // (false: none fits, ERROR_FILENAME_EXCED_RANGE), as long as each is taken, up to 100.
  template <typename Namer>
  HANDLE create_new(Namer next_path, DWORD& error);

  bool active() const { return slot_ >= 0; }
  // Its path, in the form of the wide calls; "" when there is none.
  const wchar_t* path() const;
  // Takes the deletion mark away from the file open on `file`, just before it is closed for its
  // rename; false with the system's error in `error` when that fails (closing it then deletes
  // it).
  static bool keep(HANDLE file, DWORD& error);
  // The file has been given its final name: it is no longer removed.
  void named();
  // Deletes the file (the name goes now, or with its last handle) and its registration.
  void remove();

 private:
  int slot_ = -1;
};

template <typename Namer>
HANDLE temporary::create_new(Namer next_path, DWORD& error) {
  std::wstring path;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!next_path(path)) {
      error = ERROR_FILENAME_EXCED_RANGE;
      return INVALID_HANDLE_VALUE;
    }
    const HANDLE file = create(path, error);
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
