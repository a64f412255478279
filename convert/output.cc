#include "convert/output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "convert/number_format.h"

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

bool writable(const output_stream& out) {
  return out.open && out.failure == file_status::ok;
}

// Appends bytes as they are.
void append(run_state& rs, const char* data, std::size_t size) {
  output_stream& out = rs.output;
  if (size <= sizeof(out.buffer) - out.used && writable(out)) {
    std::memcpy(out.buffer + out.used, data, size);
    out.used += size;
    return;
  }
  while (size > 0 && writable(out)) {
    if (out.used == sizeof(out.buffer)) flush(rs);
    const std::size_t piece = std::min(size, sizeof(out.buffer) - out.used);
    std::memcpy(out.buffer + out.used, data, piece);
    out.used += piece;
    data += piece;
    size -= piece;
  }
}

// The one routine that expands line ends, through which every text of the KLZ file goes: stores
// `size` bytes of text at `to`, each LF as CR LF, and returns the end of what it stored, at
// most twice `size` bytes on. The texts are short: a loop costs less than searching them.
inline char* store_text(char* to, const char* text, std::size_t size) {
  for (const char* const end = text + size; text < end; ++text) {
    const char c = *text;
    if (c == '\n') *to++ = '\r';
    *to++ = c;
  }
  return to;
}

// The most characters that a formatted write gives, as vsnprintf into a line of 256 bytes.
constexpr std::size_t format_limit = 255;

// The length of what vsnprintf left in a line of format_limit + 1 bytes.
std::size_t formatted_length(int n) {
  if (n < 0) return 0;
  return std::min(static_cast<std::size_t>(n), format_limit);
}

// A line of formatted output being built, with its line ends as CR LF, cut after
// format_limit characters as vsnprintf cuts.
struct line_builder {
  char* to;
  std::size_t left = format_limit;

  void add(const char* text, std::size_t size) {
    size = std::min(size, left);
    left -= size;
    to = store_text(to, text, size);
  }
  // Adds what `format` (format_integer or format_real) writes, which holds no line end, straight
  // into the line when it has room for the longest text of that kind.
  template <typename Value>
  void add_number(std::size_t (*format)(Value, char*), Value value, std::size_t longest) {
    if (left >= longest) {
      const std::size_t n = format(value, to);
      to += n;
      left -= n;
      return;
    }
    char number[real_text_size];
    add(number, format(value, number));
  }
};

// Writes a "%f" directive's value: a single-precision value, as every real of the KLZ file is,
// through format_real, any other through the C library.
void add_real(line_builder& line, double value) {
  const auto single = static_cast<float>(value);
  if (static_cast<double>(single) == value) {
    line.add_number(format_real, single, real_text_size);
    return;
  }
  char number[format_limit + 1];
  line.add(number, formatted_length(std::snprintf(number, sizeof(number), "%f", value)));
}

// Formats the directives %d, %ld, %s, %f and %% into `line`, without the C library's
// formatter, which costs more than all the rest of writing a record; false at any other
// directive.
bool format_directives(line_builder& line, const char* format, std::va_list args) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      const char* const run = p;
      while (p[1] != '%' && p[1] != '\0') ++p;
      line.add(run, static_cast<std::size_t>(p + 1 - run));
      continue;
    }
    switch (*++p) {
      case 'd':
        line.add_number(format_integer, static_cast<long>(va_arg(args, int)), integer_text_size);
        break;
      case 'l':
        if (p[1] != 'd') return false;
        ++p;
        line.add_number(format_integer, va_arg(args, long), integer_text_size);
        break;
      case 's': {
        const char* const s = va_arg(args, const char*);
        line.add(s, std::strlen(s));
        break;
      }
      case 'f':
        add_real(line, va_arg(args, double));
        break;
      case '%':
        line.add("%", 1);
        break;
      default:
        return false;
    }
  }
  return true;
}

// Ends the holding of a quiet run's console text: what is held goes to the console.
void console_release(run_state& rs) {
  rs.holding_console = false;
  rs.pf->console_write(rs.held_console, rs.held_size);
  rs.held_size = 0;
}

// Every console text of the frame goes through here. While a quiet run holds the current
// file's text, it is kept back until the file's first error line has begun (report_error ends
// the name line then), and the held text goes out before it.
void console_put(run_state& rs, const char* text, std::size_t size) {
  if (rs.holding_console) {
    if (rs.name_line_open && size <= sizeof rs.held_console - rs.held_size) {
      std::memcpy(rs.held_console + rs.held_size, text, size);
      rs.held_size += size;
      return;
    }
    console_release(rs);
  }
  rs.pf->console_write(text, size);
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
  // At once when the buffer has room for twice as many bytes, else in pieces of at most half
  // its rest.
  output_stream& out = rs.output;
  while (size > 0 && writable(out)) {
    const std::size_t room = sizeof(out.buffer) - out.used;
    if (room < 2) {
      flush(rs);
      continue;
    }
    const std::size_t piece = std::min(size, room / 2);
    out.used =
        static_cast<std::size_t>(store_text(out.buffer + out.used, text, piece) - out.buffer);
    text += piece;
    size -= piece;
  }
}

void output_bytes(run_state& rs, const char* data, std::size_t size) {
  append(rs, data, size);
}

void output_field(run_state& rs, const char* text, std::size_t length, bool quoted,
                  std::string_view suffix) {
  output_stream& out = rs.output;
  if (!writable(out) || sizeof(out.buffer) - out.used < length + 2 + 2 * suffix.size()) {
    const std::size_t quotes = quoted ? 1 : 0;
    output_write(rs, "\"", quotes);
    output_write(rs, text, length);
    output_write(rs, "\"", quotes);
    output_write(rs, suffix.data(), suffix.size());
    return;
  }
  // Fields are many and short: the common one goes straight into the buffer.
  char* to = out.buffer + out.used;
  if (quoted) *to++ = '"';
  for (std::size_t i = 0; i < length; ++i) *to++ = text[i];
  if (quoted) *to++ = '"';
  out.used = static_cast<std::size_t>(store_text(to, suffix.data(), suffix.size()) - out.buffer);
}

void output_format(run_state& rs, const char* format, ...) {
  char line[2 * format_limit];
  line_builder builder{line};
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  if (!format_directives(builder, format, copy)) {
    char text[format_limit + 1];
    builder = line_builder{line};
    builder.add(text, formatted_length(std::vsnprintf(text, sizeof(text), format, args)));
  }
  va_end(copy);
  va_end(args);
  append(rs, line, static_cast<std::size_t>(builder.to - line));
}

file_status output_close(run_state& rs) {
  output_stream& out = rs.output;
  if (!out.open) return file_status::failed;
  flush(rs);
  out.open = false;
  if (out.failure == file_status::ok && rs.keep_date &&
      rs.pf->keep_modification_time(out.handle, rs.input_path) != file_status::ok) {
    out.failure = file_status::date_not_kept;
  }
  if (out.failure != file_status::ok) {
    rs.pf->discard_output(out.handle);
    return out.failure;
  }
  // The line that reports the naming follows unless a quiet run holds the file's text, which
  // it drops when the file ends without an error line.
  return rs.pf->commit_output(out.handle, rs.output_path, !rs.holding_console);
}

void output_discard(run_state& rs) {
  if (!rs.output.open) return;
  rs.output.open = false;
  rs.pf->discard_output(rs.output.handle);
}

void console_text(run_state& rs, const char* text) {
  console_put(rs, text, std::strlen(text));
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
      console_put(rs, shown, used);
      used = 0;
    }
  }
  console_put(rs, shown, used);
}

void console_format(run_state& rs, const char* format, ...) {
  char line[format_limit + 1];
  std::va_list args;
  va_start(args, format);
  const std::size_t length = formatted_length(std::vsnprintf(line, sizeof(line), format, args));
  va_end(args);
  console_put(rs, line, length);
}

}  // namespace convert
