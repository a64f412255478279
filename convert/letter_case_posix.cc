/*
 * Compares two names character by character, decoding UTF-8 and upper-casing each code point
 * before the comparison. Malformed bytes become values above Unicode's range, so any byte string
 * can be ordered.
 */
#include "convert/letter_case_posix.h"

#include <locale.h>
#include <wctype.h>

#include <cstddef>
#include <cstdint>

namespace convert {
namespace {

// The C library's UTF-8 locale, asked once for its upper-case mapping; none where it has none.
locale_t utf8_locale() {
  // Set up on the first call and kept for the life of the process, so the locale is not freed.
  static const locale_t locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      const locale_t found = newlocale(LC_CTYPE_MASK, name, locale_t{});
      if (found != locale_t{}) return found;
    }
    return locale_t{};
  }();
  return locale;
}

// A character of a name: its code point, or 0x110000 and more for a byte that begins none,
// and its size in bytes.
struct character {
  std::uint32_t value;
  std::size_t size;
};

character at(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  const character lone{0x110000U + lead, 1};
  if (lead < 0x80U) return {lead, 1};
  std::size_t size = 0;
  std::uint32_t value = 0;
  std::uint32_t least = 0;
  if ((lead & 0xE0U) == 0xC0U) {
    size = 2;
    value = lead & 0x1FU;
    least = 0x80U;
  } else if ((lead & 0xF0U) == 0xE0U) {
    size = 3;
    value = lead & 0x0FU;
    least = 0x800U;
  } else if ((lead & 0xF8U) == 0xF0U) {
    size = 4;
    value = lead & 0x07U;
    least = 0x10000U;
  } else {
    return lone;
  }
  // A sequence cut off by the end of the name counts as a lone byte.
  if (s.size() - i < size) return lone;
  for (std::size_t k = 1; k < size; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0U) != 0x80U) return lone;
    // C3 A9 starts with 3 and becomes 3 * 64 + 0x29 = 0xE9.
    value = (value << 6U) | (next & 0x3FU);
  }
  // Overlong forms are refused: C1 81 would decode to 0x41, below the least value 0x80 for two
  // bytes. Surrogates are refused too.
  if (value < least || value > 0x10FFFFU || (value >= 0xD800U && value <= 0xDFFFU)) return lone;
  return {value, size};
}

std::uint32_t upper(std::uint32_t c) {
  if (c < 0x80U) return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
  const locale_t locale = utf8_locale();
  // This also keeps the values of lone bytes, from 0x110000 up, away from `towupper_l`.
  if (c > 0xFFFFU || locale == locale_t{}) return c;
  return static_cast<std::uint32_t>(towupper_l(static_cast<wint_t>(c), locale));
}

}  // namespace

int compare_but_letter_case(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const character x = at(a, i);
    const character y = at(b, j);
    const std::uint32_t p = upper(x.value);
    const std::uint32_t q = upper(y.value);
    if (p != q) return p < q ? -1 : 1;
    // Each side advances by its own size, since the two cases of a letter can differ in length in
    // UTF-8.
    i += x.size;
    j += y.size;
  }
  // When one name is the start of the other, the shorter comes first.
  if (i < a.size()) return 1;
  return j < b.size() ? -1 : 0;
}

}  // namespace convert
