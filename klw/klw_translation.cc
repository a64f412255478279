/*
 * Turns the loaded LAYOUT, XTEXT, YTEXT and VARIABLES sections into KLZ records, with all input,
 * output and results held in the run_state that each function receives. determine_chart_type has
 * to run first, because write_layout looks up its tables by the stored layout code and the TEXT
 * section depends on the stored chart type. A layout that cannot be read makes its writer return
 * 0, and write_klz_file then gives up at once. Faulty entries in VARIABLES are reported and
 * replaced by defaults, and the file is still written.
 */
#include "klw/klw_translation.h"

#include <cstdint>

#include "convert/klz_file.h"
#include "convert/number_scan.h"
#include "convert/output.h"
#include "convert/primitives.h"

namespace klw {
namespace {

using convert::cursor;
using convert::run_state;

const char refusal[] = "This is not a KLW-file. Not converted.";

constexpr std::int16_t starting_layout_code = 1;
constexpr int layout_codes = 16;

// By reduced layout code: the KLZ chart type, and T, the first field of LAYOUT record 2.
constexpr std::int16_t chart_type_table[layout_codes] = {12, 4, 5, 6, 7, 3, 0, 8,
                                                         8,  8, 8, 8, 8, 9, 9, 13};
// Codes 9 and 10 share subtype 5, and 11 and 12 share 6; the last field of the same record, set
// from the parity of the code in write_layout, keeps the pairs apart.
constexpr std::int16_t chart_subtype_table[layout_codes] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 5, 5, 6, 6, 0, 0, 0};

// Line 4 codes of a variable in even position.
constexpr std::int16_t variable_code_entries[16] = {0, 3,  4,  5,  6,  2,  1,  7,
                                                    7, 12, 12, 13, 13, 14, 14, 1};
constexpr convert::map_table variable_code_map{variable_code_entries, 16};

constexpr int max_variables = 15;

// Callers compute in long from 16-bit fields, so the sum itself cannot overflow before it is
// tested here.
bool fits_16_bits(long value) {
  return value >= INT16_MIN && value <= INT16_MAX;
}

// Returns 0, the writers' failure value, so that a caller can report and leave in one statement.
int refuse(run_state& rs) {
  convert::report_error(rs, refusal, true, convert::section_layout);
  return 0;
}

// Reads the integer that stands after `fields` fields of the layout line.
cursor layout_field(run_state& rs, int fields, int section, std::int16_t& value) {
  // Counting always restarts at the beginning of the section, so `fields` is one less than the
  // number of the field wanted: 3 reads field 4. Non-digits met on the way are reported under
  // `section`.
  const cursor at =
      convert::skip_number_fields(rs, rs.section_start[convert::section_layout], fields, section);
  return convert::scan_integer(at, value);
}

// Passes over one integer entry of a VARIABLES line, which must still begin with an integer,
// within its line (see cursor): empty after the line's last entry, or at a backslash that ends
// the section inside the line.
cursor pass_over_entry(run_state& rs, cursor at) {
  if (at == nullptr) return nullptr;
  at = convert::pass_number_field(rs, at, convert::section_variables);
  return *at == ',' && at[1] != '\0' ? at + 1 : nullptr;
}

// The values of one axis, read from its scale line.
struct axis_scale {
  std::int16_t explicit_scale = 0;
  std::int16_t field_5 = 0;  // B, SCALING field 3
  float values[3] = {0, 0, 0};
};

// The TEXT section of chart type 13: the XTEXT lines, then the YTEXT lines.
void write_text(run_state& rs) {
  const cursor xtext = rs.section_start[convert::section_xtext];
  const cursor ytext = rs.section_start[convert::section_ytext];
  convert::copy_text_block(rs, xtext, "\\TEXT", 40, convert::section_xtext);
  // The heading goes out with whichever block comes first, so YTEXT carries it only when there is
  // no XTEXT section.
  convert::copy_text_block(rs, ytext, xtext != nullptr ? nullptr : "\\TEXT", 40,
                           convert::section_ytext);
}

}  // namespace

void determine_chart_type(run_state& rs) {
  std::int16_t code = starting_layout_code;
  if (rs.section_start[convert::section_layout] != nullptr) {
    std::int16_t field_4 = 0;
    if (layout_field(rs, 3, convert::section_file, field_4) != nullptr) code = field_4;
  }
  // The non-negative remainder, so that a negative code stays inside the tables.
  rs.layout_code = static_cast<std::int16_t>(((code % layout_codes) + layout_codes) % layout_codes);
  rs.chart_type = chart_type_table[rs.layout_code];
}

int write_layout(run_state& rs) {
  convert::output_text(rs, "\\LAYOUT\n");
  std::int16_t field_3 = 0;
  std::int16_t field_6 = 0;
  if (rs.section_start[convert::section_layout] != nullptr) {
    // The second read is skipped when the first fails, so its skip adds no further reports before
    // the refusal.
    const bool read = layout_field(rs, 2, convert::section_layout, field_3) != nullptr &&
                      layout_field(rs, 5, convert::section_layout, field_6) != nullptr;
    if (!read) return refuse(rs);
  }
  // Fields 3 and 6 holding 2 and 3 give 2 * 3 + 2 = 8. Without a layout section both stay 0.
  const long l_value = 2L * field_6 + field_3;
  if (!fits_16_bits(l_value)) return refuse(rs);
  const int t_value = chart_subtype_table[rs.layout_code];
  // Gives 1 for codes 8, 10, 12 and 14 only.
  const int e_value = rs.layout_code > 7 && rs.layout_code % 2 == 0 ? 1 : 0;
  convert::output_format(rs, "0,1,%d,%d,%d,%d,0\n%d,0,%d\n0,0,1,0,0\n0,0,0,-1\n", 1, 1,
                         static_cast<int>(l_value), 0, t_value, e_value);
  return 1;
}

int write_scaling(run_state& rs) {
  convert::output_text(rs, "\\SCALING\n");
  const cursor layout = rs.section_start[convert::section_layout];
  const cursor ytext = rs.section_start[convert::section_ytext];
  const cursor titles[3] = {ytext, rs.section_start[convert::section_xtext],
                            convert::skip_lines(ytext, 2)};
  const int title_sections[3] = {convert::section_ytext, convert::section_xtext,
                                 convert::section_ytext};
  // Lines counted from the layout line; the one at distance 2 is not used.
  const int scale_lines[3] = {1, 3, 4};
  long g_values[3] = {0, 0, 0};
  if (layout != nullptr) {
    std::int16_t fields[7] = {};
    if (convert::scan_pattern(layout, "d,d,d,d,d,d,d", fields, nullptr) < 7) return refuse(rs);
    const long g = 3L - fields[6];
    // Field 2 switches the value on for axis 1 and field 5 for axis 2; axis 3 has no switch and
    // keeps 0. With field 7 at 1 the value is 2.
    if (fields[1] != 0) g_values[0] = g;
    if (fields[4] != 0) g_values[1] = g;
    if (!fits_16_bits(g_values[0]) || !fits_16_bits(g_values[1])) return refuse(rs);
  }
  for (int axis = 0; axis < 3; ++axis) {
    axis_scale scale;
    const cursor line = convert::skip_lines(layout, scale_lines[axis]);
    if (line != nullptr) {
      std::int16_t integers[2] = {};
      // The integers and the floats of the pattern land in separate arrays, so integers[1] is the
      // fifth field of the line, not the second.
      if (convert::scan_pattern(line, "d,f,f,f,d", integers, scale.values) < 5) return refuse(rs);
      scale.explicit_scale = integers[0];
      scale.field_5 = integers[1];
    }
    convert::write_scaling_record(rs, titles[axis], title_sections[axis], scale.field_5,
                                  g_values[axis], scale.explicit_scale, scale.values);
  }
  return 1;
}

void write_variables(run_state& rs) {
  constexpr int section = convert::section_variables;
  convert::output_text(rs, "\\VARIABLES\n");
  // Each line's cursor walks along its own line; line 5 is not read.
  cursor lines[7];
  convert::line_starts(rs.section_start[section], lines, 7);
  cursor& names = lines[0];
  cursor& texts = lines[1];
  cursor& line_3 = lines[2];
  cursor& line_4 = lines[3];
  cursor& line_6 = lines[5];
  cursor& line_7 = lines[6];
  // The names line alone decides how many records there are; the other lines may run out earlier
  // and then yield their defaults.
  for (int position = 1; position <= max_variables && names != nullptr; ++position) {
    const bool odd = position % 2 == 1;
    names = convert::copy_text_field(rs, names, true, true, ",", 10, section);
    texts = convert::copy_text_field(rs, texts, true, true, ",", 10, section);
    line_3 = convert::copy_number_field(rs, line_3, 2, ",", nullptr, section);
    if (odd) {
      // The entry is not used, but the cursor must still move past it, or the next even variable
      // would read its neighbour's code.
      line_4 = pass_over_entry(rs, line_4);
      convert::output_text(rs, "1,1,");
    } else {
      // The default 1 is written as it stands when the line is empty, but an entry that cannot be
      // used becomes 1 before the map and comes out as 3.
      line_4 = convert::copy_number_field(rs, line_4, 1, ",1,", &variable_code_map, section);
    }
    line_6 = convert::copy_number_field(rs, line_6, 0, ",", nullptr, section);
    if (odd) {
      line_7 = pass_over_entry(rs, line_7);
      convert::output_text(rs, "2");
    } else {
      line_7 = convert::copy_number_field(rs, line_7, 0, "", nullptr, section);
    }
    convert::output_text(rs, "\n");
  }
}

int write_klz_file(run_state& rs) {
  if (convert::begin_klz_file(rs) == 0) return 0;
  // The order of the calls is the order of the sections in the output, and a refusal skips
  // end_klz_file.
  if (write_layout(rs) == 0 || write_scaling(rs) == 0) return 0;
  if (rs.section_start[convert::section_variables] != nullptr) write_variables(rs);
  convert::copy_observations_and_data(rs);
  if (rs.chart_type == 13) write_text(rs);
  return convert::end_klz_file(rs);
}

// The extern declaration in the header gives this const object external linkage; without it the
// name would be local to this translation unit.
const convert::converter klw_converter = {
    ".KLW",
    "Converts KLW-files to KLZ-files.",
    "Syntax:     KLW2KLZ [drive:][path]filename",
    determine_chart_type,
    write_klz_file,
    "klw2klz",
};

}  // namespace klw
