#include "convert/number_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace convert {
namespace {

std::string real_text(float value) {
  char text[real_text_size];
  return std::string(text, format_real(value, text));
}

// What glibc's printf writes for `value` with %f: the text every KLZ file must have, on every
// system. Only a NaN with its sign bit set is written otherwise elsewhere (the Windows C
// library leaves the sign out), so that one is written here as glibc writes it.
std::string library_text(float value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  char text[400];
  const int n = std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
  return std::string(text, static_cast<std::size_t>(n));
}

float from_bits(std::uint32_t bits) {
  float value = 0;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Compares with the C library for `value` and its negation; stops the test at the first few
// differences rather than listing thousands.
void expect_as_library(float value, int& failures) {
  for (const float v : {value, -value}) {
    const std::string expected = library_text(v);
    if (real_text(v) != expected && ++failures <= 10) {
      ADD_FAILURE() << "float bits " << std::hex <<
          [&] {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &v, sizeof(bits));
            return bits;
          }() << ": "
                    << real_text(v) << " instead of " << expected;
    }
  }
}

TEST(FormatReal, WritesWhatPrintfWritesForChosenValues) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0F, "0.000000"},
      {-0.0F, "-0.000000"},
      {-999999.0F, "-999999.000000"},
      {1.5F, "1.500000"},
      {0.1F, "0.100000"},
      {1.0F / 128, "0.007812"},  // a tie at the sixth decimal goes to the even digit
      {3.0F / 128, "0.023438"},
      {-1e-9F, "-0.000000"},
      {0.99999994F, "1.000000"},  // rounds up across a power of ten
      {0.9999996F, "1.000000"},
      {9.9999990F, "9.999999"},
      {16777216.0F, "16777216.000000"},
      {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440.000000"},
      {-std::numeric_limits<float>::max(), "-340282346638528859811704183484516925440.000000"},
      {std::numeric_limits<float>::denorm_min(), "0.000000"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
      {-std::numeric_limits<float>::quiet_NaN(), "-nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(real_text(c.value), c.text) << c.text;
}

TEST(FormatReal, WritesWhatPrintfWritesAcrossAllExponents) {
  int failures = 0;
  std::mt19937 random(20240611);
  for (std::uint32_t biased = 0; biased < 255; ++biased) {
    // The smallest and largest mantissas of the exponent, then random ones.
    for (std::uint32_t m = 0; m < 64; ++m) {
      expect_as_library(from_bits(biased << 23 | m), failures);
      expect_as_library(from_bits(biased << 23 | (0x7FFFFF - m)), failures);
    }
    for (int i = 0; i < 2000; ++i) {
      expect_as_library(from_bits(biased << 23 | (random() & 0x7FFFFF)), failures);
    }
  }
  for (int i = 0; i < 20000; ++i) expect_as_library(from_bits(random()), failures);
}

TEST(FormatReal, WritesWhatPrintfWritesAtTiesAndCarries) {
  int failures = 0;
  // Every value whose seventh decimal and beyond is exactly 5: odd multiples of 2^-7, which
  // are all floats in [2^16, 2^17) with an odd mantissa and many in lower ranges.
  std::mt19937 random(7);
  for (int k = 1; k < 200000; k += 2) expect_as_library(static_cast<float>(k) / 128, failures);
  for (int i = 0; i < 50000; ++i) {
    expect_as_library(from_bits((127U + 16) << 23 | (random() & 0x7FFFFF) | 1), failures);
  }
  // Around every power of ten, and around the points where the sixth decimal carries into it.
  for (int power = -7; power <= 38; ++power) {
    for (const double base : {1.0, 1.0 - 5e-7 * std::pow(10.0, -power)}) {
      const float centre = static_cast<float>(base * std::pow(10.0, power));
      float below = centre;
      float above = centre;
      for (int step = 0; step < 100; ++step) {
        expect_as_library(below, failures);
        expect_as_library(above, failures);
        below = std::nextafter(below, 0.0F);
        above = std::nextafter(above, std::numeric_limits<float>::max());
      }
    }
  }
}

TEST(FormatInteger, WritesWhatPrintfWrites) {
  const long values[] = {0,       1,        -1,       9,       10,      -10,     99,
                         100,     32767,    -32768,   65535,   123456,  -999999, INT_MAX,
                         INT_MIN, LONG_MAX, LONG_MIN, 1000000, -1000000};
  std::mt19937_64 random(99);
  for (int i = 0; i < 10000 + static_cast<int>(std::size(values)); ++i) {
    const long value = i < static_cast<int>(std::size(values))
                           ? values[i]
                           : static_cast<long>(random()) >> (random() % 64);
    char text[integer_text_size];
    char expected[32];
    std::snprintf(expected, sizeof(expected), "%ld", value);
    EXPECT_EQ(std::string(text, format_integer(value, text)), expected);
  }
}

}  // namespace
}  // namespace convert
