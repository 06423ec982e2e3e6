// Card numbers as digits: the mod-10 check that requests are held to, and the
// log's last guard, which masks any run of digits that looks like a card
// number wherever it stands in a line.
//
// Stateless: any thread.
#ifndef KVT_CORE_CARD_NUMBER_H_
#define KVT_CORE_CARD_NUMBER_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kvt {

// Card numbers are 13 to 19 digits long.
inline constexpr size_t kMinCardDigits = 13;
inline constexpr size_t kMaxCardDigits = 19;

// The mod-10 check digit test; an empty number fails.
bool LuhnCheck(std::string_view pan);

// Every maximal run of kMinCardDigits to kMaxCardDigits digits that passes the
// mod-10 check has all but its last four digits replaced by 'X'. Shorter and
// longer runs and runs that fail the check stay as they are; nothing moves.
void MaskCardNumbers(std::string* text);

}  // namespace kvt

#endif  // KVT_CORE_CARD_NUMBER_H_
