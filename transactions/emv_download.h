// The EMV parameter download: the Admin answer body that carries the built-in
// CA keys and parameter sets, and the report file the host writes with every
// such answer, plus the small text helpers that lay the report out.
//
// The text helpers are pure and may be called from any thread.
#ifndef KVT_TRANSACTIONS_EMV_DOWNLOAD_H_
#define KVT_TRANSACTIONS_EMV_DOWNLOAD_H_

#include <string>
#include <string_view>

namespace kvt {

// The text centred in exactly `width` characters (cut at the right when
// longer; an odd spare column goes to the left), with CR LF when `line_end`.
std::string CenterText(std::string_view text, int width, bool line_end);

// The text with a space after every second character and no trailing blanks,
// with CR LF when `line_end`: "A000000003" gives "A0 00 00 00 03".
std::string SpaceHexPairs(std::string_view text, bool line_end);

// An amount text in cents shown as dollars with two decimals, leading zeros
// kept: "0" gives "0.00", "0000" gives "00.00", "99999998" gives "999999.98".
// A 'C' or '-' anywhere makes it negative; blanks and '+' are dropped.
std::string FormatDollars(std::string_view text);

}  // namespace kvt

#endif  // KVT_TRANSACTIONS_EMV_DOWNLOAD_H_
