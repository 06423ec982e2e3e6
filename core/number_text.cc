/*
 * Reads decimal digits with saturation; AtoiValue handles blanks and a sign, then leaves the
 * digits to LeadingDigitsValue.
 */
#include "core/number_text.h"

#include <algorithm>
#include <limits>

namespace kvt {

int64_t LeadingDigitsValue(std::string_view text, size_t count) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (size_t i = 0; i < text.size() && i < count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') break;
    const int digit = c - '0';
    // Tests before multiplying: at 922337203685477580 a 7 still fits exactly, while an 8 gives
    // kMax, which then stays for further digits.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

int64_t AtoiValue(std::string_view text, int64_t low, int64_t high) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The magnitude saturates at INT64_MAX, far beyond any range a caller asks.
  const int64_t magnitude = LeadingDigitsValue(text.substr(i));
  // INT64_MAX can be negated without overflow.
  return std::clamp(negative ? -magnitude : magnitude, low, high);
}

}  // namespace kvt
