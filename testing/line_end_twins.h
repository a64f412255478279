// A converter run on charts whose CR LF line ends were lost, all or some, against its run on
// the charts as they are.
#ifndef TESTING_LINE_END_TWINS_H_
#define TESTING_LINE_END_TWINS_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/run_program.h"
#include "testing/scratch_dir.h"
#include "testing/text_files.h"

namespace testing_support {

// Runs `program` with `args` on copies of the example charts `names` (files of `examples`) as
// they are, and again on copies with the line ends that each way of lost_crs leaves: the
// dialogue, the exit status, the folder afterwards and every KLZ file must be the same.
inline void expect_lf_twins_convert_alike(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::string& examples,
                                          const std::vector<std::string>& names) {
  const std::string folder = examples + "/";
  scratch_dir twins;
  for (const std::string& name : names) twins.write(name, read_file(folder + name));
  const program_result expected = run_program(program, args, twins.path());
  const std::vector<std::string> made = twins.list();
  for (const lost_crs which : {lost_crs::all, lost_crs::marker_lines, lost_crs::every_other_line}) {
    SCOPED_TRACE("lost_crs " + std::to_string(static_cast<int>(which)));
    scratch_dir dir;
    for (const std::string& name : names) {
      dir.write(name, with_lf_line_ends(read_file(folder + name), which));
    }
    const program_result r = run_program(program, args, dir.path());
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.exit_status, expected.exit_status);
    ASSERT_EQ(dir.list(), made);
    for (const std::string& name : made) {
      if (name.ends_with(".KLZ")) {
        EXPECT_EQ(dir.read(name), twins.read(name)) << name;
      }
    }
  }
}

}  // namespace testing_support

#endif  // TESTING_LINE_END_TWINS_H_
