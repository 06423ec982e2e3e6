// Amount texts: dollars with two decimals, handled as text only (no floating
// point touches money).
//
// Stateless: any thread.
#ifndef KVT_CORE_AMOUNT_H_
#define KVT_CORE_AMOUNT_H_

#include <string>
#include <string_view>

namespace kvt {

// True when the text has the form of a request amount: 3 to 9 characters (at
// most 8 when it holds a '-'), only digits, '.' and '-', exactly one '.', and
// that '.' third from the end. The place and number of '-' are not checked.
bool IsValidAmountText(std::string_view text);

// Turns a cents text ("1234") or an amount text ("12.3") into dollars with two
// decimals ("12.34", "12.30"). A 'C' or '-' makes it negative; blanks and '+'
// are dropped; decimals past the second are cut, not rounded. Never fails:
// other characters pass through, so callers give it validated texts.
std::string CentsTextToAmount(std::string_view text);

}  // namespace kvt

#endif  // KVT_CORE_AMOUNT_H_
