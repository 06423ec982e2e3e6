// Reading numbers out of outside text the way the host's texts expect: only
// the decimal digits at the very start count (no blanks, no sign), and a text
// that does not start with a digit reads as 0.
//
// Stateless: any thread.
#ifndef KVT_CORE_NUMBER_TEXT_H_
#define KVT_CORE_NUMBER_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvt {

// The number formed by the digits at the start of the first `count`
// characters of text (all of them with npos); 0 when the first is not a
// digit. Saturates at INT64_MAX, so no text can overflow it.
int64_t LeadingDigitsValue(std::string_view text, size_t count = std::string_view::npos);

}  // namespace kvt

#endif  // KVT_CORE_NUMBER_TEXT_H_
