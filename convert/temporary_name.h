// The random part of a hidden temporary's name, the same on every system: six letters and digits
// after the output's own name, so that two runs, or two files, hardly ever meet on one name.
#ifndef CONVERT_TEMPORARY_NAME_H_
#define CONVERT_TEMPORARY_NAME_H_

#include <cstdint>

namespace convert {

// Fills `suffix` with six random letters and digits and its terminating zero, moving `state` on
// (splitmix64, which spreads a counter over all bits).
inline void random_suffix(std::uint64_t& state, char (&suffix)[7]) {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t bits = state;
  bits = (bits ^ (bits >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  bits = (bits ^ (bits >> 27U)) * 0x94D049BB133111EBULL;
  bits ^= bits >> 31U;
  for (int i = 0; i < 6; ++i) {
    suffix[i] = letters[bits % (sizeof letters - 1)];
    bits /= sizeof letters - 1;
  }
  suffix[6] = '\0';
}

}  // namespace convert

#endif  // CONVERT_TEMPORARY_NAME_H_
