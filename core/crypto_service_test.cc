/*
 * Exercises the crypto service through its public methods: start and stop over a key container in
 * a temporary folder, then requests, answers, challenges and card blocks. The other side of an
 * exchange is played by a LaneCrypto peer or by direct OpenSSL calls, so the service is not
 * checked against its own code. Start-up tests compare the log with the exact sequence of steps
 * and force failures through fault settings that live outside any service object, which is why the
 * fixture clears them before and after a test. Tests with a lane start the service, give the lane
 * the public-key text, and then make a session key.
 */
#include "core/crypto_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/hex_codec.h"
#include "core/log.h"
#include "core/system_error.h"
#include "platform/crypto_api.h"
#include "platform/host_config.h"
#include "platform/mutex.h"
#include "tests/peers/lane_crypto.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/temp_dir.h"

namespace kvt {
namespace {

using lane_peer::LaneCrypto;
using testing_support::TempDir;
using testing_support::TestCryptoSettings;

// Collects the log lines written while it lives, without their time prefix.
class LogCapture {
 public:
  // The tap keeps a raw pointer to this object, so a capture has to stay in place for as long as
  // the tap is set.
  LogCapture() {
    SetLogTapForTesting([this](const std::string& line) {
      platform::MutexLock lock(&mu_);
      // A line of 14 characters keeps its last 4. One shorter than the prefix is stored whole,
      // since substr(10) would throw on it.
      lines_.push_back(line.size() >= 10 ? line.substr(10) : line);
    });
  }
  // Clears the tap instead of restoring an earlier one, so captures must not nest: the inner one's
  // end would silence the outer one. Without this call the next log line would reach a destroyed
  // object.
  ~LogCapture() { SetLogTapForTesting(nullptr); }
  // Returns a copy made under the lock, so a test can compare it while logging goes on.
  std::vector<std::string> lines() {
    platform::MutexLock lock(&mu_);
    return lines_;
  }

 private:
  // The tap runs inside the logging call, on whichever thread makes it, so the list needs a lock
  // of its own.
  platform::Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

// Builds the line expected for a failed step. %x prints lower case without padding, so step GA
// with 0x8009000D begins "Failed ('GA') with [0x8009000d] ", followed by the system text for the
// code.
std::string FailedLine(const char* step, uint32_t code) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Failed ('%s') with [0x%x] ", step, code);
  return buf + GetSystemErrorText(code);
}

// Builds the line that closes a start given up after its recovery steps. The suffix tells the
// endings apart: "2" follows a failed D step, while a failed C or GB step has none.
std::string ErrorLine(uint32_t code, const char* suffix = "") {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Error %x  ", code);
  return buf + GetSystemErrorText(code) + " Attempting to Start 128 bit Crypto" + suffix;
}

// A service of its own over a fresh data folder (not the process-wide one).
class CryptoServiceTest : public ::testing::Test {
 protected:
  // Faults are set through free functions, so one left over from another test would otherwise hit
  // this test's start.
  void SetUp() override { platform::ClearCryptFaultsForTesting(); }
  void TearDown() override {
    service_.StopCrypto();
    platform::ClearCryptFaultsForTesting();
  }

  // Takes the map by value so that callers can edit a copy of the test settings and have it moved
  // into the configuration.
  void Configure(std::map<std::string, std::string> values) {
    service_.Configure(platform::HostConfig::FromValues(std::move(values)), dir_.path());
  }
  bool Start() {
    Configure(TestCryptoSettings());
    return service_.StartCrypto();
  }
  // Drops the one-character frame at both ends and decodes the hex between. The text must hold at
  // least two characters, or size() - 2 wraps around; the caller asserts that first.
  std::vector<uint8_t> PublicBlobOf(const std::string& text) {
    std::vector<uint8_t> blob;
    EXPECT_TRUE(LaneCrypto::FromHex(text.substr(1, text.size() - 2), &blob));
    return blob;
  }

  // Declared before service_ and so destroyed after it: the folder outlives the service whose key
  // container it holds.
  TempDir dir_;
  CCryptoService service_;
};

// The full log of a start over an empty folder: opening (A) finds no container, so B creates one;
// GA finds no key pair, so GB generates one. The list is built during static initialization, so
// GetSystemErrorText must not rely on another source file's dynamically initialized objects.
const std::vector<std::string> kFirstStart = {
    "Trying ::CtAcCt('A')",
    FailedLine("A", 0x80090016),
    "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler",
    "Trying ::CryptAcquireContext('B')",
    "Success on Trying ::CryptAcquireContext('B')",
    "Trying ::CtGtUKy('GA')",
    FailedLine("GA", 0x8009000D),
    "Failure is NTE_NO_KEY",
    "Trying ::CryptGenKey('GB')",
    "Success on Trying CryptGenKey('GB')",
};

TEST_F(CryptoServiceTest, FirstStartCreatesTheContainerAndSecondStartReusesIt) {
  std::string first_text;
  {
    // The inner scope ends this capture before the second one below sets its own tap.
    LogCapture log;
    ASSERT_TRUE(Start());
    EXPECT_EQ(log.lines(), kFirstStart);
    first_text = service_.GetPublicKeyText();
  }
  struct stat st;
  ASSERT_EQ(::stat(dir_.File(testing_support::kTestKeyContainer).c_str(), &st), 0);
  // The mask leaves just the permission bits: the folder and the key file inside it must be closed
  // to group and others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir_.File(testing_support::kTestKeyContainer) + "/exchange.pem").c_str(), &st),
            0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_TRUE(service_.StopCrypto());
  LogCapture log;
  // Starts again without a new Configure, so the settings have to survive StopCrypto. The four
  // lines show the container opened and the pair fetched, with no B or GB step; the equal text
  // afterwards proves it is the same pair.
  ASSERT_TRUE(service_.StartCrypto());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Trying ::CtAcCt('A')", "Success on Trying ::CtAcCt('A')",
                             "Trying ::CtGtUKy('GA')", "Success on Trying CtGtUKy('GA')"}));
  EXPECT_EQ(service_.GetPublicKeyText(), first_text);
}

TEST_F(CryptoServiceTest, PublicKeyTextIsAFramedPublicKeyBlob) {
  ASSERT_TRUE(Start());
  const std::string text = service_.GetPublicKeyText();
  // Guards front(), back() and the substr below, which need both frame characters to be there.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.front(), '\x11');
  EXPECT_EQ(text.back(), '\x12');
  const std::string hex = text.substr(1, text.size() - 2);
  EXPECT_EQ(hex.size() % 2, 0u);
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  const std::vector<uint8_t> blob = PublicBlobOf(text);
  // 1024 bits: 20 header bytes and 128 of modulus; exponent 65537.
  ASSERT_EQ(blob.size(), 148u);
  // Numbers in the blob are little-endian: 00 04 00 00 reads 0x400, the 1024 bits, and 01 00 01 00
  // reads 0x10001, the exponent 65537.
  EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + 20),
            (std::vector<uint8_t>{0x06, 0x02, 0,    0,    0x00, 0xA4, 0,    0,    'R',  'S',
                                  'A',  '1',  0x00, 0x04, 0,    0,    0x01, 0x00, 0x01, 0x00}));
  LaneCrypto lane;
  EXPECT_TRUE(lane.SetServerPublicKeyText(text));
  EXPECT_EQ(lane.server_bits(), 1024);
}

TEST_F(CryptoServiceTest, RsaLengthComesFromTheConfiguration) {
  auto values = TestCryptoSettings();
  // The test settings ask for 1024 bits, as the test above shows. With the setting removed the
  // default of 2048 must apply.
  values.erase(platform::kCfgRsaBits);
  Configure(values);
  ASSERT_TRUE(service_.StartCrypto());
  LaneCrypto lane;
  ASSERT_TRUE(lane.SetServerPublicKeyText(service_.GetPublicKeyText()));
  EXPECT_EQ(lane.server_bits(), 2048);
}

TEST_F(CryptoServiceTest, StartUpFailuresLogTheirSteps) {
  using platform::CryptCall;
  const uint32_t kDenied = platform::CryptErrnoCode(EACCES);
  struct Case {
    const char* name;
    // The calls to fail and the code each one reports. Steps not listed run for real against an
    // empty folder, which is why A still fails with 0x80090016 in the cases that set no fault for
    // it.
    std::vector<std::pair<CryptCall, uint32_t>> faults;
    bool ok;
    // The whole log, in order. A closing error line carries the code of the last failed step: when
    // B and C fail it shows C's 0x80090016, not B's kDenied.
    std::vector<std::string> lines;
  } cases[] = {
      {"A fails with an unhandled code",
       {{CryptCall::kAcquireOpen, kDenied}},
       false,
       {"Trying ::CtAcCt('A')", FailedLine("A", kDenied),
        "Not Handled When Failure is not NTE_BAD_KEYSET and is not NTE_BAD_KEY_STATE"}},
      {"B and C fail",
       {{CryptCall::kAcquireNew, kDenied}, {CryptCall::kAcquireDelete, 0x80090016}},
       false,
       {"Trying ::CtAcCt('A')", FailedLine("A", 0x80090016),
        "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler", "Trying ::CryptAcquireContext('B')",
        FailedLine("B", kDenied), "Trying ::CryptAcquireContext('C')", FailedLine("C", 0x80090016),
        ErrorLine(0x80090016), "Unable to Delete Keyset..."}},
      {"GA fails with an unhandled code",
       {{CryptCall::kGetUserKey, 0x80090003}},
       false,
       {"Trying ::CtAcCt('A')", FailedLine("A", 0x80090016),
        "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler", "Trying ::CryptAcquireContext('B')",
        "Success on Trying ::CryptAcquireContext('B')", "Trying ::CtGtUKy('GA')",
        FailedLine("GA", 0x80090003), "Not Handled When Failure is not NTE_NO_KEY"}},
      {"GB fails",
       {{CryptCall::kGenKey, 0x80090020}},
       false,
       {"Trying ::CtAcCt('A')", FailedLine("A", 0x80090016),
        "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler", "Trying ::CryptAcquireContext('B')",
        "Success on Trying ::CryptAcquireContext('B')", "Trying ::CtGtUKy('GA')",
        FailedLine("GA", 0x8009000D), "Failure is NTE_NO_KEY", "Trying ::CryptGenKey('GB')",
        FailedLine("GB", 0x80090020), ErrorLine(0x80090020)}}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, since a container made by an earlier one would let step A
    // succeed and change the expected lines.
    TempDir dir;
    CCryptoService service;
    service.Configure(platform::HostConfig::FromValues(TestCryptoSettings()), dir.path());
    // Drops a fault the previous case may not have used up before this case sets its own.
    platform::ClearCryptFaultsForTesting();
    for (auto& [call, code] : c.faults) platform::SetCryptFaultForTesting(call, code, 1);
    LogCapture log;
    EXPECT_EQ(service.StartCrypto(), c.ok);
    EXPECT_EQ(log.lines(), c.lines);
    // Stopping after a failed start must work too: it releases whatever the start had acquired,
    // such as the container when GA or GB fails.
    EXPECT_TRUE(service.StopCrypto());
  }
}

TEST_F(CryptoServiceTest, AFailedFileStepLogsTheFileAndWhatIsWrong) {
  // A data "folder" that is a file: the container cannot be looked at.
  const std::string data_dir = dir_.File("plain");
  // Looking up a path below a regular file fails with ENOTDIR, so this brings out a real system
  // error without an injected fault.
  testing_support::WriteTestFile(data_dir, "x");
  service_.Configure(platform::HostConfig::FromValues(TestCryptoSettings()), data_dir);
  LogCapture log;
  EXPECT_FALSE(service_.StartCrypto());
  const uint32_t code = platform::CryptErrnoCode(ENOTDIR);
  const std::string container = data_dir + "/" + testing_support::kTestKeyContainer;
  // A real file error adds a line with the path and the reason between the failed step and the
  // closing line. The injected faults in the test above produce no such line.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Trying ::CtAcCt('A')", FailedLine("A", code),
                "Key container: cannot open " + container + ": Not a directory",
                "Not Handled When Failure is not NTE_BAD_KEYSET and is not NTE_BAD_KEY_STATE"}));
}

// Follows the recovery path A, B, C, D: the container is refused, cannot be created because it
// exists, is deleted and is then made anew. The pair inside goes with it, so GA finds no key and
// GB generates one. The chmod after mkdir is needed because the umask may remove bits from mkdir's
// mode, and the test depends on the folder being open to others.
TEST_F(CryptoServiceTest, BadContainerIsDeletedAndRecreated) {
  using platform::CryptCall;
  const uint32_t kDenied = platform::CryptErrnoCode(EACCES);
  // A container others can read is refused and made afresh.
  ASSERT_EQ(::mkdir(dir_.File(testing_support::kTestKeyContainer).c_str(), 0755), 0);
  ::chmod(dir_.File(testing_support::kTestKeyContainer).c_str(), 0755);
  {
    LogCapture log;
    ASSERT_TRUE(Start());
    const std::vector<std::string> want = {
        "Trying ::CtAcCt('A')",
        FailedLine("A", 0x8009000B),
        "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler",
        "Trying ::CryptAcquireContext('B')",
        FailedLine("B", 0x8009000F),
        "Trying ::CryptAcquireContext('C')",
        "Success on Trying ::CryptAcquireContext('C')",
        "Deleted Keyset ...",
        "Trying ::CryptAcquireContext('D')",
        "Success on Trying ::CryptAcquireContext('D')",
        "Trying ::CtGtUKy('GA')",
        FailedLine("GA", 0x8009000D),
        "Failure is NTE_NO_KEY",
        "Trying ::CryptGenKey('GB')",
        "Success on Trying CryptGenKey('GB')",
    };
    EXPECT_EQ(log.lines(), want);
  }
  service_.StopCrypto();

  // The same with D failing too.
  ::chmod(dir_.File(testing_support::kTestKeyContainer).c_str(), 0750);
  platform::SetCryptFaultForTesting(CryptCall::kAcquireNew, kDenied, 2);
  platform::SetCryptFaultForTesting(CryptCall::kAcquireOpen, 0x8009000B, 1);
  LogCapture log;
  EXPECT_FALSE(service_.StartCrypto());
  const std::vector<std::string> lines = log.lines();
  // With fewer than two lines, the index size() - 2 below would wrap around.
  ASSERT_GE(lines.size(), 2u);
  // Just the ending is compared: D's failure, then the closing line with D's code and the suffix
  // "2".
  EXPECT_EQ(lines[lines.size() - 2], FailedLine("D", kDenied));
  EXPECT_EQ(lines.back(), ErrorLine(kDenied, "2"));
}

TEST_F(CryptoServiceTest, MissingOrMalformedSettingsFailTheStartByName) {
  struct Case {
    const char* setting;
    std::string value;  // empty: removed
    // Part of the expected last log line. Empty means that the start must fail and log something,
    // with no wording fixed; the container name that leads out of the data folder uses this. The
    // two bad reader keys differ in kind: "0123" is too short, while 31 letters A and a G have the
    // right length but are not hex.
    std::string line;
  } cases[] = {
      {platform::kCfgLoginPhrase, "", "setting login_phrase is missing"},
      {platform::kCfgAltLoginPhrase, "", "setting alt_login_phrase is missing"},
      {platform::kCfgServicePhrase, "", "setting service_phrase is missing"},
      {platform::kCfgKeyContainer, "", "setting key_container is missing"},
      {platform::kCfgReaderKeyOther2, "", "setting reader_key_other_2 is missing"},
      {platform::kCfgReaderKeyInfinite1, "0123", "setting reader_key_infinite_1 must be 32 hex"},
      {platform::kCfgReaderKeyOther1, std::string(31, 'A') + "G",
       "setting reader_key_other_1 must be 32 hex"},
      {platform::kCfgRsaBits, "4096", "setting rsa_bits must be 1024 or 2048"},
      {platform::kCfgKeyContainer, "../elsewhere", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    auto values = TestCryptoSettings();
    if (c.value.empty()) {
      values.erase(c.setting);
    } else {
      values[c.setting] = c.value;
    }
    CCryptoService service;
    service.Configure(platform::HostConfig::FromValues(values), dir_.path());
    LogCapture log;
    EXPECT_FALSE(service.StartCrypto());
    const std::vector<std::string> lines = log.lines();
    // back() on an empty list is undefined, so the test stops here if nothing was logged.
    ASSERT_FALSE(lines.empty());
    if (!c.line.empty()) {
      // A substring match, because the line may say more than the setting's name and its rule.
      EXPECT_THAT(lines.back(), ::testing::HasSubstr(c.line));
      // Never the value of a secret.
      EXPECT_THAT(lines.back(), ::testing::Not(::testing::HasSubstr("test login phrase")));
    }
    service.StopCrypto();
  }
}

TEST_F(CryptoServiceTest, StopWithoutStartDoesNothing) {
  CCryptoService service;
  EXPECT_TRUE(service.StopCrypto());
  EXPECT_TRUE(service.StopCrypto());
  EXPECT_EQ(service.GetPublicKeyText(), "");
  uint8_t buf[4] = {};
  // Equal to the buffer's length, so the refusal below comes from the missing key and not from the
  // length check.
  uint32_t len = 4;
  EXPECT_FALSE(service.GenRandom(4, buf));
  EXPECT_FALSE(service.EncryptWithLoginKey(buf, &len, 4));
}

TEST_F(CryptoServiceTest, RequestsAndAnswersInteroperateWithALane) {
  ASSERT_TRUE(Start());
  LaneCrypto lane;
  ASSERT_TRUE(lane.SetServerPublicKeyText(service_.GetPublicKeyText()));
  // New session keys under one exchange key: a later round must not depend on the key of an
  // earlier one.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(lane.NewSessionKey());
    // \x1c separates the fields. A hex escape runs on through following hex digits; it ends here
    // because T and P are none, but a field name starting with A to F would need the literal
    // split.
    const std::string request = "TStream=Transaction\x1cTranType=Credit\x1cPurchase=1.00";
    std::string plain;
    ASSERT_TRUE(service_.DecryptRequest(lane.blob().data(),
                                        static_cast<uint32_t>(lane.blob().size()),
                                        lane.EncryptToHex(request), &plain));
    EXPECT_EQ(plain, request);
    // The same request again decrypts the same: every call restarts the stream.
    ASSERT_TRUE(service_.DecryptRequest(lane.blob().data(),
                                        static_cast<uint32_t>(lane.blob().size()),
                                        lane.EncryptToHex(request), &plain));
    EXPECT_EQ(plain, request);

    const std::string answer = "<CmdResponse>\r\n\t<ResponseOrigin>Processor</ResponseOrigin>";
    std::string hex;
    // Passes the blob again, so the service unwraps the session key a second time. The lane then
    // reads the answer with the key it made itself.
    ASSERT_TRUE(service_.EncryptReply(lane.blob().data(), static_cast<uint32_t>(lane.blob().size()),
                                      &hex, answer));
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    std::string back;
    ASSERT_TRUE(lane.DecryptHex(hex, &back));
    EXPECT_EQ(back, answer);
  }
}

// The key kept from a request's decryption answers byte for byte as the blob
// unwrapped again does, for a lane's key and for the stand-in key of a bad
// padding alike; after a stop, or a new start, it is refused.
TEST_F(CryptoServiceTest, KeptSessionKeyAnswersAsASecondUnwrapWithinOneStart) {
  ASSERT_TRUE(Start());
  LaneCrypto lane;
  ASSERT_TRUE(lane.SetServerPublicKeyText(service_.GetPublicKeyText()));
  ASSERT_TRUE(lane.NewSessionKey());
  const std::string answer = "<CmdResponse>\r\n\t<ResponseOrigin>Processor</ResponseOrigin>";
  // SessionKey owns its key through a unique_ptr and cannot be copied, so two empty slots are made
  // first and filled in place by DecryptRequest.
  std::vector<CCryptoService::SessionKey> kept(2);
  const std::vector<std::vector<uint8_t>> blobs = {lane.blob(), lane.BuildBadPaddingBlob()};
  for (size_t i = 0; i < blobs.size(); ++i) {
    const auto& blob = blobs[i];
    std::string plain;
    // Succeeds for the bad-padding blob as well: a key is handed over there too, and it has to
    // match what EncryptReply gets from the same blob.
    ASSERT_TRUE(service_.DecryptRequest(blob.data(), static_cast<uint32_t>(blob.size()),
                                        lane.EncryptToHex("Purchase=1.00"), &plain, &kept[i]));
    std::string from_blob, from_kept;
    ASSERT_TRUE(
        service_.EncryptReply(blob.data(), static_cast<uint32_t>(blob.size()), &from_blob, answer));
    ASSERT_TRUE(service_.EncryptReply(kept[i], &from_kept, answer));
    EXPECT_EQ(from_kept, from_blob) << i;
  }
  std::string hex;
  service_.StopCrypto();
  EXPECT_FALSE(service_.EncryptReply(kept[0], &hex, answer));
  ASSERT_TRUE(service_.StartCrypto());
  // The service runs again with the exchange pair read back from disk, so the refusal rests on the
  // generation number alone: the stop and the start have both moved it on.
  EXPECT_FALSE(service_.EncryptReply(kept[0], &hex, answer)) << "kept under an earlier start";
  // A default SessionKey has no key and generation 0, while the service's counter begins at 1 and
  // counts up, so it cannot pass as current.
  EXPECT_FALSE(service_.EncryptReply(CCryptoService::SessionKey{}, &hex, answer));
}

TEST_F(CryptoServiceTest, DecryptedTextEndsAtItsFirstNul) {
  ASSERT_TRUE(Start());
  LaneCrypto lane;
  ASSERT_TRUE(lane.SetServerPublicKeyText(service_.GetPublicKeyText()));
  ASSERT_TRUE(lane.NewSessionKey());
  std::string plain;
  // The length 7 is needed because std::string would otherwise stop at the NUL itself. Seven bytes
  // are encrypted and three come back.
  ASSERT_TRUE(service_.DecryptRequest(lane.blob().data(), static_cast<uint32_t>(lane.blob().size()),
                                      lane.EncryptToHex(std::string("abc\0def", 7)), &plain));
  EXPECT_EQ(plain, "abc");
}

TEST_F(CryptoServiceTest, BadRequestsFailWithoutALogLine) {
  ASSERT_TRUE(Start());
  LaneCrypto lane;
  ASSERT_TRUE(lane.SetServerPublicKeyText(service_.GetPublicKeyText()));
  ASSERT_TRUE(lane.NewSessionKey());
  const std::vector<uint8_t> good = lane.blob();
  // One byte short, so the blob's size no longer fits the exchange key's length.
  std::vector<uint8_t> short_blob(good.begin(), good.end() - 1);
  std::vector<uint8_t> des_blob = lane.BuildBlob(lane.session_key(), 0x6601);  // CALG_DES
  // Kept out of the table below: a 24-byte key still imports, so it belongs with the blobs that
  // decrypt to noise.
  std::vector<uint8_t> long_key_blob = lane.BuildBlob(std::vector<uint8_t>(24, 7), 0x6801);
  std::vector<uint8_t> wrong_type = good;
  wrong_type[0] = 0x07;
  const std::string body = lane.EncryptToHex("TStream=Admin");
  struct Case {
    const char* name;
    const std::vector<uint8_t>* blob;
    std::string hex;
  } cases[] = {{"empty hex", &good, ""},
               {"odd hex", &good, body.substr(0, body.size() - 1)},
               {"short blob", &short_blob, body},
               {"block cipher key", &des_blob, body},
               {"wrong blob type", &wrong_type, body}};
  LogCapture log;
  for (const Case& c : cases) {
    // A marker value: a failed call has to leave the caller's string as it was.
    std::string out = "untouched";
    EXPECT_FALSE(
        service_.DecryptRequest(c.blob->data(), static_cast<uint32_t>(c.blob->size()), c.hex, &out))
        << c.name;
    EXPECT_EQ(out, "untouched") << c.name;
    std::string hex;
    // EncryptReply takes no hex body. The two cases whose fault lies in the hex have a good blob
    // and would succeed, so they are skipped here.
    if (!c.hex.empty() && c.hex.size() % 2 == 0) {
      EXPECT_FALSE(
          service_.EncryptReply(c.blob->data(), static_cast<uint32_t>(c.blob->size()), &hex, "x"))
          << c.name;
    }
  }
  EXPECT_TRUE(log.lines().empty());

  // A key of another length, or a padding that is not a wrapped key, gives a
  // key that is not the lane's: the text comes out as noise, never an error of
  // its own.
  for (const std::vector<uint8_t>& blob : {long_key_blob, lane.BuildBadPaddingBlob()}) {
    std::string out;
    // The call reports success although the key is wrong, because RC4 has no integrity check that
    // could tell.
    ASSERT_TRUE(service_.DecryptRequest(blob.data(), static_cast<uint32_t>(blob.size()),
                                        lane.EncryptToHex(std::string(64, 'A')), &out));
    // With 64 characters a chance match is out of the question; the noise may also come out
    // shorter, cut at a NUL.
    EXPECT_NE(out, std::string(64, 'A'));
    // The same blob gives the same key both times.
    std::string again;
    ASSERT_TRUE(service_.DecryptRequest(blob.data(), static_cast<uint32_t>(blob.size()),
                                        lane.EncryptToHex(std::string(64, 'A')), &again));
    // The key has to be repeatable for a given blob, since EncryptReply may unwrap that blob again
    // after DecryptRequest.
    EXPECT_EQ(again, out);
  }
}

TEST_F(CryptoServiceTest, ChallengesUseThePhraseKeysFromTheStartOfTheStream) {
  ASSERT_TRUE(Start());
  const std::string challenge = "0123456789ABCDEF";
  struct Case {
    // A pointer to member, so that one loop can run the three methods, which share a signature and
    // differ in the key they use.
    bool (CCryptoService::*encrypt)(uint8_t*, uint32_t*, uint32_t);
    const char* phrase;
  } cases[] = {{&CCryptoService::EncryptWithLoginKey, testing_support::kTestLoginPhrase},
               {&CCryptoService::EncryptWithAltLoginKey, testing_support::kTestAltLoginPhrase},
               {&CCryptoService::EncryptWithServiceKey, testing_support::kTestServicePhrase}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    // The second pass must give the same bytes as the first, which fails if the key stream carries
    // on between calls.
    for (int twice = 0; twice < 2; ++twice) {
      std::vector<uint8_t> buf(challenge.begin(), challenge.end());
      // Makes the capacity (32) larger than the data (16), so a mix-up of the two lengths would
      // show in len or in the output.
      buf.resize(32);
      uint32_t len = static_cast<uint32_t>(challenge.size());
      ASSERT_TRUE((service_.*c.encrypt)(buf.data(), &len, 32));
      EXPECT_EQ(len, challenge.size());
      EXPECT_EQ(std::string(buf.begin(), buf.begin() + len),
                LaneCrypto::EncryptWithPhrase(c.phrase, challenge));
    }
    std::vector<uint8_t> buf(8);
    // Nine bytes claimed in a buffer of eight must be refused.
    uint32_t len = 9;
    EXPECT_FALSE((service_.*c.encrypt)(buf.data(), &len, 8));
  }
}

TEST_F(CryptoServiceTest, GenRandomFillsTheBuffer) {
  ASSERT_TRUE(Start());
  std::vector<uint8_t> a(32, 0), b(32, 0);
  ASSERT_TRUE(service_.GenRandom(32, a.data()));
  ASSERT_TRUE(service_.GenRandom(32, b.data()));
  // Two draws of 32 bytes coincide with a chance of 1 in 2^256, so equal buffers mean a broken
  // source.
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<uint8_t>(32, 0));
  // Zero bytes is a valid request and must succeed even with a null buffer.
  EXPECT_TRUE(service_.GenRandom(0, nullptr));
}

// The reader's side, on OpenSSL: the data key of the published transaction key
// for counter 1 of the X9.24 test key set, and TDES-CBC with a zero vector.
const char kKsnCounter1[] = "FFFF9876543210E00001";

// Derives the data key by changing the transaction key and encrypting both its halves under the
// changed key itself, then encrypts the whole 8-byte blocks of plain and appends the rest
// unencrypted. For 12 bytes that gives 8 encrypted and 4 copied.
std::vector<uint8_t> ReaderEncrypt(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> variant;
  LaneCrypto::FromHex("042666B49184CFA368DE9628D0397BC9", &variant);
  // Flips the same byte in both 8-byte halves: 13 is 8 + 5.
  variant[5] ^= 0xFF;
  variant[13] ^= 0xFF;
  auto ecb = [](const std::vector<uint8_t>& k16, const uint8_t* in, uint8_t* out) {
    uint8_t key[24];
    // OpenSSL's three-key cipher wants 24 bytes. Taking i % 16 repeats bytes 0 to 7 as the third
    // part, which gives two-key triple DES.
    for (int i = 0; i < 24; ++i) key[i] = k16[i % 16];
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int len = 0;
    EVP_EncryptUpdate(ctx, out, &len, in, 8);
    EVP_CIPHER_CTX_free(ctx);
  };
  std::vector<uint8_t> data_key(16);
  ecb(variant, variant.data(), data_key.data());
  ecb(variant, variant.data() + 8, data_key.data() + 8);
  uint8_t key[24];
  for (int i = 0; i < 24; ++i) key[i] = data_key[i % 16];
  const uint8_t iv[8] = {};
  // Integer division rounds down to whole blocks: 12 / 8 * 8 is 8, and 100 / 8 * 8 is 96.
  const size_t whole = plain.size() / 8 * 8;
  std::vector<uint8_t> out(plain.size() + 8);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key, iv);
  // No final call follows: the input is whole blocks, so EncryptUpdate delivers all of the output
  // and no padding block is wanted.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int len = 0;
  EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(whole));
  EVP_CIPHER_CTX_free(ctx);
  // Cuts the vector to the encrypted bytes before the unencrypted tail is added, so the result is
  // as long as plain.
  out.resize(static_cast<size_t>(len));
  out.insert(out.end(), plain.begin() + static_cast<long>(whole), plain.end());
  return out;
}

std::string HexOf(const std::vector<uint8_t>& bytes) {
  return LaneCrypto::ToHex(bytes.data(), bytes.size());
}

TEST_F(CryptoServiceTest, CardDataOfTheTestKeySetDecrypts) {
  ASSERT_TRUE(Start());
  const std::string track = ";4111111111111111=2712101000000000000?";
  // 8, 16 and 40 are whole blocks; 12 and 100 leave a tail of 4 bytes. 100 bytes make 200 hex
  // characters, the longest block accepted.
  for (size_t n : {8u, 12u, 16u, 40u, 100u}) {
    std::string plain = (track + std::string(100, 'x')).substr(0, n);
    const std::vector<uint8_t> cipher =
        ReaderEncrypt(std::vector<uint8_t>(plain.begin(), plain.end()));
    for (const char* format : {"InfiniteKvt", "UniMagIIKvt"}) {
      std::string out;
      // An arbitrary marker: success must leave the code alone, which a starting value of 0 could
      // not show.
      int code = 7;
      ASSERT_TRUE(service_.DecryptCardData(format, HexOf(cipher), kKsnCounter1, &out, &code)) << n;
      EXPECT_EQ(out, plain) << n;
      EXPECT_EQ(code, 7);
    }
  }
  // A 12-byte block: the 4 bytes after the whole block come out as they went in.
  const std::vector<uint8_t> cipher = ReaderEncrypt(std::vector<uint8_t>(12, 'A'));
  std::string out;
  int code = 0;
  ASSERT_TRUE(service_.DecryptCardData("InfiniteKvt", HexOf(cipher), kKsnCounter1, &out, &code));
  EXPECT_EQ(out, std::string(12, 'A'));
  EXPECT_EQ(out.substr(8), std::string(reinterpret_cast<const char*>(cipher.data()) + 8, 4));
}

TEST_F(CryptoServiceTest, CardDataChecksItsLengthsAndCounter) {
  ASSERT_TRUE(Start());
  struct Case {
    // The serial number is judged up to its first NUL: the 23-character one passes because 20
    // characters come before it. Its literal is split so that the zeros after \0 are not read as
    // part of an octal escape, and the explicit length keeps the NUL. A number of the right length
    // whose counter is zero is refused.
    std::string ksn, block;
    bool ok;
    // The last case has both a bad serial number and a bad block and expects the serial number's
    // code, which fixes the order of the checks. Blocks of 199 and 202 characters separate the two
    // block rules: odd length, and more than 200.
    int code;
  } cases[] = {{"FFFF9876543210E0001", "", false, kRcCardKsnBad},
               {"FFFF9876543210E000011", "", false, kRcCardKsnBad},
               {"FFFF9876543210E00000", "", false, kRcCardKsnBad},
               {std::string("FFFF9876543210E00001\0"
                            "00",
                            23),
                "", true, 0},
               {kKsnCounter1, std::string(201, '0'), false, kRcCardBlockBad},
               {kKsnCounter1, std::string(199, '0'), false, kRcCardBlockBad},
               {kKsnCounter1, std::string(202, '0'), false, kRcCardBlockBad},
               {kKsnCounter1, std::string(200, '0'), true, 0},
               {kKsnCounter1, "", true, 0},
               {"FFFF9876543210E0001", std::string(201, '0'), false, kRcCardKsnBad}};
  for (const Case& c : cases) {
    std::string out = "untouched";
    int code = 0;
    EXPECT_EQ(service_.DecryptCardData("InfiniteKvt", c.block, c.ksn, &out, &code), c.ok)
        << c.ksn << " " << c.block.size();
    EXPECT_EQ(code, c.code) << c.ksn << " " << c.block.size();
    if (c.ok) {
      // Card data keeps its full length, 200 characters giving 100 bytes; unlike a decrypted
      // request it is not cut at a NUL.
      EXPECT_EQ(out.size(), c.block.size() / 2);
    } else {
      EXPECT_EQ(out, "untouched");
    }
  }
}

TEST_F(CryptoServiceTest, ReaderFormatChoosesTheBaseKey) {
  auto values = TestCryptoSettings();
  // Changes the components of one base key and leaves the other at its test value, so a format
  // that picked the wrong one would show in the output.
  values[platform::kCfgReaderKeyOther1] = "00000000000000000000000000000000";
  values[platform::kCfgReaderKeyOther2] =
      "1111111111111111111111111111111f";  // lower case accepted
  Configure(values);
  ASSERT_TRUE(service_.StartCrypto());
  const std::string block = HexOf(ReaderEncrypt(std::vector<uint8_t>(16, 'Z')));
  std::string infinite, other;
  int code = 0;
  ASSERT_TRUE(service_.DecryptCardData("InfiniteKvt", block, kKsnCounter1, &infinite, &code));
  // Still succeeds: a wrong base key cannot be detected here and merely yields other text, so the
  // comparison below has to tell the two apart.
  ASSERT_TRUE(service_.DecryptCardData("UniMagSecureMagKvt", block, kKsnCounter1, &other, &code));
  EXPECT_EQ(infinite, std::string(16, 'Z'));
  EXPECT_NE(other, infinite);
}

TEST(CryptoFixtureTest, StartsTheProcessWideService) {
  testing_support::ScopedTestCrypto crypto;
  // Asserted first, because without a started service the key text is empty and the lane's refusal
  // would hide the real cause.
  ASSERT_TRUE(crypto.started());
  LaneCrypto lane;
  EXPECT_TRUE(lane.SetServerPublicKeyText(g_CryptoService.GetPublicKeyText()));
}

}  // namespace
}  // namespace kvt
