#include "convert/letter_case_posix.h"

#include <gtest/gtest.h>

#include <string>

namespace convert {
namespace {

struct ordered {
  std::string a;
  std::string b;
  int sign;  // of compare_but_letter_case(a, b)
};

int sign_of(int n) {
  return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

// Where the C library has a UTF-8 locale (Debian's always), the letters of 16 bits fold by
// simple Unicode upper-casing; every order is the same both ways round.
TEST(LetterCase, FoldsAsExfatAndOrdersConsistently) {
  const ordered cases[] = {
      {"", "", 0},
      {"SALES.KLW", "sales.klw", 0},
      {"UMS\xc3\x84TZE.KLW", "ums\xc3\xa4tze.KLW", 0},  // Ä, ä
      {"\xce\xa3", "\xcf\x83", 0},                      // Σ, σ
      {"\xcf\x82", "\xcf\x83", 0},                      // ς, σ: both Σ
      {"\xd0\x96", "\xd0\xb6", 0},                      // Ж, ж
      // ß has no upper case of one character; a simple mapping keeps it.
      {"\xc3\x9f", "SS", 1},
      {"\xc3\xa4", "\xc3\xa5", -1},  // ä before å
      {"a", "ab", -1},
      {"[", "{", -1},
      // Beyond 16 bits nothing folds (Deseret 𐐀, 𐐨), as the medium's table holds none.
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8", -1},
      // Bytes that begin no character stand for themselves, after every character.
      {"\xff", "\xfe", 1},
      {"\xc3", "\xc3\xa4", 1},
      {"\xc3(", "\xf4\x8f\xbf\xbf", 1},     // a cut character against U+10FFFF
      {"\xed\xa0\x80", "\xef\xbf\xbf", 1},  // a surrogate's bytes against U+FFFF
      {"\xc0\xaf", "/", 1},                 // an overlong form of /
  };
  for (const ordered& c : cases) {
    EXPECT_EQ(sign_of(compare_but_letter_case(c.a, c.b)), c.sign) << c.a << " " << c.b;
    EXPECT_EQ(sign_of(compare_but_letter_case(c.b, c.a)), -c.sign) << c.b << " " << c.a;
  }
}

}  // namespace
}  // namespace convert
