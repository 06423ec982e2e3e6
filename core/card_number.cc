#include "core/card_number.h"

#include <cstdint>

namespace kvt {
namespace {

constexpr size_t kKeptDigits = 4;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool LuhnCheck(std::string_view pan) {
  if (pan.empty()) return false;
  int64_t total = 0;
  bool doubled = false;
  for (size_t i = pan.size(); i-- > 0;) {
    int64_t digit = static_cast<unsigned char>(pan[i]) - int64_t{'0'};
    if (doubled) {
      digit *= 2;
      // Not "minus 9": that equals the digit sum only for real digits, and
      // characters other than digits are counted by their code as well.
      if (digit > 9) digit = digit / 10 + digit % 10;
    }
    total += digit;
    doubled = !doubled;
  }
  return total % 10 == 0;
}

// While it meets no digit it looks only at every 13th character: a run of 13
// or more digits that starts between i and i + 12 covers i + 12. s[i - 1] is
// never a digit, so the run found from i + 12 back starts at or after i.
void MaskCardNumbers(std::string* text) {
  std::string& s = *text;
  const size_t size = s.size();
  size_t i = 0;
  while (size - i >= kMinCardDigits) {
    size_t probe = i + kMinCardDigits - 1;
    if (!IsDigit(s[probe])) {
      i = probe + 1;
      continue;
    }
    size_t begin = probe;
    while (begin > i && IsDigit(s[begin - 1])) --begin;
    size_t end = probe + 1;
    while (end < size && IsDigit(s[end])) ++end;
    const size_t length = end - begin;
    if (length >= kMinCardDigits && length <= kMaxCardDigits &&
        LuhnCheck(std::string_view(s).substr(begin, length))) {
      for (size_t j = begin; j < end - kKeptDigits; ++j) s[j] = 'X';
    }
    // s[end] is not a digit (or the text ends there).
    if (end >= size) break;
    i = end + 1;
  }
}

}  // namespace kvt
