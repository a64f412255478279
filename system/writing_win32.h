// Writing everything to a file or pipe on Windows, going on after partial writes.
#ifndef SYSTEM_WRITING_WIN32_H_
#define SYSTEM_WRITING_WIN32_H_

#include <windows.h>

#include <cstddef>

namespace system_support {

// Writes all `size` bytes to the file or pipe `handle`, going on after partial writes.
// `written` tells how many went out; false when the system stopped it, with its error in
// `error` (0 when it took nothing more without giving a reason).
bool write_fully(HANDLE handle, const char* data, std::size_t size, std::size_t& written,
                 DWORD& error);

}  // namespace system_support

#endif  // SYSTEM_WRITING_WIN32_H_
