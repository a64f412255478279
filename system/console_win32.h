// Writing console text on Windows: UTF-16 to a console window, the bytes themselves to a file
// or pipe, each LF as CR LF; and where a UTF-8 text may be cut between characters.
#ifndef SYSTEM_CONSOLE_WIN32_H_
#define SYSTEM_CONSOLE_WIN32_H_

#include <windows.h>

#include <cstddef>

namespace system_support {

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

}  // namespace system_support

#endif  // SYSTEM_CONSOLE_WIN32_H_
