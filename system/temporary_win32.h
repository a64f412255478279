// The temporaries of the three programs on Windows: a hidden file that is gone with the
// process unless it is given its name, by one rule for all three; the control handler (see
// process_win32.h) removes it too.
#ifndef SYSTEM_TEMPORARY_WIN32_H_
#define SYSTEM_TEMPORARY_WIN32_H_

#include <windows.h>

#include <string>

namespace system_support {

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

#endif  // SYSTEM_TEMPORARY_WIN32_H_
