#include "transactions/emv_download.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

TEST(CenterTextTest, PadsToExactWidthWithTheOddColumnOnTheLeft) {
  EXPECT_EQ(CenterText("EMV PARAMETERS", 40, false),
            std::string(13, ' ') + "EMV PARAMETERS" + std::string(13, ' '));
  EXPECT_EQ(CenterText("CARD ASSOCIATION: JCB", 40, true),
            std::string(10, ' ') + "CARD ASSOCIATION: JCB" + std::string(9, ' ') + "\r\n");
  EXPECT_EQ(CenterText("ABCDEF", 4, false), "ABCD");
  EXPECT_EQ(CenterText("", 3, false), "   ");
  EXPECT_EQ(CenterText("AB", 0, true), "\r\n");
  EXPECT_EQ(CenterText("AB", -5, false), "");
}

TEST(SpaceHexPairsTest, SpacesEverySecondCharacter) {
  EXPECT_EQ(SpaceHexPairs("A000000003", false), "A0 00 00 00 03");
  EXPECT_EQ(SpaceHexPairs("07", true), "07\r\n");
  EXPECT_EQ(SpaceHexPairs("ABC", false), "AB C");
  EXPECT_EQ(SpaceHexPairs("", true), "\r\n");
  EXPECT_EQ(SpaceHexPairs("A ", false), "A");
}

TEST(FormatDollarsTest, Cases) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"0", "0.00"},          {"000", "0.00"},       {"0000", "00.00"},
      {"99999998", "999999.98"}, {"1234", "12.34"},  {"5", "0.05"},
      {"", "0.00"},           {"-150", "-1.50"},     {"150C", "-1.50"},
      {"C-1", "-0.01"},       {"+ 1 2 3", "1.23"},   {"12.3", "12.30"},
      {"12.345", "12.34"},     {"1.", "1.00"},         {".", "0.00"},
      {"1.2.3", "0.12"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDollars(c.in), c.out) << "input " << c.in;
}

}  // namespace
}  // namespace kvt
