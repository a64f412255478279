// Reading numbers in the loaded text the way formatted input reads them, without ever measuring
// or rescanning the rest of the buffer: each scan looks only at the bytes of its number and ends
// at the terminating zero at the latest.
#ifndef CONVERT_NUMBER_SCAN_H_
#define CONVERT_NUMBER_SCAN_H_

#include <cstdint>

#include "convert/run_state.h"

namespace convert {

// Reads a decimal integer as "%d" does: white space is passed over, then an optional sign and
// the digits. Returns the position after the number, or nullptr when no integer stands there or
// its value lies outside -32768..32767.
cursor scan_integer(cursor at, std::int16_t& value);

// Reads a real as "%f" does: white space, an optional sign, digits with an optional point and an
// optional exponent, rounded to the nearest single-precision value. Returns the position after
// the number, or nullptr when none stands there ("inf", "nan" and hexadecimal forms are no
// numbers) or its value overflows single precision.
cursor scan_real(cursor at, float& value);

// Matches `pattern` at `at`, as formatted input would: 'd' reads an integer into the next entry
// of `integers`, 'f' a real into the next entry of `reals`, '\n' passes over any white space
// (also none), and any other character must stand there exactly. Returns how many numbers were
// read before the first mismatch.
int scan_pattern(cursor at, const char* pattern, std::int16_t* integers, float* reals);

}  // namespace convert

#endif  // CONVERT_NUMBER_SCAN_H_
