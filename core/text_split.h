// Cutting a text at one separator character into numbered pieces, and reading
// a piece back by its number. Plain functions over values: any thread.
#ifndef KVT_CORE_TEXT_SPLIT_H_
#define KVT_CORE_TEXT_SPLIT_H_

#include <map>
#include <string>

namespace kvt {

// Pieces of a split text, numbered from 1.
using CTokenMap = std::map<int, std::string>;

// Empties `pieces`, then cuts `text` at every `separator`. Empty pieces between
// two separators are kept (so later pieces keep their numbers); a last piece
// after the final separator is stored only when it is not empty. Returns false,
// with `pieces` empty, for an empty text.
bool SplitByChar(char separator, const std::string& text, CTokenMap* pieces);

// Piece `number` of a split, or empty text when there is none.
std::string GetToken(const CTokenMap& pieces, int number);

}  // namespace kvt

#endif  // KVT_CORE_TEXT_SPLIT_H_
