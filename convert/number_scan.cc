#include "convert/number_scan.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace convert {
namespace {

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

cursor skip_space(cursor at) {
  while (is_space(*at)) ++at;
  return at;
}

cursor skip_digits(cursor at) {
  while (is_digit(*at)) ++at;
  return at;
}

// The power of ten of the leading digit of a number text [start, end), plus one: positive for
// values of 1 or more, zero or negative for smaller ones.
long decimal_magnitude(cursor start, cursor end) {
  long leading = 0;  // digits before the point after leading zeros, or minus the fraction's zeros
  cursor at = start;
  while (at < end && *at == '0') ++at;
  for (; at < end && is_digit(*at); ++at) ++leading;
  if (leading == 0 && at < end && *at == '.') {
    for (++at; at < end && *at == '0'; ++at) --leading;
  }
  while (at < end && *at != 'e' && *at != 'E') ++at;
  long exponent = 0;
  if (at < end) {
    ++at;
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    for (; at < end; ++at) {
      if (exponent < 100000) exponent = exponent * 10 + (*at - '0');
    }
    if (negative) exponent = -exponent;
  }
  return leading + exponent;
}

// Powers of ten that single precision holds exactly.
constexpr float exact_powers_of_ten[] = {1e0F, 1e1F, 1e2F, 1e3F, 1e4F, 1e5F,
                                         1e6F, 1e7F, 1e8F, 1e9F, 1e10F};

// The common short number without exponent, such as 100 or 2.5, read for a fraction of the
// general conversion's cost: its digits form an integer below 2^24 and its decimals are at most
// ten, so both are single-precision values exactly, and their one quotient, rounded once, is
// the nearest value to the number. False for any other number text [start, end).
bool exact_quotient(cursor start, cursor end, float& magnitude) {
  // Arithmetic in wider precision would round twice.
  if constexpr (FLT_EVAL_METHOD != 0) return false;
  std::uint32_t digits = 0;
  int decimals = -1;  // digits after the point, once it has been met
  for (cursor at = start; at < end; ++at) {
    if (*at == '.') {
      decimals = 0;
      continue;
    }
    if (!is_digit(*at)) return false;
    digits = digits * 10 + static_cast<std::uint32_t>(*at - '0');
    if (digits > (1U << 24)) return false;
    if (decimals >= 0) ++decimals;
  }
  if (decimals > 10) return false;
  magnitude = static_cast<float>(digits) / exact_powers_of_ten[decimals < 0 ? 0 : decimals];
  return true;
}

}  // namespace

cursor scan_integer(cursor at, std::int16_t& value) {
  if (at == nullptr) return nullptr;
  at = skip_space(at);
  const bool negative = *at == '-';
  if (*at == '-' || *at == '+') ++at;
  if (!is_digit(*at)) return nullptr;
  // Digits beyond the range still belong to the number; the whole of it is out of range then.
  long magnitude = 0;
  for (; is_digit(*at); ++at) {
    if (magnitude <= 32768) magnitude = magnitude * 10 + (*at - '0');
  }
  const long signed_value = negative ? -magnitude : magnitude;
  if (signed_value < INT16_MIN || signed_value > INT16_MAX) return nullptr;
  value = static_cast<std::int16_t>(signed_value);
  return at;
}

cursor scan_real(cursor at, float& value) {
  if (at == nullptr) return nullptr;
  at = skip_space(at);
  const bool negative = *at == '-';
  if (*at == '-' || *at == '+') ++at;
  const cursor start = at;
  cursor end = skip_digits(at);
  bool digits = end != start;
  if (*end == '.') {
    const cursor fraction = end + 1;
    end = skip_digits(fraction);
    digits = digits || end != fraction;
  }
  if (!digits) return nullptr;
  // A hexadecimal form ("0x...") is no number here.
  if (end - start == 1 && *start == '0' && (*end == 'x' || *end == 'X')) return nullptr;
  if (*end == 'e' || *end == 'E') {
    cursor exponent = end + 1;
    if (*exponent == '+' || *exponent == '-') ++exponent;
    if (is_digit(*exponent)) end = skip_digits(exponent);
  }
  float magnitude = 0;
  if (exact_quotient(start, end, magnitude)) {
    value = negative ? -magnitude : magnitude;
    return end;
  }
  const std::from_chars_result result =
      std::from_chars(start, end, magnitude, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Too small for single precision reads as zero; too large is no number.
    if (decimal_magnitude(start, end) > 0) return nullptr;
    magnitude = 0;
  } else if (result.ec != std::errc() || result.ptr != end || std::isinf(magnitude)) {
    return nullptr;
  }
  value = negative ? -magnitude : magnitude;
  return end;
}

int scan_pattern(cursor at, const char* pattern, std::int16_t* integers, float* reals) {
  int read = 0;
  for (const char* p = pattern; *p != '\0' && at != nullptr; ++p) {
    switch (*p) {
      case 'd':
        at = scan_integer(at, *integers++);
        if (at != nullptr) ++read;
        break;
      case 'f':
        at = scan_real(at, *reals++);
        if (at != nullptr) ++read;
        break;
      case '\n':
        at = skip_space(at);
        break;
      default:
        at = *at == *p ? at + 1 : nullptr;
        break;
    }
  }
  return read;
}

}  // namespace convert
