// Whole-file reading and DOS line ends, for tests that compare whole files.
#ifndef TESTING_TEXT_FILES_H_
#define TESTING_TEXT_FILES_H_

#include <cstddef>
#include <string>

namespace testing_support {

// The whole content of the file at `path`; aborts the test process when it cannot be read.
std::string read_file(const std::string& path);

// `text` with every LF written as CR LF, as the KLZ files have their line ends. Inline, as
// lf_only, so that tests that link none of the process support can use them.
inline std::string crlf(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

// `bytes` with every CR LF written as LF alone: a KLZ file, or what a terminal showed, read
// back as text.
inline std::string lf_only(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  return text;
}

// Which line ends of a text with CR LF line ends lose their CR, as a Unix tool, a version
// control system or an ASCII-mode transfer may leave a chart file.
enum class lost_crs {
  all,
  marker_lines,      // those of the lines that begin with a backslash
  every_other_line,  // the first line's, the third's, and so on
};

// `text` with the CR of some of its CR LF line ends taken away.
inline std::string with_lf_line_ends(const std::string& text, lost_crs which) {
  std::string bytes;
  std::size_t line_start = 0;
  int line = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      const bool lost = which == lost_crs::all ||
                        (which == lost_crs::marker_lines && text[line_start] == '\\') ||
                        (which == lost_crs::every_other_line && line % 2 == 0);
      if (!lost) bytes += '\r';
      continue;
    }
    bytes += text[i];
    if (text[i] == '\n') {
      line_start = i + 1;
      ++line;
    }
  }
  return bytes;
}

}  // namespace testing_support

#endif  // TESTING_TEXT_FILES_H_
