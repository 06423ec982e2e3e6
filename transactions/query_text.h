// Name/value texts the gateway link reads and writes: the decoding of the
// gateway's reply query and the split of a separated list of pairs (the reply
// query, the lane's chip-data list).
//
// Stateless: any thread.
#ifndef KVT_TRANSACTIONS_QUERY_TEXT_H_
#define KVT_TRANSACTIONS_QUERY_TEXT_H_

#include <map>
#include <string>
#include <string_view>

namespace kvt {

// Decodes '+' to a space and "%hh" (either case) to its byte. A '%' without two
// hex digits after it stays as it is; an escape that decodes to NUL is dropped.
std::string UrlDecode(std::string_view text);

// Empties `pairs` and fills it from `text`: pieces end at each pair separator;
// a piece's name is the text before its first key separator and its value the
// rest. A later name replaces an earlier one; a piece without a key separator
// is ignored.
void SplitPairs(std::string_view text, std::map<std::string, std::string>* pairs,
                char key_separator, char pair_separator);

// The same split with each name and value decoded after the split, so that a
// separator that arrives encoded stays data.
void SplitDecodedPairs(std::string_view text, std::map<std::string, std::string>* pairs,
                       char key_separator, char pair_separator);

}  // namespace kvt

#endif  // KVT_TRANSACTIONS_QUERY_TEXT_H_
