// The field transfer primitives that move pieces of the loaded text into the KLZ file, and the
// error line through which the whole frame reports. Every operation accepts an empty cursor
// and returns the cursor moved past what it consumed, or an empty one when nothing is left; the
// bounds they keep to, and the moves that cross them, are those written at `cursor`.
#ifndef CONVERT_PRIMITIVES_H_
#define CONVERT_PRIMITIVES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "convert/run_state.h"

namespace convert {

// A map table for number fields: a value v in 0..size-1 is written as entries[v].
struct map_table {
  const std::int16_t* entries;
  std::size_t size;
};

// Ends the file's open name line first; with `abandon_output` closes and throws away the output;
// then prints "  ERROR!  <message> (<section name>)".
void report_error(run_state& rs, const char* message, bool abandon_output, int section);

// Copies the section at `at` up to its end (the first backslash), each CR LF as one line end,
// at most `line_limit` lines; writes "<marker>\n" first when a marker is given and the cursor
// is present.
void copy_text_block(run_state& rs, cursor at, const char* marker, int line_limit, int section);

// Copies one text field, quoted or bare, cut to `length_limit` characters, followed by `suffix`.
cursor copy_text_field(run_state& rs, cursor at, bool quoted_input, bool quoted_output,
                       std::string_view suffix, int length_limit, int section);

// Copies one integer field, or `default_value` when it holds none (mapped through `table` when
// one is given), followed by `suffix`. An empty cursor writes the default unmapped.
cursor copy_number_field(run_state& rs, cursor at, std::int16_t default_value,
                         std::string_view suffix, const map_table* table, int section);

// Moves `count` lines on; empty when the section ends before.
cursor skip_lines(cursor at, int count);

// Sets lines[k] to the start of line k + 1 of the section at `at`, for k from 0 to count - 1,
// or empty when the section has k lines or fewer.
void line_starts(cursor at, cursor* lines, int count);

// Passes over `count` integers, crossing line ends (onto a marker line too); reports those that
// are not numbers.
cursor skip_number_fields(run_state& rs, cursor at, int count, int section);

// Passes over the integer field at `at` (present), reporting it when it is not a number; returns
// the cursor on the comma, CR or backslash after it.
cursor pass_number_field(run_state& rs, cursor at, int section);

// The start of the field after the one at `at` within its line: past the next comma, or empty at
// the line's end (the CR) or at the end of the text.
cursor next_field(cursor at);

}  // namespace convert

#endif  // CONVERT_PRIMITIVES_H_
