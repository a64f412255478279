// The case of letters as FAT and exFAT fold it, for the names of a folder that ignores case on
// POSIX systems: names are bytes there, mostly UTF-8, and the medium matches a letter beyond
// ASCII whatever its case too (exFAT by simple Unicode upper-casing of the characters of 16
// bits, which its up-case table holds).
#ifndef CONVERT_LETTER_CASE_POSIX_H_
#define CONVERT_LETTER_CASE_POSIX_H_

#include <string_view>

namespace convert {

// Orders `a` and `b` by their characters with letters upper-cased: ASCII letters, and the
// letters of 16 bits of UTF-8 characters by simple Unicode upper-casing as the C library's UTF-8
// locale knows it (only ASCII where it has none). A byte that begins no UTF-8 character stands
// for itself, after every character. Less than 0, 0 (the same but for case) or greater than 0.
int compare_but_letter_case(std::string_view a, std::string_view b);

}  // namespace convert

#endif  // CONVERT_LETTER_CASE_POSIX_H_
