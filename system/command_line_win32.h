// The command line of each of the three programs on Windows, as UTF-8 texts made from the
// wide one, in the shape of `argc` and `argv`.
#ifndef SYSTEM_COMMAND_LINE_WIN32_H_
#define SYSTEM_COMMAND_LINE_WIN32_H_

#include <string>
#include <vector>

namespace system_support {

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

}  // namespace system_support

#endif  // SYSTEM_COMMAND_LINE_WIN32_H_
