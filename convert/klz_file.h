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

// Copies the OBSERVATIONS and DATA sections.
void copy_observations_and_data(run_state& rs);

// Writes the EOF marker, closes the output and gives it its name, and prints the success line:
// 1. When a write or the close failed, or the name was taken meanwhile, the output is thrown
// away, the error line is printed and the result is 0.
int end_klz_file(run_state& rs);

}  // namespace convert

#endif  // CONVERT_KLZ_FILE_H_
