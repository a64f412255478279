/*
 * Writes the parts that KLZ files share, around sections written elsewhere. A successful
 * `begin_klz_file` opens the output that the other functions append to, and `end_klz_file` closes
 * it and turns the outcome into a console line and a result of 1 or 0.
 */
#include "convert/klz_file.h"

#include "convert/output.h"
#include "convert/primitives.h"

namespace convert {

int begin_klz_file(run_state& rs) {
  if (!output_open(rs)) {
    report_error(rs, "Cannot create the KLZ-file. Not converted.", false, section_file);
    return 0;
  }
  output_format(rs, "\\VERSION\n%s\n", klz_version);
  output_format(rs, "\\CHARTTYPE\n%d\n", rs.chart_type);
  copy_text_block(rs, rs.section_start[section_header], "\\HEADER", 4, section_header);
  return 1;
}

void write_scaling_record(run_state& rs, cursor titles, int title_section, long field_3,
                          long field_4, int explicit_scale, const float (&values)[3]) {
  // Copying the first title returns where the second begins, so the two calls must keep this
  // order.
  const cursor second = copy_text_field(rs, titles, false, true, ",", 20, title_section);
  copy_text_field(rs, second, false, true, ",", 20, title_section);
  // With `explicit_scale` 0 and fields 1 and 2, the line reads 1,2, then -999999.000000 three
  // times, then 0.
  const auto value = [&](int i) {
    return static_cast<double>(explicit_scale != 0 ? values[i] : no_scale);
  };
  output_format(rs, "%ld,%ld,%f,%f,%f,0\n", field_3, field_4, value(0), value(1), value(2));
}

void copy_observations_and_data(run_state& rs) {
  copy_text_block(rs, rs.section_start[section_observations], "\\OBSERVATIONS", 500,
                  section_observations);
  copy_text_block(rs, rs.section_start[section_data], "\\DATA", 500, section_data);
}

int end_klz_file(run_state& rs) {
  output_text(rs, "\\EOF\n");
  // The result of the close decides the message, so success is not reported before the output has
  // its name.
  switch (output_close(rs)) {
    case file_status::ok:
      console_format(rs, "%s\n", "converted to KLZ-format.");
      return 1;
    case file_status::exists:
      report_error(rs, "A KLZ-file with the same name already exist. Not converted.", false,
                   section_file);
      return 0;
    case file_status::no_space:
      report_error(rs, "The disk is full.", false, section_file);
      return 0;
    case file_status::naming_failed:
      report_error(rs, "Cannot name the KLZ-file. Not converted.", false, section_file);
      return 0;
    case file_status::date_not_kept:
      report_error(rs, "Cannot keep the date of the file. Not converted.", false, section_file);
      return 0;
    // These two have no message of their own and leave the switch for the general one below.
    case file_status::not_found:
    case file_status::failed:
      break;
  }
  report_error(rs, "Cannot write the KLZ-file. Not converted.", false, section_file);
  return 0;
}

}  // namespace convert
