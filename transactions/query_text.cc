/*
 * Turns separated name/value text into a map, with or without decoding its escapes. Both split
 * functions hand ForEachPair a callback that stores one pair at a time. The pieces are views into
 * the caller's text and become owned strings only when stored.
 */
#include "transactions/query_text.h"

namespace kvt {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Calls take(name, value) for each piece that holds a key separator, in order.
template <typename Take>
void ForEachPair(std::string_view text, char key_separator, char pair_separator, Take take) {
  size_t start = 0;
  // Start may equal the size: "a=1&" gives a last, empty piece at 4, which has no key separator,
  // and then start becomes 5 and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find(pair_separator, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    const size_t key_end = piece.find(key_separator);
    if (key_end != std::string_view::npos) {
      take(piece.substr(0, key_end), piece.substr(key_end + 1));
    }
    start = end + 1;
  }
}

}  // namespace

std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
      continue;
    }
    // Both digits must lie inside the text: "%41" passes at i = 0 because 2 < 3, while "%4" is
    // copied as it stands.
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      const char byte = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      // A NUL would cut the text short wherever it is later read as a C string.
      if (byte != '\0') out.push_back(byte);
      // With the loop's own step this passes the whole escape, so decoded bytes are not decoded
      // again: "%2541" gives "%41".
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

void SplitPairs(std::string_view text, std::map<std::string, std::string>* pairs,
                char key_separator, char pair_separator) {
  // The map is emptied before the text is read, so `text` must not view a string held in it.
  pairs->clear();
  ForEachPair(text, key_separator, pair_separator,
              [pairs](std::string_view name, std::string_view value) {
                (*pairs)[std::string(name)] = std::string(value);
              });
}

void SplitDecodedPairs(std::string_view text, std::map<std::string, std::string>* pairs,
                       char key_separator, char pair_separator) {
  pairs->clear();
  ForEachPair(text, key_separator, pair_separator,
              [pairs](std::string_view name, std::string_view value) {
                (*pairs)[UrlDecode(name)] = UrlDecode(value);
              });
}

}  // namespace kvt
