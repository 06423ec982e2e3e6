/*
 * Checks decoding and splitting by comparing whole results against small tables, then checks how
 * the two combine when separators and names arrive encoded.
 */
#include "transactions/query_text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kvt {
namespace {

TEST(UrlDecodeTest, Table) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {{"", ""},
               {"Insufficient+Funds", "Insufficient Funds"},
               {"%41%62%2e", "Ab."},
               {"%2E%2e", ".."},
               {"%26%3D", "&="},
               {"%c3%A9", "\xC3\xA9"},
               {"100%", "100%"},  // no digits after it: stays
               {"%4", "%4"},
               {"%zz1", "%zz1"},
               {"%%41", "%A"},
               {"a%00b", "ab"},  // a decoded NUL is dropped
               {"%2b+", "+ "}};
  for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
}

TEST(SplitPairsTest, Table) {
  using Map = std::map<std::string, std::string>;
  // In the fourth row only the first '=' divides "a==1=", the empty piece and "b" are skipped, and
  // "=x" is stored under an empty name.
  const struct {
    const char* text;
    Map pairs;
  } cases[] = {{"", {}},
               {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
               {"a=1&a=2", {{"a", "2"}}},
               {"a==1=&&b&=x&c=", {{"a", "=1="}, {"", "x"}, {"c", ""}}},
               {"A=1&a=2&", {{"A", "1"}, {"a", "2"}}}};
  for (const auto& c : cases) {
    // The leftover entry makes every row, even the empty text, show that old pairs are removed.
    Map pairs = {{"stale", "x"}};
    SplitPairs(c.text, &pairs, '=', '&');
    EXPECT_EQ(pairs, c.pairs) << c.text;
  }
}

TEST(SplitPairsTest, EncodedSeparatorsStayData) {
  std::map<std::string, std::string> pairs;
  // Three pieces give two entries, because "R%65sult" decodes to "Result" and replaces DECLINED.
  SplitDecodedPairs("Result=DECLINED&MESSAGE=No%26Result%3dAPPROVED&R%65sult=x", &pairs, '=', '&');
  // The size is checked first because operator[] would add a missing name.
  EXPECT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs["MESSAGE"], "No&Result=APPROVED");
  EXPECT_EQ(pairs["Result"], "x");  // a decoded name counts like any other: the later wins
}

}  // namespace
}  // namespace kvt
