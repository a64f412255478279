// The one record that a conversion run keeps, the section indexes of the loaded text and the
// description by which a converter plugs its translation into the frame.
#ifndef CONVERT_RUN_STATE_H_
#define CONVERT_RUN_STATE_H_

#include <cstddef>
#include <cstdint>

#include "convert/platform.h"

namespace convert {

// A position in the loaded text, or nullptr (an empty cursor) when a section, line or field is
// absent. The loaded text ends with the end marker and a zero byte; a cursor on that zero byte
// has nothing behind it and counts as empty.
//
// The moves over the text keep to these bounds:
// - a section begins after its marker line and ends at the next backslash, which begins the
//   next marker line (or stands inside a line: the section then ends there);
// - a line ends at its CR; the byte after the CR (the LF) belongs to the line end, and a move
//   to the next line gives an empty cursor when that line is a marker line;
// - a field ends at the next comma within its line; a move to the next field gives an empty
//   cursor at the line's CR.
// Three moves cross these bounds on purpose:
// - skip_number_fields passes over integers across line ends: after the last integer of a line
//   it moves on to the next line even when that is a marker line, and stands on the marker (one
//   more integer passed over there is reported as not a number);
// - pass_number_field stops on the comma, CR or backslash after the integer, not past it, so
//   that its caller sees which of them ended the field;
// - the KLW pass-over of a VARIABLES entry (pass_over_entry) moves past that comma, and gives
//   an empty cursor at the CR or at a backslash inside the line, so it never leaves its line.
using cursor = const char*;

// The load region: kept bytes, the end marker "\n\\EOF\n" and a terminating zero byte.
constexpr std::size_t load_region_size = 32768;
constexpr char end_marker[] = "\n\\EOF\n";
constexpr std::size_t end_marker_size = sizeof(end_marker) - 1;
constexpr std::size_t max_kept_bytes = load_region_size - end_marker_size - 1;

// Section indexes: the nine sections of the loaded text, and the file as a whole.
enum section_index : int {
  section_version,
  section_layout,
  section_header,
  section_ytext,
  section_xtext,
  section_variables,
  section_observations,
  section_data,
  section_eof,
  section_file,
};
constexpr int located_sections = 9;

// The marker texts of the nine sections, and "FILE" at index 9.
extern const char* const section_names[located_sections + 1];

// The KLZ file being written: buffered, with every LF written as CR LF. A failed write is
// remembered and ends all further writing; the end of the file reports it.
struct output_stream {
  bool open = false;
  output_handle handle = 0;
  file_status failure = file_status::ok;
  std::size_t used = 0;
  char buffer[8192];
};

struct run_state {
  platform* pf = nullptr;
  char input_path[path_area_size] = {};
  char output_path[path_area_size] = {};
  std::size_t input_name_part = 0;
  std::size_t output_name_part = 0;
  char* load_buffer = nullptr;  // start of the current file's text in `load_region`
  std::size_t kept_size = 0;    // bytes of the file kept by the load filter
  output_stream output;
  std::int16_t chart_type = 0;
  bool name_line_open = false;
  bool console_terminal = false;  // standard output is a terminal: names are shown safely
  // Converted files of the run. Wider than the DOS program's 16 bits: archives hold more than
  // 32,767 files, and the summary must not wrap.
  long converted_count = 0;
  cursor section_start[located_sections] = {};
  std::int16_t layout_code = 0;  // the translation's layout code of the current file
  // The options of the run: -k gives each KLZ file its input's modification time; -q shows
  // only the files with an error line, and neither banner nor summary.
  bool keep_date = false;
  bool quiet = false;
  // A quiet run holds the console text of the current file until its first error line, which
  // lets it out, and drops it when the file ends without one. It holds at most the path, its
  // two blanks, a line end and the success line.
  bool holding_console = false;
  std::size_t held_size = 0;
  char held_console[path_area_size + 64];
  char load_region[load_region_size];
};

// What a converter supplies to the frame: its texts and its two translation operations.
struct converter {
  const char* extension;  // forced onto the pattern, e.g. ".KLW"
  const char* banner;     // e.g. "Converts KLW-files to KLZ-files."
  const char* usage;      // e.g. "Syntax:     KLW2KLZ [drive:][path]filename"
  // Sets `chart_type` (and `layout_code`) from the section cursors; never refuses a file.
  void (*determine_chart_type)(run_state& rs);
  // Writes the whole KLZ file; 1 when it was written and kept, 0 when it was not.
  int (*write_klz_file)(run_state& rs);
  // The command's name, for --version, the help and the messages on standard error, e.g.
  // "klw2klz"; the help is made from it, the extension and the system's rules.
  const char* program;
};

}  // namespace convert

#endif  // CONVERT_RUN_STATE_H_
