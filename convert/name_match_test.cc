#include "convert/name_match.h"

#include <gtest/gtest.h>

#include <string>

namespace convert {
namespace {

struct match_case {
  std::string pattern;
  std::string name;
  bool matches;
};

TEST(NameMatches, Table) {
  const std::string long_name(300, 'x');
  const match_case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      // Case: ASCII letters only. '@'/'`' and '['/'{' differ in the same bit as a letter's case.
      {"Sales.KLW", "sAlEs.klw", true},
      {"@", "`", false},
      {"[", "{", false},
      {"\xc4", "\xe4", false},
      // Star: any run, also an empty one, anywhere.
      {"*", "", true},
      {"*", "anything", true},
      {"a*", "a", true},
      {"*a", "a", true},
      {"a*b", "ab", true},
      {"a*b", "axxb", true},
      {"a*b", "axxbc", false},
      {"*ab", "aab", true},
      {"*aab", "aaab", true},
      {"a*b*c", "abxbc", true},
      {"a*a*a", "aa", false},
      {"**.txt", "a.txt", true},
      {"*.*", "noextension", false},
      // Question mark: exactly one byte.
      {"?", "", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"??", "ab", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"?*", "", false},
      {"*?", "a", true},
      {"?", "\xe4", true},
      {"?", "\xc3\xa4", false},
      // Everything else is itself: dot, backslash, brackets.
      {"a.b", "aXb", false},
      {"a\\b", "a\\b", true},
      {"[ab]", "a", false},
      {"[ab]", "[AB]", true},
      // Long names.
      {long_name, long_name, true},
      {"*" + long_name, long_name, true},
      {long_name + "?", long_name, false},
      {"x*" + std::string(298, '?'), long_name, true},
      {"x*" + std::string(300, '?'), long_name, false},
  };
  for (const match_case& c : cases) {
    EXPECT_EQ(name_matches(c.pattern, c.name), c.matches)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
  }
}

TEST(NameMatches, ManyStarsTakeNoExponentialTime) {
  // A backtracking matcher that retries every star would not finish these.
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a";
  EXPECT_FALSE(name_matches(pattern + "b", std::string(20000, 'a')));
  EXPECT_TRUE(name_matches(pattern, std::string(20000, 'a')));
}

TEST(NameMatches, QuestionMarkStandsForACharacterWhereNamesAreTexts) {
  const match_case cases[] = {
      {"?", "\xc3\xa4", true},  // ä
      {"??", "\xc3\xa4", false},
      {"Ums?tze.KLW", "Ums\xc3\xa4tze.klw", true},
      {"*?", "\xd0\x9f", true},  // П
      {"*??", "\xd0\x9f", false},
      {"*??", "\xd0\x9fx", true},
      {"?*.klw", "\xe2\x82\xac.klw", true},  // €
      {"\xd0\x9f*.KLW", "\xd0\x9f\xd1\x80\xd0\xbe.klw", true},
  };
  for (const match_case& c : cases) {
    EXPECT_EQ(name_matches(c.pattern, c.name, name_units::utf8_characters), c.matches)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
  }
}

TEST(SameButCase, Table) {
  EXPECT_TRUE(same_but_case("Sales.KLW", "sALES.klw"));
  EXPECT_TRUE(same_but_case("", ""));
  EXPECT_FALSE(same_but_case("a.klw", "a.klw "));
  EXPECT_FALSE(same_but_case("@", "`"));
  EXPECT_FALSE(same_but_case("\xc4", "\xe4"));
}

TEST(CompareButCase, OrdersAsTheFoldedBytes) {
  EXPECT_EQ(compare_but_case("Sales.KLW", "sALES.klw"), 0);
  EXPECT_LT(compare_but_case("SALES", "sales.klw"), 0);  // the beginning of a name comes first
  EXPECT_GT(compare_but_case("b", "A"), 0);
  EXPECT_GT(compare_but_case("Z", "["), 0);     // letters fold to lower case, which is above [
  EXPECT_GT(compare_but_case("\xe4", "z"), 0);  // bytes as unsigned values
}

}  // namespace
}  // namespace convert
