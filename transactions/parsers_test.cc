/*
 * Tests the request parsers on whole request maps. Most parser tests start from a small valid map
 * for one transaction type, change a few keys with Apply and run the parser on a new CTransaction.
 * Tables of faults go through ExpectOrder, which fixes the order of the checks by the return code
 * that comes back, while the accepting tests look at the members stored. ParserTest gives the
 * global settings store a new in-memory medium before each of its tests, because credit parsing
 * reads the merchant category from it. The field tests call the conversion and lookup functions
 * directly and need no fixture.
 */
#include "transactions/parsers.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/memory_slot_medium.h"
#include "core/params.h"
#include "core/settings_store.h"

namespace kvt {
namespace {

// A change to a request map: set a key, or remove it (nullopt).
using Edit = std::pair<std::string, std::optional<std::string>>;

// The map is taken by value, so the shared base maps stay unchanged for the next case. Edits run
// in order, and removing a key that is not there does nothing.
CRequestMap Apply(CRequestMap map, const std::vector<Edit>& edits) {
  for (const auto& [key, value] : edits) {
    if (value) {
      map[key] = *value;
    } else {
      map.erase(key);
    }
  }
  return map;
}

// A case of an order table: the request has (usually) two faults and the
// earlier check must decide.
struct OrderCase {
  // Shown with a failed expectation, to tell which row of the table broke.
  const char* what;
  std::vector<Edit> edits;
  // The ReturnCode of the check that must win, not of the second fault.
  int32_t code;
};

class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store is global and outlives a test. A new medium followed by a load keeps a category
    // stored by one test from deciding another.
    g_SettingsStore.SetMedium(std::make_unique<CMemorySlotMedium>());
    ASSERT_TRUE(g_SettingsStore.LoadParams());
  }

  void SetMerchantCategory(const std::string& value) {
    // Changes one setting in a local copy and stores the whole set, so the other settings keep
    // their values. A failed ASSERT leaves this helper but not the test that called it.
    CParamSettings set = g_SettingsStore.GetParams();
    ASSERT_TRUE(set.SetParamValue(kParamMerchantCategory, value));
    ASSERT_TRUE(g_SettingsStore.StoreParams(set));
  }

  // Runs a parser on a fresh record and checks the refusal code and that no
  // tran code was assigned.
  template <typename Parser>
  void ExpectOrder(Parser parse, const CRequestMap& base, const std::vector<OrderCase>& cases) {
    for (const OrderCase& c : cases) {
      // A new record for each row: a ReturnCode left from the row before could otherwise make a
      // wrong result pass.
      CTransaction tran;
      EXPECT_FALSE(parse(&tran, Apply(base, c.edits))) << c.what;
      EXPECT_EQ(tran.ReturnCode, c.code) << c.what;
      EXPECT_EQ(tran.TranCode, 0) << c.what;
      // This is the name a new record starts with; the parsers replace it only on acceptance, so
      // it shows that no name was assigned before the refusal.
      EXPECT_EQ(tran.TranName, "INVALID") << c.what;
    }
  }
};

// One character above the track 2 limit of 37, so the length alone is at fault.
const std::string k38(38, '4');
// Makes an edit that removes a key easy to tell from one that sets it to empty text, a difference
// several parsers act on.
const std::nullopt_t kErase = std::nullopt;

// ---- field operations -------------------------------------------------------

TEST(FieldTest, AmountToCentsText) {
  // The results keep leading zeros, so "0.05" gives "005" and not "5". "1-2.00" shows that a sign
  // is removed wherever it stands, and the empty text becomes "00", not an empty result.
  const std::pair<const char*, const char*> cases[] = {
      {"1.00", "100"}, {"0.20", "020"},  {"0.05", "005"},    {"-1.00", "100"},
      {"", "00"},      {"+1.50", "150"}, {"1-2.00", "1200"}, {".00", "00"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(AmountToCentsText(in), out) << in;
}

// clang-format off
TEST(FieldTest, CardTypeFromPan) {
  // The rows stand on the edges of the ranges and just outside them. 2720999999999999 has the
  // prefix 272099 and is the last M/C of its range, while 2721000000000000 has 272100 and falls
  // out. Other rows keep a good prefix and change the length, such as 4111... with 15 digits or
  // 6011... with 15 and 20. The empty text and the single "4" show that short input is classified
  // without reading past its end.
  const std::pair<const char*, const char*> cases[] = {
      {"2221000000000009", "M/C"},   {"2720990000000000", "M/C"},
      {"2720999999999999", "M/C"},   {"2221009999999999", "M/C"},
      {"2220999999999999", "OTHER"}, {"2721000000000000", "OTHER"},
      {"222100000000000", "OTHER"},  {"378282246310005", "AMEX"},
      {"341111111111111", "AMEX"},   {"351111111111111", "OTHER"},
      {"36000000000000", "DCVR"},    {"37000000000000", "OTHER"},
      {"3000000000000000", "DCVR"},  {"3099999999999999", "DCVR"},
      {"3100000000000000", "OTHER"}, {"3528000000000000", "DCVR"},
      {"3589000000000000", "DCVR"},  {"3590000000000000", "OTHER"},
      {"3800000000000000", "DCVR"},  {"3999000000000000", "DCVR"},
      {"4111111111111", "VISA"},     {"4111111111111111", "VISA"},
      {"4111111111111111111", "VISA"}, {"411111111111111", "OTHER"},
      {"5555555555554444", "M/C"},   {"555555555555444", "OTHER"},
      {"6011000000000000", "DCVR"},  {"6011990000000000000", "DCVR"},
      {"601100000000000", "OTHER"},  {"60110000000000000000", "OTHER"},
      {"6012000000000000", "OTHER"}, {"6221260000000000", "DCVR"},
      {"6229250000000000", "DCVR"},  {"6221250000000000", "OTHER"},
      {"6240000000000000", "DCVR"},  {"6269990000000000", "DCVR"},
      {"6282000000000000", "DCVR"},  {"6288990000000000", "DCVR"},
      {"6400000000000000", "DCVR"},  {"6599990000000000", "DCVR"},
      {"6600000000000000", "OTHER"}, {"1111111111111111", "OTHER"},
      {"", "OTHER"},                 {"4", "OTHER"}};
  for (const auto& [pan, type] : cases) EXPECT_EQ(CardTypeFromPan(pan), type) << pan;
}
// clang-format on

TEST(FieldTest, LookupOrEmpty) {
  // "B" is present but empty and "a" differs from "A" only in case; both give empty text, for
  // different reasons.
  CRequestMap map{{"A", "1"}, {"B", ""}};
  EXPECT_EQ(LookupOrEmpty(map, "A"), "1");
  EXPECT_EQ(LookupOrEmpty(map, "B"), "");
  EXPECT_EQ(LookupOrEmpty(map, "a"), "");
}

// ---- credit -----------------------------------------------------------------

const CRequestMap kKeyedCredit = {{"TranCode", "Sale"},
                                  {"AcctNo", "4111111111111111"},
                                  {"ExpDate", "1229"},
                                  {"Purchase", "1.00"}};

// Rows follow the order of the checks in ParseCreditTran. A row with two faults pairs the expected
// one with a fault that is tested later, so moving a check changes the code. The "short card" row
// has seven characters, one below the minimum, and a bad cash back behind it: 100204 must win over
// 100209. Rows with one fault only show that the check exists. When adding a check, put its row at
// the matching place and give it a later fault as well.
TEST_F(ParserTest, CreditChecksInOrder) {
  ExpectOrder(ParseCreditTran, kKeyedCredit,
              {{"no TranCode", {{"TranCode", kErase}, {"AcctNo", kErase}}, 100219},
               {"TranCode case", {{"TranCode", "sale"}, {"Purchase", kErase}}, 100219},
               {"debit-only name", {{"TranCode", "EMVSale"}}, 100219},
               {"track too long", {{"Track2", k38}, {"Purchase", kErase}}, 100212},
               {"no card", {{"AcctNo", kErase}, {"ExpDate", "1"}}, 100204},
               {"no expiry", {{"ExpDate", kErase}, {"Tax", "x"}}, 100205},
               {"short expiry", {{"ExpDate", "129"}, {"Tax", "x"}}, 100205},
               {"bad tax", {{"Tax", "1.0"}, {"AcctNo", "4111111"}}, 100230},
               {"short card", {{"AcctNo", "4111111"}, {"CashBack", "x"}}, 100204},
               {"bad cash back", {{"CashBack", "1.0"}, {"Purchase", kErase}}, 100209},
               {"no purchase", {{"Purchase", kErase}, {"Gratuity", "x"}}, 100211},
               {"bad purchase", {{"Purchase", "1.000"}}, 100211},
               {"bad gratuity", {{"Gratuity", "x"}, {"AcctNo", "9111111111111111"}}, 100210},
               {"zero total", {{"Purchase", "0.00"}, {"AcctNo", "9111111111111111"}}, 100208},
               {"other card", {{"AcctNo", "9111111111111111"}, {"TranCode", "VoidSale"}}, 4040},
               {"check digit", {{"AcctNo", "4111111111111112"}, {"TranCode", "VoidSale"}}, 4017},
               {"void without auth", {{"TranCode", "VoidSale"}}, 100206},
               {"voice auth empty auth", {{"TranCode", "VoiceAuth"}, {"AuthCode", ""}}, 100206},
               {"adjust without auth", {{"TranCode", "Adjust"}}, 100206}});
}

// A keyed sale with the optional amounts and all verification fields. The invalid Authorize is
// there to show that it is ignored and does not refuse the request.
TEST_F(ParserTest, CreditKeyedAccepted) {
  CTransaction tran;
  CRequestMap map = Apply(kKeyedCredit, {{"Purchase", "1.00"},
                                         {"Gratuity", "0.20"},
                                         {"CashBack", "0.50"},
                                         {"Zip", "12345"},
                                         {"Address", "1 Main St"},
                                         {"CVVData", "123"},
                                         {"CVVResult", "M"},
                                         {"AVSResult", "Y"},
                                         {"Authorize", "bad"}});
  ASSERT_TRUE(ParseCreditTran(&tran, map));
  EXPECT_EQ(tran.TranCode, 1);
  EXPECT_EQ(tran.TranName, "Sale");
  EXPECT_EQ(tran.CardType, "VISA");
  EXPECT_EQ(tran.Purchase, "100");
  EXPECT_EQ(tran.Gratuity, "020");
  EXPECT_EQ(tran.CashBack, "050");
  // 100 + 20 + 50 cents. The parts keep their leading zeros in the record, the sum has none.
  EXPECT_EQ(tran.Total, "170");
  EXPECT_EQ(tran.AcctNo, "4111111111111111");
  EXPECT_EQ(tran.ExpDate, "1229");
  EXPECT_FALSE(tran.SwipedFlag);
  // Set because Zip is present and not empty.
  EXPECT_TRUE(tran.AvsFlag);
  EXPECT_EQ(tran.Zip, "12345");
  EXPECT_EQ(tran.Address, "1 Main St");
  EXPECT_TRUE(tran.CvvFlag);
  EXPECT_EQ(tran.CVVData, "123");
  EXPECT_EQ(tran.HostReply.CVVResult, "M");
  EXPECT_EQ(tran.HostReply.AVSResult, "Y");
  // The value of kRequestGateway, which the parser assigns on acceptance.
  EXPECT_EQ(tran.RequestKind, 0);
  EXPECT_FALSE(tran.TaxFlag);
}

// Covers tracks with a full expiry, a cut one, nothing after the '=' and no '=' at all. "=251" has
// three characters where four are needed, so the expiry stays empty and the card is still
// accepted.
TEST_F(ParserTest, CreditSwipedTakesCardFromTrack) {
  struct Case {
    const char* track;
    const char* acct;
    const char* exp;
  } cases[] = {{"4111111111111111=25121010000", "4111111111111111", "1225"},
               {"4111111111111111=251", "4111111111111111", ""},
               {"4111111111111111=2512", "4111111111111111", "1225"},
               {"4111111111111111=", "4111111111111111", ""},
               {"4111111111111111", "4111111111111111", ""}};
  for (const Case& c : cases) {
    CTransaction tran;
    // A swiped card needs no ExpDate; any keyed values are ignored.
    CRequestMap map = Apply(
        kKeyedCredit,
        {{"Track2", c.track}, {"ExpDate", kErase}, {"AcctNo", "5555555555554444"}, {"Zip", "1"}});
    // The keyed AcctNo is a valid M/C number, so the VISA expected below can only come from the
    // track. Purchase stays in the base map because a swiped sale needs it too.
    ASSERT_TRUE(ParseCreditTran(&tran, map)) << c.track;
    EXPECT_TRUE(tran.SwipedFlag);
    EXPECT_EQ(tran.Track2, c.track);
    EXPECT_EQ(tran.AcctNo, c.acct);
    EXPECT_EQ(tran.ExpDate, c.exp) << c.track;
    EXPECT_EQ(tran.CardType, "VISA");
    // Zip was sent, but the keyed fields are not read for a swiped card, so neither the flag nor
    // the text is set.
    EXPECT_FALSE(tran.AvsFlag);
    EXPECT_EQ(tran.Zip, "");
  }
}

TEST_F(ParserTest, CreditAmounts) {
  {
    CTransaction tran;
    // The sign is dropped and not applied, so minus one dollar is stored and totalled as 100
    // cents.
    ASSERT_TRUE(ParseCreditTran(&tran, Apply(kKeyedCredit, {{"Purchase", "-1.00"}})));
    EXPECT_EQ(tran.Purchase, "100");
    EXPECT_EQ(tran.Total, "100");
  }
  {
    CTransaction tran;
    // The missing Purchase and the bad Gratuity are not looked at for a zero authorisation.
    // CashBack is valid on purpose, because it is checked before this case is told apart and then
    // cleared.
    ASSERT_TRUE(ParseCreditTran(&tran, Apply(kKeyedCredit, {{"TranCode", "ZeroAuth"},
                                                            {"Purchase", kErase},
                                                            {"Gratuity", "x"},
                                                            {"CashBack", "1.00"}})));
    EXPECT_EQ(tran.TranCode, 9);
    EXPECT_EQ(tran.Total, "0");
    EXPECT_EQ(tran.Purchase, "0");
    EXPECT_EQ(tran.Gratuity, "");
    EXPECT_EQ(tran.CashBack, "");
  }
  {
    CTransaction tran;
    // The tax is stored beside the total and not added to it: Total stays at the purchase of 100.
    ASSERT_TRUE(
        ParseCreditTran(&tran, Apply(kKeyedCredit, {{"Tax", "0.07"}, {"CustomerCode", "C1"}})));
    EXPECT_EQ(tran.Tax, "007");
    EXPECT_TRUE(tran.TaxFlag);
    EXPECT_EQ(tran.Total, "100");
  }
  {
    CTransaction tran;
    // A CustomerCode without a Tax does not set the flag; credit needs both.
    ASSERT_TRUE(ParseCreditTran(&tran, Apply(kKeyedCredit, {{"CustomerCode", "C1"}})));
    EXPECT_FALSE(tran.TaxFlag);
  }
}

// Authorize is 1.25 and Purchase 1.00 in each row, so a total of "125" means the replacement took
// place. Only category 1 with a plain Sale gives it; the same category with PreAuth keeps 100.
TEST_F(ParserTest, CreditAuthorizeReplacesTotalOnlyForCategoryOneSale) {
  struct Case {
    const char* category;
    const char* tran_code;
    const char* total;
  } cases[] = {
      {"1", "Sale", "125"}, {"0", "Sale", "100"}, {"2", "Sale", "100"}, {"1", "PreAuth", "100"}};
  for (const Case& c : cases) {
    // Set before the parse, which reads the category anew on each call.
    SetMerchantCategory(c.category);
    CTransaction tran;
    ASSERT_TRUE(ParseCreditTran(
        &tran, Apply(kKeyedCredit, {{"TranCode", c.tran_code}, {"Authorize", "1.25"}})));
    EXPECT_EQ(tran.Total, c.total) << c.category << " " << c.tran_code;
  }
  // An Authorize of zero with category 1 makes the total zero.
  SetMerchantCategory("1");
  CTransaction tran;
  // The purchase is still 1.00, so this refusal proves that the positive-total check looks at the
  // replaced total.
  EXPECT_FALSE(ParseCreditTran(&tran, Apply(kKeyedCredit, {{"Authorize", "0.00"}})));
  EXPECT_EQ(tran.ReturnCode, 100208);
}

// The first three names require an authorisation code, the capture and the sale do not. All five
// must keep its first six characters: "12345678" becomes "123456".
TEST_F(ParserTest, CreditAuthCodeKeptForEveryCode) {
  struct Case {
    const char* tran_code;
    int code;
  } cases[] = {
      {"VoidSale", 3}, {"VoiceAuth", 5}, {"Adjust", 8}, {"PreAuthCapture", 7}, {"Sale", 1}};
  for (const Case& c : cases) {
    CTransaction tran;
    ASSERT_TRUE(ParseCreditTran(
        &tran, Apply(kKeyedCredit, {{"TranCode", c.tran_code}, {"AuthCode", "12345678"}})));
    EXPECT_EQ(tran.TranCode, c.code);
    EXPECT_EQ(tran.AuthCode, "123456") << c.tran_code;
  }
}

// AuthCode is sent with every name so that the void, voice authorisation and adjustment rows get
// past their requirement; the other rows do not need it.
TEST_F(ParserTest, CreditCodesByName) {
  const std::pair<const char*, int> cases[] = {
      {"Sale", 1},    {"Return", 2},         {"VoidSale", 3}, {"VoidReturn", 4}, {"VoiceAuth", 5},
      {"PreAuth", 6}, {"PreAuthCapture", 7}, {"Adjust", 8},   {"ZeroAuth", 9}};
  for (const auto& [name, code] : cases) {
    CTransaction tran;
    ASSERT_TRUE(
        ParseCreditTran(&tran, Apply(kKeyedCredit, {{"TranCode", name}, {"AuthCode", "1"}})))
        << name;
    EXPECT_EQ(tran.TranCode, code);
    EXPECT_EQ(tran.TranName, name);
  }
}

// ---- credit by record number ------------------------------------------------

const CRequestMap kRecordNoCredit = {
    {"TranCode", "VoidSaleByRecordNo"}, {"Purchase", "1.00"}, {"RecordNo", "100200300"}};

// Called through ParseCreditTran and not directly, so these rows also prove that the name leads to
// ParseRecordNoTran. A Gratuity of "1" counts as invalid because it has no cents, and it must be
// reported before the missing record number.
TEST_F(ParserTest, RecordNoChecksInOrder) {
  ExpectOrder(ParseCreditTran, kRecordNoCredit,
              {{"no purchase", {{"Purchase", kErase}, {"RecordNo", kErase}}, 100211},
               {"bad gratuity", {{"Gratuity", "1"}, {"RecordNo", kErase}}, 100210},
               {"no record", {{"RecordNo", kErase}}, 100231},
               {"empty record", {{"RecordNo", ""}}, 100231}});
}

// The track is one character too long and would be refused by an ordinary credit request.
// Acceptance, with Track2 and AcctNo left empty, shows that no card field is read on this path.
TEST_F(ParserTest, RecordNoAcceptedWithoutCardData) {
  const std::pair<const char*, int> cases[] = {
      {"VoidSaleByRecordNo", 10}, {"VoidReturnByRecordNo", 11}, {"AdjustByRecordNo", 12}};
  for (const auto& [name, code] : cases) {
    CTransaction tran;
    // Zero passes: there is no above-zero test here, and card checks do not run.
    CRequestMap map =
        Apply(kRecordNoCredit,
              {{"TranCode", name}, {"Purchase", "0.00"}, {"Gratuity", "0.10"}, {"Track2", k38}});
    ASSERT_TRUE(ParseCreditTran(&tran, map)) << name;
    EXPECT_EQ(tran.TranCode, code);
    EXPECT_EQ(tran.TranName, name);
    EXPECT_EQ(tran.CardType, "UNDETERMINED");
    EXPECT_EQ(tran.RecordNo, "100200300");
    // "000" and "010" are added as numbers, which leaves "10".
    EXPECT_EQ(tran.Total, "10");
    EXPECT_EQ(tran.Track2, "");
    EXPECT_EQ(tran.AcctNo, "");
  }
}

// ---- debit ------------------------------------------------------------------

const CRequestMap kDebit = {{"TranCode", "Sale"},
                            {"Track2", "4111111111111111=2512101"},
                            {"Purchase", "1.00"},
                            {"PINBlock", "0123456789ABCDEF"},
                            {"DervdKey", "FFFF9876543210E00001"}};

// Several rows sit on a limit. "123456.78" turns into eight digits, one more than cash back may
// have. "FF876543210E00001" loses two characters and leaves 15, one too few.
// "1FFFF9876543210E00001" starts with '1', so nothing is stripped and its 21 characters are one
// too many. A key of only 'F' becomes empty. The PIN rows leave the key out as well, to show that
// the PIN block is tested first.
TEST_F(ParserTest, DebitChecksInOrder) {
  ExpectOrder(ParseDebitTran, kDebit,
              {{"bad TranCode", {{"TranCode", "VoidSale"}, {"Track2", kErase}}, 100219},
               {"no TranCode", {{"TranCode", kErase}}, 100219},
               {"no track", {{"Track2", kErase}, {"Purchase", kErase}}, 100212},
               {"short track", {{"Track2", "4111111"}}, 100212},
               {"long track", {{"Track2", k38}}, 100212},
               {"no purchase", {{"Purchase", kErase}, {"PINBlock", kErase}}, 100211},
               {"bad gratuity", {{"Gratuity", "x"}, {"CashBack", "x"}}, 100210},
               {"bad cash back", {{"CashBack", "x"}, {"PINBlock", kErase}}, 100209},
               {"cash back of 8 digits", {{"CashBack", "123456.78"}}, 100209},
               {"zero total", {{"Purchase", "0.00"}, {"PINBlock", kErase}}, 100208},
               {"no pin", {{"PINBlock", kErase}, {"DervdKey", kErase}}, 100213},
               {"short pin", {{"PINBlock", "0123456789ABCDE"}, {"DervdKey", kErase}}, 100213},
               {"no key", {{"DervdKey", kErase}}, 100214},
               {"short key", {{"DervdKey", "FF876543210E00001"}}, 100214},
               {"long key", {{"DervdKey", "1FFFF9876543210E00001"}}, 100214},
               {"only F", {{"DervdKey", "FFFFFFFFFFFFFFFF"}}, 100214}});
}

// CashBack has seven digits in cents, the most that is allowed, so this is the accepting side of
// the limit tested above.
TEST_F(ParserTest, DebitAccepted) {
  CTransaction tran;
  ASSERT_TRUE(ParseDebitTran(
      &tran,
      Apply(kDebit, {{"TranCode", "Return"}, {"CashBack", "12345.67"}, {"Gratuity", "0.01"}})));
  EXPECT_EQ(tran.TranCode, 14);
  EXPECT_EQ(tran.TranName, "Return");
  EXPECT_EQ(tran.CardType, "Debit");
  EXPECT_TRUE(tran.SwipedFlag);
  EXPECT_EQ(tran.AcctNo, "4111111111111111");
  // The track holds 2512 after the '=', but the debit parser takes only the account number from
  // it.
  EXPECT_EQ(tran.ExpDate, "");
  EXPECT_EQ(tran.Track2, "4111111111111111=2512101");
  EXPECT_EQ(tran.PINBlock, "0123456789ABCDEF");
  // The four leading 'F' characters are gone and 16 remain, the shortest key that passes.
  EXPECT_EQ(tran.DervdKey, "9876543210E00001");
  // 100 + 1 + 1234567 cents.
  EXPECT_EQ(tran.Total, "1234668");
  EXPECT_EQ(tran.CashBack, "1234567");
}

// The number starts with 1 and would be "OTHER" for credit, so acceptance shows that debit does
// not classify the card. Without an '=' the whole track becomes the account number.
TEST_F(ParserTest, DebitNeedsNoCheckDigit) {
  CTransaction tran;
  ASSERT_TRUE(ParseDebitTran(&tran, Apply(kDebit, {{"Track2", "1234567890123"}})));
  EXPECT_EQ(tran.TranCode, 13);
  EXPECT_EQ(tran.AcctNo, "1234567890123");
}

// ---- EMV --------------------------------------------------------------------

const CRequestMap kEmv = {{"TranCode", "EMVSale"},
                          {"EMVEntrySource", "Chip"},
                          {"AcctNo", "4111111111111111"},
                          {"ExpDate", "1229"},
                          {"Purchase", "1.00"}};

// Joins the two EMV steps in the order they need. When the first refuses, the second does not run
// and cannot overwrite its return code.
bool ParseEmv(CTransaction* tran, const CRequestMap& map) {
  return ParseEmvFields(tran, map) && ParseEmvTran(tran, map);
}

// Follows the order of ParseEmvFields and then ParseEmvTran. The reversal row with a PIN block of
// "1" shows that the original code is tested before the PIN. The PIN rows leave out AcctNo, so the
// PIN is tested before the card. "void without ref" sends an AuthCode, because the authorisation
// check comes first and would hide the missing RefNo. There is no row for an unclassified card,
// since EMV accepts those.
TEST_F(ParserTest, EmvChecksInOrder) {
  ExpectOrder(ParseEmv, kEmv,
              {{"no entry source", {{"EMVEntrySource", kErase}, {"TranCode", kErase}}, 100245},
               {"bad TranCode", {{"TranCode", "Sale"}, {"PINBlock", "1"}}, 100219},
               {"approved sale is not a code", {{"TranCode", "EMVOfflineApprovedSale"}}, 100219},
               {"reversal without original",
                {{"TranCode", "EMVTimeoutReversal"}, {"PINBlock", "1"}},
                100246},
               {"reversal of a non-chip code",
                {{"TranCode", "EMVTimeoutReversal"}, {"OriginalTranCode", "Sale"}},
                100246},
               {"short pin", {{"PINBlock", "0123"}, {"AcctNo", kErase}}, 100213},
               {"pin without key", {{"PINBlock", "0123456789ABCDEF"}, {"AcctNo", kErase}}, 100214},
               {"pin with short key",
                {{"PINBlock", "0123456789ABCDEF"}, {"DervdKey", "FFFF12345"}},
                100214},
               {"long track", {{"Track2", k38}, {"Purchase", kErase}}, 100212},
               {"no card", {{"AcctNo", kErase}, {"ExpDate", kErase}}, 100204},
               {"no expiry", {{"ExpDate", kErase}, {"Tax", "x"}}, 100205},
               {"bad tax", {{"Tax", "x"}, {"CashBack", "x"}}, 100230},
               {"bad cash back", {{"CashBack", "x"}, {"Purchase", kErase}}, 100209},
               {"no purchase", {{"Purchase", kErase}, {"Gratuity", "x"}}, 100211},
               {"bad gratuity", {{"Gratuity", "x"}, {"AcctNo", "4111111111111112"}}, 100210},
               {"zero total", {{"Purchase", "0.00"}, {"AcctNo", "4111111111111112"}}, 100208},
               {"check digit", {{"AcctNo", "4111111111111112"}, {"TranCode", "EMVVoidSale"}}, 4017},
               {"void without auth", {{"TranCode", "EMVVoidSale"}}, 100206},
               {"voice auth, empty auth",
                {{"TranCode", "EMVVoiceAuth"}, {"AuthCode", ""}, {"RefNo", ""}},
                100206},
               {"override without auth", {{"TranCode", "EMVChipOverrideSale"}}, 100206},
               {"void without ref", {{"TranCode", "EMVVoidSale"}, {"AuthCode", "1"}}, 100207},
               {"void return without ref", {{"TranCode", "EMVVoidReturn"}}, 100207},
               {"adjust with empty ref", {{"TranCode", "EMVAdjust"}, {"RefNo", ""}}, 100207}});
}

// EMVVoidSale is used because it requires both AuthCode and RefNo, so one request covers every
// optional field and both requirements.
TEST_F(ParserTest, EmvAccepted) {
  CTransaction tran;
  CRequestMap map = Apply(kEmv, {{"EMVData", "9F02:000000000100|5A:4111111111111111"},
                                 {"EMVAppID", "A0000000031010"},
                                 {"PinPadSerialNo", "PP1"},
                                 {"AuthCode", "12345678"},
                                 {"RefNo", "12345678901234567890"},
                                 {"InvoiceNo", "INV-0001234"},
                                 {"PINBlock", "0123456789ABCDEF"},
                                 {"DervdKey", "FFFF9876543210E00001"},
                                 {"Tax", "0.10"},
                                 {"TranCode", "EMVVoidSale"}});
  ASSERT_TRUE(ParseEmv(&tran, map));
  EXPECT_EQ(tran.TranCode, 25);
  EXPECT_EQ(tran.TranName, "EMVVoidSale");
  EXPECT_EQ(tran.CardType, "VISA");
  EXPECT_EQ(tran.EMVEntrySource, "Chip");
  EXPECT_EQ(tran.EMVData, "9F02:000000000100|5A:4111111111111111");
  EXPECT_EQ(tran.EMVAppID, "A0000000031010");
  EXPECT_EQ(tran.PinPadSerialNo, "PP1");
  // The last six of eight characters; credit would keep "123456".
  EXPECT_EQ(tran.AuthCode, "345678");
  // RefNo is cut from the other side: the first 16 of 20 characters stay.
  EXPECT_EQ(tran.RefNo, "1234567890123456");
  // The last six characters of "INV-0001234".
  EXPECT_EQ(tran.InvoiceNo, "001234");
  EXPECT_EQ(tran.PINBlock, "0123456789ABCDEF");
  EXPECT_EQ(tran.DervdKey, "9876543210E00001");
  EXPECT_EQ(tran.Tax, "010");
  // No CustomerCode was sent; for EMV the tax alone sets the flag.
  EXPECT_TRUE(tran.TaxFlag);
  EXPECT_EQ(tran.Total, "100");
}

TEST_F(ParserTest, EmvVariants) {
  {  // A card we do not classify goes without a check digit test.
    CTransaction tran;
    ASSERT_TRUE(ParseEmv(&tran, Apply(kEmv, {{"AcctNo", "9111111111111112"}})));
    EXPECT_EQ(tran.CardType, "OTHER");
  }
  {  // Without a PIN block no key is read; an empty one counts as none.
    CTransaction tran;
    // A key of "1" is far too short and would be refused if it were read, so acceptance proves
    // that it was skipped.
    ASSERT_TRUE(ParseEmv(&tran, Apply(kEmv, {{"PINBlock", ""}, {"DervdKey", "1"}})));
    EXPECT_EQ(tran.DervdKey, "");
  }
  {
    CTransaction tran;
    ASSERT_TRUE(ParseEmv(
        &tran,
        Apply(kEmv, {{"TranCode", "EMVZeroAuth"}, {"Purchase", kErase}, {"CashBack", "1.00"}})));
    EXPECT_EQ(tran.TranCode, 29);
    EXPECT_EQ(tran.Total, "0");
    EXPECT_EQ(tran.Purchase, "0");
    // "0" and not empty, which is where EMV differs from a credit ZeroAuth.
    EXPECT_EQ(tran.Gratuity, "0");
    EXPECT_EQ(tran.CashBack, "");
  }
  {
    CTransaction tran;
    // This name is refused as a TranCode in the order table but is valid as the original of a
    // reversal.
    ASSERT_TRUE(ParseEmv(&tran, Apply(kEmv, {{"TranCode", "EMVTimeoutReversal"},
                                             {"OriginalTranCode", "EMVOfflineApprovedSale"}})));
    EXPECT_EQ(tran.TranCode, 33);
  }
  {
    CTransaction tran;
    // The base map still holds the keyed VISA number, so M/C shows that the track was used.
    // ExpDate is removed because a swiped card does not need it.
    ASSERT_TRUE(
        ParseEmv(&tran, Apply(kEmv, {{"Track2", "5555555555554444=2612"}, {"ExpDate", kErase}})));
    EXPECT_EQ(tran.AcctNo, "5555555555554444");
    EXPECT_EQ(tran.CardType, "M/C");
    EXPECT_TRUE(tran.SwipedFlag);
  }
}

// AuthCode and RefNo are sent with every name so that no row stops at a requirement of its code.
// EMVTimeoutReversal is not listed because it also needs an OriginalTranCode; EmvVariants covers
// it.
TEST_F(ParserTest, EmvCodesByName) {
  const std::pair<const char*, int> cases[] = {{"EMVSale", 23},
                                               {"EMVReturn", 24},
                                               {"EMVVoidSale", 25},
                                               {"EMVVoidReturn", 26},
                                               {"EMVVoiceAuth", 27},
                                               {"EMVAdjust", 28},
                                               {"EMVZeroAuth", 29},
                                               {"EMVOfflineDeclinedSale", 31},
                                               {"EMVChipOverrideSale", 32}};
  for (const auto& [name, code] : cases) {
    CTransaction tran;
    ASSERT_TRUE(
        ParseEmv(&tran, Apply(kEmv, {{"TranCode", name}, {"AuthCode", "1"}, {"RefNo", "2"}})))
        << name;
    EXPECT_EQ(tran.TranCode, code);
    EXPECT_EQ(tran.TranName, name);
  }
}

// ---- check ------------------------------------------------------------------

const CRequestMap kCheck = {{"TranCode", "Sale"},
                            {"MICR", "Reader"},
                            {"RawTOAD", "t123456780t1234567890o"},
                            {"Purchase", "1.00"}};

// "Return" is a good name for credit and debit but not for checks. The long texts are one
// character over their limits: 81 for RawTOAD and 17 for the license. The license row also lacks
// Purchase, which shows that both length tests come before the amount.
TEST_F(ParserTest, CheckChecksInOrder) {
  ExpectOrder(
      ParseCheckTran, kCheck,
      {{"bad TranCode", {{"TranCode", "Return"}, {"CardType", "Business"}}, 100219},
       {"bad card type", {{"CardType", "Business"}, {"MICR", kErase}}, 100228},
       {"no MICR", {{"MICR", kErase}, {"RawTOAD", kErase}}, 4038},
       {"keyed MICR", {{"MICR", "Keyed"}, {"RawTOAD", kErase}}, 100224},
       {"no TOAD", {{"RawTOAD", kErase}, {"StateCode", "X"}}, 100286},
       {"long TOAD", {{"RawTOAD", std::string(81, 't')}}, 100286},
       {"bad state", {{"StateCode", "ABC"}, {"DriversLicense", std::string(17, '1')}}, 100215},
       {"long license", {{"DriversLicense", std::string(17, '1')}, {"Purchase", kErase}}, 100225},
       {"no purchase", {{"Purchase", kErase}}, 100211},
       {"zero purchase", {{"Purchase", "0.00"}}, 100208}});
}

// The texts of 80 and 16 characters lie exactly on their limits and must pass.
TEST_F(ParserTest, CheckAccepted) {
  CTransaction tran;
  // Filled in advance to show that a RefNo in the request replaces the one already in the record.
  tran.RefNo = "from intake";
  ASSERT_TRUE(ParseCheckTran(&tran, Apply(kCheck, {{"TranCode", "VoidSale"},
                                                   {"StateCode", "CA"},
                                                   {"DriversLicense", std::string(16, '1')},
                                                   {"RawTOAD", std::string(80, 't')},
                                                   {"RefNo", "12345678901234567890"},
                                                   {"InvoiceNo", "ABCDEFGHIJKLMNOPQRST"}})));
  EXPECT_EQ(tran.TranCode, 40);
  EXPECT_EQ(tran.TranName, "VoidSale");
  EXPECT_EQ(tran.CardType, "PersonalCheck");
  EXPECT_TRUE(tran.SwipedFlag);
  EXPECT_EQ(tran.RawTOAD, std::string(80, 't'));
  EXPECT_EQ(tran.Total, "100");
  EXPECT_EQ(tran.RefNo, "1234567890123456");
  // Checks keep the first 16 characters of the invoice number, where EMV keeps the last six.
  EXPECT_EQ(tran.InvoiceNo, "ABCDEFGHIJKLMNOP");

  CTransaction plain;
  // Naming the card type explicitly gives the same result as leaving it out, as the first half of
  // the test does.
  ASSERT_TRUE(ParseCheckTran(&plain, Apply(kCheck, {{"CardType", "PersonalCheck"}})));
  EXPECT_EQ(plain.TranCode, 39);
  EXPECT_EQ(plain.CardType, "PersonalCheck");
}

// ---- admin ------------------------------------------------------------------

TEST_F(ParserTest, AdminCodes) {
  // A code of 0 marks a name that must be refused. "Sale" belongs to other types, "serverversion"
  // differs only in case and the last row is present but empty.
  const std::pair<const char*, int> cases[] = {{"EMVParamDownload", 21}, {"ServerVersion", 37},
                                               {"GetHalvoraParms", 38},  {"Sale", 0},
                                               {"serverversion", 0},     {"", 0}};
  for (const auto& [name, code] : cases) {
    CTransaction tran;
    EXPECT_EQ(ParseAdminTran(&tran, {{"TranCode", name}}), code != 0) << name;
    EXPECT_EQ(tran.TranCode, code);
    // Accepted rows must carry the name sent, refused ones the name of a new record.
    EXPECT_EQ(tran.TranName, code != 0 ? std::string(name) : "INVALID");
    if (code == 0) {
      EXPECT_EQ(tran.ReturnCode, 100219);
    }
  }
  CTransaction tran;
  // With an empty map TranCode is absent, which gives the same refusal as an unknown name.
  EXPECT_FALSE(ParseAdminTran(&tran, {}));
  EXPECT_EQ(tran.ReturnCode, 100219);
}

}  // namespace
}  // namespace kvt
