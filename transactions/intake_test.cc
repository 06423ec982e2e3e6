/*
 * Checks the intake from framing to parser hand-over, comparing intake state, return code and
 * request fields with literal values. IntakeTest mostly feeds clear bodies straight to
 * ProcessRequest, which needs no encryption, while EncryptedIntakeTest builds whole messages with
 * a lane-side encoder and sends them through ParseRequest. Most cases start from one accepted
 * credit sale and drop or append pairs, so a failure points at the changed pair. Card reader
 * blocks come from a separate encoder that is itself checked against known keys.
 */
#include "transactions/intake.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/crypto_service.h"
#include "core/params.h"
#include "tests/peers/lane_crypto.h"
#include "tests/peers/reader_encoder.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/settings_fixture.h"

namespace kvt {
namespace {

// Separate strings, because a hex escape takes in all hex digits that follow it: "\x1C" and
// "2ABCD" written as one literal would not give FS and then a '2'.
const std::string FS = "\x1C";
const std::string STX = "\x02";
const std::string DC1 = "\x11";
const std::string DC2 = "\x12";

// Joins key=value pairs with FS, as a lane's clear body.
std::string Body(const std::vector<std::string>& pairs) {
  std::string body;
  for (size_t i = 0; i < pairs.size(); ++i) {
    // FS goes between pairs only, so a test that wants a trailing FS has to add it itself.
    if (i > 0) body += FS;
    body += pairs[i];
  }
  return body;
}

// Gives the tests a configured merchant number and a shortcut past framing and decryption. It
// starts no crypto service, so tests on this fixture cannot get a request decrypted.
class IntakeTest : public ::testing::Test {
 protected:
  // This number differs from the MerchantID values in the requests, which shows that the record
  // takes the host's merchant and not the lane's.
  void SetUp() override { testing_support::UseTestParams({{kParamMerchantId, "100200300400"}}); }

  // The intake after decryption: a record that holds a decrypted body.
  static CTransaction Dispatch(const std::string& body, int32_t port = kCreditListeningPort) {
    CTransaction tran;
    tran.ListeningPort = port;
    tran.RequestBody = body;
    // Stands in for a successful PreprocessRequest; in another state ProcessRequest would return
    // at once and nothing would be tested.
    tran.IntakeState = kIntakeParsed;
    ProcessRequest(&tran);
    return tran;
  }
};

// A complete credit sale that the intake accepts as it stands. Tests rely on that: a refusal must
// come from the pairs they drop or add.
const std::vector<std::string> kCreditSale = {
    "TStream=Transaction", "MerchantID=lane", "ClientID=7",    "TranType=Credit",
    "InvoiceNo=INV1",      "RefNo=R1",        "TranCode=Sale", "AcctNo=4111111111111111",
    "ExpDate=1229",        "Purchase=1.00"};

std::vector<std::string> With(std::vector<std::string> pairs,
                              const std::vector<std::string>& more) {
  // Appending matters: a later duplicate wins in SplitRequestPairs, so an added pair overrides one
  // of the same key already in the list.
  pairs.insert(pairs.end(), more.begin(), more.end());
  return pairs;
}

std::vector<std::string> Without(const std::vector<std::string>& pairs,
                                 const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const std::string& pair : pairs) {
    bool drop = false;
    for (const std::string& key : keys) {
      // The '=' is part of the comparison, so dropping "Tran" would leave "TranType=Credit" alone;
      // only whole keys match.
      if (pair.compare(0, key.size() + 1, key + "=") == 0) drop = true;
    }
    if (!drop) out.push_back(pair);
  }
  return out;
}

// ---- framing ----------------------------------------------------------------

TEST_F(IntakeTest, FramingCases) {
  // Code 4010 stands for broken framing and 4011 for a key block that is absent or unusable. The
  // trace is the text before the first FS, but the whole message when FS or STX is missing. In
  // "mode is last" the STX comes before FS, so it is found, yet nothing follows the mode character
  // and the framing is refused.
  struct Case {
    const char* what;
    std::string text;
    int32_t state;
    int32_t code;
    std::string trace;
  } cases[] = {
      {"no FS", "trace only", 2, 4010, "trace only"},
      {"empty", "", 2, 4010, ""},
      {"FS, no STX", "tr" + FS + "2ABCD", 2, 4010, "tr" + FS + "2ABCD"},
      {"mode is last", "tr" + STX + FS + "2", 2, 4010, "tr" + STX},
      {"STX as mode, nothing after", "tr" + FS + STX, 2, 4010, "tr"},
      {"clear text mode", "tr" + FS + "000" + STX + "x", 2, 4005, "tr"},
      {"old client mode", "tr" + FS + "100" + STX + "x", 2, 4006, "tr"},
      {"weak encryption mode", "tr" + FS + "E00" + STX + "x", 2, 4004, "tr"},
      {"abort", "tr" + FS + "A00" + STX, 1, 4010, "tr"},
      {"unknown mode", "tr" + FS + "X00" + STX + "x", 2, 4010, "tr"},
      {"lower-case mode", "tr" + FS + "m00" + STX + "x", 2, 4010, "tr"},
      {"no key block", "tr" + FS + "200" + STX + "ABCD", 2, 4011, "tr"},
      {"no key block, mode M", "tr" + FS + "M00" + STX + "ABCD", 2, 4011, "tr"},
      {"DC1 without DC2", "tr" + FS + "200" + STX + DC1 + "0102ABCD", 2, 4011, "tr"},
      {"DC2 before DC1", "tr" + FS + "200" + STX + DC2 + "0102" + DC1 + "AB", 2, 4011, "tr"},
      {"empty key", "tr" + FS + "200" + STX + DC1 + DC2 + "ABCD", 2, 4011, "tr"},
      {"odd key", "tr" + FS + "200" + STX + DC1 + "010" + DC2 + "ABCD", 2, 4011, "tr"},
      {"odd key, mode M", "tr" + FS + "M00" + STX + DC1 + "A" + DC2 + "AB", 2, 4011, "tr"},
      {"mode right after FS, STX right after", "" + FS + "2" + STX, 2, 4011, ""}};
  for (const Case& c : cases) {
    CTransaction tran;
    tran.ListeningPort = kCreditListeningPort;
    ParseRequest(&tran, c.text);
    EXPECT_EQ(tran.IntakeState, c.state) << c.what;
    EXPECT_EQ(tran.ReturnCode, c.code) << c.what;
    EXPECT_EQ(tran.TraceText, c.trace) << c.what;
    // A refused or aborted message must not name a transaction, so the tran code stays at its zero
    // start value.
    EXPECT_EQ(tran.TranCode, 0) << c.what;
  }
}

TEST_F(IntakeTest, ExtractRequestKeyFromAnyPosition) {
  // Wherever the block sits, the text on both sides must join up again: "CA", block, "FE" leaves
  // "CAFE". An empty key still counts as found here; it is refused later, when its bytes are
  // needed. A DC2 before DC1 is ignored and stays in the text.
  struct Case {
    std::string text;
    bool ok;
    std::string key;
    std::string rest;
  } cases[] = {{STX + DC1 + "0A0B" + DC2 + "CAFE", true, "0A0B", STX + "CAFE"},
               {STX + "CA" + DC1 + "0A0B" + DC2 + "FE", true, "0A0B", STX + "CAFE"},
               {STX + "CAFE" + DC1 + "0A0B" + DC2, true, "0A0B", STX + "CAFE"},
               {STX + DC1 + DC2 + "CAFE", true, "", STX + "CAFE"},
               {STX + DC1 + "0A" + DC2 + "CA" + DC2 + "FE", true, "0A", STX + "CA" + DC2 + "FE"},
               {STX + DC2 + DC1 + "0A" + DC2, true, "0A", STX + DC2},
               {STX + DC1 + "0A0B", false, "", STX + DC1 + "0A0B"},
               {STX + "0A0B" + DC2, false, "", STX + "0A0B" + DC2}};
  for (const Case& c : cases) {
    CTransaction tran;
    // An old key must be gone even when no block is found, or a later answer could be encrypted
    // with the wrong one.
    tran.RequestKey = "stale";
    std::string text = c.text;
    EXPECT_EQ(ExtractRequestKey(&tran, &text), c.ok);
    EXPECT_EQ(tran.RequestKey, c.key);
    EXPECT_EQ(text, c.rest);
  }
}

TEST_F(IntakeTest, RequestKeyMustBeEvenAndPresent) {
  CTransaction tran;
  std::string out = "untouched";
  EXPECT_FALSE(DecryptWithRequestKey(tran, "ABCD", &out));
  EXPECT_FALSE(EncryptWithRequestKey(tran, &out, "plain"));
  tran.RequestKey = "ABC";
  EXPECT_FALSE(DecryptWithRequestKey(tran, "ABCD", &out));
  EXPECT_FALSE(EncryptWithRequestKey(tran, &out, "plain"));
  // A refusal over the key's length comes before the crypto service is asked, so the output text
  // must not have been touched.
  EXPECT_EQ(out, "untouched");
}

// ---- key=value pairs ----------------------------------------------------------

TEST(SplitRequestPairsTest, Pairs) {
  // One body with the edge cases together: A appears twice and ends as 3, Memo splits at its first
  // '=' only, "=empty key" is stored under an empty key, and the empty piece and "NoEquals"
  // vanish. Keys differing in case stay apart. The added FS puts one more empty piece at the end.
  CRequestMap map = SplitRequestPairs(Body({"A=1", "B=2", "A=3", "", "NoEquals", "Memo=x=y=z",
                                            "=empty key", "Empty=", "Case=a", "case=b"}) +
                                      FS);
  CRequestMap expected = {{"A", "3"},    {"B", "2"},    {"Memo", "x=y=z"}, {"", "empty key"},
                          {"Empty", ""}, {"Case", "a"}, {"case", "b"}};
  EXPECT_EQ(map, expected);
  EXPECT_TRUE(SplitRequestPairs("").empty());
  // Two separators make three empty pieces, none of which has an '='.
  EXPECT_TRUE(SplitRequestPairs(FS + FS).empty());
}

// ---- common checks -------------------------------------------------------------

TEST_F(IntakeTest, CommonChecksInOrder) {
  // Many rows break two checks at once and expect the code of the earlier one, which pins the
  // order. Without both TStream and MerchantID the answer is 4019, not 4018; a bad
  // OriginalAuthorized beside a bad format gives 100232, not 100252. The last row passes the
  // intake's own checks, and its 100219 comes from the credit parser.
  struct Case {
    const char* what;
    std::vector<std::string> drop;
    std::vector<std::string> add;
    int32_t code;
  } cases[] = {
      {"no TStream", {"TStream", "MerchantID"}, {}, 4019},
      {"bad TStream", {"TStream", "MerchantID"}, {"TStream=transaction"}, 100221},
      {"no MerchantID", {"MerchantID", "ClientID"}, {}, 4018},
      {"no ClientID", {"ClientID", "TranType"}, {}, 4201},
      {"no TranType", {"TranType", "InvoiceNo"}, {}, 100201},
      {"no InvoiceNo", {"InvoiceNo", "RefNo"}, {}, 4022},
      {"no RefNo", {"RefNo"}, {"OriginalAuthorized=x"}, 4023},
      {"bad OriginalAuthorized", {}, {"OriginalAuthorized=1.0", "EncryptedFormat=x"}, 100232},
      {"bad format", {"TranType"}, {"TranType=Gift", "EncryptedFormat=Plain"}, 100252},
      {"no block", {}, {"EncryptedFormat=BluePay", "AccountSource=Bad"}, 100254},
      {"no key", {}, {"EncryptedFormat=BluePay", "EncryptedBlock=AB", "AccountSource=Bad"}, 100255},
      {"bad source",
       {},
       {"EncryptedFormat=BluePay", "EncryptedBlock=AB", "EncryptedKey=K", "AccountSource=Chip"},
       100253},
      {"no source",
       {"TranType"},
       {"TranType=Gift", "EncryptedFormat=BluePay", "EncryptedBlock=AB", "EncryptedKey=K"},
       100253},
      {"unknown TranType", {"TranType"}, {"TranType=Gift"}, 100201},
      {"TranType case", {"TranType"}, {"TranType=credit"}, 100201},
      {"parser decides", {"TranCode"}, {}, 100219}};
  for (const Case& c : cases) {
    // Dropping has to come before adding: the other way round, a replacement such as
    // "TStream=transaction" would be dropped along with the original.
    CTransaction tran = Dispatch(Body(With(Without(kCreditSale, c.drop), c.add)));
    EXPECT_EQ(tran.IntakeState, 2) << c.what;
    EXPECT_EQ(tran.ReturnCode, c.code) << c.what;
    EXPECT_EQ(tran.TranCode, 0) << c.what;
  }
}

TEST_F(IntakeTest, AcceptedCreditCarries1003) {
  CTransaction tran = Dispatch(Body(With(kCreditSale, {"OriginalAuthorized=1.00"})));
  EXPECT_EQ(tran.IntakeState, 0);
  EXPECT_EQ(tran.ReturnCode, 1003);
  EXPECT_EQ(tran.TranCode, 1);
  EXPECT_EQ(tran.TranName, "Sale");
  EXPECT_EQ(tran.TStream, "Transaction");
  EXPECT_EQ(tran.InvoiceNo, "INV1");
  EXPECT_EQ(tran.RefNo, "R1");
  // Dispatch works on a map of copies, so the body in the record must come out unchanged.
  EXPECT_EQ(tran.RequestBody, Body(With(kCreditSale, {"OriginalAuthorized=1.00"})));
}

TEST_F(IntakeTest, CreditOnlyOnTheCreditPort) {
  // Nothing in this test sets the credit port, so it relies on the configured port starting out
  // equal to kCreditListeningPort, which is 9000.
  CTransaction other = Dispatch(Body(kCreditSale), 9001);
  EXPECT_EQ(other.IntakeState, 2);
  EXPECT_EQ(other.ReturnCode, 4101);
  CTransaction unset = Dispatch(Body(kCreditSale), -1);
  EXPECT_EQ(unset.ReturnCode, 4101);

  // Other types do not care about the port.
  std::vector<std::string> check = {
      "TStream=Transaction", "MerchantID=m", "ClientID=c",    "TranType=ECheck",
      "InvoiceNo=",          "RefNo=",       "TranCode=Sale", "MICR=Reader",
      "RawTOAD=t1o",         "Purchase=2.00"};
  // InvoiceNo and RefNo are empty in this request and still pass, because the intake asks only
  // whether the keys are there.
  CTransaction tran = Dispatch(Body(check), 9001);
  EXPECT_EQ(tran.IntakeState, 0);
  EXPECT_EQ(tran.TranCode, 39);
}

TEST_F(IntakeTest, CommonFieldsAndTruncation) {
  // InvoiceNo has 30 characters and RefNo 20, and the front is cut; OperatorID has 24 and Memo 45,
  // and the end is cut. The differing letters at the cut ends show which side went.
  CTransaction tran = Dispatch(Body(With(
      Without(kCreditSale, {"InvoiceNo", "RefNo"}),
      {"InvoiceNo=" + std::string("ABCDE") + std::string(25, 'i'),
       "RefNo=" + std::string("WXYZ") + std::string(16, 'r'),
       "OperatorID=" + std::string(20, 'o') + "TAIL", "Memo=a=b" + std::string(38, 'm') + "TAIL",
       "Duplicate=Override", "AccountSource=Contactless", "PartialAuth=Allow", "Name=n",
       "ShiftID=s", "TerminalName=t"})));
  ASSERT_EQ(tran.IntakeState, 0);
  EXPECT_EQ(tran.InvoiceNo, std::string(25, 'i'));
  EXPECT_EQ(tran.RefNo, std::string(16, 'r'));
  EXPECT_EQ(tran.OperatorID, std::string(20, 'o'));
  // Of 3 + 38 + 4 characters the first 40 remain: "a=b" and 37 of the 38 letters. The inner '='
  // survives, since a pair splits at its first '=' only.
  EXPECT_EQ(tran.Memo, "a=b" + std::string(37, 'm'));
  EXPECT_EQ(tran.MerchantID, "100200300400");
  EXPECT_TRUE(tran.DuplicateOverrideFlag);
  EXPECT_TRUE(tran.ContactlessFlag);
  EXPECT_TRUE(tran.PartialApprovalFlag);

  // The flag values are compared by exact case, so "override" and "allow" leave their flags off
  // without making the request an error.
  CTransaction plain = Dispatch(
      Body(With(kCreditSale, {"Duplicate=override", "AccountSource=Swiped", "PartialAuth=allow"})));
  ASSERT_EQ(plain.IntakeState, 0);
  EXPECT_FALSE(plain.DuplicateOverrideFlag);
  EXPECT_FALSE(plain.ContactlessFlag);
  EXPECT_FALSE(plain.PartialApprovalFlag);
}

TEST_F(IntakeTest, AdminNeedsOnlyTheCommonKeys) {
  // The unknown format and the foreign port do no harm, because the admin branch leaves
  // DispatchRequest before the card data and port checks.
  CTransaction tran = Dispatch(Body({"TStream=Admin", "MerchantID=x", "ClientID=1",
                                     "TranCode=ServerVersion", "EncryptedFormat=Nonsense"}),
                               1234);
  EXPECT_EQ(tran.IntakeState, 0);
  EXPECT_EQ(tran.ReturnCode, 1003);
  EXPECT_EQ(tran.TranCode, 37);
  EXPECT_EQ(tran.TStream, "Admin");
  EXPECT_EQ(tran.MerchantID, "100200300400");

  // Without a TranCode the admin parser refuses with its own code, as the credit parser does.
  CTransaction bad = Dispatch(Body({"TStream=Admin", "MerchantID=x", "ClientID=1"}));
  EXPECT_EQ(bad.IntakeState, 2);
  EXPECT_EQ(bad.ReturnCode, 100219);
}

TEST_F(IntakeTest, LaterDuplicateKeyWins) {
  CTransaction tran = Dispatch(Body(With(kCreditSale, {"Purchase=2.50", "TranCode=Return"})));
  ASSERT_EQ(tran.IntakeState, 0);
  // Total holds the amount without its decimal point, so the later Purchase of 2.50 shows up as
  // 250 and the first one of 1.00 would be 100.
  EXPECT_EQ(tran.Total, "250");
  EXPECT_EQ(tran.TranCode, 2);
}

// Runs through the four accepted account sources and, along with them, four shapes of
// EncryptedKey. The last two show that the key must be present but may hold no serial number.
TEST_F(IntakeTest, GatewayEncryptedFormat) {
  struct Case {
    const char* source;
    const char* key;
    const char* serial;
  } cases[] = {{"Contactless", "FFFF9876543210E00001|extra", "FFFF9876543210E00001"},
               {"Swiped", "FFFF9876543210E00001", "FFFF9876543210E00001"},
               {"Manual", "|x", ""},
               {"Keyed", "", ""}};
  for (const Case& c : cases) {
    CTransaction tran =
        Dispatch(Body(With(kCreditSale, {"EncryptedFormat=BluePay", "EncryptedBlock=00112233",
                                         std::string("EncryptedKey=") + c.key,
                                         std::string("AccountSource=") + c.source})));
    EXPECT_EQ(tran.IntakeState, 0) << c.source;
    EXPECT_TRUE(tran.GatewayEncryptedFlag);
    EXPECT_EQ(tran.EncryptedBlock, "00112233");
    EXPECT_EQ(tran.KeySerialNumber, c.serial);
    // In this format the clear AcctNo stays in the map and reaches the parser, unlike with the
    // reader formats, which erase it.
    EXPECT_EQ(tran.AcctNo, "4111111111111111");
  }
}

// An abort keeps its state and code: the no-tran-code rule is for parsed
// requests only.
TEST_F(IntakeTest, AbortIsNotAnError) {
  CTransaction tran;
  ParseRequest(&tran, "lane 3" + FS + "A00" + STX + "anything");
  EXPECT_EQ(tran.IntakeState, 1);
  EXPECT_EQ(tran.ReturnCode, 4010);
  EXPECT_EQ(tran.TranCode, 0);
  EXPECT_EQ(tran.TraceText, "lane 3");
}

// ---- encrypted requests ------------------------------------------------------

// Requests built the way a lane builds them, with the lane's own encoder.
class EncryptedIntakeTest : public IntakeTest {
 protected:
  void SetUp() override {
    // The order counts: settings first, then a check that the crypto service runs, because its
    // public key is read next. The lane takes that key before it makes the session key which the
    // tests' messages use.
    IntakeTest::SetUp();
    ASSERT_TRUE(crypto_.started());
    ASSERT_TRUE(lane_.SetServerPublicKeyText(g_CryptoService.GetPublicKeyText()));
    ASSERT_TRUE(lane_.NewSessionKey());
  }

  // trace FS '2' "00" STX, then the key block and the hex body in the order
  // the layout names: "K" key block, "B" body, "b" first half of the body.
  std::string Frame(const std::string& body, const std::string& layout = "KB", char mode = '2') {
    // Encrypted once, so that the halves taken for 'b' and 'e' belong to the same hex text.
    const std::string hex = lane_.EncryptToHex(body);
    const std::string key = DC1 + lane_.BlobHex() + DC2;
    std::string text = "lane trace" + FS + mode + "00" + STX;
    for (char part : layout) {
      if (part == 'K') text += key;
      if (part == 'B') text += hex;
      if (part == 'b') text += hex.substr(0, hex.size() / 2);
      // The 'e' part is the rest of the body. With "bKe" the key block sits in the middle of the
      // hex, and the body decrypts only if cutting it out joins the halves exactly.
      if (part == 'e') text += hex.substr(hex.size() / 2);
    }
    return text;
  }

  // Unlike Dispatch, this takes the full path from raw text, so framing, key block and decryption
  // are tested too.
  static CTransaction Parse(const std::string& text, int32_t port = kCreditListeningPort) {
    CTransaction tran;
    tran.ListeningPort = port;
    ParseRequest(&tran, text);
    return tran;
  }

  testing_support::ScopedTestCrypto crypto_;
  lane_peer::LaneCrypto lane_;
};

TEST_F(EncryptedIntakeTest, KeyBlockAnywhereAfterStx) {
  const std::string body = Body(kCreditSale);
  for (const char* layout : {"KB", "BK", "bKe"}) {
    for (char mode : {'2', 'M'}) {
      CTransaction tran = Parse(Frame(body, layout, mode));
      EXPECT_EQ(tran.IntakeState, 0) << layout << mode;
      EXPECT_EQ(tran.ReturnCode, 1003) << layout << mode;
      EXPECT_EQ(tran.TranCode, 1) << layout << mode;
      // The record keeps the blob as hex without DC1 and DC2, while RequestBody now holds the
      // clear pairs.
      EXPECT_EQ(tran.RequestKey, lane_.BlobHex());
      EXPECT_EQ(tran.RequestBody, body);
      EXPECT_EQ(tran.TraceText, "lane trace");
    }
  }
}

TEST_F(EncryptedIntakeTest, UndecryptableRequestsGet4011) {
  const std::string body = Body(kCreditSale);
  std::string blob = lane_.BlobHex();
  std::string broken_blob = blob;
  // Swaps one digit for another hex digit, so the blob keeps its length, still reads as hex and
  // gets past the checks on the key's form.
  broken_blob[20] = broken_blob[20] == '0' ? '1' : '0';
  const std::string cases[] = {
      // No body after the key block.
      "t" + FS + "200" + STX + DC1 + blob + DC2,
      // A key that is not the lane's blob.
      "t" + FS + "200" + STX + DC1 + "0102030405060708" + DC2 + lane_.EncryptToHex(body),
      // Odd-length body.
      "t" + FS + "200" + STX + DC1 + blob + DC2 + lane_.EncryptToHex(body) + "A",
  };
  for (const std::string& text : cases) {
    CTransaction tran = Parse(text);
    EXPECT_EQ(tran.IntakeState, 2);
    EXPECT_EQ(tran.ReturnCode, 4011);
    EXPECT_EQ(tran.TranCode, 0);
  }
  // A damaged blob either fails to unwrap or yields a key that turns the body
  // into noise: refused either way, never accepted.
  CTransaction tran =
      Parse("t" + FS + "200" + STX + DC1 + broken_blob + DC2 + lane_.EncryptToHex(body));
  EXPECT_EQ(tran.IntakeState, 2);
  // No return code is checked here, since the refusal may come from the decryption or, if that
  // yields noise, from a later check in DispatchRequest.
  EXPECT_EQ(tran.TranCode, 0);
}

TEST_F(EncryptedIntakeTest, AnswerEncryptsWithTheRequestKey) {
  CTransaction tran = Parse(Frame(Body(kCreditSale)));
  ASSERT_EQ(tran.IntakeState, 0);
  std::string hex;
  ASSERT_TRUE(EncryptWithRequestKey(tran, &hex, "<RStream>answer</RStream>"));
  std::string plain;
  // The lane opens the answer with its own session key, which proves that the reply was encrypted
  // under the key the request brought along.
  ASSERT_TRUE(lane_.DecryptHex(hex, &plain));
  EXPECT_EQ(plain, "<RStream>answer</RStream>");

  std::string body;
  // The same request key opens a second body, so decrypting once does not use it up.
  ASSERT_TRUE(DecryptWithRequestKey(tran, lane_.EncryptToHex("A=1"), &body));
  EXPECT_EQ(body, "A=1");
}

// ---- reader card data ----------------------------------------------------------

constexpr char kKsn[] = "FFFF9876543210E00001";

// The reader encoder agrees with the published DUKPT test data before it is
// trusted to build requests.
TEST(ReaderEncoderTest, MatchesPublishedKeys) {
  reader_peer::Key16 bdk;
  reader_peer::Ksn10 ksn;
  ASSERT_TRUE(reader_peer::FromHex(testing_support::kTestBdk, bdk.data(), bdk.size()));
  // This serial number has its transaction counter at zero, the starting point for the initial
  // key. The one used further down ends in 1, the first transaction.
  ASSERT_TRUE(reader_peer::FromHex("FFFF9876543210E00000", ksn.data(), ksn.size()));
  reader_peer::Key16 ipek = reader_peer::InitialKey(bdk, ksn);
  EXPECT_EQ(reader_peer::ToHex(ipek.data(), ipek.size()), "6AC292FAA1315B4D858AB3A3D7D5933A");
  // The key of the first transaction.
  ASSERT_TRUE(reader_peer::FromHex(kKsn, ksn.data(), ksn.size()));
  reader_peer::Key16 key = reader_peer::TransactionKey(bdk, ksn);
  EXPECT_EQ(reader_peer::ToHex(key.data(), key.size()), "042666B49184CFA368DE9628D0397BC9");
}

std::vector<std::string> ReaderCredit(const std::string& format, const std::string& block,
                                      const std::string& ksn = kKsn) {
  // The sale's own AcctNo is the very number the reader blocks carry, so it has to go. The clear
  // card put in its place is a different one, and a 4111111111111111 in the result can then only
  // come from the decrypted block.
  return With(Without(kCreditSale, {"AcctNo", "ExpDate"}),
              {"EncryptedFormat=" + format, "EncryptedBlock=" + block, "EncryptedKey=" + ksn,
               // Card data in clear beside the block must be ignored.
               "AcctNo=5555555555554444", "ExpDate=0101", "Track2=5555555555554444=0101"});
}

TEST_F(EncryptedIntakeTest, ReaderFormatsDecryptToTrack2) {
  // Holds track 1 and track 2. The first '?' closes track 1, ahead of the ';', so the track 2
  // search must skip it and stop at the last one.
  const std::string clear =
      "%B4111111111111111^CARDHOLDER/TEST^2512101000000000?;4111111111111111=25121010000?";
  const std::string block = reader_peer::EncryptCardData(testing_support::kTestBdk, kKsn, clear);
  // Guards the test data: a block that is too long is refused with 100254, which would look like a
  // decryption failure here.
  ASSERT_LE(block.size(), 200u);
  for (const char* format : {"UniMagIIKvt", "UniMagSecureMagKvt", "InfiniteKvt"}) {
    CTransaction tran = Parse(Frame(Body(ReaderCredit(format, block))));
    EXPECT_EQ(tran.IntakeState, 0) << format;
    EXPECT_EQ(tran.ReturnCode, 1003) << format;
    EXPECT_TRUE(tran.SwipedFlag);
    EXPECT_EQ(tran.Track2, "4111111111111111=25121010000") << format;
    EXPECT_EQ(tran.AcctNo, "4111111111111111");
    // The track carries the expiry as year and month, 2512; the record holds month and year, 1225.
    EXPECT_EQ(tran.ExpDate, "1225");
    EXPECT_FALSE(tran.GatewayEncryptedFlag);
  }
}

TEST_F(EncryptedIntakeTest, ReaderTextWithoutTrackLeavesNoCard) {
  // A code of 0 in a row means accepted, which the checks below turn into 1003 and state 0. In the
  // refused rows the block decrypts well but has no ';' with a '?' after it. No Track2 is set, the
  // clear card beside the block is already erased, and 100204 comes from the parser.
  struct Case {
    const char* what;
    std::string clear;
    int32_t code;
    std::string track2;
  } cases[] = {{"no sentinels", "4111111111111111=2512101000000000", 100204, ""},
               {"no end sentinel", ";4111111111111111=25121010000000", 100204, ""},
               {"end before start", "?4111111111111111=25121010000;000", 100204, ""},
               {"inner start sentinels go", ";41111111;11111111=2512;1010000?", 0,
                "4111111111111111=25121010000"}};
  for (const Case& c : cases) {
    const std::string block =
        reader_peer::EncryptCardData(testing_support::kTestBdk, kKsn, c.clear);
    CTransaction tran = Parse(Frame(Body(ReaderCredit("UniMagIIKvt", block))));
    EXPECT_EQ(tran.ReturnCode, c.code == 0 ? 1003 : c.code) << c.what;
    EXPECT_EQ(tran.IntakeState, c.code == 0 ? 0 : 2) << c.what;
    EXPECT_EQ(tran.Track2, c.track2) << c.what;
  }
}

TEST_F(EncryptedIntakeTest, ReaderBlockRefusalsCarryTheDecryptCode) {
  const std::string block = reader_peer::EncryptCardData(testing_support::kTestBdk, kKsn,
                                                         ";4111111111111111=25121010000?");
  // The key and block pairs are present in these rows, so the codes come from DecryptCardData and
  // not from the checks for missing pairs. The short serial number has 19 digits instead of 20,
  // and the long block has an even count of 202, so only its length is wrong.
  struct Case {
    const char* what;
    std::string block;
    std::string ksn;
    int32_t code;
  } cases[] = {{"short KSN", block, "FFFF9876543210E0001", 100255},
               {"counter zero", block, "FFFF9876543210E00000", 100255},
               {"odd block", block + "A", kKsn, 100254},
               {"long block", std::string(202, 'A'), kKsn, 100254}};
  for (const Case& c : cases) {
    CTransaction tran = Parse(Frame(Body(ReaderCredit("InfiniteKvt", c.block, c.ksn))));
    EXPECT_EQ(tran.IntakeState, 2) << c.what;
    EXPECT_EQ(tran.ReturnCode, c.code) << c.what;
  }
}

}  // namespace
}  // namespace kvt
