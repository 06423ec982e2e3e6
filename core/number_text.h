// Reading decimal numbers out of outside text, in the two ways the host's texts
// are read: the digits at the very start only, or as atoi reads them. No
// reading can overflow. (The host configuration, which refuses a number out of
// its range, keeps its own reader in platform/, below this layer.)
//
// Stateless: any thread.
#ifndef KVT_CORE_NUMBER_TEXT_H_
#define KVT_CORE_NUMBER_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace kvt {

// The number formed by the digits at the start of the first `count`
// characters of text (all of them with npos); 0 when the first is not a
// digit: no blanks, no sign. Saturates at INT64_MAX.
int64_t LeadingDigitsValue(std::string_view text, size_t count = std::string_view::npos);

// The number at the start of text read as atoi reads it: leading blanks
// (space, \t \n \v \f \r), one optional sign, then digits; anything else ends
// it, and no digits give 0. Clamped to [low, high] (int's range, as atoi's
// result, unless told) instead of overflowing.
int64_t AtoiValue(std::string_view text, int64_t low = std::numeric_limits<int32_t>::min(),
                  int64_t high = std::numeric_limits<int32_t>::max());

}  // namespace kvt

#endif  // KVT_CORE_NUMBER_TEXT_H_
