/*
 * Checks the built-in chip tables by loading them through LoadEmvDownloadData and FillEmvParamSet
 * and comparing the records with values written out in the tests. The fills read EMV CVM from the
 * process-wide settings store, so each test first calls UseEmvCvm and only then fills. The key
 * test also recomputes every check value, which ties the whole modulus to the table. The parameter
 * tests cover the capability choice, the RIDs that must change nothing, and refills that must
 * leave no trace of the earlier content.
 */
#include "transactions/emv_tables.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <memory>
#include <string>
#include <vector>

#include "core/params.h"
#include "tests/support/settings_fixture.h"

namespace kvt {
namespace {

// Puts the process-wide store on a fresh in-memory medium with EMV CVM `cvm`.
void UseEmvCvm(const std::string& cvm) { testing_support::UseTestParams({{kParamEmvCvm, cvm}}); }

// Turns each pair of hex characters into one byte, hashes the bytes and returns upper-case hex,
// the form CheckValue is stored in. An odd last character is ignored, and a pair that does not
// start with a hex digit makes std::stoi throw, which fails the test.
std::string Sha1Hex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(bytes.data(), bytes.size(), digest);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : digest) {
    // The high half goes first: byte 0xB4 becomes "B4".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

TEST(EmvCaKeysTest, TwelveKeysInOrderEachMatchingItsPublishedCheckValue) {
  // Lengths count hex characters, two to a byte: 288 is a 1152-bit modulus, 352 is 1408 bits and
  // 496 is 1984 bits.
  const struct {
    const char* rid;
    const char* index;
    const char* check;
    const char* expiry;
    size_t hex_length;
    const char* first8;
    const char* last8;
  } expected[] = {{"A000000003", "07", "B4BC56CC4E88324932CBC643D6898F6FE593B172", "311217", 288,
                   "A89F25A5", "3D50725F"},
                  {"A000000003", "08", "20D213126955DE205ADC2FD2822BD22DE21CF9A8", "311224", 352,
                   "D9FD6ED7", "D6E1ED0B"},
                  {"A000000003", "09", "1FF80A40173F52D7D27E0F26A146A1C8CCB29046", "311224", 496,
                   "9D912248", "509D7A41"},
                  {"A000000004", "04", "381A035DA58B482EE2AF75F4C3F2CA469BA4AA6C", "311217", 288,
                   "A6DA4283", "75E5FEC5"},
                  {"A000000004", "05", "EBFA0D5D06D8CE702DA3EAE890701D45E274C845", "311224", 352,
                   "B8048ABC", "EC7ED597"},
                  {"A000000004", "06", "F910A1504D5FFB793D94F3B500765E1ABCAD72D9", "311224", 496,
                   "CB26FC83", "34AB747F"},
                  {"A000000025", "0E", "A7266ABAE64B42A3668851191D49856E17F8FBCD", "311217", 288,
                   "AA94A8C6", "1BA5BB85"},
                  {"A000000025", "0F", "A73472B3AB557493A9BC2179CC8014053B12BAB4", "311224", 352,
                   "C8D5AC27", "18034EC5"},
                  {"A000000025", "10", "C729CF2FD262394ABC4CC173506502446AA9B9FD", "311224", 496,
                   "CF98DFED", "CDE58637"},
                  {"A000000152", "03", "CA1E9099327F0B786D8583EC2F27E57189503A57", "311217", 288,
                   "BF321241", "F9E0B041"},
                  {"A000000152", "04", "17F971CAF6B708E5B9165331FBA91593D0C0BF66", "311224", 352,
                   "8EEEC0D6", "8D9329FD"},
                  {"A000000152", "05", "12BCD407B6E627A750FDF629EE8C2C9CC7BA636A", "311224", 496,
                   "E1200E9F", "A499E423"}};
  UseEmvCvm("0");
  CEmvParamLists lists;
  ASSERT_TRUE(LoadEmvDownloadData(lists));
  // Fatal on purpose: the loop indexes CaKeys by the expected position and would read past the end
  // of a shorter list.
  ASSERT_EQ(lists.CaKeys.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const CEmvCaKey& key = lists.CaKeys[i];
    const auto& want = expected[i];
    SCOPED_TRACE(std::string(want.rid) + "/" + want.index);
    EXPECT_EQ(key.Rid, want.rid);
    EXPECT_EQ(key.KeyIndex, want.index);
    EXPECT_EQ(key.Exponent, "03");
    EXPECT_EQ(key.CheckValue, want.check);
    EXPECT_EQ(key.ExpiryDate, want.expiry);
    // Also fatal, because the size minus 8 taken below would wrap around for a modulus shorter
    // than eight characters.
    ASSERT_EQ(key.Modulus.size(), want.hex_length);
    EXPECT_EQ(key.Modulus.substr(0, 8), want.first8);
    EXPECT_EQ(key.Modulus.substr(key.Modulus.size() - 8), want.last8);
    EXPECT_EQ(key.Modulus.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // The hash runs over the decoded bytes of the four joined texts, so a wrong digit in the
    // middle of a modulus, which the first8 and last8 checks cannot see, fails here. The expiry
    // date is outside the hash and rests on the comparison above alone.
    EXPECT_EQ(Sha1Hex(key.Rid + key.KeyIndex + key.Modulus + key.Exponent), want.check);
  }
}

TEST(EmvParamSetTest, TerminalCapabilitiesFollowEmvCvm) {
  const struct {
    const char* cvm;
    const char* caps;
  } cases[] = {{"1", "E028C8"}, {"2", "E008C8"}, {"0", "E0F8C8"}, {"5", "E0F8C8"}, {"9", "E0F8C8"}};
  for (const auto& c : cases) {
    // The setting changes between rounds within one process, so a value remembered from an earlier
    // fill would fail the next case.
    UseEmvCvm(c.cvm);
    CEmvParamLists lists;
    LoadEmvDownloadData(lists);
    ASSERT_EQ(lists.ParamSets.size(), 4u);
    for (const CEmvParamSet& set : lists.ParamSets) {
      EXPECT_EQ(set.TerminalCapabilities, c.caps) << c.cvm << " " << set.EMVParamsRid;
      EXPECT_EQ(set.CtlsTerminalCapabilities, c.caps) << c.cvm << " " << set.EMVParamsRid;
    }
  }
  // Read by its leading digits; none (or no parameter at all) count as 0.
  EXPECT_EQ(TerminalCapabilitiesFor("1x"), "E028C8");
  // The digits are read as one number, so a leading zero does not matter: "02" is 2.
  EXPECT_EQ(TerminalCapabilitiesFor("02"), "E008C8");
  // This is twelve, not a 1 followed by something else, so it falls to the all-methods value.
  EXPECT_EQ(TerminalCapabilitiesFor("12"), "E0F8C8");
  EXPECT_EQ(TerminalCapabilitiesFor("x1"), "E0F8C8");
  EXPECT_EQ(TerminalCapabilitiesFor(""), "E0F8C8");
  // Too large for 64 bits. A conversion that wrapped, or looked at the last digit, could land on 1
  // by accident; the answer must stay with the all-methods value.
  EXPECT_EQ(TerminalCapabilitiesFor("99999999999999999999991"), "E0F8C8");
}

TEST(EmvParamSetTest, UnknownOrLowerCaseRidLeavesTheSetAsItWas) {
  UseEmvCvm("1");
  // In turn: a known RID in lower case, a RID without a parameter set, no RID, and the first nine
  // characters of the Visa and MasterCard RIDs, which a prefix match would wrongly accept.
  for (const char* rid : {"a000000003", "A000000065", "", "A00000000"}) {
    CEmvParamSet fresh;
    EXPECT_TRUE(FillEmvParamSet(fresh, rid));
    EXPECT_EQ(fresh, CEmvParamSet()) << rid;
  }
  // Starting from a filled set tells "left alone" from "cleared", which the empty sets above
  // cannot do.
  CEmvParamSet set;
  FillEmvParamSet(set, "A000000003");
  const CEmvParamSet visa = set;
  FillEmvParamSet(set, "A000000065");
  EXPECT_EQ(set, visa);
  EXPECT_EQ(set.DefaultTDOL, "NotUsed");
}

TEST(EmvParamSetTest, RefillReplacesEveryField) {
  UseEmvCvm("2");
  // The reference is filled from empty, so a field that the refill skipped would keep its Visa
  // value in the other set and break the equality wherever the two schemes differ.
  CEmvParamSet master;
  FillEmvParamSet(master, "A000000004");
  CEmvParamSet set;
  FillEmvParamSet(set, "A000000003");
  FillEmvParamSet(set, "A000000004");
  EXPECT_EQ(set, master);
  // Visa has a TDOL of its own; none of it may be left over.
  EXPECT_EQ(set.DefaultTDOL, "9F02065F2A029A039C0195059F3704");
  EXPECT_EQ(set.AidList, "A0000000041010.2.0002.0002.MASTERCARD");
}

TEST(EmvParamSetTest, LoadGivesTheFourSchemesInOrderAndReplacesOnRerun) {
  UseEmvCvm("1");
  CEmvParamLists lists;
  LoadEmvDownloadData(lists);
  // The second load must replace the first. Appending would give 24 keys and 8 sets.
  LoadEmvDownloadData(lists);
  ASSERT_EQ(lists.CaKeys.size(), 12u);
  // Fatal, since the four references below index the list directly.
  ASSERT_EQ(lists.ParamSets.size(), 4u);
  const CEmvParamSet& visa = lists.ParamSets[0];
  const CEmvParamSet& mc = lists.ParamSets[1];
  const CEmvParamSet& amex = lists.ParamSets[2];
  const CEmvParamSet& disc = lists.ParamSets[3];
  EXPECT_EQ(visa.EMVParamsRid, "A000000003");
  EXPECT_EQ(mc.EMVParamsRid, "A000000004");
  EXPECT_EQ(amex.EMVParamsRid, "A000000025");
  EXPECT_EQ(disc.EMVParamsRid, "A000000152");

  EXPECT_EQ(visa.AidList,
            "A0000000031010.2.008C.0096.VISA,A0000000032010.2.008C.0096.VISA ELECTRON");
  EXPECT_EQ(visa.TACDefault, "DC4000A800");
  EXPECT_EQ(visa.TACDenial, "0010000000");
  EXPECT_EQ(visa.TACOnline, "DC4004F800");
  EXPECT_EQ(visa.CtlsAidList, "A0000000031010.6.192");
  EXPECT_EQ(mc.TACOnline, "FC50B8F800");
  EXPECT_EQ(mc.CtlsTACDefault, "FC50808800");
  EXPECT_EQ(mc.CtlsAidList, "A0000000041010.1.193");
  EXPECT_EQ(amex.AidList, "A00000002501.2.0001.0001.AMEX");
  EXPECT_EQ(amex.CtlsTACDefault, "DC50840000");
  EXPECT_EQ(amex.CtlsTACOnline, "C400000000");
  EXPECT_EQ(disc.TACDefault, "DC00002000");
  EXPECT_EQ(disc.TACOnline, "FCE09CF800");
  EXPECT_EQ(disc.CtlsAidList, "A0000001523010.13.128,A0000003241010.13.128");
  EXPECT_EQ(disc.CtlsTACOnline, "0000000000");
  // These values are the same for the four schemes, so one loop checks them; the trace names the
  // RID of the set that failed.
  for (const CEmvParamSet& set : lists.ParamSets) {
    SCOPED_TRACE(set.EMVParamsRid);
    EXPECT_EQ(set.FloorLimit, "0");
    EXPECT_EQ(set.RSThreshold, "0");
    EXPECT_EQ(set.TargetRSPercent, "20");
    EXPECT_EQ(set.MaxTargetRSPercent, "60");
    EXPECT_EQ(set.FallBackIndicator, "Y");
    EXPECT_EQ(set.DefaultDDOL, "9F3704");
    EXPECT_EQ(set.AdditionalCapabilities, "F000F0A001");
    EXPECT_EQ(set.CtlsFloorLimit, "000");
    EXPECT_EQ(set.CtlsTranLimit, "99999998");
    EXPECT_EQ(set.CtlsCVMLimit, "99999998");
    EXPECT_EQ(set.CtlsAdditionalCapabilities, "F000F0A001");
  }
}

}  // namespace
}  // namespace kvt
