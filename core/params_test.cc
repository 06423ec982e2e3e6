/*
 * Checks the parameter set from the single value up to whole texts: what each type accepts, the
 * defaults, the storage text in both directions, the display text and the table's copy behaviour.
 * Tests that need a full set get a fresh one from Defaults(), so no test sees another's changes.
 * Expected names, limits and texts are spelled out here rather than taken from the definitions, so
 * a changed definition has to be changed here too.
 */
#include "core/params.h"

#include <gtest/gtest.h>

#include <string>

namespace kvt {
namespace {

// The default set's storage text, written out from the definitions by hand.
const char kDefaultStorageText[] = "2;16;000000000000;0;N;N;;0;N;Y;N;3;0;0; ;1;00;0;";

CParamSettings Defaults() {
  CParamSettings set;
  set.SetDefaults();
  return set;
}

struct ValueCase {
  uint32_t number;
  std::string value;
  bool valid;
};

TEST(ParamValidationTest, ValuesByParameter) {
  // clang-format off
  const ValueCase cases[] = {
      // YN1: exactly "Y" or "N".
      {3, "Y", true}, {3, "N", true}, {3, "y", false}, {3, "n", false}, {3, "", false},
      {3, "YY", false},
      // AN1, exactly 12 letters or digits.
      {1, "ABCdef012345", true}, {1, "ABCdef01234", false}, {1, "ABCdef0123456", false},
      {1, "ABCdef-12345", false}, {1, "ABCdef 12345", false},
      {1, std::string("ABCdef\xe9" "12345", 12), false},
      // NS1, 1..2 digits.
      {10, "0", true}, {10, "99", true}, {10, "100", false}, {10, "", false}, {10, "1a", false},
      {10, "-1", false}, {10, "\xd9", false},
      // AN2 0..12: empty allowed, tab and bytes above 0x7F refused, DEL taken.
      {5, "", true}, {5, "abcdefghijkl", true}, {5, "abcdefghijklm", false},
      {5, "a\tb", false}, {5, "a\x80", false}, {5, "\xff", false}, {5, "a\x7f", true},
      {5, std::string("a\0b", 3), false}, {5, "~ !", true},
      // AN2 1..40: the one-blank default passes, empty fails.
      {13, " ", true}, {13, "", false}, {13, std::string(40, 'x'), true},
      {13, std::string(41, 'x'), false},
      // AN2 1..300.
      {16, std::string(300, '#'), true}, {16, std::string(301, '#'), false},
      // AN1 2..6.
      {15, "00", true}, {15, "0", false}, {15, "abcdef", true}, {15, "abcdefg", false},
  };
  // clang-format on
  const CParamTable table = Defaults().GetParamTable();
  for (const ValueCase& c : cases) {
    SCOPED_TRACE("parameter " + std::to_string(c.number) + " value \"" + c.value + "\"");
    CParamEntry entry;
    // Lookup hands out a copy, so a value accepted in one case does not reach the table or a later
    // case.
    ASSERT_TRUE(table.Lookup(c.number, &entry));
    EXPECT_EQ(entry.ValidateValue(c.value), c.valid);
    const std::string before = entry.GetValue();
    EXPECT_EQ(entry.SetValue(c.value), c.valid);
    // A refusal has to leave the old value, so parameter 10 still holds its default 3 after "100".
    EXPECT_EQ(entry.GetValue(), c.valid ? c.value : before);
  }
}

TEST(ParamTypeTest, BlankAndUnknownTypesAcceptNothing) {
  CParamType blank;
  EXPECT_EQ(blank.GetTypeCode(), "INV");
  EXPECT_EQ(blank.GetMinimum(), 0);
  EXPECT_EQ(blank.GetMaximum(), 0);
  EXPECT_FALSE(blank.IsLengthChecked());
  // With limits 0 and 0 the empty text has a fitting length, yet the code "INV" belongs to no
  // known type, so it is refused.
  EXPECT_FALSE(blank.ValidateValue(""));
  EXPECT_FALSE(blank.ValidateValue("x"));
  EXPECT_EQ(blank.GetDefaultValue(), "");

  CParamEntry entry;
  EXPECT_EQ(entry.GetName(), "");
  EXPECT_EQ(entry.GetValue(), "");
  EXPECT_FALSE(entry.SetValue("x"));
}

// The minimum sets how many zeros a type supplies. Digit and alphanumeric types give at least one,
// so minimum 0 still yields "0", while the printable type yields empty text at 0. The unknown code
// gives empty text even with minimum 3.
TEST(ParamTypeTest, DefaultValuesFollowTypeAndMinimum) {
  struct Case {
    const char* code;
    int32_t minimum;
    int32_t maximum;
    bool length_checked;
    std::string default_value;
  };
  const Case cases[] = {{"NS1", 0, 2, true, "0"},  {"NS1", 3, 4, true, "000"},
                        {"AN1", 0, 5, true, "0"},  {"AN1", 12, 12, true, std::string(12, '0')},
                        {"AN2", 0, 12, true, ""},  {"AN2", 2, 9, true, "00"},
                        {"YN1", 0, 0, false, "N"}, {"XX9", 3, 3, false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " min " + std::to_string(c.minimum));
    CParamType type(c.code, c.minimum, c.maximum);
    EXPECT_EQ(type.IsLengthChecked(), c.length_checked);
    EXPECT_EQ(type.GetDefaultValue(), c.default_value);
  }
}

// Repeats the definitions by hand, indexed by parameter number: row n must describe parameter n.
TEST(ParamSettingsTest, DefaultsAreTheSeventeenDefinitions) {
  struct Def {
    const char* name;
    const char* code;
    int32_t minimum;
    int32_t maximum;
    std::string value;
  };
  const Def defs[] = {{"NUMPARMS", "NS1", 1, 2, "16"},
                      {"MERCHANT ID", "AN1", 12, 12, "000000000000"},
                      {"SECRET KEY", "AN2", 1, 32, "0"},
                      {"LOCAL DUPLICATE CHECK", "YN1", 0, 0, "N"},
                      {"USE VORN CLIENT/SERVER PASSWORD", "YN1", 0, 0, "N"},
                      {"VORN CLIENT/SERVER PASSWORD", "AN2", 0, 12, ""},
                      {"MERCHANT CATEGORY", "NS1", 1, 2, "0"},
                      {"DO NOT CONNECT TO HOST ON STARTUP", "YN1", 0, 0, "N"},
                      {"VERIFY SSL CERTIFICATE", "YN1", 0, 0, "Y"},
                      {"GO TO SYSTEM TRAY WHEN MINIMIZED", "YN1", 0, 0, "N"},
                      {"IP CONNECT TIMEOUT", "NS1", 1, 2, "3"},
                      {"EMV SUPPORT", "NS1", 1, 1, "0"},
                      {"EMV CVM", "NS1", 1, 1, "0"},
                      {"PARTNER NAME", "AN2", 1, 40, " "},
                      {"NUMBER OF LANES", "NS1", 1, 2, "1"},
                      {"LANE SPECIAL", "AN1", 2, 6, "00"},
                      {"LANE IDS", "AN2", 1, 300, "0"}};
  const CParamSettings set = Defaults();
  EXPECT_EQ(set.GetVersion(), "2");
  const CParamTable table = set.GetParamTable();
  // With exactly 17 entries and a successful Lookup for 0 to 16, no other number can be present.
  ASSERT_EQ(table.size(), 17u);
  for (uint32_t n = 0; n < 17; ++n) {
    SCOPED_TRACE("parameter " + std::to_string(n));
    CParamEntry entry;
    ASSERT_TRUE(table.Lookup(n, &entry));
    EXPECT_EQ(entry.GetName(), defs[n].name);
    EXPECT_EQ(entry.GetType().GetTypeCode(), defs[n].code);
    EXPECT_EQ(entry.GetType().GetMinimum(), defs[n].minimum);
    EXPECT_EQ(entry.GetType().GetMaximum(), defs[n].maximum);
    EXPECT_EQ(entry.GetValue(), defs[n].value);
    // SetDefaults stores values without validating them, so a fixed default that broke its own
    // type's rules would be kept; this check catches it.
    EXPECT_TRUE(entry.ValidateValue(entry.GetValue())) << "every default passes";
  }
}

TEST(ParamSettingsTest, NewSetIsEmptyWithVersionTwo) {
  CParamSettings set;
  EXPECT_EQ(set.GetVersion(), "2");
  EXPECT_TRUE(set.GetParamTable().empty());
  // Empty text here means the parameter is absent; Lookup or Contains tells that apart from a
  // present empty value such as the default password.
  EXPECT_EQ(set.GetParamValue(kParamMerchantId), "");
  EXPECT_EQ(set.ToStorageText(), "2;");
}

TEST(ParamSettingsTest, DefaultStorageTextIsFortyEightCharacters) {
  const std::string text = Defaults().ToStorageText();
  EXPECT_EQ(text, kDefaultStorageText);
  // The 17 values take 29 characters, the version 1 and the separators the other 18.
  EXPECT_EQ(text.size(), 48u);
}

TEST(ParamSettingsTest, StorageTextSkipsAbsentNumbers) {
  CParamTable table = Defaults().GetParamTable();
  CParamTable partial;
  CParamEntry entry;
  // The first, the last and one middle number; the gaps between them must leave no separators
  // behind.
  for (uint32_t n : {0u, 8u, 16u}) {
    ASSERT_TRUE(table.Lookup(n, &entry));
    partial.SetEntry(n, entry);
  }
  // A number outside 0..16 is never written.
  partial.SetEntry(17, CParamEntry(CParamType("NS1", 1, 2), "EXTRA", "9"));
  CParamSettings set;
  set.SetParamTable(partial);
  EXPECT_EQ(set.ToStorageText(), "2;16;Y;0;");
}

TEST(ParamSettingsTest, StorageTextRoundTrips) {
  CParamSettings set = Defaults();
  ASSERT_TRUE(set.SetParamValue(kParamMerchantId, "AB12cd34EF56"));
  // Holds characters that other text formats treat specially ('=', '#' and a blank); only ';'
  // separates here, so they must survive.
  ASSERT_TRUE(set.SetParamValue(kParamSecretKey, "s3cr=t #k ey"));
  ASSERT_TRUE(set.SetParamValue(kParamPartnerName, "  Shop  "));
  ASSERT_TRUE(set.SetParamValue(kParamClientServerPassword, "pw"));
  CParamSettings back;
  ASSERT_TRUE(back.ParseStorageText(set.ToStorageText()));
  EXPECT_EQ(back.ToStorageText(), set.ToStorageText());
  EXPECT_EQ(back.GetParamValue(kParamPartnerName), "  Shop  ");
  EXPECT_EQ(back.GetParamValue(kParamSecretKey), "s3cr=t #k ey");
}

// Covers refused texts, which leave the full defaults, and accepted ones, where each token is
// judged alone: a bad merchant id keeps its default while the key after it is still taken. Missing
// tokens at the end leave defaults too.
TEST(ParamSettingsTest, ParseStorageText) {
  struct Case {
    const char* name;
    std::string text;
    bool result;
    std::string stored_after;  // storage text of the parsed set
  };
  const Case cases[] = {
      {"empty text", "", false, kDefaultStorageText},
      {"another version, valid tokens otherwise",
       "3;12;ABCDEFABCDEF;k;Y;Y;pw;1;Y;N;Y;9;1;1;P;2;01;1;", false, kDefaultStorageText},
      {"version token missing", ";16;", false, kDefaultStorageText},
      {"version and parameter 0 only", "2;17;", true,
       "2;17;000000000000;0;N;N;;0;N;Y;N;3;0;0; ;1;00;0;"},
      {"merchant id with '-' keeps its default, later tokens taken", "2;16;ABCDE-ABCDEF;key;Y;",
       true, "2;16;000000000000;key;Y;N;;0;N;Y;N;3;0;0; ;1;00;0;"},
      {"tokens after the 18th ignored",
       "2;16;ABCDEFABCDEF;k;Y;Y;pw;1;Y;N;Y;9;1;1;P;2;01;1;extra;more;", true,
       "2;16;ABCDEFABCDEF;k;Y;Y;pw;1;Y;N;Y;9;1;1;P;2;01;1;"},
      {"empty tokens: refused where the minimum is 1, taken for the password", "2;;;;;;;", true,
       kDefaultStorageText},
      {"no final separator", "2;16;ABCDEFABCDEF", true,
       "2;16;ABCDEFABCDEF;0;N;N;;0;N;Y;N;3;0;0; ;1;00;0;"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with an empty table, so the 17 entries checked below show that ParseStorageText
    // installs the defaults itself, even when it returns false.
    CParamSettings set;
    EXPECT_EQ(set.ParseStorageText(c.text), c.result);
    // Even the text that starts with 3 leaves version 2, as the text's version is compared and
    // never stored.
    EXPECT_EQ(set.GetVersion(), "2");
    EXPECT_EQ(set.GetParamTable().size(), 17u);
    EXPECT_EQ(set.ToStorageText(), c.stored_after);
  }
}

TEST(ParamSettingsTest, ParseReplacesEarlierValues) {
  CParamSettings set = Defaults();
  ASSERT_TRUE(set.SetParamValue(kParamSecretKey, "old"));
  // The text ends after parameter 0, so the key gets no token and must fall back to "0" instead of
  // keeping "old": parsing does not merge into the earlier set.
  ASSERT_TRUE(set.ParseStorageText("2;16;"));
  EXPECT_EQ(set.GetParamValue(kParamSecretKey), "0");
}

// Each line holds number, name, type code, minimum, maximum and value. The key shows one star for
// its one-character default, and the empty password leaves its line ending in a dot.
TEST(ParamSettingsTest, DisplayTextOfTheDefaults) {
  const std::string expected =
      "Param Settings:\n"
      "Ver=2\n"
      "No.0 NUMPARMS.NS1.1.2.16\n"
      "No.1 MERCHANT ID.AN1.12.12.000000000000\n"
      "No.2 SECRET KEY.AN2.1.32.*\n"
      "No.3 LOCAL DUPLICATE CHECK.YN1.0.0.N\n"
      "No.4 USE VORN CLIENT/SERVER PASSWORD.YN1.0.0.N\n"
      "No.5 VORN CLIENT/SERVER PASSWORD.AN2.0.12.\n"
      "No.6 MERCHANT CATEGORY.NS1.1.2.0\n"
      "No.7 DO NOT CONNECT TO HOST ON STARTUP.YN1.0.0.N\n"
      "No.8 VERIFY SSL CERTIFICATE.YN1.0.0.Y\n"
      "No.9 GO TO SYSTEM TRAY WHEN MINIMIZED.YN1.0.0.N\n"
      "No.10 IP CONNECT TIMEOUT.NS1.1.2.3\n"
      "No.11 EMV SUPPORT.NS1.1.1.0\n"
      "No.12 EMV CVM.NS1.1.1.0\n"
      "No.13 PARTNER NAME.AN2.1.40. \n"
      "No.14 NUMBER OF LANES.NS1.1.2.1\n"
      "No.15 LANE SPECIAL.AN1.2.6.00\n"
      "No.16 LANE IDS.AN2.1.300.0\n";
  EXPECT_EQ(Defaults().ToDisplayText(), expected);
}

TEST(ParamSettingsTest, DisplayTextMasksTheTwoSecrets) {
  CParamSettings set = Defaults();
  ASSERT_TRUE(set.SetParamValue(kParamSecretKey, "TopSecretGatewayKey"));
  ASSERT_TRUE(set.SetParamValue(kParamClientServerPassword, "lanepass"));
  ASSERT_TRUE(set.SetParamValue(kParamPartnerName, "100% shop"));
  const std::string text = set.ToDisplayText();
  // Looking for the first nine characters also catches a key that is shown cut short.
  EXPECT_EQ(text.find("TopSecret"), std::string::npos);
  EXPECT_EQ(text.find("lanepass"), std::string::npos);
  EXPECT_NE(text.find("No.2 SECRET KEY.AN2.1.32.*******************\n"), std::string::npos);
  EXPECT_NE(text.find("No.5 VORN CLIENT/SERVER PASSWORD.AN2.0.12.********\n"), std::string::npos);
  EXPECT_NE(text.find("No.13 PARTNER NAME.AN2.1.40.100% shop\n"), std::string::npos);
}

TEST(ParamTableTest, LookupAndReplace) {
  CParamTable table = Defaults().GetParamTable();
  CParamEntry entry(CParamType("AN1", 1, 3), "X", "abc");
  ASSERT_TRUE(table.Lookup(kParamLaneSpecial, &entry));
  EXPECT_EQ(entry.GetName(), "LANE SPECIAL");
  // A miss leaves the blank entry in the scratch target.
  EXPECT_FALSE(table.Lookup(40, &entry));
  EXPECT_EQ(entry.GetType().GetTypeCode(), "INV");
  EXPECT_EQ(entry.GetName(), "");
  EXPECT_EQ(table.GetParamValue(40), "");
  EXPECT_FALSE(table.SetParamValue(40, "1"));

  // A second entry under a number replaces the first.
  table.SetEntry(kParamEmvCvm, CParamEntry(CParamType("NS1", 1, 1), "EMV CVM", "1"));
  EXPECT_EQ(table.GetParamValue(kParamEmvCvm), "1");
  // Still 17, so the new entry took the place of the old one.
  EXPECT_EQ(table.size(), 17u);

  // Copies are independent.
  CParamSettings set = Defaults();
  CParamTable copy = set.GetParamTable();
  ASSERT_TRUE(copy.SetParamValue(kParamEmvCvm, "1"));
  // The set keeps its own table; a changed copy would have to go back through SetParamTable.
  EXPECT_EQ(set.GetParamValue(kParamEmvCvm), "0");
}

TEST(ParamTableTest, SetParamTableKeepsTheVersionAndReplacesEntries) {
  CParamSettings set = Defaults();
  CParamTable table;
  table.SetEntry(3, CParamEntry(CParamType("YN1", 0, 0), "LOCAL DUPLICATE CHECK", "Y"));
  EXPECT_TRUE(set.SetParamTable(table));
  EXPECT_EQ(set.GetVersion(), "2");
  EXPECT_EQ(set.GetParamTable().size(), 1u);
  EXPECT_EQ(set.GetParamValue(3), "Y");
  // Empty, not the default zeros: the entries are replaced as a whole, not merged.
  EXPECT_EQ(set.GetParamValue(1), "");
}

}  // namespace
}  // namespace kvt
