// Loading one input file into the load region and locating its sections.
#ifndef CONVERT_LOAD_H_
#define CONVERT_LOAD_H_

#include <cstdint>

#include "convert/run_state.h"

namespace convert {

// Prints the input path and two blanks, then loads the file at `input_path` into the load
// region: tabs become blanks, other control bytes but CR and LF are dropped, an LF that does not
// follow a kept CR is kept as CR LF (the CR counting toward the region's limit), and the end
// marker and a zero byte follow the kept bytes. Refuses (with its error line, result 0) a file that
// cannot be read, that is too large for the region, that has 50 dropped bytes, or whose copy
// would not fit into the free space of its drive. 1 when the file may be converted.
int load_input_file(run_state& rs);

// Sets the nine section cursors from the loaded text, with the fallback that takes a file that
// begins with a number as one DATA section.
void locate_sections(run_state& rs);

// Kilobytes that the free space offers: clusters times sectors times bytes, divided by 1024,
// computed without overflow.
std::uint64_t free_kilobytes(const disk_space& space);

}  // namespace convert

#endif  // CONVERT_LOAD_H_
