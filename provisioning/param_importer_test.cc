/*
 * Runs the importer on lists built by the peer that plays the deployment service. Each test starts
 * from a good set, edits it, and imports it through the fixture's Import. Lists that must be
 * refused are rows of one table, run as a parameterized test that compares the error text exactly;
 * tests with their own bodies cover lists that pass. MaskSecretItems is tested apart, on plain
 * strings without a fixture.
 */
#include "provisioning/param_importer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/peers/deploy_service.h"
#include "tests/support/settings_fixture.h"

namespace kvt {
namespace {

using deploy_peer::ParamItems;

// A list as the service sends it: the 17 items of a good set, the challenge
// answer and an empty error item.
class ParamImporterTest : public ::testing::Test {
 protected:
  // Must come before an import, because the importer compares the items with the definitions in
  // the settings store.
  void SetUp() override { testing_support::UseTestParams(); }

  bool Import(const ParamItems& items) {
    return importer_.ImportParamSet(items.Payload(), &table_);
  }

  // "ANSWER" is the challenge answer that later tests expect back.
  ParamItems items_ = ParamItems::GoodSet("ANSWER");
  CParamImporter importer_;
  CParamTable table_;
};

TEST_F(ParamImporterTest, GoodListImportsTheSeventeenInAnyOrder) {
  // The importer sorts items by key, so the order in which they arrive must make no difference.
  items_.Reverse();
  ASSERT_TRUE(Import(items_)) << importer_.GetErrorText();
  EXPECT_EQ(importer_.GetChallengeAnswer(), "ANSWER");
  EXPECT_EQ(importer_.GetServiceErrorText(), "");
  EXPECT_EQ(importer_.GetErrorText(), "");
  ASSERT_EQ(table_.size(), 17u);
  for (const auto& [number, value] : deploy_peer::GoodValues()) {
    EXPECT_EQ(table_.GetParamValue(number), value) << number;
  }
}

TEST_F(ParamImporterTest, ValueRulesOfTheList) {
  // Semicolons read as commas; only the first '=' splits; the name sent is not
  // used; an item without '=' and a trailing FS are ignored.
  items_.SetValue(13, "A;B=C");
  // Piece 1 is the name; the entry must still carry the name from the definitions, as checked
  // below.
  items_.SetPiece(1, 1, "ANOTHER NAME");
  std::string payload = items_.Payload() + "garbage\x1C";
  ASSERT_TRUE(importer_.ImportParamSet(payload, &table_)) << importer_.GetErrorText();
  EXPECT_EQ(table_.GetParamValue(13), "A,B=C");
  CParamEntry entry;
  ASSERT_TRUE(table_.Lookup(1, &entry));
  EXPECT_EQ(entry.GetName(), "MERCHANT ID");
}

TEST_F(ParamImporterTest, LaterDuplicateKeyWins) {
  // The list already holds a "14", so this sends the key twice. The two fall together into one
  // item and the count stays 17.
  items_.Add("14", "NUMBER OF LANES|NS1|1|2|7");
  ASSERT_TRUE(Import(items_)) << importer_.GetErrorText();
  EXPECT_EQ(table_.GetParamValue(14), "7");
}

struct RefusalCase {
  const char* name;
  // Changes the good list in place just before the import; a plain function pointer is enough
  // because the lambdas capture nothing.
  void (*edit)(ParamItems*);
  const char* error_text;
  // Empty for refusals that the importer itself decides.
  const char* service_error = "";
};

// Each case holds its fault and, where it shows the order, a later one too.
const RefusalCase kRefusals[] = {
    {"ServiceErrorWinsOverEverything",
     [](ParamItems* i) {
       // The good list already has an empty "510"; the later one replaces it.
       i->Add("510", "ERR||||No such merchant");
       // Leaves 16 parameters, which would give the count's text if the service error were not
       // looked at first.
       i->Remove("3");
     },
     "", "No such merchant"},
    {"SixteenItems", [](ParamItems* i) { i->Remove("16"); }, "Expected 17 Parms Got 16"},
    {"EighteenItems", [](ParamItems* i) { i->Add("17", "X|AN2|1|5|abc"); },
     "Expected 17 Parms Got 18"},
    {"NumberOutOfRange",
     [](ParamItems* i) {
       // Taking one item out for the one put in keeps the count at 17, so the import gets past the
       // count to the check under test. The cases below do the same.
       i->Remove("16");
       i->Add("17", "LANE IDS|AN2|1|300|1$2");
     },
     "Parm#: 17 is out of bounds."},
    // Keys and lengths read by their leading digits only: a sign or a blank
    // gives no digits, so 0.
    {"KeyWithASignReadsZero",
     [](ParamItems* i) {
       i->Remove("1");
       // "-1" sorts before "0" and is read as 0, so it copies the layout of parameter 0 in order
       // to pass. The real "0" then comes second and is the one refused.
       i->Add("-1", "NUMPARMS|NS1|1|2|16");
     },
     "Parm#: 0 is given twice."},
    {"KeyWithAPlusReadsZero",
     [](ParamItems* i) {
       i->Remove("5");
       // '+' also sorts before the digits, so this item too is taken ahead of "0".
       i->Add("+5", "NUMPARMS|NS1|1|2|16");
     },
     "Parm#: 0 is given twice."},
    {"KeyWithABlankReadsZero",
     [](ParamItems* i) {
       i->Remove("5");
       // A blank sorts before the digits as well, with the same result.
       i->Add(" 5", "NUMPARMS|NS1|1|2|16");
     },
     "Parm#: 0 is given twice."},
    {"MinimumWithABlank", [](ParamItems* i) { i->SetPiece(0, 3, " 1"); },
     "Parm#: 0 MinLen  1 is incorrect [1]."},
    {"MaximumWithAPlus", [](ParamItems* i) { i->SetPiece(1, 4, "+12"); },
     "Parm#: 1 MaxLen +12 is incorrect [12]."},
    {"SameNumberUnderTwoKeys",
     [](ParamItems* i) {
       i->Remove("7");
       // "06" sorts before "6" and is accepted as parameter 6; the plain "6" is then reported.
       i->Add("06", "MERCHANT CATEGORY|NS1|1|2|1");
     },
     "Parm#: 6 is given twice."},
    {"TypeCodeBeforeLengths", [](ParamItems* i) { i->Set("3", "LOCAL DUPLICATE CHECK|AN1|1|1|Y"); },
     "Parm#: 3 [LOCAL DUPLICATE CHECK] Receive Data Type: [AN1] is incorrect expecting: [YN1]."},
    {"MinimumBeforeMaximum", [](ParamItems* i) { i->Set("1", "MERCHANT ID|AN1|11|13|ABC"); },
     "Parm#: 1 MinLen 11 is incorrect [12]."},
    {"MaximumBeforeValue", [](ParamItems* i) { i->Set("1", "MERCHANT ID|AN1|12|13|ABC"); },
     "Parm#: 1 MaxLen 13 is incorrect [12]."},
    {"ValueFailsItsType", [](ParamItems* i) { i->SetValue(1, "12345678901!"); },
     "Parm#: 1 failed to Validate (1) [MERCHANT ID|AN1|12|12|12345678901!]"},
    {"SecretKeyMaskedInTheText", [](ParamItems* i) { i->SetValue(2, ""); },
     "Parm#: 2 failed to Validate (1) [SECRET KEY|AN2|1|32|]"},
    {"LongSecretKeyMasked", [](ParamItems* i) { i->SetValue(2, std::string(33, 's')); },
     "Parm#: 2 failed to Validate (1) [SECRET KEY|AN2|1|32|*********************************]"},
    {"PasswordMasked", [](ParamItems* i) { i->SetValue(5, "pass\x01word"); },
     "Parm#: 5 failed to Validate (1) [VORN CLIENT/SERVER PASSWORD|AN2|0|12|*********]"},
    // A list laid out wrongly can carry a secret value in any piece the
    // texts echo.
    {"SecretInTheTypePieceMasked",
     [](ParamItems* i) { i->Set("2", std::string("SECRET KEY|") + deploy_peer::kGoodSecretKey); },
     "Parm#: 2 [SECRET KEY] Receive Data Type: [***************] is incorrect expecting: [AN2]."},
    {"SecretInALengthPieceMasked",
     [](ParamItems* i) { i->SetPiece(5, 4, deploy_peer::kGoodPassword); },
     "Parm#: 5 MaxLen ******* is incorrect [12]."},
    {"CategoryOutOfRange", [](ParamItems* i) { i->SetValue(6, "3"); },
     "Parm#: 6 failed to Validate (2) [MERCHANT CATEGORY|NS1|1|2|3]"},
    {"CategoryLettersFailTheTypeFirst", [](ParamItems* i) { i->SetValue(6, "x"); },
     "Parm#: 6 failed to Validate (1) [MERCHANT CATEGORY|NS1|1|2|x]"}};

// Takes over the fixture, so each row gets a fresh importer, list and table.
class ParamImporterRefusalTest : public ParamImporterTest,
                                 public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ParamImporterRefusalTest, RefusesWithItsText) {
  const RefusalCase& c = GetParam();
  c.edit(&items_);
  EXPECT_FALSE(Import(items_));
  // Compared whole, so a mask of the wrong length fails too: the nine bytes of "pass\x01word" must
  // show as nine stars.
  EXPECT_EQ(importer_.GetErrorText(), c.error_text);
  EXPECT_EQ(importer_.GetServiceErrorText(), c.service_error);
  // The answer is picked out before the first refusal, so it is there in all of these cases.
  EXPECT_EQ(importer_.GetChallengeAnswer(), "ANSWER");
  EXPECT_TRUE(table_.empty());
  // Looks for the good secrets in the text of every row, including those that are about other
  // parameters.
  EXPECT_EQ(importer_.GetErrorText().find(deploy_peer::kGoodSecretKey), std::string::npos);
  EXPECT_EQ(importer_.GetErrorText().find(deploy_peer::kGoodPassword), std::string::npos);
}

TEST(MaskSecretItemsTest, ValuesOfItemsNamingParametersTwoAndFive) {
  // Kept as a string of its own because a letter or digit after \x1C in the same literal could be
  // read as part of the escape.
  const std::string fs = "\x1C";
  struct Case {
    std::string text;
    std::string masked;
  } cases[] = {{"1=MID|AN1|12|12|X" + fs + "2=SK|AN2|1|32|abc" + fs + "5=pw" + fs,
                "1=MID|AN1|12|12|X" + fs + "2=***************" + fs + "5=**" + fs},
               // Keys the importer reads otherwise, or after a header line, still mask.
               {"\r\n2=ab" + fs + " 5=cd" + fs + "+2=ef" + fs + "02=gh" + fs + "Len: 9\n5=ij",
                "\r\n2=**" + fs + " 5=**" + fs + "+2=**" + fs + "02=**" + fs + "Len: 9\n5=**"},
               // Only the first '=' splits; other numbers and items without '=' stay.
               {"2=a=b" + fs + "25=x" + fs + "12=y" + fs + "2" + fs + "=z",
                "2=***" + fs + "25=x" + fs + "12=y" + fs + "2" + fs + "=z"},
               {"", ""}};
  // The input is streamed as the message, so a failure shows which row it was.
  for (const Case& c : cases) EXPECT_EQ(MaskSecretItems(c.text), c.masked) << c.text;
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, ParamImporterRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParamImporterTest, CategoryOneImports) {
  // The upper of the two accepted categories; the refusal table covers "3" and "x".
  items_.SetValue(6, "1");
  ASSERT_TRUE(Import(items_)) << importer_.GetErrorText();
  EXPECT_EQ(table_.GetParamValue(6), "1");
}

TEST_F(ParamImporterTest, MissingChallengeItemLeavesTheAnswerEmpty) {
  // The item is optional: it is not among the 17 counted, so the import still succeeds.
  items_.Remove("500");
  EXPECT_TRUE(Import(items_));
  EXPECT_EQ(importer_.GetChallengeAnswer(), "");
}

}  // namespace
}  // namespace kvt
