// The platform of the system the program is built for, and the program's arguments as the
// frame takes them (UTF-8 texts). The converters' main functions use only this, so that they
// are the same on every system.
#ifndef CONVERT_SYSTEM_PLATFORM_H_
#define CONVERT_SYSTEM_PLATFORM_H_

#ifdef _WIN32
#include "convert/platform_win32.h"
#else
#include "convert/platform_posix.h"
#endif

namespace convert {

#ifdef _WIN32
using system_platform = win32_platform;
#else
using system_platform = posix_platform;
// The arguments as the system gives them: on POSIX systems, the bytes of argv.
class program_arguments {
 public:
  program_arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}
  int count() const { return argc_; }
  const char* const* values() const { return argv_; }

 private:
  int argc_;
  char** argv_;
};
#endif

}  // namespace convert

#endif  // CONVERT_SYSTEM_PLATFORM_H_
