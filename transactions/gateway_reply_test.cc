/*
 * Feeds raw gateway replies to ParseHostReply and checks which parts of the record change and
 * which stay. Pending builds a record filled with recognisable old values, so a field that was
 * wrongly written, or wrongly left alone, shows up in the comparison. The table tests look at the
 * parsed fields, and the later ones follow the record through the finishing step: the clear error
 * answer without a key, the local parameter download, and a full round trip in which a lane peer
 * decrypts the framed answer.
 */
#include "transactions/gateway_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "core/crypto_service.h"
#include "tests/peers/lane_crypto.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/temp_dir.h"
#include "transactions/answers.h"
#include "transactions/emv_download.h"

namespace kvt {
namespace {

using testing_support::TempDir;

// A sale waiting for its reply, with the request's own values set so that a
// field the parser must not touch shows up when it does.
CTransaction Pending(int32_t code, const std::string& raw_reply) {
  CTransaction tran;
  tran.TStream = "Transaction";
  tran.TranCode = code;
  tran.TranName = TranCodeName(code);
  tran.IntakeState = kIntakeParsed;
  // Places the record at the point where a reply has just arrived.
  tran.ProcessingState = kProcReplyIn;
  // Totals are cent texts: this is 25.00.
  tran.Total = "2500";
  tran.HostReply.RawReply = raw_reply;
  tran.HostReply.ApprovedFlag = true;  // stale flags are cleared first
  tran.HostReply.CapturedFlag = true;
  tran.HostReply.SuccessFlag = true;
  tran.HostReply.RefNo = "old-ref";
  tran.HostReply.RecordNo = "old-rec";
  tran.HostReply.AuthCode = "old-auth";
  tran.HostReply.CVVResult = "old-cvv";
  tran.HostReply.AVSResult = "old-avs";
  tran.HostReply.EMVResult = "old-emv";
  tran.HostReply.TextResponse = "old-text";
  return tran;
}

// What one reply must leave in the record. An "old-" value means the parser must not have touched
// that field, while an empty text means it was overwritten with nothing.
struct Expected {
  bool approved;
  bool captured;
  const char* text;
  const char* ref;  // reply RefNo and RecordNo
  const char* auth;
  const char* emv;
};

TEST(ParseHostReplyTest, ReplyTable) {
  const struct {
    int32_t code;
    const char* raw;
    Expected out;
  } cases[] = {
      {kTranCreditSale,
       "nu?Result=APPROVED&RRNO=123&AUTH_CODE=ABC123&EMV=9f10",
       {true, true, "APPROVED", "123", "ABC123", "9F10"}},
      {kTranCreditZeroAuth,
       "nu?Result=APPROVED&RRNO=123&AUTH_CODE=ABC123&EMV=9f10",
       {true, false, "APPROVED", "123", "ABC123", "9F10"}},
      {kTranEmvZeroAuth,
       "nu?Result=APPROVED&RRNO=123&AUTH_CODE=ABC123&EMV=9f10",
       {true, false, "APPROVED", "123", "ABC123", "9F10"}},
      {kTranCreditPreAuth,
       "https://x/nu?Result=APPROVED&RRNO=7",
       {true, true, "APPROVED", "7", "", ""}},
      {kTranCreditSale,
       "Result=APPROVED&RRNO=9&AUTH_CODE=Z%20Z",
       {true, true, "APPROVED", "9", "Z Z", ""}},
      {kTranCreditSale,
       "nu?Result=DECLINED&MESSAGE=Insufficient+Funds&RRNO=5&EMV=ab",
       {false, false, "Insufficient Funds", "old-ref", "old-auth", "AB"}},
      {kTranCreditSale,
       "nu?Result=approved&MESSAGE=x",
       {false, false, "x", "old-ref", "old-auth", ""}},
      {kTranCreditSale, "nu?result=APPROVED", {false, false, "", "old-ref", "old-auth", ""}},
      {kTranCreditSale, "nu?Result=APPROVED+", {false, false, "", "old-ref", "old-auth", ""}},
      {kTranCreditSale,
       "nu?Result=ERROR&MESSAGE=Invalid%20MERCHANT%3a%2e",
       {false, false, "Invalid MERCHANT:.", "old-ref", "old-auth", ""}},
      {kTranCreditSale, "", {false, false, "", "old-ref", "old-auth", ""}},
      {kTranCreditSale, "nu?", {false, false, "", "old-ref", "old-auth", ""}},
      {kTranCreditSale,
       "nu?MESSAGE=why?&Result=DECLINED",
       {false, false, "why?", "old-ref", "old-auth", ""}},
      // An encoded separator is data: an echoed text cannot forge a result.
      {kTranCreditSale,
       "nu?Result=DECLINED&MESSAGE=No%26Result%3dAPPROVED%26RRNO%3d1",
       {false, false, "No&Result=APPROVED&RRNO=1", "old-ref", "old-auth", ""}},
      {kTranCreditSale,
       "nu?Result=DECLINED%26Result%3DAPPROVED",
       {false, false, "", "old-ref", "old-auth", ""}},
      // The later of two fields wins.
      {kTranCreditSale,
       "nu?Result=DECLINED&Result=APPROVED&RRNO=1",
       {true, true, "APPROVED", "1", "", ""}}};
  // Each case gets its own record, so no result can leak from one reply into the next.
  for (const auto& c : cases) {
    CTransaction tran = Pending(c.code, c.raw);
    ParseHostReply(tran);
    const CHostReply& reply = tran.HostReply;
    EXPECT_EQ(reply.ApprovedFlag, c.out.approved) << c.raw;
    EXPECT_EQ(reply.CapturedFlag, c.out.captured) << c.raw;
    // Pending sets this flag, and gateway replies must clear it even when approved; it belongs to
    // the local parameter download.
    EXPECT_FALSE(reply.SuccessFlag) << c.raw;
    EXPECT_EQ(reply.TextResponse, c.out.text) << c.raw;
    EXPECT_EQ(reply.RefNo, c.out.ref) << c.raw;
    // An approval copies RRNO into both numbers, so "123" is expected twice. Otherwise both keep
    // their old values, which differ from each other, hence the choice here.
    EXPECT_EQ(reply.RecordNo, std::string(c.out.ref) == "old-ref" ? "old-rec" : c.out.ref) << c.raw;
    EXPECT_EQ(reply.AuthCode, c.out.auth) << c.raw;
    // Read for declines too and turned to upper case: "ab" gives "AB". A reply without EMV empties
    // the old value.
    EXPECT_EQ(reply.EMVResult, c.out.emv) << c.raw;
    // Without the CVV and AVS flags their results are not read.
    EXPECT_EQ(reply.CVVResult, "old-cvv") << c.raw;
    EXPECT_EQ(reply.AVSResult, "old-avs") << c.raw;
    // No reply in this table carries an AMOUNT, so the total stays as requested.
    EXPECT_EQ(tran.Total, "2500") << c.raw;
  }
}

// With the flags set the results are read for approvals and declines alike. The second case shows
// that a missing field empties the old result instead of keeping it.
TEST(ParseHostReplyTest, CardChecksAreReadWithTheirFlags) {
  const struct {
    const char* raw;
    const char* cvv;
    const char* avs;
  } cases[] = {{"nu?Result=APPROVED&CVV2=M&AVS=Y", "M", "Y"},
               {"nu?Result=APPROVED", "", ""},
               {"nu?Result=DECLINED&CVV2=N&AVS=Z", "N", "Z"}};
  for (const auto& c : cases) {
    CTransaction tran = Pending(kTranCreditSale, c.raw);
    tran.CvvFlag = true;
    tran.AvsFlag = true;
    ParseHostReply(tran);
    EXPECT_EQ(tran.HostReply.CVVResult, c.cvv) << c.raw;
    EXPECT_EQ(tran.HostReply.AVSResult, c.avs) << c.raw;
  }
}

// The total changes only when the lane allowed a partial approval, the reply is an approval and
// the amount is well formed: "10.00" turns 2500 into 1000. The "%2e" row shows that the value is
// decoded before it is judged. In the other rows the requested total survives.
TEST(ParseHostReplyTest, PartialApprovals) {
  const struct {
    bool allowed;
    const char* raw;
    const char* total;
  } cases[] = {{true, "nu?Result=APPROVED&AMOUNT=10.00", "1000"},
               {true, "nu?Result=APPROVED&AMOUNT=10%2e00", "1000"},
               {false, "nu?Result=APPROVED&AMOUNT=10.00", "2500"},
               {true, "nu?Result=DECLINED&AMOUNT=10.00", "2500"},
               // Only a well-formed amount may replace the total.
               {true, "nu?Result=APPROVED", "2500"},
               {true, "nu?Result=APPROVED&AMOUNT=", "2500"},
               {true, "nu?Result=APPROVED&AMOUNT=10", "2500"},
               {true, "nu?Result=APPROVED&AMOUNT=1.0.00", "2500"},
               {true, "nu?Result=APPROVED&AMOUNT=ab.cd", "2500"},
               {true, "nu?Result=APPROVED&AMOUNT=1234567.00", "2500"}};
  for (const auto& c : cases) {
    CTransaction tran = Pending(kTranCreditSale, c.raw);
    tran.PartialApprovalFlag = c.allowed;
    ParseHostReply(tran);
    EXPECT_EQ(tran.Total, c.total) << c.allowed << " " << c.raw;
  }
  // Follows the replaced total into the answer text: 10.00 is stored as 1000 cents and printed as
  // 10.00 again, so the lane sees the approved amount and not the 25.00 it asked for.
  CTransaction tran = Pending(kTranCreditSale, "nu?Result=APPROVED&AMOUNT=10.00");
  tran.PartialApprovalFlag = true;
  ParseHostReply(tran);
  EXPECT_NE(BuildTranResponse(tran).find("\t\t\t<Authorize>10.00</Authorize>\r\n"),
            std::string::npos);
}

// Without a request key the answer cannot be encrypted: the lane gets the
// clear 4020 answer.
TEST(ParseHostReplyTest, FinishesTheAnswer) {
  // Pending sets no RequestKey, which is what makes the encryption fail here.
  CTransaction tran = Pending(kTranCreditSale, "nu?Result=APPROVED");
  ParseHostReply(tran);
  EXPECT_EQ(tran.IntakeState, kIntakeError);
  EXPECT_NE(tran.Response.find("<KVTXReturnCode>004020</KVTXReturnCode>"), std::string::npos);
  // The frame starts with 0x1c, three digits and 0x02, and the clear answer has "000" where the
  // encrypted one further down has "200". The literal is split because a hex escape takes in every
  // hex digit after it, so "\x1c000" in one piece would be read as a single escape.
  EXPECT_EQ(tran.Response.substr(0, 5),
            "\x1c"
            "000\x02");
}

// Points the process-wide report directory at a temporary one, so a report written while a
// download is finished stays out of the real location. TearDown resets it before dir_ is
// destroyed, so the setting does not outlive the directory object.
class DownloadReplyTest : public ::testing::Test {
 protected:
  void SetUp() override { SetEmvReportBaseDirForTesting(dir_.path()); }
  void TearDown() override { SetEmvReportBaseDirForTesting(""); }
  TempDir dir_;
};

TEST_F(DownloadReplyTest, ParameterDownloadIsMarkedSuccessful) {
  // The raw reply is a decline on purpose: for a download it must not be looked at.
  CTransaction tran = Pending(kTranEmvParamDownload, "nu?Result=DECLINED&MESSAGE=no");
  tran.TStream = "Admin";
  // The parser picks the download branch by this field and not by TranCode, so the test has to set
  // it.
  tran.RequestKind = kRequestEmvDownload;
  ParseHostReply(tran);
  EXPECT_TRUE(tran.HostReply.SuccessFlag);
  EXPECT_FALSE(tran.HostReply.ApprovedFlag);
  EXPECT_FALSE(tran.HostReply.CapturedFlag);
  EXPECT_EQ(tran.HostReply.AdminText, "SUCCESS");
  EXPECT_EQ(tran.HostReply.TextResponse, "old-text");
  // ParseHostReply does not fill the lists itself, so finding keys here shows that finishing the
  // answer built the download.
  EXPECT_FALSE(tran.HostReply.EmvParamLists.CaKeys.empty());
}

// The whole way from the gateway's redirect to what the lane reads.
TEST(ParseHostReplyTest, LaneReadsTheDecryptedAnswer) {
  // Must come first: the lane needs the server's public key before it can make a session key and
  // wrap it for the request.
  testing_support::ScopedTestCrypto crypto;
  ASSERT_TRUE(crypto.started());
  lane_peer::LaneCrypto lane;
  ASSERT_TRUE(lane.SetServerPublicKeyText(g_CryptoService.GetPublicKeyText()));
  ASSERT_TRUE(lane.NewSessionKey());

  CTransaction tran = Pending(kTranCreditSale, "nu?Result=DECLINED&MESSAGE=Do+Not+Honor");
  // The wrapped session key travels as hex, and the answer is encrypted for whoever holds that
  // key.
  tran.RequestKey = lane.BlobHex();
  tran.TraceText = "T";
  tran.AcctNo = "5454545454545454";
  ParseHostReply(tran);
  const std::string& framed = tran.Response;
  // Keeps the size minus 6 below from wrapping around.
  ASSERT_GT(framed.size(), 6u);
  EXPECT_EQ(framed.substr(0, 5),
            "\x1c"
            "200\x02");
  std::string plain;
  // Cuts off the five-byte header and the one byte that closes the frame, so six bytes in all are
  // not part of the hex text.
  ASSERT_TRUE(lane.DecryptHex(framed.substr(5, framed.size() - 6), &plain));
  // A decline leaves the old reference, authorisation and check values in place, so they appear in
  // the answer. The 16-digit account number shows its last four digits after twelve X, and 2500
  // cents reads 25.00.
  EXPECT_EQ(plain,
            "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
            "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
            "\t\t<KVTXReturnCode>000000</KVTXReturnCode>\r\n"
            "\t\t<CmdStatus>Declined</CmdStatus>\r\n"
            "\t\t<TextResponse>Do Not Honor</TextResponse>\r\n"
            "\t\t<UserTraceData>T</UserTraceData>\r\n\t</CmdResponse>\r\n"
            "\t<TranResponse>\r\n"
            "\t\t<AcctNo>XXXXXXXXXXXX5454</AcctNo>\r\n"
            "\t\t<TranCode>Sale</TranCode>\r\n"
            "\t\t<AuthCode>old-auth</AuthCode>\r\n"
            "\t\t<RefNo>old-ref</RefNo>\r\n"
            "\t\t<AVSResult>old-avs</AVSResult>\r\n"
            "\t\t<CVVResult>old-cvv</CVVResult>\r\n"
            "\t\t<Amount>\r\n"
            "\t\t\t<Purchase>0.00</Purchase>\r\n"
            "\t\t\t<Authorize>25.00</Authorize>\r\n"
            "\t\t\t<Gratuity>0.00</Gratuity>\r\n"
            "\t\t</Amount>\r\n"
            "\t\t<RecordNo>old-rec</RecordNo>\r\n"
            "\t</TranResponse>\r\n</RStream>\r\n");
}

}  // namespace
}  // namespace kvt
