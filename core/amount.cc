#include "core/amount.h"

#include <algorithm>

namespace kvt {
namespace {

// Removes every c; true when there was one.
bool RemoveAll(std::string* text, char c) {
  const auto end = std::remove(text->begin(), text->end(), c);
  const bool found = end != text->end();
  text->erase(end, text->end());
  return found;
}

}  // namespace

bool IsValidAmountText(std::string_view text) {
  const size_t n = text.size();
  if (n < 3 || n > 9) return false;
  if (text.find('-') != std::string_view::npos && n > 8) return false;
  if (text[n - 3] != '.') return false;
  size_t dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c != '-' && (c < '0' || c > '9')) {
      return false;
    }
  }
  return dots == 1;
}

std::string CentsTextToAmount(std::string_view input) {
  std::string text(input);
  RemoveAll(&text, ' ');
  bool negative = RemoveAll(&text, 'C');
  if (RemoveAll(&text, '-')) negative = true;
  RemoveAll(&text, '+');

  const size_t dot = text.find('.');
  if (dot != std::string::npos) {
    // Exactly two characters after the first '.': pad with '0' or cut.
    text.resize(dot + 3, '0');
  }
  RemoveAll(&text, '.');

  if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
  text.insert(text.size() - 2, 1, '.');
  if (negative) text.insert(0, 1, '-');
  // With a sign in front, zeros of the whole part stay (as the lanes expect).
  text.erase(0, text.find_first_not_of('0'));
  if (text.size() < 4) text.insert(0, 1, '0');
  return text;
}

}  // namespace kvt
