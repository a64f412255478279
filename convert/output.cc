#include "convert/output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace convert {
namespace {

// Hands the buffered bytes to the platform. After a failure the bytes are dropped: the output
// is thrown away at its end anyway.
void flush(run_state& rs) {
  output_stream& out = rs.output;
  if (out.used > 0 && out.failure == file_status::ok) {
    out.failure = rs.pf->write_output(out.handle, out.buffer, out.used);
  }
  out.used = 0;
}

void put(run_state& rs, char c) {
  output_stream& out = rs.output;
  if (out.used == sizeof(out.buffer)) flush(rs);
  out.buffer[out.used++] = c;
}

// The length of what vsnprintf left in a line of `capacity` bytes; the formats of the frame and
// the translations are short, so nothing is cut in practice.
std::size_t formatted_length(int n, std::size_t capacity) {
  if (n < 0) return 0;
  return static_cast<std::size_t>(n) < capacity ? static_cast<std::size_t>(n) : capacity - 1;
}

}  // namespace

bool output_open(run_state& rs) {
  output_stream& out = rs.output;
  out.used = 0;
  out.failure = file_status::ok;
  out.open = rs.pf->create_output(rs.output_path, out.handle) == file_status::ok;
  return out.open;
}

void output_write(run_state& rs, const char* text, std::size_t size) {
  output_stream& out = rs.output;
  while (size > 0 && out.open && out.failure == file_status::ok) {
    // The bytes up to the next LF go as they are, the LF as CR LF.
    const char* lf = static_cast<const char*>(std::memchr(text, '\n', size));
    std::size_t run = lf != nullptr ? static_cast<std::size_t>(lf - text) : size;
    size -= run;
    while (run > 0) {
      if (out.used == sizeof(out.buffer)) flush(rs);
      const std::size_t piece = std::min(run, sizeof(out.buffer) - out.used);
      std::memcpy(out.buffer + out.used, text, piece);
      out.used += piece;
      text += piece;
      run -= piece;
    }
    if (lf == nullptr) break;
    put(rs, '\r');
    put(rs, '\n');
    ++text;
    --size;
  }
}

void output_text(run_state& rs, const char* text) {
  output_write(rs, text, std::strlen(text));
}

void output_format(run_state& rs, const char* format, ...) {
  char line[256];
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  output_write(rs, line, formatted_length(n, sizeof(line)));
}

file_status output_close(run_state& rs) {
  output_stream& out = rs.output;
  if (!out.open) return file_status::failed;
  flush(rs);
  out.open = false;
  if (out.failure != file_status::ok) {
    rs.pf->discard_output(out.handle);
    return out.failure;
  }
  return rs.pf->commit_output(out.handle, rs.output_path);
}

void output_discard(run_state& rs) {
  if (!rs.output.open) return;
  rs.output.open = false;
  rs.pf->discard_output(rs.output.handle);
}

void console_text(run_state& rs, const char* text) {
  rs.pf->console_write(text, std::strlen(text));
}

void console_name(run_state& rs, const char* name) {
  if (!rs.console_terminal) {
    console_text(rs, name);
    return;
  }
  char shown[256];
  std::size_t used = 0;
  for (const char* c = name; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    shown[used++] = byte < 32 || byte == 127 ? '?' : *c;
    if (used == sizeof shown) {
      rs.pf->console_write(shown, used);
      used = 0;
    }
  }
  rs.pf->console_write(shown, used);
}

void console_format(run_state& rs, const char* format, ...) {
  char line[256];
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  rs.pf->console_write(line, formatted_length(n, sizeof(line)));
}

}  // namespace convert
