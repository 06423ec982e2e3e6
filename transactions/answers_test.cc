/*
 * Compares the return code texts, the masks and the answer documents with expected strings written
 * out by hand, and checks what each builder leaves behind in the record. Expected and built text
 * are compared byte for byte, so order, tabs and CR LF count as much as the values. ApprovedSale
 * gives the transaction tests a common record, with kApprovedSaleSection as its matching
 * TranResponse text. The finalizing tests add the log tap, and the encrypted ones a running crypto
 * service plus a lane that decrypts the frame again. The tap and the report directory are set
 * through free functions, so the fixtures reset them in TearDown.
 */
#include "transactions/answers.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/crypto_service.h"
#include "core/log.h"
#include "tests/peers/lane_crypto.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/temp_dir.h"
#include "transactions/emv_download.h"

namespace kvt {
namespace {

using testing_support::TempDir;

// The lane's frame, written out by hand.
std::string ClearFrame(const std::string& body) {
  // The literal is split because a hex escape takes in as many hex digits as follow it: written in
  // one piece, the zeros would become part of \x1c. The bytes are FS, '0', "00" and STX before the
  // body and ETX after it; an encrypted answer has '2' in place of the first '0'.
  return "\x1c"
         "000\x02" +
         body + "\x03";
}

// Takes the code as ready six-digit text, so that the zero padding is checked against a literal
// and not computed a second time here. Text and trace go in unescaped, as the lane expects them
// back.
std::string ErrorDocument(const std::string& code, const std::string& text,
                          const std::string& trace) {
  return "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
         "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
         "\t\t<KVTXReturnCode>" +
         code +
         "</KVTXReturnCode>\r\n"
         "\t\t<CmdStatus>Error</CmdStatus>\r\n"
         "\t\t<TextResponse>" +
         text +
         "</TextResponse>\r\n"
         "\t\t<UserTraceData>" +
         trace +
         "</UserTraceData>\r\n"
         "\t</CmdResponse>\r\n</RStream>\r\n";
}

TEST(ReturnCodeTest, MessagesOfTheTable) {
  // The texts are compared exactly, including the blank at the end of 1004. 100219 shows that the
  // prefix goes in front of whatever the row holds, even a text that itself begins with "Invalid".
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {1003, "Invalid Command Format."},
      {1004, "Insufficient Fields "},
      {1010, "User Abort."},
      {4011, "Error occured while decrypting request."},
      {4020, "Internal Server Error! Could Not Encrypt Response CALL PROVIDER."},
      {4024, "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Halvora!"},
      {4027, "Halvora is Being Requested to ShutDown Restart Halvora!"},
      {4101, "This TranType MUST BE sent to Port 9000."},
      {4102, "This TranType MUST BE sent to Port 9100."},
      {4201, "DEROVezurO Upgrade Required"},
      {100, "Card Type Not Accepted"},
      {8888, "Error to be defined."},
      {100201, "Invalid Field - Transaction Type"},
      {100204, "Invalid Field - Account Number"},
      {100219, "Invalid Field - Invalid TranCode."},
      {100225, "Invalid Field - Driver's License"},
      {100251, "Invalid Field - Clinical/Other Amount"},
      {100286, "Invalid Field - Raw TOAD."},
      {4003, "gateway said no"},
      // Codes without a row.
      {0, "Error to be defined."},
      {1000, "Error to be defined."},
      {2006, "Error to be defined."},
      {100227, "Error to be defined."},
      {100287, "Error to be defined."},
      {-4003, "Error to be defined."}};
  // The same gateway text goes in with each code, so the loop also shows that of these codes only
  // 4003 picks it up. 100227 lies between the first and last field code but has no row: it must
  // give the undefined text without the field prefix, so a range check alone is not enough. 100287
  // is the first code past the range.
  for (const auto& c : cases) {
    EXPECT_EQ(ReturnCodeMessage(c.code, "gateway said no"), c.text) << c.code;
  }
}

// Four characters is the border: "12345" has 5 - 4 = 1 character to hide and becomes "X2345",
// while "1234" comes back whole. The expiry mask keeps only the length, so the slash of "12/25" is
// hidden too and gives five 'X'.
TEST(MaskTest, AcctNoAndExpDate) {
  EXPECT_EQ(MaskAcctNo("4111111111111234"), "XXXXXXXXXXXX1234");
  EXPECT_EQ(MaskAcctNo("12345"), "X2345");
  EXPECT_EQ(MaskAcctNo("1234"), "1234");
  EXPECT_EQ(MaskAcctNo("123"), "123");
  EXPECT_EQ(MaskAcctNo(""), "");
  EXPECT_EQ(MaskExpDate("1225"), "XXXX");
  EXPECT_EQ(MaskExpDate("12/25"), "XXXXX");
  EXPECT_EQ(MaskExpDate(""), "");
}

TEST(ErrorResponseTest, DocumentsAndRecordChanges) {
  const struct {
    // `code` is what the record holds before the call and `answered_code` what it must hold
    // afterwards. They differ where 8888 replaces a code without a row; `code_text` is the padded
    // form in the document, 8888 as "008888".
    int32_t code;
    const char* gateway_error;
    int32_t answered_code;
    const char* code_text;
    const char* text;
  } cases[] = {{100204, "", 100204, "100204", "Invalid Field - Account Number"},
               {100286, "", 100286, "100286", "Invalid Field - Raw TOAD."},
               {100287, "", 8888, "008888", "Error to be defined."},
               {0, "", 8888, "008888", "Error to be defined."},
               {1000, "", 8888, "008888", "Error to be defined."},
               {4003, "", 4003, "004003", ""},
               {4003, "Error 10060 connecting", 4003, "004003", "Error 10060 connecting"},
               {1010, "ignored", 1010, "001010", "User Abort."}};
  // 4003 without a gateway text still has its row, so it stays 4003 and the TextResponse element
  // is written empty. The 1010 case carries a gateway text that must not show.
  for (const auto& c : cases) {
    CTransaction tran;
    tran.ReturnCode = c.code;
    // Starts from the parsed state so that the change to kIntakeError below can only come from the
    // call.
    tran.IntakeState = kIntakeParsed;
    // Markup characters in the trace prove that it comes back unescaped.
    tran.TraceText = "T<1>&";
    tran.HostReply.GatewayErrorText = c.gateway_error;
    const std::string framed = BuildErrorResponse(tran);
    EXPECT_EQ(framed, ClearFrame(ErrorDocument(c.code_text, c.text, "T<1>&"))) << c.code;
    EXPECT_EQ(tran.Response, framed);
    EXPECT_EQ(tran.ReturnCode, c.answered_code);
    EXPECT_EQ(tran.IntakeState, kIntakeError);
  }
}

// A finished gateway transaction, as the reply parser leaves it.
CTransaction ApprovedSale() {
  // The intake state is left at its default here; tests that finalize the record set it
  // themselves, since it decides which path FinalizeResponse takes.
  CTransaction tran;
  tran.TStream = "Transaction";
  tran.TraceText = "lane4";
  tran.TranCode = kTranCreditSale;
  tran.TranName = "Sale";
  tran.MerchantID = "100200300400";
  tran.AcctNo = "4111111111111234";
  tran.ExpDate = "1227";
  tran.CardType = "VISA";
  tran.InvoiceNo = "INV7";
  tran.OperatorID = "op";
  tran.Memo = "a & b";
  // Amounts are whole cents as text: "2000" is shown as 20.00. The Authorize element takes its
  // value from Total, so "2500" is shown as 25.00.
  tran.Purchase = "2000";
  tran.Total = "2500";
  tran.Gratuity = "500";
  tran.HostReply.ApprovedFlag = true;
  tran.HostReply.CapturedFlag = true;
  tran.HostReply.TextResponse = "APPROVED";
  // The blanks here, and the blank and the tab in the AVS and CVV results below, are there for the
  // right-trim; the expected section has none of them.
  tran.HostReply.AuthCode = "ABC123  ";
  tran.HostReply.RefNo = "100000000042";
  tran.HostReply.RecordNo = "100000000042";
  tran.HostReply.AVSResult = "Y ";
  tran.HostReply.CVVResult = "M\t";
  tran.HostReply.EMVResult = "9F10";
  return tran;
}

// Pairs with ApprovedSale: a change to a value there needs the same change here. The section
// starts at one tab because it stands beside CmdResponse inside RStream, and the ampersand of the
// memo stays as it is.
constexpr char kApprovedSaleSection[] =
    "\t<TranResponse>\r\n"
    "\t\t<MerchantID>100200300400</MerchantID>\r\n"
    "\t\t<AcctNo>XXXXXXXXXXXX1234</AcctNo>\r\n"
    "\t\t<ExpDate>XXXX</ExpDate>\r\n"
    "\t\t<CardType>VISA</CardType>\r\n"
    "\t\t<TranCode>Sale</TranCode>\r\n"
    "\t\t<AuthCode>ABC123</AuthCode>\r\n"
    "\t\t<CaptureStatus>Captured</CaptureStatus>\r\n"
    "\t\t<RefNo>100000000042</RefNo>\r\n"
    "\t\t<InvoiceNo>INV7</InvoiceNo>\r\n"
    "\t\t<AVSResult>Y</AVSResult>\r\n"
    "\t\t<CVVResult>M</CVVResult>\r\n"
    "\t\t<EMVResult>9F10</EMVResult>\r\n"
    "\t\t<OperatorID>op</OperatorID>\r\n"
    "\t\t<Memo>a & b</Memo>\r\n"
    "\t\t<Amount>\r\n"
    "\t\t\t<Purchase>20.00</Purchase>\r\n"
    "\t\t\t<Authorize>25.00</Authorize>\r\n"
    "\t\t\t<Gratuity>5.00</Gratuity>\r\n"
    "\t\t</Amount>\r\n"
    "\t\t<RecordNo>100000000042</RecordNo>\r\n"
    "\t</TranResponse>\r\n";

// The trimming is written back to the record and not just applied to the output, which is why the
// reply fields are checked after the build.
TEST(TranResponseTest, ApprovedSaleSectionAndTrimming) {
  CTransaction tran = ApprovedSale();
  EXPECT_EQ(BuildTranResponse(tran), kApprovedSaleSection);
  EXPECT_EQ(tran.HostReply.AuthCode, "ABC123");
  EXPECT_EQ(tran.HostReply.AVSResult, "Y");
  EXPECT_EQ(tran.HostReply.CVVResult, "M");
}

// Empty amounts read as zero cents; the other empty values leave their element out.
TEST(TranResponseTest, EmptyRecordStillHasItsAmount) {
  constexpr char kAmount[] =
      "\t\t<Amount>\r\n\t\t\t<Purchase>0.00</Purchase>\r\n"
      "\t\t\t<Authorize>0.00</Authorize>\r\n\t\t\t<Gratuity>0.00</Gratuity>\r\n"
      "\t\t</Amount>\r\n";
  CTransaction tran;
  // The TranCode element shows TranName, not the numeric TranCode: a fresh record prints INVALID,
  // and clearing the name below removes the element.
  EXPECT_EQ(BuildTranResponse(tran), std::string("\t<TranResponse>\r\n"
                                                 "\t\t<TranCode>INVALID</TranCode>\r\n") +
                                         kAmount + "\t</TranResponse>\r\n");
  tran.TranName = "";
  // Blanks and a tab only: the trim leaves nothing, so the value counts as empty and its element
  // is left out.
  tran.HostReply.AuthCode = " \t ";
  EXPECT_EQ(BuildTranResponse(tran),
            std::string("\t<TranResponse>\r\n") + kAmount + "\t</TranResponse>\r\n");
}

TEST(TranResponseTest, CaptureStatus) {
  // The line needs an approved reply and a code that can capture. A declined sale has none even
  // with CapturedFlag set, and the pre-auth and zero-auth codes have none whatever the flag says.
  const struct {
    int32_t code;
    bool approved;
    bool captured;
    const char* line;  // empty: no line
  } cases[] = {{kTranCreditSale, true, true, "\t\t<CaptureStatus>Captured</CaptureStatus>\r\n"},
               {kTranCreditSale, true, false, "\t\t<CaptureStatus>NotCaptured</CaptureStatus>\r\n"},
               {kTranCreditSale, false, true, ""},
               {kTranCreditPreAuth, true, true, ""},
               {kTranCreditZeroAuth, true, false, ""},
               {kTranEmvZeroAuth, true, true, ""}};
  for (const auto& c : cases) {
    CTransaction tran = ApprovedSale();
    tran.TranCode = c.code;
    tran.HostReply.ApprovedFlag = c.approved;
    tran.HostReply.CapturedFlag = c.captured;
    const std::string section = BuildTranResponse(tran);
    const size_t at = section.find("<CaptureStatus>");
    if (*c.line == '\0') {
      EXPECT_EQ(at, std::string::npos) << c.code;
    } else {
      // Searching for the neighbours together with the line checks its place as well as its text:
      // directly after AuthCode and before RefNo.
      EXPECT_NE(
          section.find(std::string("<AuthCode>ABC123</AuthCode>\r\n") + c.line + "\t\t<RefNo>"),
          std::string::npos)
          << c.code;
    }
  }
}

TEST(TranResponseTest, PreAuthCaptureFallsBackToTheRequestAuthCode) {
  // The reply's code is trimmed before it is tested for being empty, so three blanks also lead to
  // the request's code, which is trimmed in turn ("REQ1 " gives "REQ1"). A code from the gateway
  // wins over the request's, and a sale does not fall back at all.
  const struct {
    int32_t code;
    const char* reply;
    const char* request;
    const char* shown;  // empty: no element
  } cases[] = {{kTranCreditPreAuthCapture, "", "REQ1", "REQ1"},
               {kTranCreditPreAuthCapture, "   ", "REQ1 ", "REQ1"},
               {kTranCreditPreAuthCapture, "GW1", "REQ1", "GW1"},
               {kTranCreditPreAuthCapture, "", "", ""},
               {kTranCreditSale, "", "REQ1", ""}};
  for (const auto& c : cases) {
    CTransaction tran = ApprovedSale();
    tran.TranCode = c.code;
    tran.HostReply.AuthCode = c.reply;
    tran.AuthCode = c.request;
    const std::string section = BuildTranResponse(tran);
    if (*c.shown == '\0') {
      EXPECT_EQ(section.find("<AuthCode>"), std::string::npos) << c.reply << "/" << c.request;
    } else {
      EXPECT_NE(section.find(std::string("\t\t<AuthCode>") + c.shown + "</AuthCode>\r\n"),
                std::string::npos)
          << c.reply << "/" << c.request;
      // The fallback is stored in the reply part of the record, so code that reads
      // HostReply.AuthCode after the build sees the request's code there.
      EXPECT_EQ(tran.HostReply.AuthCode, c.shown);
    }
  }
}

// The return code is fixed at 000000: whether the host approved or declined shows in the status
// word and the text only.
std::string TransactionAnswer(const char* status, const char* text, const std::string& section) {
  return std::string(
             "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
             "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
             "\t\t<KVTXReturnCode>000000</KVTXReturnCode>\r\n"
             "\t\t<CmdStatus>") +
         status + "</CmdStatus>\r\n\t\t<TextResponse>" + text +
         "</TextResponse>\r\n\t\t<UserTraceData>lane4</UserTraceData>\r\n"
         "\t</CmdResponse>\r\n" +
         section + "</RStream>\r\n";
}

TEST(RStreamResponseTest, TransactionAnswers) {
  CTransaction approved = ApprovedSale();
  approved.ReturnCode = 1003;  // a transaction answer always shows 000000
  EXPECT_EQ(BuildRStreamResponse(approved),
            TransactionAnswer("Approved", "APPROVED", kApprovedSaleSection));

  CTransaction declined = ApprovedSale();
  // A fresh reply clears the flags and all host values at once. The status becomes Declined, and
  // the elements fed by the reply (AuthCode, CaptureStatus, RefNo, the three results and RecordNo)
  // drop out, while the request's own values and the Amount block remain.
  declined.HostReply = CHostReply();
  declined.HostReply.TextResponse = "Insufficient Funds";
  EXPECT_EQ(BuildRStreamResponse(declined),
            TransactionAnswer("Declined", "Insufficient Funds",
                              "\t<TranResponse>\r\n"
                              "\t\t<MerchantID>100200300400</MerchantID>\r\n"
                              "\t\t<AcctNo>XXXXXXXXXXXX1234</AcctNo>\r\n"
                              "\t\t<ExpDate>XXXX</ExpDate>\r\n"
                              "\t\t<CardType>VISA</CardType>\r\n"
                              "\t\t<TranCode>Sale</TranCode>\r\n"
                              "\t\t<InvoiceNo>INV7</InvoiceNo>\r\n"
                              "\t\t<OperatorID>op</OperatorID>\r\n"
                              "\t\t<Memo>a & b</Memo>\r\n"
                              "\t\t<Amount>\r\n"
                              "\t\t\t<Purchase>20.00</Purchase>\r\n"
                              "\t\t\t<Authorize>25.00</Authorize>\r\n"
                              "\t\t\t<Gratuity>5.00</Gratuity>\r\n"
                              "\t\t</Amount>\r\n"
                              "\t</TranResponse>\r\n"));
}

// The report directory is a setting outside the fixture, so TearDown has to undo it or later tests
// would keep using this test's directory. Each test gets its own fixture object and with it its
// own dir_.
class AdminAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetEmvReportBaseDirForTesting(dir_.path()); }
  void TearDown() override { SetEmvReportBaseDirForTesting(""); }
  TempDir dir_;
};

TEST_F(AdminAnswerTest, DownloadBodyFollowsTheSuccessElement) {
  for (bool success : {true, false}) {
    CTransaction tran;
    tran.TStream = "Admin";
    tran.TraceText = "t9";
    tran.TranCode = kTranEmvParamDownload;
    tran.HostReply.SuccessFlag = success;
    tran.HostReply.AdminText = "SUCCESS";
    // The expected body is built from a copy, so that anything the download builder does to its
    // record cannot influence the answer built from `tran`.
    CTransaction copy = tran;
    // Body and answer come from the same builder, so this test covers where the body stands, not
    // what it contains. Without the check for an empty body it would also pass when no download
    // was produced.
    const std::string body = BuildEmvParamDownload(copy);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(BuildRStreamResponse(tran),
              std::string("<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
                          "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
                          "\t\t<KVTXReturnCode>000000</KVTXReturnCode>\r\n"
                          "\t\t<CmdStatus>") +
                  (success ? "Success" : "Error") +
                  "</CmdStatus>\r\n\t\t<TextResponse>SUCCESS</TextResponse>\r\n"
                  "\t\t<UserTraceData>t9</UserTraceData>\r\n\t</CmdResponse>\r\n" +
                  body + "</RStream>\r\n");
  }
}

// Every log line, as queued.
class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tap holds a pointer to this fixture and must be removed before the fixture goes away,
    // which TearDown does. The lock lets lines arrive on another thread than the test's.
    SetLogTapForTesting([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(line);
    });
  }
  void TearDown() override { SetLogTapForTesting(nullptr); }
  // Returns a copy made under the lock, so the caller can walk through it while further lines come
  // in.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

using FinalizeTest = LoggedTest;

TEST_F(FinalizeTest, IntakeStatesOtherThanParsed) {
  // In the error state the ready sale data is ignored: the document passed in is framed in clear
  // and replaces the stored answer. In the abort state that document is ignored instead and the
  // stored answer stays, unframed as it was. Neither path logs a built response.
  CTransaction error = ApprovedSale();
  error.IntakeState = kIntakeError;
  EXPECT_EQ(FinalizeResponse(error, "doc"), ClearFrame("doc"));
  EXPECT_EQ(error.Response, ClearFrame("doc"));

  CTransaction abort = ApprovedSale();
  abort.IntakeState = kIntakeAbort;
  abort.Response = "kept";
  EXPECT_EQ(FinalizeResponse(abort, "doc"), "kept");
  EXPECT_EQ(abort.Response, "kept");
  EXPECT_TRUE(Lines().empty());
}

// No usable request key: the lane gets the clear 4020 answer, and the plain
// answer was logged before the encryption was tried.
TEST_F(FinalizeTest, AnswerThatCannotBeEncrypted) {
  for (const char* key : {"", "ABC"}) {
    CTransaction tran = ApprovedSale();
    tran.IntakeState = kIntakeParsed;
    // A code that differs from 4020 shows, in the check below, that the fallback writes 4020 into
    // the document only and leaves the record's own code alone. BuildErrorResponse differs here,
    // as it stores its 8888.
    tran.ReturnCode = 1003;
    tran.RequestKey = key;
    tran.ClientLabel = "10.0.0.5:0001";
    const std::string framed = FinalizeResponse(tran, "ignored");
    EXPECT_EQ(framed,
              ClearFrame(ErrorDocument(
                  "004020", "Internal Server Error! Could Not Encrypt Response CALL PROVIDER.",
                  "lane4")));
    EXPECT_EQ(tran.Response, framed);
    EXPECT_EQ(tran.IntakeState, kIntakeError);
    EXPECT_EQ(tran.ReturnCode, 1003);
  }
  const std::vector<std::string> lines = Lines();
  // One line for each of the two keys: the clear 4020 answer that follows is not logged.
  ASSERT_EQ(lines.size(), 2u);
  // A fresh record serves for the expected text although its ReturnCode is not 1003, because a
  // transaction answer does not show that field.
  CTransaction plain = ApprovedSale();
  const std::string expected =
      "Response Built [" + BuildRStreamResponse(plain) + "] for 10.0.0.5:0001";
  EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
  // The log gets the plain document, so the masking has to be done by the time it is written; the
  // full card number must not turn up in it.
  EXPECT_EQ(lines[0].find("4111111111111234"), std::string::npos);
}

// Both states have to match. The cases break one condition at a time, so dropping either check
// makes a case fail.
TEST_F(FinalizeTest, DuplicateQualifiesOnlyWithAReplyInAndParsed) {
  const struct {
    int32_t processing;
    int32_t intake;
    bool qualifies;
  } cases[] = {{kProcReplyIn, kIntakeParsed, true},
               {kProcAnswered, kIntakeParsed, false},
               {kProcReplyIn, kIntakeError, false},
               {kProcReplyIn, kIntakeAbort, false}};
  for (const auto& c : cases) {
    CTransaction tran = ApprovedSale();
    tran.ProcessingState = c.processing;
    tran.IntakeState = c.intake;
    tran.ClientLabel = "dup:0002";
    tran.Response = "old";
    // Comparing the whole record with this copy proves that a refused duplicate changes nothing,
    // the old Response included.
    const CTransaction before = tran;
    EXPECT_EQ(FinalizeDuplicateResponse(tran), c.qualifies) << c.processing << c.intake;
    if (!c.qualifies) {
      EXPECT_EQ(tran, before);
    } else {
      // No request key here: the 4020 fallback still counts as answered.
      EXPECT_EQ(tran.IntakeState, kIntakeError);
      EXPECT_NE(tran.Response.find("<KVTXReturnCode>004020</KVTXReturnCode>"), std::string::npos);
    }
  }
  const std::vector<std::string> lines = Lines();
  // Only the qualifying case may log, and its line starts with its own wording, "Duplicate
  // Response Built".
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Duplicate Response Built [<?xml"), std::string::npos);
  EXPECT_NE(lines[0].find("] for dup:0002"), std::string::npos);
}

// A running crypto service and a lane that holds a session key for it.
class EncryptedAnswerTest : public LoggedTest {
 protected:
  void SetUp() override {
    // This override hides the base version, so it has to be called for the tap to be set; TearDown
    // is inherited as it is.
    LoggedTest::SetUp();
    ASSERT_TRUE(crypto_.started());
    // The order matters: the service must be running to give out its public key, and the lane
    // takes that key before it makes its session key. A failed ASSERT in SetUp keeps the test body
    // from running.
    ASSERT_TRUE(lane_.SetServerPublicKeyText(g_CryptoService.GetPublicKeyText()));
    ASSERT_TRUE(lane_.NewSessionKey());
  }

  // The lane's reading of a framed answer: FS '2' "00" STX hex ETX.
  std::string Decrypt(const std::string& framed) {
    EXPECT_GE(framed.size(), 6u);
    // EXPECT only records a failure and goes on, and ASSERT cannot be used in a function that
    // returns a value. The early return is needed because size() - 6 would wrap round for a
    // shorter frame.
    if (framed.size() < 6) return "";
    EXPECT_EQ(framed.substr(0, 5),
              "\x1c"
              "200\x02");
    EXPECT_EQ(framed.back(), '\x03');
    std::string plain;
    // Five bytes of header and one ETX come off: a frame of 38 bytes holds 38 - 6 = 32 hex digits,
    // starting at offset 5.
    EXPECT_TRUE(lane_.DecryptHex(framed.substr(5, framed.size() - 6), &plain));
    return plain;
  }

  // Members are built in this order and destroyed in reverse, so the crypto service is there
  // before the lane and outlasts it.
  testing_support::ScopedTestCrypto crypto_;
  lane_peer::LaneCrypto lane_;
};

TEST_F(EncryptedAnswerTest, TransactionAnswerReachesTheLaneEncrypted) {
  CTransaction tran = ApprovedSale();
  tran.IntakeState = kIntakeParsed;
  // The record carries the lane's own key blob, so the answer is encrypted with the session key
  // that Decrypt then uses on the lane's side.
  tran.RequestKey = lane_.BlobHex();
  tran.ClientLabel = "lane:0003";
  const std::string framed = FinalizeResponse(tran, "ignored");
  EXPECT_EQ(tran.Response, framed);
  // Success leaves the intake state at parsed; only the fallback moves it to kIntakeError. This
  // tells the two outcomes apart without reading the frame.
  EXPECT_EQ(tran.IntakeState, kIntakeParsed);
  EXPECT_EQ(Decrypt(framed), TransactionAnswer("Approved", "APPROVED", kApprovedSaleSection));
  const std::vector<std::string> lines = Lines();
  // Other lines may come before the answer's, so the test looks at the last one and does not count
  // them.
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("Response Built [<?xml"), std::string::npos);
}

// A cached approval answered again for a new request, under that request's key.
TEST_F(EncryptedAnswerTest, DuplicateIsEncryptedForTheNewRequest) {
  CTransaction tran = ApprovedSale();
  tran.IntakeState = kIntakeParsed;
  tran.ProcessingState = kProcReplyIn;
  tran.RequestKey = lane_.BlobHex();
  // Returning true does not prove encryption, since the clear fallback also returns true; the
  // decryption below does.
  ASSERT_TRUE(FinalizeDuplicateResponse(tran));
  EXPECT_EQ(Decrypt(tran.Response),
            TransactionAnswer("Approved", "APPROVED", kApprovedSaleSection));
}

}  // namespace
}  // namespace kvt
