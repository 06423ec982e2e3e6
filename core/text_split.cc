/*
 * Gathers characters in one pass and files each finished piece under the next number; lookups use
 * find, so asking for an absent number adds no entry.
 */
#include "core/text_split.h"

namespace kvt {

bool SplitByChar(char separator, const std::string& text, CTokenMap* pieces) {
  pieces->clear();
  if (text.empty()) return false;
  int number = 1;
  std::string current;
  for (char c : text) {
    if (c == separator) {
      (*pieces)[number++] = std::move(current);
      // A moved-from string holds an unspecified value, so it must be cleared before the next
      // piece grows in it.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) (*pieces)[number] = std::move(current);
  return true;
}

std::string GetToken(const CTokenMap& pieces, int number) {
  auto it = pieces.find(number);
  return it == pieces.end() ? std::string() : it->second;
}

}  // namespace kvt
