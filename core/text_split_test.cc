/*
 * Fixes the numbering rules of the split and the empty text for numbers outside it, including how
 * a map behaves when it is used again.
 */
#include "core/text_split.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvt {
namespace {

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> pieces;  // pieces 1..n, nothing beyond
};

TEST(SplitByCharTest, PiecesAreNumberedFromOne) {
  // In "a;;b;" the second separator stores an empty piece 2, so "b" is piece 3; nothing follows
  // the last separator, so there is no piece 4.
  const SplitCase cases[] = {
      {"empty middle piece kept, empty last dropped", "a;;b;", {"a", "", "b"}},
      {"last piece without separator kept", "a;b", {"a", "b"}},
      {"separators only", ";;", {"", ""}},
      {"single separator", ";", {""}},
      {"no separator", "abc", {"abc"}},
      {"leading separator", ";x", {"", "x"}},
      {"blanks are ordinary", " ; ", {" ", " "}},
      {"NUL is ordinary", std::string("a\0b;c", 5), {std::string("a\0b", 3), "c"}}};
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    CTokenMap pieces;
    ASSERT_TRUE(SplitByChar(';', c.text, &pieces));
    // GetToken gives the same empty text for a stored empty piece and an absent one; only the size
    // tells them apart.
    ASSERT_EQ(pieces.size(), c.pieces.size());
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(GetToken(pieces, static_cast<int>(i) + 1), c.pieces[i]);
    }
    EXPECT_EQ(GetToken(pieces, static_cast<int>(c.pieces.size()) + 1), "");
  }
}

TEST(SplitByCharTest, EmptyTextIsFalseAndClearsTheMap) {
  CTokenMap pieces;
  // Filled first, so that an empty map afterwards proves the failing call cleared it.
  ASSERT_TRUE(SplitByChar('|', "x|y", &pieces));
  EXPECT_FALSE(SplitByChar('|', "", &pieces));
  EXPECT_TRUE(pieces.empty());
}

TEST(SplitByCharTest, ASecondSplitReplacesTheFirst) {
  CTokenMap pieces;
  // Pieces 2 to 4 would outlive the second split if it only overwrote piece 1.
  ASSERT_TRUE(SplitByChar(';', "a;b;c;d", &pieces));
  ASSERT_TRUE(SplitByChar(';', "z", &pieces));
  EXPECT_EQ(pieces.size(), 1u);
  EXPECT_EQ(GetToken(pieces, 1), "z");
  EXPECT_EQ(GetToken(pieces, 2), "");
}

TEST(GetTokenTest, AbsentNumbersGiveEmptyText) {
  CTokenMap pieces;
  ASSERT_TRUE(SplitByChar(',', "a,b", &pieces));
  EXPECT_EQ(GetToken(pieces, 0), "");
  EXPECT_EQ(GetToken(pieces, -1), "");
  EXPECT_EQ(GetToken(pieces, 3), "");
  EXPECT_EQ(GetToken(CTokenMap(), 1), "");
}

}  // namespace
}  // namespace kvt
