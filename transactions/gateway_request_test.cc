/*
 * Compares gateway form bodies, mostly as whole strings, so a change in field order, encoding or
 * seal input fails just as a missing field does. Most tests take a record from Keyed, set a few
 * fields, pass it through BuildHostRequest by way of BodyOf, and compare the result with Seal plus
 * literal fields plus kClosing. The seal is recomputed here through OpenSSL, so the expected value
 * does not come from the code under test. The merchant number and key reach the builders only
 * through the parameters that SetUp installs, and these must be the same constants that Seal uses.
 * The encoder, the TLV builder and the MICR cutter are also driven directly from tables.
 */
#include "transactions/gateway_request.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "core/params.h"
#include "tests/support/settings_fixture.h"

namespace kvt {
namespace {

constexpr char kMerchant[] = "100200300400";
// Holds '.', '_' and '-', which FormEncode would rewrite, so a builder that encoded the key before
// sealing would produce a different digest.
constexpr char kSecret[] = "Z9.SECRET_KEY-77";
// Starts and ends with '&', so the last optional field of a body is still followed by '&'.
// Searches for "&NAME=value&" depend on that.
constexpr char kClosing[] = "&MISSING_URL=nu&APPROVED_URL=nu&DECLINED_URL=nu&";

// MD5 from OpenSSL, as 32 upper-case hex digits: the gateway's own check.
std::string OpenSslMd5(const std::string& input) {
  // Sized for the largest digest OpenSSL offers. EVP_Digest stores the real size in length, 16
  // bytes for MD5, and the loop must stop there because the rest of the array is not set.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr), 1);
  std::string hex;
  // Two hex digits and the terminating NUL that snprintf writes.
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    // The zero padding matters: byte 0x0A must give "0A", or the text would fall short of 32
    // digits and the seal would not match.
    std::snprintf(pair, sizeof(pair), "%02X", digest[i]);
    hex += pair;
  }
  return hex;
}

// The seal the gateway recomputes: key, merchant, type, amount, RRNO, mode.
std::string Seal(const std::string& type, const std::string& amount, const std::string& rrno) {
  // Seals the raw values with no separators, while the body carries them form-encoded: the amount
  // is sealed as "25.00" but sent as 25%2e00. A value left out of the request is passed as "" and
  // adds nothing to the input. The first operand is made a std::string because two character
  // pointers cannot be added.
  return "TAMPER_PROOF_SEAL=" +
         OpenSslMd5(std::string(kSecret) + kMerchant + type + amount + rrno + "LIVE");
}

class GatewayRequestTest : public ::testing::Test {
 protected:
  // Runs before each TEST_F, so every fixture test starts with these two parameters in place.
  void SetUp() override {
    testing_support::UseTestParams({{kParamMerchantId, kMerchant}, {kParamSecretKey, kSecret}});
  }

  // A keyed card transaction with nothing optional.
  static CTransaction Keyed(int32_t code) {
    // The base values are picked to make conversions visible: "2500" is in cents and goes out as
    // 25.00, the space in the invoice number becomes '+', and "1227" splits into month 12 and year
    // 27. No flag is set, so tests see an optional field only if they ask for it.
    CTransaction tran;
    tran.TranCode = code;
    tran.Total = "2500";
    tran.InvoiceNo = "INV 7";
    tran.AcctNo = "4111111111111111";
    tran.ExpDate = "1227";
    return tran;
  }

  // Takes the record by value, so the builder writes its body into a copy and the caller can alter
  // its own record and build again. The expectation does not stop the test: after a false return
  // the body is handed back as it stands and the comparison fails too.
  static std::string BodyOf(CTransaction tran) {
    EXPECT_TRUE(BuildHostRequest(tran));
    return tran.HostReply.GatewayRequestBody;
  }
};

// The card block for a record that is neither swiped nor gateway-encrypted. It stands right after
// INVOICE_ID in the card forms that use it.
constexpr char kKeyedCard[] = "&CC_NUM=4111111111111111&CC_EXPIRES_MONTH=12&CC_EXPIRES_YEAR=27";

TEST_F(GatewayRequestTest, KeyedCreditSale) {
  // The plainest body, and the baseline for the others: seal first, then merchant, mode, type,
  // name, amount, invoice, card block and closing part.
  EXPECT_EQ(BodyOf(Keyed(kTranCreditSale)),
            Seal("SALE", "25.00", "") +
                "&MERCHANT=100200300400&MODE=LIVE&TRANSACTION_TYPE=SALE&NAME=Cardholder"
                "&AMOUNT=25%2e00&INVOICE_ID=INV+7" +
                kKeyedCard + kClosing);
}

TEST_F(GatewayRequestTest, CreditTypesByCode) {
  const struct {
    int32_t code;
    // Pre-authorisation and zero authorisation share the type AUTH. The zero authorisation still
    // sends and seals the record's Total, here 25.00; the builder does not force it to zero.
    const char* type;
  } cases[] = {
      {kTranCreditReturn, "CREDIT"}, {kTranCreditPreAuth, "AUTH"}, {kTranCreditZeroAuth, "AUTH"}};
  for (const auto& c : cases) {
    EXPECT_EQ(BodyOf(Keyed(c.code)),
              Seal(c.type, "25.00", "") +
                  "&MERCHANT=100200300400&MODE=LIVE&TRANSACTION_TYPE=" + c.type +
                  "&NAME=Cardholder&AMOUNT=25%2e00&INVOICE_ID=INV+7" + kKeyedCard + kClosing)
        << c.code;
  }
}

TEST_F(GatewayRequestTest, OptionalCreditFields) {
  CTransaction tran = Keyed(kTranCreditSale);
  // A gratuity of "0" is sent as 0.00, unlike a zero tax, which is dropped. Tip and tax stay
  // outside the seal, so the expected seal is that of the plain sale.
  tran.Gratuity = "0";
  tran.TaxFlag = true;
  tran.Tax = "125";
  tran.CvvFlag = true;
  tran.CVVData = "0123";
  tran.AvsFlag = true;
  tran.Address = "1 Main St.";
  tran.Zip = "60601";
  tran.DuplicateOverrideFlag = true;
  tran.PartialApprovalFlag = true;
  EXPECT_EQ(BodyOf(tran),
            Seal("SALE", "25.00", "") +
                "&MERCHANT=100200300400&MODE=LIVE&TRANSACTION_TYPE=SALE&NAME=Cardholder"
                "&AMOUNT=25%2e00&AMOUNT_TIP=0%2e00&AMOUNT_TAX=1%2e25&INVOICE_ID=INV+7" +
                kKeyedCard +
                "&CVCCVV2=0123&ADDR1=1+Main+St%2e&ZIPCODE=60601"
                "&DUPLICATE_OVERRIDE=1&PARTIAL_ALLOWED=1" +
                kClosing);
}

TEST_F(GatewayRequestTest, TaxSentOnlyWhenFlaggedAndNotZero) {
  // Zero is judged by value and not by text, so "000" is dropped like "0". Empty and non-numeric
  // text are dropped as well, and a non-zero tax without the flag is not sent.
  const struct {
    bool flag;
    const char* tax;
    bool sent;
  } cases[] = {{true, "0", false},    {true, "000", false}, {true, "", false},
               {false, "125", false}, {true, "7", true},    {true, "x", false}};
  for (const auto& c : cases) {
    CTransaction tran = Keyed(kTranCreditSale);
    tran.TaxFlag = c.flag;
    tran.Tax = c.tax;
    EXPECT_EQ(BodyOf(tran).find("AMOUNT_TAX") != std::string::npos, c.sent)
        << c.flag << " '" << c.tax << "'";
  }
}

TEST_F(GatewayRequestTest, CvvRule) {
  // The code goes out only when flagged and made of three or four digits. "12 3" has four
  // characters but fails on the space. A rejected code drops the field and leaves the request
  // itself valid.
  const struct {
    bool flag;
    const char* cvv;
    bool sent;
  } cases[] = {{true, "123", true},    {true, "0123", true}, {true, "12a", false},
               {true, "12345", false}, {true, "12", false},  {false, "123", false},
               {true, "12 3", false}};
  for (const auto& c : cases) {
    CTransaction tran = Keyed(kTranCreditSale);
    tran.CvvFlag = c.flag;
    tran.CVVData = c.cvv;
    const std::string body = BodyOf(tran);
    EXPECT_EQ(body.find("&CVCCVV2=") != std::string::npos, c.sent) << c.cvv;
    if (c.sent) {
      // The closing '&' proves the whole value was sent: "0123" must keep its leading zero and not
      // be handled as a number.
      EXPECT_NE(body.find(std::string("&CVCCVV2=") + c.cvv + "&"), std::string::npos);
    }
  }
}

TEST_F(GatewayRequestTest, SwipedAndGatewayEncryptedCardBlocks) {
  // The record still holds the account number and expiry date from Keyed, so this also shows that
  // the track replaces the keyed block instead of joining it. The '=' inside the track must become
  // %3d, or it would read as form syntax.
  CTransaction swiped = Keyed(kTranCreditSale);
  swiped.SwipedFlag = true;
  swiped.Track2 = "4111111111111111=2712101";
  swiped.ContactlessFlag = true;
  swiped.CvvFlag = true;  // a swipe sends no CVV
  swiped.CVVData = "123";
  EXPECT_EQ(BodyOf(swiped),
            Seal("SALE", "25.00", "") +
                "&MERCHANT=100200300400&MODE=LIVE&TRANSACTION_TYPE=SALE&NAME=Cardholder"
                "&AMOUNT=25%2e00&INVOICE_ID=INV+7"
                "&TRACK2=4111111111111111%3d2712101&CONTACTLESS=1" +
                kClosing);

  // SWIPE joins a fixed word, the encrypted block and the key serial number with ':', each sent as
  // %3a. Unlike a plain swipe, this block does go with a CVV, and it also replaces the keyed card
  // fields.
  CTransaction encrypted = Keyed(kTranCreditSale);
  encrypted.GatewayEncryptedFlag = true;
  encrypted.EncryptedBlock = "AB12";
  encrypted.KeySerialNumber = "FFFF9876543210E00001";
  encrypted.CvvFlag = true;
  encrypted.CVVData = "999";
  EXPECT_EQ(BodyOf(encrypted),
            Seal("SALE", "25.00", "") +
                "&MERCHANT=100200300400&MODE=LIVE&TRANSACTION_TYPE=SALE&NAME=Cardholder"
                "&AMOUNT=25%2e00&INVOICE_ID=INV+7"
                "&SWIPE=CORVANE%3aAB12%3aFFFF9876543210E00001&CVCCVV2=999" +
                kClosing);
}

TEST_F(GatewayRequestTest, Captures) {
  // With no RRNO in the body the seal must leave the reference out too; sealing "999" here would
  // make the two disagree.
  CTransaction voice = Keyed(kTranCreditVoiceAuth);
  voice.AuthCode = "AB12 3";
  voice.RefNo = "999";  // not sent: a voice authorisation captures by its code
  EXPECT_EQ(BodyOf(voice),
            Seal("CAPTURE", "25.00", "") +
                "&MERCHANT=100200300400&MODE=LIVE&TRANSACTION_TYPE=CAPTURE&NAME=Cardholder"
                "&AMOUNT=25%2e00&INVOICE_ID=INV+7" +
                kKeyedCard + "&AUTH_CODE=AB12+3" + kClosing);

  // Here the reference is both sent and sealed, and the tip is sent but not sealed.
  CTransaction capture = Keyed(kTranCreditPreAuthCapture);
  capture.RefNo = "100000123456";
  capture.Gratuity = "300";
  capture.DuplicateOverrideFlag = true;
  capture.PartialApprovalFlag = true;  // not a capture field
  EXPECT_EQ(BodyOf(capture),
            Seal("CAPTURE", "25.00", "100000123456") +
                "&MERCHANT=100200300400&MODE=LIVE&TRANSACTION_TYPE=CAPTURE&NAME=Cardholder"
                "&AMOUNT=25%2e00&AMOUNT_TIP=3%2e00&INVOICE_ID=INV+7" +
                kKeyedCard + "&RRNO=100000123456&DUPLICATE_OVERRIDE=1" + kClosing);

  // The EMV voice code ends in the same capture form as the credit one, without any EMV fields.
  CTransaction emv_voice = Keyed(kTranEmvVoiceAuth);
  emv_voice.AuthCode = "X1";
  EXPECT_EQ(BodyOf(emv_voice),
            Seal("CAPTURE", "25.00", "") +
                "&MERCHANT=100200300400&MODE=LIVE&TRANSACTION_TYPE=CAPTURE&NAME=Cardholder"
                "&AMOUNT=25%2e00&INVOICE_ID=INV+7" +
                kKeyedCard + "&AUTH_CODE=X1" + kClosing);
}

TEST_F(GatewayRequestTest, VoidsAndUpdatesSealTheirReferenceAndNoAmount) {
  // The two references differ on purpose: the ByRecordNo codes must pick RecordNo and the others
  // RefNo, in the seal as well as in RRNO. Total is still "2500" in each record, yet it must
  // appear in neither place.
  const struct {
    int32_t code;
    const char* type;
    const char* rrno;
  } cases[] = {{kTranCreditVoidSale, "VOID", "REF1"},
               {kTranCreditVoidReturn, "VOID", "REF1"},
               {kTranCreditAdjust, "UPDATE", "REF1"},
               {kTranCreditVoidSaleByRecordNo, "VOID", "REC2"},
               {kTranCreditVoidReturnByRecordNo, "VOID", "REC2"},
               {kTranCreditAdjustByRecordNo, "UPDATE", "REC2"},
               {kTranEmvVoidSale, "VOID", "REF1"},
               {kTranEmvVoidReturn, "VOID", "REF1"}};
  for (const auto& c : cases) {
    CTransaction tran = Keyed(c.code);
    tran.RefNo = "REF1";
    tran.RecordNo = "REC2";
    EXPECT_EQ(BodyOf(tran), Seal(c.type, "", c.rrno) +
                                "&MERCHANT=100200300400&MODE=LIVE&TRANSACTION_TYPE=" + c.type +
                                "&NAME=Cardholder&INVOICE_ID=INV+7" + kKeyedCard +
                                "&RRNO=" + c.rrno + kClosing)
        << c.code;
  }
}

TEST_F(GatewayRequestTest, EmptyReferenceIsStillSent) {
  // A void keeps the RRNO name even with nothing to put after it, and the seal then covers only
  // key, merchant, type and mode.
  CTransaction tran = Keyed(kTranCreditVoidSale);
  EXPECT_EQ(BodyOf(tran), Seal("VOID", "", "") +
                              "&MERCHANT=100200300400&MODE=LIVE&TRANSACTION_TYPE=VOID"
                              "&NAME=Cardholder&INVOICE_ID=INV+7" +
                              kKeyedCard + "&RRNO=" + kClosing);
}

TEST_F(GatewayRequestTest, EmvSaleWithFallbackPinAndPartial) {
  CTransaction tran = Keyed(kTranEmvSale);
  tran.SwipedFlag = true;
  tran.Track2 = "T2";
  tran.EMVEntrySource = "ChipFallBackMag";
  tran.PinPadSerialNo = "PP-01";
  // Given in the opposite order to the expected output. 5F2A holds four digits, so length 02, and
  // 9F02 holds twelve, so length 06; together they give 5F2A020840 and 9F0206000000002500.
  tran.EMVData = "9F02:000000002500|5F2A:0840";
  tran.PINBlock = "0123456789ABCDEF";
  tran.DervdKey = "FFFF01";
  tran.DuplicateOverrideFlag = true;
  tran.PartialApprovalFlag = true;
  EXPECT_EQ(BodyOf(tran),
            Seal("SALE", "25.00", "") +
                "&MERCHANT=100200300400&MODE=LIVE&TRANSACTION_TYPE=SALE&NAME=Cardholder"
                "&AMOUNT=25%2e00&INVOICE_ID=INV+7&TRACK2=T2&EMV_FALLBACK=1"
                "&DUPLICATE_OVERRIDE=1&EMV_SERIAL=PP%2d01&EMV_VERSION=17%2e02"
                "&EMV_DATA=5F2A0208409F0206000000002500"
                "&PIN_BLOCK=0123456789ABCDEF&SMID_ID=FFFF01&PARTIAL_ALLOWED=1" +
                kClosing);
}

TEST_F(GatewayRequestTest, EmvFallbackOnlyForSwipedSaleAndZeroAuth) {
  // Each record is swiped, so the rows vary the other conditions: an EMV sale or zero
  // authorisation, not contactless, and the entry source matched with exact letter case. Gateway
  // encryption changes nothing, as the last two rows show. Rows with four values leave
  // gateway_encrypted at false.
  const struct {
    int32_t code;
    bool contactless;
    const char* source;
    bool fallback;
    bool gateway_encrypted = false;
  } cases[] = {{kTranEmvSale, false, "ChipFallBackMag", true},
               {kTranEmvZeroAuth, false, "ChipFallBackMag", true},
               {kTranEmvReturn, false, "ChipFallBackMag", false},
               {kTranEmvSale, true, "ChipFallBackMag", false},
               {kTranEmvSale, false, "chipfallbackmag", false},
               {kTranCreditSale, false, "ChipFallBackMag", false},
               {kTranEmvSale, false, "ChipFallBackMag", true, true},
               {kTranEmvSale, true, "ChipFallBackMag", false, true}};
  for (const auto& c : cases) {
    CTransaction tran = Keyed(c.code);
    tran.SwipedFlag = true;
    tran.Track2 = "T2";
    tran.GatewayEncryptedFlag = c.gateway_encrypted;
    tran.ContactlessFlag = c.contactless;
    tran.EMVEntrySource = c.source;
    const std::string body = BodyOf(tran);
    EXPECT_EQ(body.find("&EMV_FALLBACK=1") != std::string::npos, c.fallback)
        << c.code << " " << c.contactless << " " << c.gateway_encrypted;
  }
}

TEST_F(GatewayRequestTest, EmvTypesAndEmptyChipData) {
  // EMV_SERIAL and EMV_DATA are sent even when empty, whereas PIN_BLOCK and SMID_ID are absent
  // because the record has no PIN block.
  CTransaction tran = Keyed(kTranEmvReturn);
  EXPECT_EQ(BodyOf(tran),
            Seal("CREDIT", "25.00", "") +
                "&MERCHANT=100200300400&MODE=LIVE&TRANSACTION_TYPE=CREDIT&NAME=Cardholder"
                "&AMOUNT=25%2e00&INVOICE_ID=INV+7" +
                kKeyedCard + "&EMV_SERIAL=&EMV_VERSION=17%2e02&EMV_DATA=" + kClosing);
  tran.TranCode = kTranEmvZeroAuth;
  // The '&' on both sides makes the search match the whole field and not just the start of a
  // longer type.
  EXPECT_NE(BodyOf(tran).find("&TRANSACTION_TYPE=AUTH&"), std::string::npos);
}

TEST_F(GatewayRequestTest, ChipOverrideSaleIsAnEmvVoid) {
  // RecordNo wins when both references are set, and RefNo is used once RecordNo is empty. The
  // chosen one goes into both the seal and RRNO, which is why the expected text is built from a
  // single argument.
  CTransaction tran = Keyed(kTranEmvChipOverrideSale);
  tran.RefNo = "REF1";
  tran.RecordNo = "REC2";
  tran.PinPadSerialNo = "S1";
  tran.EMVData = "95:0000008000";
  tran.PartialApprovalFlag = true;  // not a void field
  const auto expected = [](const std::string& rrno) {
    return Seal("VOID", "", rrno) +
           "&MERCHANT=100200300400&MODE=LIVE&TRANSACTION_TYPE=VOID"
           "&NAME=Cardholder&INVOICE_ID=INV+7" +
           kKeyedCard + "&RRNO=" + rrno +
           "&EMV_SERIAL=S1&EMV_VERSION=17%2e02&EMV_DATA=95050000008000" + kClosing;
  };
  EXPECT_EQ(BodyOf(tran), expected("REC2"));
  tran.RecordNo.clear();
  EXPECT_EQ(BodyOf(tran), expected("REF1"));
  // A PIN block closes the chip data, with its key serial number.
  tran.PINBlock = "PB";
  tran.DervdKey = "KSN";
  const std::string with_pin = expected("REF1");
  // Cuts the closing part off the expected body, adds the PIN fields and puts the closing part
  // back. The seal at the front stays valid because the PIN fields are not part of its input.
  EXPECT_EQ(BodyOf(tran), with_pin.substr(0, with_pin.size() - std::string(kClosing).size()) +
                              "&PIN_BLOCK=PB&SMID_ID=KSN" + kClosing);
}

TEST_F(GatewayRequestTest, DebitForms) {
  // The CVV and address data are flagged and filled in but must not show up, since the debit form
  // has no such fields. Cash back of "1000" goes out as 10.00 and, like the tip, is not sealed.
  CTransaction sale = Keyed(kTranDebitSale);
  sale.SwipedFlag = false;  // debit always sends its track
  sale.Track2 = "T2";
  sale.CashBack = "1000";
  sale.Gratuity = "100";
  sale.PINBlock = "PB";
  sale.DervdKey = "KSN";
  sale.ContactlessFlag = true;
  sale.CvvFlag = true;
  sale.CVVData = "123";
  sale.AvsFlag = true;
  sale.Zip = "60601";
  EXPECT_EQ(BodyOf(sale),
            Seal("SALE", "25.00", "") +
                "&MERCHANT=100200300400&PAYMENT_TYPE=DEBIT&MODE=LIVE&TRANSACTION_TYPE=SALE"
                "&NAME=Cardholder&AMOUNT=25%2e00&AMOUNT_TIP=1%2e00&AMOUNT_CASHBACK=10%2e00"
                "&INVOICE_ID=INV+7&TRACK2=T2&CONTACTLESS=1&PIN_BLOCK=PB&SMID_ID=KSN" +
                kClosing);

  // An encrypted block takes the place of the track. PIN_BLOCK and SMID_ID stay in the debit form
  // even when empty, unlike in the EMV form.
  CTransaction ret = Keyed(kTranDebitReturn);
  ret.GatewayEncryptedFlag = true;
  ret.EncryptedBlock = "EB";
  ret.KeySerialNumber = "K";
  ret.PartialApprovalFlag = true;
  EXPECT_EQ(BodyOf(ret),
            Seal("CREDIT", "25.00", "") +
                "&MERCHANT=100200300400&PAYMENT_TYPE=DEBIT&MODE=LIVE&TRANSACTION_TYPE=CREDIT"
                "&NAME=Cardholder&AMOUNT=25%2e00&INVOICE_ID=INV+7&SWIPE=CORVANE%3aEB%3aK"
                "&PIN_BLOCK=&SMID_ID=&PARTIAL_ALLOWED=1" +
                kClosing);
}

TEST_F(GatewayRequestTest, CheckForms) {
  CTransaction sale;
  sale.TranCode = kTranCheckSale;
  sale.Total = "1234";
  sale.InvoiceNo = "9";
  // The digits between the two 't' marks are the routing number. The account runs from there to
  // 'o', so "1234d567" becomes 1234567 once the 'd' is dropped, and the 1001 after the 'o' is not
  // sent.
  sale.RawTOAD = "t123456789t1234d567o1001";
  sale.RefNo = "unused";
  EXPECT_EQ(BodyOf(sale), Seal("SALE", "12.34", "") +
                              "&MERCHANT=100200300400&PAYMENT_TYPE=ACH&DOC_TYPE=WEB&MODE=LIVE"
                              "&TRANSACTION_TYPE=SALE&NAME=Checkholder&AMOUNT=12%2e34&INVOICE_ID=9"
                              "&ACH_ROUTING=123456789&ACH_ACCOUNT=1234567" +
                              kClosing);

  // Voiding a check sale is sent as REFUND. The copied Total of "1234" is neither sent nor sealed,
  // and RefNo, ignored by the sale, now goes into both RRNO and the seal.
  CTransaction refund = sale;
  refund.TranCode = kTranCheckVoidSale;
  refund.RefNo = "777";
  refund.DuplicateOverrideFlag = true;
  EXPECT_EQ(BodyOf(refund),
            Seal("REFUND", "", "777") +
                "&MERCHANT=100200300400&PAYMENT_TYPE=ACH&DOC_TYPE=WEB&MODE=LIVE"
                "&TRANSACTION_TYPE=REFUND&NAME=Checkholder&INVOICE_ID=9"
                "&ACH_ROUTING=123456789&ACH_ACCOUNT=1234567&RRNO=777&DUPLICATE_OVERRIDE=1" +
                kClosing);
}

TEST_F(GatewayRequestTest, AchNumbersFromTheMicrLine) {
  // Marks match in either case, and spaces are dropped from the account but kept in the routing
  // number. With no 'o' the account runs to the end; with no second 't' the rest is routing and
  // the account is empty; with no 't' at all both are empty. In the last row the account is a lone
  // space, which leaves nothing.
  const struct {
    const char* raw;
    const char* routing;
    const char* account;
  } cases[] = {{"t123456789t1234d567o1001", "123456789", "1234567"},
               {"T123456789T 12 34 567 O", "123456789", "1234567"},
               {"t123456789t12D34o", "123456789", "12D34"},  // only lower-case d goes
               {"t123456789t1234567", "123456789", "1234567"},
               {"t1234 56789", "1234 56789", ""},
               {"123456789", "", ""},
               {"", "", ""},
               {"tt", "", ""},
               {"x t1 t o", "1 ", ""}};
  for (const auto& c : cases) {
    const AchNumbers numbers = CutAchNumbers(c.raw);
    EXPECT_EQ(numbers.routing, c.routing) << c.raw;
    EXPECT_EQ(numbers.account, c.account) << c.raw;
  }
}

TEST_F(GatewayRequestTest, CodesWithoutAFormChangeNothing) {
  for (int32_t code : {0, kTranEmvAdjust, kTranEmvTimeoutReversal, kTranEmvOfflineDeclinedSale,
                       kTranServerVersion, kTranGetHalvoraParms, 15, 99, -1}) {
    CTransaction tran = Keyed(code);
    // Comparing the whole record catches any side effect of a refused code, not only a body that
    // was written.
    const CTransaction before = tran;
    EXPECT_FALSE(BuildHostRequest(tran)) << code;
    EXPECT_EQ(tran, before) << code;
    EXPECT_TRUE(tran.HostReply.GatewayRequestBody.empty());
  }
}

TEST_F(GatewayRequestTest, ParameterDownloadIsOnlyMarked) {
  // A true result does not promise a body: for this code the caller has to look at RequestKind,
  // because the body stays empty.
  CTransaction tran = Keyed(kTranEmvParamDownload);
  EXPECT_TRUE(BuildHostRequest(tran));
  EXPECT_EQ(tran.RequestKind, kRequestEmvDownload);
  EXPECT_TRUE(tran.HostReply.GatewayRequestBody.empty());
}

TEST_F(GatewayRequestTest, NoValueHoldsARawSpaceColonOrPoint) {
  CTransaction tran = Keyed(kTranEmvSale);
  tran.InvoiceNo = "A B:C.D";
  tran.GatewayEncryptedFlag = true;
  tran.EncryptedBlock = "X:Y Z.";
  tran.PinPadSerialNo = "1.2:3 4";
  // The value has four characters, an even count, so it passes the TLV length rule and its '.'
  // reaches EMV_DATA, where only form encoding can remove it. An odd count would drop the tag and
  // test nothing.
  tran.EMVData = "9F02:00.0";
  const std::string body = BodyOf(tran);
  EXPECT_EQ(body.find_first_of(" :."), std::string::npos) << body;
}

TEST(FormEncodeTest, Table) {
  // The row with a NUL byte needs an explicit length, or the string would end before it began.
  // Bytes from 0x80 up check that a char is treated as unsigned: each must give exactly two hex
  // digits. Encoding works per byte, so a two-byte UTF-8 letter becomes two escapes.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {{"", ""},
               {"AZaz09", "AZaz09"},
               {"12.34", "12%2e34"},
               {"17.02", "17%2e02"},
               {"a b", "a+b"},
               {":=|&%+", "%3a%3d%7c%26%25%2b"},
               {"-_~*", "%2d%5f%7e%2a"},
               {std::string("\x00\x1f\x7f", 3), "%00%1f%7f"},
               {"\x80\xff\xC3\xA9", "%80%ff%c3%a9"}};
  for (const auto& c : cases) EXPECT_EQ(FormEncode(c.in), c.out) << c.in;
}

TEST(EmvTlvTest, OrderLengthsAndPairs) {
  // In the first full row the value of 95 has eleven digits and is dropped, while its neighbours
  // stay. "9F10:ab:c" is split at the first ':', so the value "ab:c" counts four characters and
  // gets length 02.
  const struct {
    const char* data;
    const char* tlv;
  } cases[] = {{"", ""},
               // Table order, not request order; an odd-length value is left out.
               {"9F02:000000002500|95:00000080001|5F2A:0840", "5F2A0208409F0206000000002500"},
               // A later pair wins; a piece without ':' is ignored; tags are exact.
               {"82:1111|junk|82:5C00|9f02:0001", "82025C00"},
               // The value keeps further ':' and its letter case; it is not validated.
               {"9F10:ab:c|84:zz", "8401zz9F1002ab:c"},
               {"9A:|9C:00", "9C0100"},
               {"9F6E:01|84:A0000000031010|82:1980|",
                "82021980"
                "8407A0000000031010"
                "9F6E0101"}};
  for (const auto& c : cases) {
    CTransaction tran;
    tran.EMVData = c.data;
    EXPECT_EQ(BuildEmvTlv(tran), c.tlv) << c.data;
  }
}

TEST(EmvTlvTest, LongValuesTakeTheLongFormOrAreSkipped) {
  // Covers both sides of each limit. 127 is the last length that fits the short form, as 7F; 128
  // becomes 81 followed by 80; 255 becomes 81 followed by FF; 256 would need a second length byte,
  // so the item is left out.
  const struct {
    size_t bytes;
    std::string length;  // empty: skipped
  } cases[] = {{127, "7F"}, {128, "8180"}, {255, "81FF"}, {256, ""}, {300, ""}};
  for (const auto& c : cases) {
    // Lengths count bytes but the value is hex text, so 128 bytes means 256 characters.
    const std::map<std::string, std::string> pairs = {{"9F10", std::string(c.bytes * 2, 'A')}};
    const std::string item = AppendEmvTag(pairs, "9F10");
    if (c.length.empty()) {
      EXPECT_EQ(item, "") << c.bytes;
    } else {
      EXPECT_EQ(item, "9F10" + c.length + std::string(c.bytes * 2, 'A')) << c.bytes;
    }
  }
  EXPECT_EQ(AppendEmvTag({}, "82"), "");
}

}  // namespace
}  // namespace kvt
