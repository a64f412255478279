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

void append_line_end(run_state& rs) {
  append(rs, "\r\n", 2);
}

const char* find(const char* from, const char* end, char c) {
  return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
}

// Appends `size` bytes of text, each LF as CR LF: the bytes up to an LF go as they are.
void write_expanding(run_state& rs, const char* text, std::size_t size) {
  for (const char* const end = text + size; text < end && writable(rs.output);) {
    const char* lf = find(text, end, '\n');
    if (lf == nullptr) {
      append(rs, text, static_cast<std::size_t>(end - text));
      break;
    }
    append(rs, text, static_cast<std::size_t>(lf - text));
    append_line_end(rs);
    text = lf + 1;
  }
}

// The length of what vsnprintf left in a line of `capacity` bytes; the formats of the frame and
// the translations are short, so nothing is cut in practice.
std::size_t formatted_length(int n, std::size_t capacity) {
  if (n < 0) return 0;
  return static_cast<std::size_t>(n) < capacity ? static_cast<std::size_t>(n) : capacity - 1;
}

// The most characters that a formatted write gives, as vsnprintf into a line of 256 bytes.
constexpr std::size_t format_limit = 255;

// A line of formatted output being built, with its line ends as CR LF, cut after
// format_limit characters as vsnprintf cuts. Kept in local variables by its user, so that the
// stores into the line need not reload them.
struct line_builder {
  char* to;
  std::size_t left = format_limit;

  void add(char c) {
    if (left == 0) return;
    --left;
    if (c == '\n') *to++ = '\r';
    *to++ = c;
  }
  void add(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) add(data[i]);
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
  line.add(number,
           formatted_length(std::snprintf(number, sizeof(number), "%f", value), sizeof(number)));
}

// Formats the directives %d, %ld, %s, %f and %% into `text` (room for twice format_limit
// bytes), `length` bytes, without the C library's formatter, which costs more than all the rest
// of writing a record. False at any other directive: the caller then formats the whole line
// with vsnprintf.
bool format_directives(char* text, std::size_t& length, const char* format, std::va_list args) {
  line_builder line{text};
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      line.add(*p);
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
      case 's':
        for (const char* s = va_arg(args, const char*); *s != '\0'; ++s) line.add(*s);
        break;
      case 'f':
        add_real(line, va_arg(args, double));
        break;
      case '%':
        line.add('%');
        break;
      default:
        return false;
    }
  }
  length = static_cast<std::size_t>(line.to - text);
  return true;
}

// Stores the zero-terminated `text` in the buffer, each LF as CR LF, as far as it has room;
// returns the rest. The texts are short: one pass that stores and expands them costs less than
// measuring them first.
const char* store_text(output_stream& out, const char* text) {
  char* to = out.buffer + out.used;
  const char* const last = out.buffer + sizeof(out.buffer) - 1;  // room for a CR LF before it
  for (; *text != '\0' && to < last; ++text) {
    if (*text == '\n') *to++ = '\r';
    *to++ = *text;
  }
  out.used = static_cast<std::size_t>(to - out.buffer);
  return text;
}

// What output_text could not store before the buffer was full. Kept out of output_text, whose
// common case then needs no saved registers.
[[gnu::noinline]] void write_text_rest(run_state& rs, const char* text) {
  while (*text != '\0') {
    flush(rs);
    if (!writable(rs.output)) return;
    text = store_text(rs.output, text);
  }
}

// The general way of output_field, for a field that does not fit into the buffer's rest. Kept
// out of output_field, whose common case then needs no saved registers.
[[gnu::noinline]] void write_field_piecewise(run_state& rs, const char* text, std::size_t length,
                                             bool quoted, const char* suffix) {
  const char* const quote = quoted ? "\"" : "";
  output_text(rs, quote);
  output_write(rs, text, length);
  output_text(rs, quote);
  output_text(rs, suffix);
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
  write_expanding(rs, text, size);
}

void output_bytes(run_state& rs, const char* data, std::size_t size) {
  append(rs, data, size);
}

void output_field(run_state& rs, const char* text, std::size_t length, bool quoted,
                  const char* suffix) {
  // Fields are many and short: one of a few bytes goes straight into the buffer when it has
  // room for the text, the quotes and a suffix of a few bytes, without any call that would
  // need registers saved; any other goes the general way.
  output_stream& out = rs.output;
  constexpr std::size_t short_field = 32;
  constexpr std::size_t suffix_room = 16;
  if (length > short_field || !writable(out) ||
      sizeof(out.buffer) - out.used < short_field + 2 + suffix_room) {
    write_field_piecewise(rs, text, length, quoted, suffix);
    return;
  }
  char* to = out.buffer + out.used;
  if (quoted) *to++ = '"';
  for (std::size_t i = 0; i < length; ++i) *to++ = text[i];
  if (quoted) *to++ = '"';
  const char* const suffix_end = to + suffix_room - 1;
  for (; *suffix != '\0' && to < suffix_end; ++suffix) {
    if (*suffix == '\n') *to++ = '\r';
    *to++ = *suffix;
  }
  out.used = static_cast<std::size_t>(to - out.buffer);
  if (*suffix != '\0') output_text(rs, suffix);
}

void output_text(run_state& rs, const char* text) {
  if (!writable(rs.output)) return;
  text = store_text(rs.output, text);
  if (*text != '\0') write_text_rest(rs, text);
}

void output_format(run_state& rs, const char* format, ...) {
  char text[2 * format_limit];
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  std::size_t length = 0;
  if (format_directives(text, length, format, copy)) {
    append(rs, text, length);
  } else {
    output_write(
        rs, text,
        formatted_length(std::vsnprintf(text, format_limit + 1, format, args), format_limit + 1));
  }
  va_end(copy);
  va_end(args);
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
  return rs.pf->commit_output(out.handle, rs.output_path);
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
  char line[256];
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  console_put(rs, line, formatted_length(n, sizeof(line)));
}

}  // namespace convert
