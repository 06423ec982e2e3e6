#include "core/number_text.h"

#include <limits>

namespace kvt {

int64_t LeadingDigitsValue(std::string_view text, size_t count) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (size_t i = 0; i < text.size() && i < count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') break;
    const int digit = c - '0';
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

}  // namespace kvt
