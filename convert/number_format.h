// Writing numbers in the forms of the formatted-output directives, without the C library's
// formatter: integers as "%d" and "%ld" write them, single-precision reals as "%f" writes them
// after widening to double (six decimals, exactly rounded, ties to even). Neither adds a
// terminating zero.
#ifndef CONVERT_NUMBER_FORMAT_H_
#define CONVERT_NUMBER_FORMAT_H_

#include <cstddef>

namespace convert {

// Room for the longest integer text: a sign and 19 digits.
constexpr std::size_t integer_text_size = 20;

// Room for the longest real text: a sign, the 39 digits of the largest float, the point and six
// decimals.
constexpr std::size_t real_text_size = 47;

// Writes `value` in decimal into `text`; returns the number of characters.
std::size_t format_integer(long value, char* text);

// Writes `value` in fixed-point form with six decimals into `text`, as "%f" does: a minus sign
// whenever the sign bit is set (also for -0 and for values that round to zero), "inf" and "nan"
// for those. Returns the number of characters.
std::size_t format_real(float value, char* text);

}  // namespace convert

#endif  // CONVERT_NUMBER_FORMAT_H_
