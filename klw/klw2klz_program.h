// What the tests of the built klw2klz share: its banner, a small chart and its KLZ file, and
// a run of the program in a scratch folder.
#ifndef KLW_KLW2KLZ_PROGRAM_H_
#define KLW_KLW2KLZ_PROGRAM_H_

#include <string>
#include <vector>

#include "testing/run_program.h"
#include "testing/scratch_dir.h"

namespace klw2klz_program {

inline constexpr char banner[] = "\nConverts KLW-files to KLZ-files.\n";

inline constexpr char a_chart[] = "\\LAYOUT\r\n1,0,0,5,0,0,1\r\n\\DATA\r\n1\r\n\\EOF\r\n";
inline constexpr char a_chart_klz[] =
    "\\VERSION\n0.02\n\\CHARTTYPE\n3\n"
    "\\LAYOUT\n0,1,1,1,0,0,0\n0,0,0\n0,0,1,0,0\n0,0,0,-1\n"
    "\\SCALING\n"
    "\"\",\"\",0,0,-999999.000000,-999999.000000,-999999.000000,0\n"
    "\"\",\"\",0,0,-999999.000000,-999999.000000,-999999.000000,0\n"
    "\"\",\"\",0,0,-999999.000000,-999999.000000,-999999.000000,0\n"
    "\\DATA\n1\n\\EOF\n";

inline testing_support::program_result klw2klz(const testing_support::scratch_dir& dir,
                                               const std::vector<std::string>& args) {
  return testing_support::run_program(KLW2KLZ_PATH, args, dir.path());
}

}  // namespace klw2klz_program

#endif  // KLW_KLW2KLZ_PROGRAM_H_
