// What the tests of kdzindex share: the earlier index that a folder holds before a run, the
// message of a failure, and the order of names that makes the sort recurse deepest.
#ifndef INDEX_KDZINDEX_PROGRAM_H_
#define INDEX_KDZINDEX_PROGRAM_H_

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kdzindex_program {

// The KDZ.IND that a folder holds before the run, to tell whether the run replaced it.
inline const std::string OLD_INDEX = "old index";

// The message of a failure with the system's error number CODE.
inline std::string FAILURE(const char* WHAT, int CODE) {
  return std::string("KDZINDEX: ") + WHAT + ": " + std::strerror(CODE) + " (error " +
         std::to_string(CODE) + ")\n";
}

// The ranks (0 to COUNT - 1) of COUNT names, in the order of the input, for which each
// partition of the sort takes the largest name as its pivot and leaves all others on one side:
// the sort then recurses COUNT - 1 levels deep. Built by following the sort: at each level the
// name in the middle of the range is the largest, and the exchange moves it to the range's end.
inline std::vector<int> DEEPEST_SORT_ORDER(int COUNT) {
  std::vector<int> SLOT(static_cast<std::size_t>(COUNT));
  std::vector<int> RANK(static_cast<std::size_t>(COUNT), 0);
  for (int N = 0; N < COUNT; ++N) SLOT[static_cast<std::size_t>(N)] = N;
  for (int R = COUNT - 1; R > 0; --R) {
    const auto MIDDLE = static_cast<std::size_t>(R / 2);
    RANK[static_cast<std::size_t>(SLOT[MIDDLE])] = R;
    std::swap(SLOT[MIDDLE], SLOT[static_cast<std::size_t>(R)]);
  }
  return RANK;
}

}  // namespace kdzindex_program

#endif  // INDEX_KDZINDEX_PROGRAM_H_
