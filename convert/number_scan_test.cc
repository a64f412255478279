/*
 * Runs the scanners on literal and generated texts and checks whether a number was accepted, its
 * value, and in the table tests how far the returned position moved. The random test takes
 * std::from_chars as its reference, and the pattern test counts the numbers read before the first
 * mismatch. Reals are compared for exact equality, because the result must be the nearest float
 * and not merely a close one.
 */
#include "convert/number_scan.h"

#include <gtest/gtest.h>

#include <charconv>
#include <random>
#include <string>

namespace convert {
namespace {

struct integer_case {
  const char* text;
  bool read;
  int value;
  // Counted from the start of text, white space and sign included, so "  -7," gives 4. Rows with
  // read false never have value or consumed compared.
  int consumed;
};

TEST(ScanInteger, ReadsAsFormattedInputDoes) {
  const integer_case cases[] = {
      {"12AB", true, 12, 2},    {"  -7,", true, -7, 4},    {"+5", true, 5, 2},
      {"\r\n 42", true, 42, 5}, {"32767", true, 32767, 5}, {"-32768", true, -32768, 6},
      {"32768", false, 0, 0},   {"-32769", false, 0, 0},   {"99999999999", false, 0, 0},
      {"", false, 0, 0},        {",3", false, 0, 0},       {"- 5", false, 0, 0},
      {"x", false, 0, 0},       {"3.5", true, 3, 1},       {"0007", true, 7, 4},
  };
  for (const integer_case& c : cases) {
    // No accepted row expects -1, so a scan that returns a position without storing a value is
    // caught.
    std::int16_t value = -1;
    const cursor end = scan_integer(c.text, value);
    EXPECT_EQ(end != nullptr, c.read) << c.text;
    if (end != nullptr && c.read) {
      EXPECT_EQ(value, c.value) << c.text;
      EXPECT_EQ(end - c.text, c.consumed) << c.text;
    }
  }
  std::int16_t unused = 0;
  EXPECT_EQ(scan_integer(nullptr, unused), nullptr);
}

struct real_case {
  const char* text;
  bool read;
  float value;
  int consumed;
};

TEST(ScanReal, RoundsToSinglePrecisionAndRejectsOtherForms) {
  // 16777217 is 2^24 + 1, too large for exact_quotient, and the general conversion rounds the tie
  // to the even 16777216.
  const real_case cases[] = {
      {"0.1", true, 0.1F, 3},
      {"123456.78", true, 123456.78F, 9},
      {"16777217", true, 16777216.0F, 8},
      {" -2.5e3,", true, -2500.0F, 7},
      {"+.5", true, 0.5F, 3},
      {"7.", true, 7.0F, 2},
      {"1e,", true, 1.0F, 1},
      {"1e-60", true, 0.0F, 5},
      {"3e38", true, 3e38F, 4},
      {"4e38", false, 0, 0},
      {"1e400", false, 0, 0},
      {"inf", false, 0, 0},
      {"nan", false, 0, 0},
      {"0x1p3", false, 0, 0},
      {".", false, 0, 0},
      {"-", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const real_case& c : cases) {
    float value = -1;
    const cursor end = scan_real(c.text, value);
    EXPECT_EQ(end != nullptr, c.read) << c.text;
    if (end != nullptr && c.read) {
      EXPECT_EQ(value, c.value) << c.text;
      EXPECT_EQ(end - c.text, c.consumed) << c.text;
    }
  }
}

TEST(ScanReal, ShortDecimalsAreTheNearestValueAsInTheGeneralConversion) {
  // Up to nine digits with the point anywhere, so that both the quick reading of short numbers
  // and the general one are taken, and the nearest value checked against the library's.
  std::mt19937 random(5);
  for (int i = 0; i < 200000; ++i) {
    std::string text = std::to_string(random() % 1000000000U).substr(0, 1 + random() % 9);
    if (random() % 4 != 0) text.insert(random() % (text.size() + 1), ".");
    if (random() % 8 == 0) text.insert(0, "00");
    float value = -1;
    // Differs from the preset of value, so the comparison fails if neither conversion stores a
    // result.
    float expected = -2;
    ASSERT_NE(scan_real(text.c_str(), value), nullptr) << text;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    ASSERT_EQ(value, expected) << text;
  }
}

TEST(ScanPattern, CommasFollowTheirNumbersDirectly) {
  std::int16_t integers[7] = {};
  float reals[3] = {};
  EXPECT_EQ(scan_pattern("1, 0, 2, 15, 0, 3, 1\r\n", "d,d,d,d,d,d,d", integers, nullptr), 7);
  EXPECT_EQ(integers[3], 15);
  // The space after 1 meets the pattern's comma, which must match exactly; a space after a comma
  // is passed over by the next scan_integer.
  EXPECT_EQ(scan_pattern("1 ,0,2,15,0,3,1", "d,d,d,d,d,d,d", integers, nullptr), 1);
  EXPECT_EQ(scan_pattern("1,0,2,15,0,3", "d,d,d,d,d,d,d", integers, nullptr), 6);
  EXPECT_EQ(scan_pattern("1,0,100,20,2", "d,f,f,f,d", integers, reals), 5);
  EXPECT_EQ(integers[1], 2);
  EXPECT_EQ(reals[1], 100.0F);
  EXPECT_EQ(scan_pattern("1,0,5\r\n1,0,100,25", "d,d,d\nd,f,f,f", integers, reals), 7);
  EXPECT_EQ(reals[2], 25.0F);
  // After 5 the '\n' passes over nothing, and the next 'd' finds ",9" where a digit must stand, so
  // the count stays at 3.
  EXPECT_EQ(scan_pattern("1,0,5,9\r\n1,0,100,25", "d,d,d\nd,f,f,f", integers, reals), 3);
}

}  // namespace
}  // namespace convert
