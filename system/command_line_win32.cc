// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "system/command_line_win32.h"

#include <string>

#include "system/paths_win32.h"

namespace system_support {

command_line::command_line(int argc, const char* const* argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    for (int i = 0; i < argc; ++i) texts_.emplace_back(argv[i]);
  } else {
    texts_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) to_utf8(wide[i], texts_[static_cast<std::size_t>(i)]);
    LocalFree(wide);
  }
  // The program's own name is left as the system gave it.
  for (std::size_t i = 1; i < texts_.size(); ++i) {
    if (!texts_[i].empty() && texts_[i].back() == '"') texts_[i].back() = '\\';
  }
  for (const std::string& text : texts_) pointers_.push_back(text.c_str());
  pointers_.push_back(nullptr);
}

}  // namespace system_support
