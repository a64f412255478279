// The system's message texts on Windows, as UTF-8 on one line, for the programs' error lines.
#ifndef SYSTEM_MESSAGES_WIN32_H_
#define SYSTEM_MESSAGES_WIN32_H_

#include <windows.h>

#include <cstddef>

namespace system_support {

// The system's message for `error` in UTF-8 into `text` (`capacity` bytes), on one line and
// without its final period; false (and `text` empty) when the system has none.
bool system_message(DWORD error, char* text, std::size_t capacity);

}  // namespace system_support

#endif  // SYSTEM_MESSAGES_WIN32_H_
