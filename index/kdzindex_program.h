// What the tests of the built kdzindex share: the earlier index that a folder holds before a
// run, and the message of a failure.
#ifndef INDEX_KDZINDEX_PROGRAM_H_
#define INDEX_KDZINDEX_PROGRAM_H_

#include <cstring>
#include <string>

namespace kdzindex_program {

// The KDZ.IND that a folder holds before the run, to tell whether the run replaced it.
inline const std::string OLD_INDEX = "old index";

// The message of a failure with the system's error number CODE.
inline std::string FAILURE(const char* WHAT, int CODE) {
  return std::string("KDZINDEX: ") + WHAT + ": " + std::strerror(CODE) + " (error " +
         std::to_string(CODE) + ")\n";
}

}  // namespace kdzindex_program

#endif  // INDEX_KDZINDEX_PROGRAM_H_
