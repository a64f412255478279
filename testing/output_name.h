// The name of the KLZ file that a converter writes for an input.
#ifndef TESTING_OUTPUT_NAME_H_
#define TESTING_OUTPUT_NAME_H_

#include <string>

namespace testing_support {

// `input` with its last letter made Z, in its case: "A.KLW" gives "A.KLZ", "a.klw" "a.klz".
// Inline, so that the tests that link none of the process support can use it.
inline std::string output_name(const std::string& input) {
  std::string output = input;
  if (!output.empty()) {
    char& last = output.back();
    last = last >= 'a' && last <= 'z' ? 'z' : 'Z';
  }
  return output;
}

}  // namespace testing_support

#endif  // TESTING_OUTPUT_NAME_H_
