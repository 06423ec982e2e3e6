/*
 * Checks the mod-10 test on its own and then the masking built on it, which has to find a card
 * number in any surroundings and leave other digits alone. The masking tests compare whole texts,
 * so a changed length or a touched neighbour fails them too.
 */
#include "core/card_number.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kvt {
namespace {

// Counting starts at the last digit and doubles every second one: "18" gives 8 + 2 = 10 and
// passes. "0" passes as its total is 0, while the empty text is refused before any sum.
TEST(CardNumberTest, LuhnCheck) {
  const std::pair<const char*, bool> cases[] = {{"4111111111111111", true},
                                                {"4111111111111112", false},
                                                {"79927398713", true},
                                                {"79927398710", false},
                                                {"378282246310005", true},
                                                {"6011111111111117", true},
                                                {"0", true},
                                                {"", false},
                                                {"18", true}};
  for (const auto& [pan, ok] : cases) EXPECT_EQ(LuhnCheck(pan), ok) << pan;
}

// Characters other than digits count by their code too; a doubled value of
// two digits counts as their sum (':' is 10, doubled 20, counts 2; 'A' is 17,
// doubled 34, counts 7).
TEST(CardNumberTest, LuhnCheckOfNonDigits) {
  // ":8" gives 8 + 2 = 10. In "8:" the colon is last and counts undoubled as 10, the 8 doubles to
  // 16 and counts 7, and 17 fails.
  const std::pair<const char*, bool> cases[] = {
      {":8", true}, {":9", false}, {"A3", true}, {"A2", false}, {"8:", false}};
  for (const auto& [pan, ok] : cases) EXPECT_EQ(LuhnCheck(pan), ok) << pan;
}

// The 12-digit and 20-digit rows both pass the mod-10 check (their totals are 20 and 10), so the
// length limits alone keep them unmasked. The row with two numbers shows that the scan goes on
// after a masked run.
TEST(CardNumberTest, MaskCardNumbers) {
  const struct {
    const char* what;
    std::string text;
    std::string masked;
  } cases[] = {
      {"13 digits", "4222222222222", "XXXXXXXXX2222"},
      {"19 digits", "6011000000000000001", "XXXXXXXXXXXXXXX0001"},
      {"12 digits stay", "123400000006", "123400000006"},
      {"20 digits stay", "40000000000000000002", "40000000000000000002"},
      {"16 digits failing the check stay", "4111111111111112", "4111111111111112"},
      {"inside text", "<Memo>AcctNo=4111111111111111</Memo>",
       "<Memo>AcctNo=XXXXXXXXXXXX1111</Memo>"},
      {"at the start", "4111111111111111 approved", "XXXXXXXXXXXX1111 approved"},
      {"at the end", "card 5555555555554444", "card XXXXXXXXXXXX4444"},
      {"letters right after", "AcctNo=4111111111111111ZCRD00019",
       "AcctNo=XXXXXXXXXXXX1111ZCRD00019"},
      {"track data: number, expiry", "Track2=4111111111111111=2512",
       "Track2=XXXXXXXXXXXX1111=2512"},
      {"two in one line", "4111111111111111|5555555555554444", "XXXXXXXXXXXX1111|XXXXXXXXXXXX4444"},
      {"already masked", "AcctNo=XXXXXXXXXXXX1111", "AcctNo=XXXXXXXXXXXX1111"},
      {"time stamps and sequence numbers stay",
       "[10:15:02]Seq 000123 at 12/18/2026 12:00:00 for 10.0.0.5:0132",
       "[10:15:02]Seq 000123 at 12/18/2026 12:00:00 for 10.0.0.5:0132"},
      {"empty", "", ""}};
  for (const auto& c : cases) {
    // Masking works in place, so each const row is copied first.
    std::string text = c.text;
    MaskCardNumbers(&text);
    EXPECT_EQ(text, c.masked) << c.what;
  }
}

// Wherever the number stands among shorter runs of digits, a 12-digit one
// among them.
TEST(CardNumberTest, MaskCardNumbersAtEveryOffset) {
  // The text starts and ends with a blank, so whatever is cut from it, the card number never
  // touches another digit and its run stays 16 long. Growing the part in front by one character at
  // a time moves the number through every position relative to the scan's steps of 13.
  const std::string around = " 7 at 12:30:05, seq 000123 of 123456789012-x/99 ";
  for (size_t cut = 0; cut <= around.size(); ++cut) {
    const std::string before = around.substr(around.size() - cut);
    const std::string after = around.substr(0, cut);
    std::string text = before + "4111111111111111" + after;
    MaskCardNumbers(&text);
    EXPECT_EQ(text, before + "XXXXXXXXXXXX1111" + after);
  }
}

}  // namespace
}  // namespace kvt
