/*
 * Checks the download answer, the report file, the log lines of failures and the text helpers. The
 * fixture points the report writer at a temporary folder, fixes its clock and collects log lines
 * through a tap. Its tests then build a download and inspect the returned body, the files under
 * PARAM_LOADS or the collected lines. These hooks are process-wide, so TearDown has to put them
 * back. The last test takes a record through ParseHostReply with test crypto running and decrypts
 * the answer as a lane would.
 */
#include "transactions/emv_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "core/crypto_service.h"
#include "core/log.h"
#include "core/params.h"
#include "platform/file_util.h"
#include "tests/peers/lane_crypto.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/temp_dir.h"
#include "transactions/gateway_reply.h"

namespace kvt {
namespace {

using testing_support::TempDir;

// The fixed clock of the golden file: 07/04/2026 09:05:03.
std::tm FixedTime() {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 6 is July.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 6;
  t.tm_mday = 4;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  return t;
}

// A download request in a fresh folder, EMV CVM "1", with every log line kept.
class EmvDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected values, such as E028C8 and the golden report, are checked under this setting.
    testing_support::UseTestParams({{kParamEmvCvm, "1"}});
    SetEmvReportBaseDirForTesting(dir_.path());
    SetEmvReportClockForTesting(FixedTime);
    // The tap keeps a pointer to this fixture, so it must not outlive it. The mutex guards the
    // list between the tap and LogLines.
    SetLogTapForTesting([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mu_);
      log_.push_back(line);
    });
    tran_.TranCode = kTranEmvParamDownload;
    tran_.TStream = "Admin";
    tran_.MerchantID = "100200300400";
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so the tap is gone while log_ and log_mu_
    // still exist.
    SetLogTapForTesting(nullptr);
    SetEmvReportBaseDirForTesting("");
    SetEmvReportClockForTesting(nullptr);
  }

  // Returns a copy taken under the lock, so a test can examine the lines while the tap stays
  // active.
  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> lock(log_mu_);
    return log_;
  }
  std::string ReportPath(const std::string& id) const {
    return dir_.File("PARAM_LOADS/EMVParam_" + id + ".log");
  }
  std::string ReadReport(const std::string& id) const {
    std::string text;
    platform::ReadWholeFile(ReportPath(id), &text);
    return text;
  }
  static std::string Golden() {
    std::string text;
    // The read is checked because an unreadable golden file could otherwise leave an empty text
    // that equals an empty report.
    EXPECT_TRUE(
        platform::ReadWholeFile(
            testing_support::SourceDir() + "/transactions/testdata/emv_report_golden.log", &text)
            .ok);
    return text;
  }

  // gtest makes a new fixture object for each test, so the folder, the record and the log start
  // fresh.
  TempDir dir_;
  CTransaction tran_;
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search goes on one character after each hit, and a hit inside a longer label counts too.
  // Several expected counts below rest on that.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(MarkEmvParamDownloadTest, MarksTheRecordAsAnsweredLocally) {
  CTransaction t;
  EXPECT_TRUE(MarkEmvParamDownload(t));
  EXPECT_EQ(t.RequestKind, kRequestEmvDownload);
}

TEST_F(EmvDownloadTest, BodyLayoutAndElementCounts) {
  tran_.OperatorID = "17";
  const std::string body = BuildEmvParamDownload(tran_);

  // Covers the opening lines and the first key up to the first eight characters of its modulus.
  const std::string head =
      "\t<EMVParamDownload>\r\n"
      "\t\t<MerchantID>100200300400</MerchantID>\r\n"
      "\t\t<OperatorID>17</OperatorID>\r\n"
      "\t<PKeyRID1>A000000003</PKeyRID1>\t<PKeyINDEX1>07</PKeyINDEX1>"
      "\t<PKeyEXPONENT1>03</PKeyEXPONENT1>"
      "\t<PKeyCHECK1>B4BC56CC4E88324932CBC643D6898F6FE593B172</PKeyCHECK1>"
      "\t<PKeyEXPDATE1>311217</PKeyEXPDATE1>\t<PKeyMOD1>A89F25A5";
  EXPECT_EQ(body.substr(0, head.size()), head);
  const std::string tail =
      "\t<CtlsAdditionalCapabilities4>F000F0A001</CtlsAdditionalCapabilities4>"
      "\t\t<SequenceNo></SequenceNo>\r\n"
      "\t</EMVParamDownload>\r\n";
  ASSERT_GE(body.size(), tail.size());
  EXPECT_EQ(body.substr(body.size() - tail.size()), tail);

  // The keys and sets are all on one line: five lines in all.
  EXPECT_EQ(CountOf(body, "\r\n"), 5u);
  std::smatch m;
  // The back references require the closing tag to repeat both name and number. MerchantID,
  // OperatorID and SequenceNo carry no number and are not counted.
  const std::regex element("\t<(\\w+?)(\\d+)>[^<]*</\\1\\2>");
  size_t keys = 0, sets = 0;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), element);
       it != std::sregex_iterator(); ++it) {
    ((*it)[1].str().rfind("PKey", 0) == 0 ? keys : sets)++;
  }
  // 12 keys with 6 elements each.
  EXPECT_EQ(keys, 72u);
  // 4 sets with 23 fields each.
  EXPECT_EQ(sets, 92u);
  EXPECT_EQ(CountOf(body, "<PKeyMOD12>"), 1u);
  EXPECT_EQ(CountOf(body, "<PKeyRID13>"), 0u);
  // Two fields in each of the 4 sets hold this value; the loop below shows which ones.
  EXPECT_EQ(CountOf(body, ">E028C8</"), 8u);
  for (const char* name : {"TerminalCapabilities", "CtlsTerminalCapabilities"}) {
    for (int n = 1; n <= 4; ++n) {
      const std::string tag = std::string(name) + std::to_string(n);
      // The opening bracket before the name keeps TerminalCapabilities1 from being found inside
      // CtlsTerminalCapabilities1.
      EXPECT_EQ(CountOf(body, "\t<" + tag + ">E028C8</" + tag + ">"), 1u) << tag;
    }
  }
  // The lists stay in the record after the build, which is where the report writer reads them.
  EXPECT_EQ(tran_.HostReply.EmvParamLists.CaKeys.size(), 12u);
  EXPECT_EQ(tran_.HostReply.EmvParamLists.ParamSets.size(), 4u);
}

TEST_F(EmvDownloadTest, EmptyOperatorIdGivesNoLine) {
  const std::string body = BuildEmvParamDownload(tran_);
  EXPECT_EQ(CountOf(body, "OperatorID"), 0u);
  // rfind with position 0 gives 0 only when the body starts with this text, so the first key
  // follows the merchant line directly.
  EXPECT_EQ(body.rfind("\t<EMVParamDownload>\r\n\t\t<MerchantID>100200300400</MerchantID>\r\n"
                       "\t<PKeyRID1>",
                       0),
            0u);
}

TEST_F(EmvDownloadTest, ReportMatchesTheGoldenFileByteForByte) {
  BuildEmvParamDownload(tran_);
  const std::string report = ReadReport("100200300400");
  EXPECT_EQ(report, Golden());
  // Spot checks that do not rest on the golden file.
  EXPECT_NE(report.find("\r\nRID: A0 00 00 00 03\r\nKEY INDEX: 07\r\nKEY MODULUS\r\n"
                        "A8 9F 25 A5"),
            std::string::npos);
  // The last bytes of a modulus sit right before the exponent line.
  EXPECT_NE(report.find("3D 50 72 5F\r\nKEY EXPONENT: 03\r\n"), std::string::npos);
  // The label also matches the end of "Ctls Chip Offline Floor Limit: ", so 4 sets give 8 hits.
  // The same holds for Terminal Capabilities below.
  EXPECT_EQ(CountOf(report, "Chip Offline Floor Limit: 0.00\r\n"), 8u);
  EXPECT_EQ(CountOf(report, "CtlsTranLimit: 999999.98\r\n"), 4u);
  EXPECT_EQ(CountOf(report, "CtlsCVMLimit: 999999.98\r\n"), 4u);
  EXPECT_EQ(CountOf(report, "Terminal Capabilities: E028C8\r\n"), 8u);
  // Equal counts mean that no line feed stands without its carriage return.
  EXPECT_EQ(CountOf(report, "\n"), CountOf(report, "\r\n"));
  EXPECT_TRUE(LogLines().empty());
  struct stat st {};
  ASSERT_EQ(::stat(ReportPath("100200300400").c_str(), &st), 0);
}

TEST_F(EmvDownloadTest, SecondDownloadReplacesAndAnotherMerchantGetsItsOwnFile) {
  ASSERT_EQ(::mkdir(dir_.File("PARAM_LOADS").c_str(), 0755), 0);
  // Puts a file at the report's path first, so the download has to replace it and not merely
  // create it.
  platform::ReplaceFileAtomically(ReportPath("100200300400"), "old text, longer than nothing",
                                  0644);
  BuildEmvParamDownload(tran_);
  EXPECT_EQ(ReadReport("100200300400"), Golden());

  CTransaction other = tran_;
  other.MerchantID = "ABC123";
  BuildEmvParamDownload(other);
  const std::string second = ReadReport("ABC123");
  EXPECT_NE(second.find("MERCHANT ID: ABC123\r\n"), std::string::npos);
  // The second merchant's download must leave the first merchant's report unchanged.
  EXPECT_EQ(ReadReport("100200300400"), Golden());
  // One file for each merchant and nothing else, so no temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.File("PARAM_LOADS")),
                          std::filesystem::directory_iterator()),
            2);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(EmvDownloadTest, ReportFolderAndFileAreOwnerOnly) {
  struct stat st {};
  BuildEmvParamDownload(tran_);
  // lstat looks at the entry itself and would not follow a link; the mask keeps just the
  // permission bits.
  ASSERT_EQ(::lstat(dir_.File("PARAM_LOADS").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(ReportPath("100200300400").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A folder left open to others by an earlier run is closed again.
  ASSERT_EQ(::chmod(dir_.File("PARAM_LOADS").c_str(), 0777), 0);
  BuildEmvParamDownload(tran_);
  ASSERT_EQ(::lstat(dir_.File("PARAM_LOADS").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(EmvDownloadTest, ReportFolderThatIsALinkIsNotWrittenThrough) {
  const std::string elsewhere = dir_.File("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), dir_.File("PARAM_LOADS").c_str()), 0);
  // The answer has to be complete although the report is given up.
  const std::string body = BuildEmvParamDownload(tran_);
  EXPECT_NE(body.find("</EMVParamDownload>"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  struct stat st {};
  ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
  // The unchanged mode shows that the tightening to 0700 did not reach through the link either.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(EmvDownloadTest, MerchantIdThatIsNoPlainNameWritesNoFile) {
  // In order: empty, a path, 13 characters where 12 is the limit, a blank, a slash and a dot.
  for (const char* id : {"", "../../etc/x", "1002003004001", "ABC DEF", "AB/CD", "A.B"}) {
    CTransaction t = tran_;
    t.MerchantID = id;
    const std::string body = BuildEmvParamDownload(t);
    EXPECT_NE(body.find("<SequenceNo></SequenceNo>"), std::string::npos) << id;
  }
  // Holds whether the folder is missing or merely empty.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("PARAM_LOADS")) &&
               !std::filesystem::is_empty(dir_.File("PARAM_LOADS")));
  // One line for each of the six refused ids.
  EXPECT_EQ(LogLines().size(), 6u);
}

TEST_F(EmvDownloadTest, FolderThatCannotBeMadeIsLoggedAndTheAnswerStillBuilt) {
  const std::string file = dir_.File("not-a-folder");
  testing_support::WriteTestFile(file, "x");
  // The base is a plain file, so making PARAM_LOADS beneath it fails with ENOTDIR. That counts as
  // a folder that cannot be made and is logged.
  SetEmvReportBaseDirForTesting(file);
  const std::string body = BuildEmvParamDownload(tran_);
  EXPECT_NE(body.find("</EMVParamDownload>"), std::string::npos);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(
      lines[0].find("error at CreateDirectory: " + std::to_string(ENOTDIR) + "(PARAM_LOADS)\n"),
      std::string::npos);
}

// The log queue's lock may nest only inside the crypto service's, so a report
// logs its failures after it has let go of its own lock: another thread can
// take that lock while the line is being logged.
TEST_F(EmvDownloadTest, FailuresAreLoggedWithTheReportLockReleased) {
  // The parent folder is missing too, so the folder step fails and yields the log line this test
  // needs.
  SetEmvReportBaseDirForTesting(dir_.File("missing/deeper"));
  std::vector<std::future<void>> probes;
  std::vector<bool> free_while_logging;
  SetLogTapForTesting([&](const std::string&) {
    // The setter needs the report lock, so it finishes on its thread only if the logging thread
    // has let go. The future is kept outside the tap because the destructor of a std::async future
    // waits for its task; with the lock still held, that wait would hang here.
    probes.push_back(
        std::async(std::launch::async, [] { SetEmvReportClockForTesting(FixedTime); }));
    // Ready at once when the lock is free; the bound only ends a failing run.
    free_while_logging.push_back(probes.back().wait_for(std::chrono::seconds(20)) ==
                                 std::future_status::ready);
  });
  BuildEmvParamDownload(tran_);
  // The tap refers to local variables of this test, so it is removed before they go out of scope.
  SetLogTapForTesting(nullptr);
  for (auto& p : probes) p.get();
  // One element means one logged line, and true means the lock was free at that moment.
  EXPECT_EQ(free_while_logging, std::vector<bool>{true});
}

TEST_F(EmvDownloadTest, FileThatCannotBeReplacedIsLogged) {
  // A folder where the file should be: the replacement fails at its last step.
  std::filesystem::create_directories(ReportPath("100200300400"));
  BuildEmvParamDownload(tran_);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  // The 5 is what FileExceptionCause gives for this failure; the folder test above sees the errno
  // itself.
  EXPECT_NE(lines[0].find("Exception Writing File 5(PARAM_LOADS/EMVParam_100200300400.log)"),
            std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.File("PARAM_LOADS")),
                          std::filesystem::directory_iterator()),
            1);  // no temporary file left behind
}

TEST_F(EmvDownloadTest, FileThatCannotBeOpenedIsSkippedSilently) {
  // PARAM_LOADS exists, but as a plain file: nothing can be created in it.
  testing_support::WriteTestFile(dir_.File("PARAM_LOADS"), "x");
  // Unlike a base that is a file, this is something else in the folder's place, so the report is
  // dropped without a log line.
  const std::string body = BuildEmvParamDownload(tran_);
  EXPECT_NE(body.find("</EMVParamDownload>"), std::string::npos);
  EXPECT_TRUE(LogLines().empty());
}

TEST(CenterTextTest, PadsToExactWidthWithTheOddColumnOnTheLeft) {
  EXPECT_EQ(CenterText("EMV PARAMETERS", 40, false),
            std::string(13, ' ') + "EMV PARAMETERS" + std::string(13, ' '));
  EXPECT_EQ(CenterText("CARD ASSOCIATION: JCB", 40, true),
            std::string(10, ' ') + "CARD ASSOCIATION: JCB" + std::string(9, ' ') + "\r\n");
  // A text longer than the width gets no lead and loses its right end.
  EXPECT_EQ(CenterText("ABCDEF", 4, false), "ABCD");
  EXPECT_EQ(CenterText("", 3, false), "   ");
  // A width of zero or less drops the text altogether, but the line end is still added when asked
  // for.
  EXPECT_EQ(CenterText("AB", 0, true), "\r\n");
  EXPECT_EQ(CenterText("AB", -5, false), "");
}

TEST(SpaceHexPairsTest, SpacesEverySecondCharacter) {
  EXPECT_EQ(SpaceHexPairs("A000000003", false), "A0 00 00 00 03");
  EXPECT_EQ(SpaceHexPairs("07", true), "07\r\n");
  EXPECT_EQ(SpaceHexPairs("ABC", false), "AB C");
  EXPECT_EQ(SpaceHexPairs("", true), "\r\n");
  // A blank at the end of the input is trimmed together with the added ones.
  EXPECT_EQ(SpaceHexPairs("A ", false), "A");
}

TEST(FormatDollarsTest, Cases) {
  // Leading zeros stay, so "0000" gives "00.00". For "." the text grows to ".00", loses its point,
  // is padded to "000" and ends as "0.00".
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"0", "0.00"},       {"000", "0.00"},  {"0000", "00.00"},   {"99999998", "999999.98"},
      {"1234", "12.34"},   {"5", "0.05"},    {"", "0.00"},        {"-150", "-1.50"},
      {"150C", "-1.50"},   {"C-1", "-0.01"}, {"+ 1 2 3", "1.23"}, {"12.3", "12.30"},
      {"12.345", "12.34"}, {"1.", "1.00"},   {".", "0.00"},       {"1.2.3", "0.12"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDollars(c.in), c.out) << "input " << c.in;
}

// The whole way of a download: marked local, its "reply" in, the answer built,
// encrypted with the request key and read back by the lane.
TEST_F(EmvDownloadTest, LaneReadsTheWholeDownloadAnswer) {
  // The crypto service has to be running before its public key is read below.
  testing_support::ScopedTestCrypto crypto;
  ASSERT_TRUE(crypto.started());
  lane_peer::LaneCrypto lane;
  ASSERT_TRUE(lane.SetServerPublicKeyText(g_CryptoService.GetPublicKeyText()));
  ASSERT_TRUE(lane.NewSessionKey());

  // The lane wraps its new session key for the server's public key and sends it as the request
  // key, so the same lane object can decrypt the answer.
  tran_.RequestKey = lane.BlobHex();
  tran_.TraceText = "LANE7";
  // The states are set by hand, since this record went through no intake and no gateway;
  // ParseHostReply then builds the answer.
  tran_.IntakeState = kIntakeParsed;
  ASSERT_TRUE(MarkEmvParamDownload(tran_));
  tran_.ProcessingState = kProcReplyIn;
  ParseHostReply(tran_);

  const std::string& framed = tran_.Response;
  // The frame has 5 bytes in front and 1 at the end, so more than 6 leaves some hex text for the
  // decryption below.
  ASSERT_GT(framed.size(), 6u);
  // The literal is split because a hex escape takes every hex digit that follows: "\x1c200" would
  // be read as one escape.
  EXPECT_EQ(framed.substr(0, 5),
            "\x1c"
            "200\x02");
  std::string plain;
  // Starts after the 5 leading bytes and leaves out the final one: a frame of 106 bytes gives 100
  // hex digits.
  ASSERT_TRUE(lane.DecryptHex(framed.substr(5, framed.size() - 6), &plain));
  const std::string head =
      "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
      "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
      "\t\t<KVTXReturnCode>000000</KVTXReturnCode>\r\n"
      "\t\t<CmdStatus>Success</CmdStatus>\r\n"
      "\t\t<TextResponse>SUCCESS</TextResponse>\r\n"
      "\t\t<UserTraceData>LANE7</UserTraceData>\r\n\t</CmdResponse>\r\n"
      "\t<EMVParamDownload>\r\n"
      "\t\t<MerchantID>100200300400</MerchantID>\r\n"
      "\t<PKeyRID1>A000000003</PKeyRID1>";
  EXPECT_EQ(plain.substr(0, head.size()), head);
  const std::string tail =
      "\t<CtlsAdditionalCapabilities4>F000F0A001</CtlsAdditionalCapabilities4>"
      "\t\t<SequenceNo></SequenceNo>\r\n\t</EMVParamDownload>\r\n</RStream>\r\n";
  ASSERT_GE(plain.size(), tail.size());
  EXPECT_EQ(plain.substr(plain.size() - tail.size()), tail);
  EXPECT_EQ(CountOf(plain, "\t<PKey"), 72u);
  // With the bracket in front the Ctls elements do not match, so this is one hit for each set and
  // not 8.
  EXPECT_EQ(CountOf(plain, "<TerminalCapabilities"), 4u);
  // Building the answer through ParseHostReply writes the same report as the direct call.
  EXPECT_EQ(ReadReport("100200300400"), Golden());
}

}  // namespace
}  // namespace kvt
