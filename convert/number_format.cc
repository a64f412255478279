#include "convert/number_format.h"

#include <cstdint>
#include <cstring>

namespace convert {
namespace {

constexpr std::uint64_t million = 1000000;
constexpr std::uint32_t billion = 1000000000;

// "00" to "99": two digits at a time take half the divisions.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of decimal digits of `value`, at least one.
std::size_t digit_count(std::uint64_t value) {
  std::size_t n = 1;
  for (std::uint64_t power = 10; n < 20 && value >= power; power *= 10) ++n;
  return n;
}

// Writes exactly `count` digits of `value`, which is below 10^count, with leading zeros.
void write_padded(std::uint64_t value, char* text, std::size_t count) {
  std::size_t i = count;
  for (; i >= 2; i -= 2) {
    std::memcpy(text + i - 2, digit_pairs + 2 * (value % 100), 2);
    value /= 100;
  }
  if (i == 1) text[0] = static_cast<char>('0' + value);
}

// Writes the digits of `value` (at least one) into `text`; returns their number.
std::size_t write_digits(std::uint64_t value, char* text) {
  const std::size_t n = digit_count(value);
  write_padded(value, text, n);
  return n;
}

// Writes the digits of mantissa << shift, a value below 2^128, held in four 32-bit limbs from
// the lowest up and divided down by 10^9 to give nine digits at a time.
std::size_t write_shifted_digits(std::uint32_t mantissa, int shift, char* text) {
  std::uint32_t limbs[5] = {};
  const std::uint64_t wide = static_cast<std::uint64_t>(mantissa) << (shift % 32);
  limbs[shift / 32] = static_cast<std::uint32_t>(wide);
  limbs[shift / 32 + 1] = static_cast<std::uint32_t>(wide >> 32);
  std::uint32_t groups[5];  // groups of nine digits, the lowest first
  int group_count = 0;
  int top = 4;
  while (top >= 0) {
    std::uint64_t remainder = 0;
    for (int i = top; i >= 0; --i) {
      const std::uint64_t part = (remainder << 32) | limbs[i];
      limbs[i] = static_cast<std::uint32_t>(part / billion);
      remainder = part % billion;
    }
    groups[group_count++] = static_cast<std::uint32_t>(remainder);
    while (top >= 0 && limbs[top] == 0) --top;
  }
  std::size_t n = write_digits(groups[group_count - 1], text);
  for (int g = group_count - 2; g >= 0; --g) {
    write_padded(groups[g], text + n, 9);
    n += 9;
  }
  return n;
}

// Writes the characters of `word`, without its terminating zero.
std::size_t write_word(const char* word, char* text) {
  std::size_t n = 0;
  for (; word[n] != '\0'; ++n) text[n] = word[n];
  return n;
}

}  // namespace

std::size_t format_integer(long value, char* text) {
  std::size_t n = 0;
  // The magnitude in unsigned arithmetic, so that the most negative value has one too.
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    text[n++] = '-';
    magnitude = 0 - magnitude;
  }
  return n + write_digits(magnitude, text + n);
}

std::size_t format_real(float value, char* text) {
  std::uint32_t bits = 0;
  static_assert(sizeof(bits) == sizeof(value));
  std::memcpy(&bits, &value, sizeof(bits));
  std::size_t n = 0;
  if ((bits >> 31) != 0) text[n++] = '-';
  const std::uint32_t biased = (bits >> 23) & 0xFF;
  const std::uint32_t fraction = bits & 0x7FFFFF;
  if (biased == 0xFF) return n + write_word(fraction != 0 ? "nan" : "inf", text + n);
  // The value is mantissa * 2^exponent exactly.
  const std::uint32_t mantissa = biased != 0 ? fraction | 0x800000 : fraction;
  const int exponent = biased != 0 ? static_cast<int>(biased) - 150 : -149;
  if (exponent >= 0) {
    // A whole number, of up to 39 digits.
    n += write_shifted_digits(mantissa, exponent, text + n);
    return n + write_word(".000000", text + n);
  }
  // The value in millionths, rounded to the nearest, ties to even. mantissa * 10^6 is below
  // 2^44, so from a shift of 45 on it is less than half a unit and rounds to zero.
  const int shift = -exponent;
  std::uint64_t millionths = 0;
  if (shift < 45) {
    const std::uint64_t scaled = mantissa * million;
    millionths = scaled >> shift;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (millionths & 1) != 0)) ++millionths;
  }
  n += write_digits(millionths / million, text + n);
  text[n++] = '.';
  write_padded(static_cast<std::uint32_t>(millionths % million), text + n, 6);
  return n + 6;
}

}  // namespace convert
