#include "klv/klv_translation.h"

#include <cstdint>

#include "convert/klz_file.h"
#include "convert/number_scan.h"
#include "convert/output.h"
#include "convert/primitives.h"

namespace klv {
namespace {

using convert::cursor;
using convert::run_state;

const char refusal[] = "This is not a KLV-file. Not converted.";

constexpr std::int16_t starting_layout_code = 0;
constexpr int layout_codes = 11;

// The KLZ chart type by reduced layout code.
constexpr std::int16_t chart_type_table[layout_codes] = {0, 0, 1, 1, 4, 5, 6, 7, 3, 12, 10};

// Line 4 codes of the VARIABLES section.
constexpr std::int16_t variable_code_entries[7] = {0, 1, 3, 4, 5, 6, 2};
constexpr convert::map_table variable_code_map{variable_code_entries, 7};

constexpr int max_variables = 15;

int refuse(run_state& rs) {
  convert::report_error(rs, refusal, true, convert::section_layout);
  return 0;
}

}  // namespace

void determine_chart_type(run_state& rs) {
  // Every file starts from the same code, so that one without a readable LAYOUT line 1 does
  // not take the chart type of the file before it.
  int code = starting_layout_code;
  std::int16_t field_1 = 0;
  if (convert::scan_integer(rs.section_start[convert::section_layout], field_1) != nullptr) {
    code = field_1;
  }
  // The non-negative remainder, so that a negative code stays inside the table.
  rs.layout_code = static_cast<std::int16_t>(((code % layout_codes) + layout_codes) % layout_codes);
  rs.chart_type = chart_type_table[rs.layout_code];
}

int write_layout(run_state& rs) {
  convert::output_text(rs, "\\LAYOUT\n");
  std::int16_t fields[3] = {};
  const cursor layout = rs.section_start[convert::section_layout];
  if (convert::scan_pattern(layout, "d,d,d", fields, nullptr) < 3) return refuse(rs);
  // A looks at the code as it stands in the file, before the reduction.
  const int a_value = fields[0] == 1 || fields[0] == 3 ? 2 : 0;
  const int w_value = fields[2];
  const int d_value = 2 * w_value;
  if (d_value < INT16_MIN || d_value > INT16_MAX) return refuse(rs);
  convert::output_format(rs, "0,%d,1,0,%d,0,0\n", a_value, w_value);
  convert::output_format(rs, "0,0,1\n0,0,0,%d,0\n0,0,0,-1\n", d_value);
  return 1;
}

int write_scaling(run_state& rs) {
  convert::output_text(rs, "\\SCALING\n");
  const cursor layout = rs.section_start[convert::section_layout];
  int scale_mode = 0;
  std::int16_t explicit_scale = 0;
  float values[3] = {0, 0, 0};
  if (layout != nullptr) {
    std::int16_t integers[4] = {};
    if (convert::scan_pattern(layout, "d,d,d\nd,f,f,f", integers, values) < 7) return refuse(rs);
    scale_mode = integers[1];
    explicit_scale = integers[3];
  }
  if (scale_mode != 0) scale_mode = 3;
  // The Y axis takes the scale; the X axis never has one.
  convert::write_scaling_record(rs, rs.section_start[convert::section_ytext],
                                convert::section_ytext, 0, scale_mode, explicit_scale, values);
  convert::write_scaling_record(rs, rs.section_start[convert::section_xtext],
                                convert::section_xtext, 0, 0, 0, values);
  return 1;
}

void write_variables(run_state& rs) {
  constexpr int section = convert::section_variables;
  convert::output_text(rs, "\\VARIABLES\n");
  // Each line's cursor walks along its own line.
  cursor lines[6];
  convert::line_starts(rs.section_start[section], lines, 6);
  cursor& names = lines[0];
  cursor& texts = lines[1];
  cursor& line_3 = lines[2];
  cursor& line_4 = lines[3];
  cursor& line_5 = lines[4];
  cursor& line_6 = lines[5];
  for (int written = 0; written < max_variables && names != nullptr; ++written) {
    names = convert::copy_text_field(rs, names, true, true, ",", 10, section);
    texts = convert::copy_text_field(rs, texts, true, true, ",", 10, section);
    line_3 = convert::copy_number_field(rs, line_3, 2, ",", nullptr, section);
    line_4 = convert::copy_number_field(rs, line_4, 0, ",", &variable_code_map, section);
    line_5 = convert::copy_number_field(rs, line_5, 1, ",", nullptr, section);
    line_6 = convert::copy_number_field(rs, line_6, 0, ",0", nullptr, section);
    convert::output_text(rs, "\n");
  }
}

int write_klz_file(run_state& rs) {
  if (convert::begin_klz_file(rs) == 0) return 0;
  if (rs.section_start[convert::section_layout] != nullptr && write_layout(rs) == 0) return 0;
  if (write_scaling(rs) == 0) return 0;
  if (rs.section_start[convert::section_variables] != nullptr) write_variables(rs);
  convert::copy_observations_and_data(rs);
  return convert::end_klz_file(rs);
}

const convert::converter klv_converter = {
    ".KLV",
    "Converts KLV-files to KLZ-files.",
    "Syntax:     KLV2KLZ [drive:][path]filename",
    determine_chart_type,
    write_klz_file,
    "klv2klz",
};

}  // namespace klv
