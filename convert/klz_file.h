// The frame of every KLZ file: what both converters write before and after their own sections,
// and the creating, closing and naming of the output.
#ifndef CONVERT_KLZ_FILE_H_
#define CONVERT_KLZ_FILE_H_

#include "convert/run_state.h"

namespace convert {

// The KLZ format version written into every file.
constexpr char klz_version[] = "0.02";

// The text an axis without explicit scale gets in its three scale fields.
constexpr float no_scale = -999999.0F;

// Creates the output and writes VERSION, CHARTTYPE and the HEADER lines. 0 when the output
// cannot be created (its error line is printed); the file is then not converted.
int begin_klz_file(run_state& rs);

// Writes one SCALING record: the two titles, the lines at `titles` and the one after it (bare
// text, at most 20 characters, errors naming `title_section`), then fields 3 and 4, the three
// scale values (or no_scale three times when `explicit_scale` is 0) and the closing 0.
void write_scaling_record(run_state& rs, cursor titles, int title_section, long field_3,
                          long field_4, int explicit_scale, const float (&values)[3]);

// Copies the OBSERVATIONS and DATA sections.
void copy_observations_and_data(run_state& rs);

// Writes the EOF marker, closes the output and gives it its name, and prints the success line:
// 1. When a write or the close failed, or the name was taken meanwhile, the output is thrown
// away, the error line is printed and the result is 0.
int end_klz_file(run_state& rs);

}  // namespace convert

#endif  // CONVERT_KLZ_FILE_H_
