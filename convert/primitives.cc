#include "convert/primitives.h"

#include <cstring>

#include "convert/number_format.h"
#include "convert/number_scan.h"
#include "convert/output.h"

namespace convert {
namespace {

const char non_digit_message[] = "Found a non-digit in a numerical field.";

// A cursor on the terminating zero has nothing left behind it.
cursor present(cursor at) {
  return at != nullptr && *at != '\0' ? at : nullptr;
}

// Past a CR and the byte after it (the LF), to the start of the next line; empty when that line
// is a marker line or the text ends.
cursor past_line_end(cursor cr) {
  cursor next = cr + 1;
  if (*next != '\0') ++next;
  return *next == '\\' ? nullptr : present(next);
}

bool is_text_byte(char c) {
  return static_cast<unsigned char>(c) >= 32;
}

// The first double quote at or after `at`, or nullptr. It stands mostly at the cursor or a
// few bytes on, where a loop finds it for less than the library's search.
cursor find_quote(cursor at) {
  for (int near = 0; near < 8; ++near, ++at) {
    if (*at == '"') return at;
    if (*at == '\0') return nullptr;
  }
  return std::strchr(at, '"');
}

// What copy_text_block writes of a section: up to `end`, and whether lines were cut off there.
struct block_extent {
  cursor end = nullptr;
  bool cut = false;
};

const char* find(cursor from, cursor end, char c) {
  return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
}

// The extent of the section [at, section_end) when every CR in what is written stands before
// an LF and every LF after a CR, the common case, in which the text is written as it is: the
// whole section, or its first line_limit lines when more follow. False for any other section.
bool plain_block(cursor at, cursor section_end, int line_limit, block_extent& extent) {
  int lines = 0;
  for (cursor p = at;;) {
    const cursor cr = find(p, section_end, '\r');
    if (cr == nullptr) {
      extent = {section_end, false};
      return find(p, section_end, '\n') == nullptr;
    }
    if (lines == line_limit) {
      extent = {p, true};
      return true;
    }
    ++lines;
    if (cr + 1 == section_end || find(p, cr + 2, '\n') != cr + 1) return false;
    p = cr + 2;
  }
}

// The extent of any section: each CR ends a line, and the end of the line_limit-th line takes
// the LF after its CR along.
block_extent any_block(cursor at, cursor section_end, int line_limit) {
  int lines = 0;
  cursor limit_end = at;
  for (cursor p = at; p < section_end; ++p) {
    if (*p != '\r') continue;
    if (lines == line_limit) return {limit_end, true};
    ++lines;
    if (lines == line_limit) limit_end = p[1] == '\n' ? p + 2 : p + 1;
  }
  return {section_end, false};
}

// Writes the lines of [from, to), dropping every CR.
void write_without_cr(run_state& rs, cursor from, cursor to) {
  while (from < to) {
    const char* cr = find(from, to, '\r');
    const cursor stop = cr != nullptr ? cr : to;
    output_write(rs, from, stop - from);
    from = cr != nullptr ? cr + 1 : to;
  }
}

}  // namespace

const char* const section_names[located_sections + 1] = {
    "\\VERSION",   "\\LAYOUT",       "\\HEADER", "\\YTEXT", "\\XTEXT",
    "\\VARIABLES", "\\OBSERVATIONS", "\\DATA",   "\\EOF",   "FILE",
};

void report_error(run_state& rs, const char* message, bool abandon_output, int section) {
  if (rs.name_line_open) {
    console_text(rs, "\n");
    rs.name_line_open = false;
  }
  if (abandon_output) output_discard(rs);
  console_text(rs, "  ERROR!  ");
  console_text(rs, message);
  console_text(rs, " (");
  console_text(rs, section_names[section]);
  console_text(rs, ")\n");
}

void copy_text_block(run_state& rs, cursor at, const char* marker, int line_limit, int section) {
  at = present(at);
  if (at == nullptr) return;
  if (marker != nullptr && *marker != '\0') {
    output_text(rs, marker);
    output_text(rs, "\n");
  }
  // The section ends at its first backslash, or at the terminating zero at the latest.
  const char* backslash = std::strchr(at, '\\');
  const cursor section_end = backslash != nullptr ? backslash : at + std::strlen(at);
  block_extent extent;
  if (plain_block(at, section_end, line_limit, extent)) {
    output_bytes(rs, at, static_cast<std::size_t>(extent.end - at));
  } else {
    extent = any_block(at, section_end, line_limit);
    write_without_cr(rs, at, extent.end);
  }
  const cursor end = extent.end;
  const bool cut = extent.cut;
  // What was written ends with a line end, so that the marker written next stands on a line of
  // its own: also when a backslash inside a line ended the section, or the last line written
  // ended with a CR alone (which is not written).
  cursor last = end;
  while (last > at && last[-1] == '\r') --last;
  if (last > at && last[-1] != '\n') output_text(rs, "\n");
  if (cut) {
    report_error(rs, "Too many lines in segment. Skipped extra lines.", false, section);
  }
}

cursor copy_text_field(run_state& rs, cursor at, bool quoted_input, bool quoted_output,
                       std::string_view suffix, int length_limit, int section) {
  cursor text = nullptr;
  std::size_t length = 0;
  cursor result = nullptr;
  if (quoted_input && at != nullptr) at = find_quote(at);
  at = present(at);
  if (at != nullptr) {
    text = quoted_input ? at + 1 : at;
    // A bare text ends only at a byte below 32; the zero stands in for the quote then.
    const char closing = quoted_input ? '"' : '\0';
    cursor p = text;
    for (int left = length_limit; is_text_byte(*p) && *p != closing; ++p, --left) {
      if (left == 0) {
        report_error(rs, "Text too long. Skipped extra characters.", false, section);
        break;
      }
    }
    length = static_cast<std::size_t>(p - text);
    if (quoted_input) {
      result = next_field(p);
    } else {
      while (*p != '\r' && *p != '\0') ++p;
      result = *p == '\r' ? past_line_end(p) : nullptr;
    }
  }
  output_field(rs, text, length, quoted_output, suffix);
  return result;
}

cursor copy_number_field(run_state& rs, cursor at, std::int16_t default_value,
                         std::string_view suffix, const map_table* table, int section) {
  std::int16_t value = default_value;
  cursor result = nullptr;
  at = present(at);
  if (at != nullptr) {
    if (scan_integer(at, value) == nullptr) {
      report_error(rs, non_digit_message, false, section);
      value = default_value;
    }
    if (table != nullptr) {
      if (value >= 0 && static_cast<std::size_t>(value) < table->size) {
        value = table->entries[value];
      } else {
        report_error(rs, "Code out of range in a numerical field.", false, section);
        // The line's default, mapped as any value of the line is; a default outside the table
        // stands as it is.
        value = default_value >= 0 && static_cast<std::size_t>(default_value) < table->size
                    ? table->entries[default_value]
                    : default_value;
      }
    }
    result = next_field(at);
  }
  char digits[integer_text_size];
  output_field(rs, digits, format_integer(value, digits), false, suffix);
  return result;
}

cursor skip_lines(cursor at, int count) {
  for (int i = 0; i < count && (at = present(at)) != nullptr; ++i) {
    const char* cr = std::strchr(at, '\r');
    at = cr != nullptr ? past_line_end(cr) : nullptr;
  }
  return present(at);
}

void line_starts(cursor at, cursor* lines, int count) {
  for (int k = 0; k < count; ++k) {
    lines[k] = k == 0 ? present(at) : skip_lines(lines[k - 1], 1);
  }
}

cursor pass_number_field(run_state& rs, cursor at, int section) {
  std::int16_t ignored = 0;
  if (scan_integer(at, ignored) == nullptr) report_error(rs, non_digit_message, false, section);
  return at + std::strcspn(at, ",\r\\");
}

cursor skip_number_fields(run_state& rs, cursor at, int count, int section) {
  for (int i = 0; i < count && (at = present(at)) != nullptr; ++i) {
    at = pass_number_field(rs, at, section);
    if (*at == ',') {
      ++at;
    } else if (*at == '\r') {
      at = at[1] != '\0' ? at + 2 : nullptr;  // onto a marker line too (see cursor)
    } else {
      at = nullptr;
    }
  }
  return present(at);
}

cursor next_field(cursor at) {
  if (at == nullptr) return nullptr;
  // Fields are short: a loop costs less here than a library search with its set-up.
  while (*at != ',' && *at != '\r' && *at != '\0') ++at;
  return *at == ',' ? present(at + 1) : nullptr;
}

}  // namespace convert
