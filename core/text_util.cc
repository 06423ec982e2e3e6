/*
 * Cuts text by checking positions before substr sees them, and builds single XML elements by plain
 * appending.
 */
#include "core/text_util.h"

namespace kvt {

std::string SafeMid(std::string_view text, size_t start) {
  if (start >= text.size()) return std::string();
  return std::string(text.substr(start));
}

std::string SafeMid(std::string_view text, size_t start, size_t count) {
  if (start >= text.size()) return std::string();
  // string_view::substr clamps the count; only the start can throw.
  return std::string(text.substr(start, count));
}

std::string SafeRight(std::string_view text, size_t count) {
  // The length is tested first because the subtraction is unsigned: 3 - 9 would wrap to a huge
  // start and substr would throw.
  return std::string(text.size() <= count ? text : text.substr(text.size() - count));
}

std::string XmlElement(std::string_view name, std::string_view value, int tabs, bool line_end) {
  std::string out;
  if (value.empty()) return out;
  // Without the test, a count of -1 would be cast to an enormous size.
  if (tabs > 0) out.append(static_cast<size_t>(tabs), '\t');
  out += '<';
  out += name;
  out += '>';
  out += value;
  out += "</";
  out += name;
  out += '>';
  if (line_end) out += "\r\n";
  return out;
}

}  // namespace kvt
