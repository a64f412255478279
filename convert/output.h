// Writing the KLZ file and the console. The KLZ file goes through a buffered stream that writes
// every LF as CR LF, so the files are the same bytes on every platform; the console goes to the
// platform's standard output unchanged.
#ifndef CONVERT_OUTPUT_H_
#define CONVERT_OUTPUT_H_

#include <cstddef>
#include <cstring>
#include <string_view>

#include "convert/run_state.h"

namespace convert {

// Starts the output for `output_path`; false when the platform cannot create it.
bool output_open(run_state& rs);
// Appends `size` bytes of text to the output, each LF as CR LF. Does nothing once a write has
// failed, or when no output is open.
void output_write(run_state& rs, const char* text, std::size_t size);
// Appends `size` bytes as they are: for text whose line ends are CR LF already.
void output_bytes(run_state& rs, const char* data, std::size_t size);
// Appends one field of a record: its `length` bytes of text, which hold no line end, between
// double quotes when `quoted`, then the suffix, each LF of it as CR LF.
void output_field(run_state& rs, const char* text, std::size_t length, bool quoted,
                  std::string_view suffix);
// Appends the zero-terminated `text`, each LF as CR LF.
inline void output_text(run_state& rs, const char* text) {
  output_write(rs, text, std::strlen(text));
}
// Appends the text that `format` gives (printf directives, at most 255 characters of output),
// each LF as CR LF.
void output_format(run_state& rs, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes out what is buffered, closes the output and gives it its name. Returns ok, or what
// went wrong: the first failed write, or the failure of the commit (exists when the name was
// taken meanwhile). The output is closed either way, and nothing is left when it failed.
file_status output_close(run_state& rs);
// Closes the output and throws it away.
void output_discard(run_state& rs);

void console_text(run_state& rs, const char* text);
// Prints a file name or path. On a terminal its control bytes (below 32, and 127) are shown as
// "?", so that a name cannot move the cursor or erase the dialogue; redirected output keeps
// the bytes.
void console_name(run_state& rs, const char* name);
void console_format(run_state& rs, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace convert

#endif  // CONVERT_OUTPUT_H_
