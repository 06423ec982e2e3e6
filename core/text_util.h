// Small text helpers that never throw, for code that cuts outside text.
//
// Stateless: any thread.
#ifndef KVT_CORE_TEXT_UTIL_H_
#define KVT_CORE_TEXT_UTIL_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kvt {

// The text from position start (0-based) to its end; empty when start is at or
// past the end. Unlike std::string::substr it never throws.
std::string SafeMid(std::string_view text, size_t start);

// At most count characters from position start; the rest of the text when fewer
// remain; empty when start is at or past the end.
std::string SafeMid(std::string_view text, size_t start, size_t count);

// The last count characters of the text; the whole text when it is shorter.
std::string SafeRight(std::string_view text, size_t count);

// One XML element of an answer: empty when value is empty; else `tabs` TAB
// characters, <name>value</name> with the value unchanged (answers are built
// unescaped), and CR LF when line_end is set.
std::string XmlElement(std::string_view name, std::string_view value, int tabs, bool line_end);

}  // namespace kvt

#endif  // KVT_CORE_TEXT_UTIL_H_
