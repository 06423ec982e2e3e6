// The whole download against the deployment-service peer: one table of
// exchanges, each ending either with the new set stored or with the stored set
// unchanged byte for byte and the exact reason, which the service also gets as
// the final message.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/memory_slot_medium.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "net/sspi_provider.h"
#include "platform/event.h"
#include "platform/file_util.h"
#include "provisioning/provision_client.h"
#include "provisioning/provision_ssl_client.h"
#include "tests/peers/deploy_service.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace kvt {
namespace {

using deploy_peer::DeployServicePeer;
using deploy_peer::ParamItems;
using deploy_peer::Script;

// A medium whose commits fail: the store refuses every new set.
class RefusingMedium : public CMemorySlotMedium {
 public:
  using CMemorySlotMedium::CMemorySlotMedium;
  // Sets a reason and drops the pending update before refusing, so the slots keep the previous set
  // for the comparison afterwards.
  bool CommitUpdate(CStoreError* error) override {
    *error = CStoreError(28, "no space");
    AbandonUpdate();
    return false;
  }
};

// What listens on each server's port.
enum class Role {
  kClosed,     // nothing
  kServes,     // the peer with the case's script
  kWrongName,  // a peer whose certificate names another host
  kMute,       // a peer that never answers the handshake
};

// The defaults describe the usual setup, a serving primary and a closed secondary, so most rows
// give just a name, a script and the expected text.
struct ExchangeCase {
  const char* name;
  Script script;
  // Empty: success. Otherwise the exact last error text.
  std::string text;
  Role primary = Role::kServes;
  Role secondary = Role::kClosed;
  bool store_fails = false;
  // How often the service gets the final text (the first wait's failure twice).
  size_t finals = 1;
  // The last error code afterwards; 0 leaves it unchecked.
  int32_t code = 0;
  // The primary's host name; with same_port it is tried on the secondary's
  // port (and its own role is not started).
  std::string primary_host = "localhost";
  bool same_port = false;
};

// gtest finds this by its name and signature and prints the row's name instead of its raw bytes.
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
Script Edited(void (*edit)(ParamItems*)) {
  Script s;
  s.edit = edit;
  return s;
}

Script First(Script::First first) {
  Script s;
  s.first = first;
  return s;
}

std::vector<ExchangeCase> Cases() {
  const std::string parse = "Parameter Parsing Error: ";
  std::vector<ExchangeCase> cases = {
      {"Success", Script{}, ""},
      {"WrongChallengeAnswer",
       Edited([](ParamItems* i) { i->Set("500", "CHAL|1|0|32|00112233445566778899AABBCCDDEEFF"); }),
       "Parms: Challenge Verification Failed!"},
      {"WrongAnswerBeforeAnyOtherFault", Edited([](ParamItems* i) {
         // Three faults at once: a wrong answer, a service error and a missing item. Only the
         // first may be reported, which pins the order of the checks in ExchangeParams.
         i->Set("500", "CHAL|1|0|32|00");
         i->Set("510", "ERR||||service trouble");
         i->Remove("4");
       }),
       "Parms: Challenge Verification Failed!"},
      {"MissingChallengeItem", Edited([](ParamItems* i) { i->Remove("500"); }),
       "Parms: Challenge Verification Failed!"},
      {"ServiceError", Edited([](ParamItems* i) { i->Set("510", "ERR||||Merchant Not Found"); }),
       "Error(QRNS): Merchant Not Found"},
      {"SixteenItems", Edited([](ParamItems* i) { i->Remove("12"); }),
       parse + "Expected 17 Parms Got 16"},
      {"EighteenItems", Edited([](ParamItems* i) { i->Add("99", "X|AN2|1|5|abc"); }),
       parse + "Expected 17 Parms Got 18"},
      {"DuplicateNumber", Edited([](ParamItems* i) {
         // One item is taken out for the one added, so the count stays at 17 and the duplicate
         // check is reached. "06" is reported as number 6, so numbers are compared by value and
         // not as text.
         i->Remove("9");
         i->Add("06", "MERCHANT CATEGORY|NS1|1|2|0");
       }),
       parse + "Parm#: 6 is given twice."},
      {"OutOfRangeNumber", Edited([](ParamItems* i) {
         // Again a swap that keeps the count at 17; the numbers run from 0 to 16, so 17 is the
         // first one outside.
         i->Remove("0");
         i->Add("17", "NUMPARMS|NS1|1|2|16");
       }),
       parse + "Parm#: 17 is out of bounds."},
      {"TypeCode", Edited([](ParamItems* i) { i->Set("8", "VERIFY SSL CERTIFICATE|AN2|9|9|Y"); }),
       parse + "Parm#: 8 [VERIFY SSL CERTIFICATE] Receive Data Type: [AN2] is incorrect "
               "expecting: [YN1]."},
      {"MinLen", Edited([](ParamItems* i) { i->Set("15", "LANE SPECIAL|AN1|3|7|AB12"); }),
       parse + "Parm#: 15 MinLen 3 is incorrect [2]."},
      {"MaxLen", Edited([](ParamItems* i) { i->Set("15", "LANE SPECIAL|AN1|2|7|A"); }),
       parse + "Parm#: 15 MaxLen 7 is incorrect [6]."},
      {"ValueFailsValidation", Edited([](ParamItems* i) { i->SetValue(10, "1x"); }),
       parse + "Parm#: 10 failed to Validate (1) [IP CONNECT TIMEOUT|NS1|1|2|1x]"},
      {"SecretFailsValidationMasked",
       Edited([](ParamItems* i) { i->SetValue(2, std::string("Qz7 s3cretKEY#1") + "\x7F\x80"); }),
       parse + "Parm#: 2 failed to Validate (1) [SECRET KEY|AN2|1|32|*****************]"},
      {"CategoryOutOfRange", Edited([](ParamItems* i) { i->SetValue(6, "2"); }),
       parse + "Parm#: 6 failed to Validate (2) [MERCHANT CATEGORY|NS1|1|2|2]"},
      {"StoreRefused", Script{}, "Unable to Store Param Settings!", Role::kServes, Role::kClosed,
       true},
      {"SplitOverTwoRecords", First(Script::First::kSplit), ""},
      {"SilenceAfterTheRequest",
       [] {
         Script s;
         // The service takes the request and stays quiet, so the second wait runs out its whole
         // budget.
         s.silent_after_request = true;
         return s;
       }(),
       "Wait Message 2 Failed - Timeout Waiting for Verifiable Packet from server  "
       "(ReceiveAndDecrypt)9999"},
      {"SessionEndedAfterTheRequest",
       [] {
         Script s;
         s.close_after_request = true;
         return s;
       }(),
       "Wait Message 2 Failed - Server Signaled End of Session. (ReceiveAndDecrypt)9999"},
      {"PrimaryRefusedSecondaryUp", Script{}, "", Role::kClosed, Role::kServes}};
  {
    // The received text is shown, but never the values of parameters 2 and 5.
    auto fixed_answer = [](ParamItems* i) { i->Set("500", "CHAL|1|0|32|00"); };
    // Rebuilds the list the service sends, so the expected text can be computed. The answer is
    // fixed at "00" because the real one differs with each run's random challenge, and parsing
    // fails before it would be checked.
    ParamItems shown = ParamItems::GoodSet("");
    fixed_answer(&shown);
    // The mask covers the whole item, field description and value, with one asterisk for each
    // character, so the masked text keeps its length.
    shown.Set("2", std::string(std::string("SECRET KEY|AN2|1|32|").size() +
                                   std::string(deploy_peer::kGoodSecretKey).size(),
                               '*'));
    shown.Set("5", std::string(std::string("VORN CLIENT/SERVER PASSWORD|AN2|0|12|").size() +
                                   std::string(deploy_peer::kGoodPassword).size(),
                               '*'));
    ExchangeCase unframed{"ThirdMessageWithoutAHeaderLine", Edited(fixed_answer),
                          "Unable to Parse 2 - " + UrlEncodeForLog("\r\n" + shown.Payload())};
    // Without a header line the message starts with the empty line; it is complete, but
    // ParseMessage counts zero headers and refuses it.
    unframed.script.third_without_header = true;
    cases.push_back(unframed);
  }
  // Another host that is down, on the port the secondary serves: the
  // secondary's own name is what the second attempt uses.
  ExchangeCase other_host{"PrimaryHostDownSecondaryUpOnTheSamePort", Script{}, "", Role::kClosed,
                          Role::kServes};
  // Another loopback address on the port the secondary serves. Success shows that the second
  // attempt uses the secondary's own host name and not just its port.
  other_host.primary_host = "127.0.0.2";
  other_host.same_port = true;
  cases.push_back(other_host);
  ExchangeCase odd{"OddLengthChallenge", Script{}, "Error(QRNS): Challenge Response Invalid"};
  // Five digits cannot form bytes, so the client sends an empty answer and the refusal comes from
  // the service as its error item.
  odd.script.challenge_hex = "ABCDE";
  cases.push_back(odd);
  ExchangeCase handshake{"FirstMessageInTheHandshakesLastSegment",
                         First(Script::First::kWithHandshake), ""};
  // In a full TLS 1.2 handshake the server speaks last, so its first message can arrive in the
  // same segment as the end of the handshake. The client must not lose those bytes.
  handshake.script.tls12_only = true;
  cases.push_back(handshake);
  ExchangeCase short_body{"ShortBody", First(Script::First::kShort),
                          "Wait Message 1 Failed - Message shorter than its Content-Length "
                          "(ReceiveMessage)9999"};
  // Its session ended, the service still reads what the client sends.
  short_body.finals = 2;
  cases.push_back(short_body);
  ExchangeCase silence{"Silence", First(Script::First::kSilent),
                       "Wait Message 1 Failed - Timeout Waiting for Verifiable Packet from "
                       "server  (ReceiveAndDecrypt)9999"};
  // Like any failure of the first wait, this one is reported twice.
  silence.finals = 2;
  cases.push_back(silence);
  ExchangeCase down{"BothDown", Script{}, "Socket Error Trying to Connect BluePay Error 3006",
                    Role::kClosed, Role::kClosed};
  // No connection was made, so there is no final message to compare and the code is checked
  // instead.
  down.code = 3006;
  cases.push_back(down);
  ExchangeCase mute{"NoHandshakeAnswerOnEither", Script{}, "Server disconnected unexpectedly.",
                    Role::kMute, Role::kMute};
  // The peers accept the connection but leave the handshake unanswered, so each attempt ends by
  // the handshake budget and counts as a failed connect.
  mute.code = 9999;
  cases.push_back(mute);
  // A certificate for another host fails the connect step itself, so the client moves on to the
  // secondary and the download succeeds.
  cases.push_back({"WrongNameOnThePrimary", Script{}, "", Role::kWrongName, Role::kServes});
  ExchangeCase both_wrong{"WrongNameOnBoth", Script{},
                          "VerifyCertificateChain Failed (F) - Error = -2146762481 more: SSL "
                          "Certificate Common Name Does Not Match.",
                          Role::kWrongName, Role::kWrongName};
  both_wrong.code = 3111;
  cases.push_back(both_wrong);
  return cases;
}

class ProvisionExchangeTest : public ::testing::TestWithParam<ExchangeCase> {
 protected:
  // One CA, the TLS context that trusts it and the two peer certificates for
  // the whole table.
  static void SetUpTestSuite() {
    // Created once, because certificates and a TLS context are costly to make for each row.
    // SetUpTestSuite is static and has no fixture object, hence the static pointers.
    dir_ = new testing_support::TempDir();
    ca_ = new testing_support::TestCa(dir_->path());
    provider_ = new CSspiProvider();
    provider_->SetCaFile(ca_->ca_file());
    ASSERT_TRUE(provider_->StartSspi());
    good_ = ReadPeerTls(ca_->IssueLeaf("good", {}));
    // Issued by the same CA as the good one, so the name is the only thing wrong with it.
    wrong_name_ = ReadPeerTls(ca_->IssueLeaf("other", {.name = "other.example"}));
  }
  static void TearDownTestSuite() {
    // Released in the reverse order of creation, since the provider was given the CA's file and
    // the CA works in the temporary directory.
    delete provider_;
    delete ca_;
    delete dir_;
  }
  static DeployServicePeer::Tls ReadPeerTls(const testing_support::TestCertFiles& files) {
    DeployServicePeer::Tls tls;
    // These are EXPECT and not ASSERT because gtest's ASSERT macros return without a value, which
    // a function returning Tls does not allow.
    EXPECT_TRUE(platform::ReadWholeFile(files.cert, &tls.cert_chain_pem).ok);
    EXPECT_TRUE(platform::ReadWholeFile(files.key, &tls.key_pem).ok);
    return tls;
  }

  void SetUp() override {
    ASSERT_TRUE(crypto_.started());
    // Shared with the medium, so the test can still look at the slots after the store has taken
    // the medium over.
    storage_ = std::make_shared<CMemorySlotMedium::Storage>();
    g_SettingsStore.SetMedium(std::make_unique<CMemorySlotMedium>(storage_));
    ASSERT_TRUE(g_SettingsStore.LoadParams());
    CParamSettings old;
    old.SetDefaults();
    // Values that differ from the good set, so a failed download that changed anything would show.
    ASSERT_TRUE(old.SetParamValue(kParamMerchantId, "OLDMERCHANT1"));
    ASSERT_TRUE(old.SetParamValue(kParamSecretKey, "old secret"));
    ASSERT_TRUE(old.SetParamValue(kParamLaneIds, "1$2"));
    ASSERT_TRUE(g_SettingsStore.StoreParams(old));
    // The refusing medium comes in only after the old set was stored, since it would refuse that
    // one too. It works on the same storage, and loading again gives the store the old set through
    // it.
    if (GetParam().store_fails) {
      g_SettingsStore.SetMedium(std::make_unique<RefusingMedium>(storage_));
      ASSERT_TRUE(g_SettingsStore.LoadParams());
    }
    // Taken last, so it holds exactly what the download finds.
    before_ = storage_->slots;
  }

  std::unique_ptr<CProvisionChannel> MakeChannel() {
    auto channel = std::make_unique<CProvisionSslClient>(provider_->GetCredential(), cancel_);
    // Keeps the rows with a mute peer short, as each of them waits for two handshakes.
    channel->SetHandshakeBudgetForTesting(300);
    return channel;
  }

  // Starts the peers the row asks for, runs one download and compares three views of the outcome:
  // what the client reports, what the store and its medium hold, and what the service received.
  void Run() {
    const ExchangeCase& c = GetParam();

    DeployServicePeer* serving = nullptr;
    auto start = [&](Role role, std::unique_ptr<DeployServicePeer>* peer) {
      Script script = c.script;
      if (role == Role::kMute) script.no_handshake = true;
      // Gives a port without a listener and leaves the peer pointer null.
      if (role == Role::kClosed) return deploy_peer::ClosedPort();
      *peer = std::make_unique<DeployServicePeer>(testing_support::kTestServicePhrase, script,
                                                  role == Role::kWrongName ? &wrong_name_ : &good_);
      // Remembers the peer whose record is checked later. No row lets both servers serve, so there
      // is one at most.
      if (role == Role::kServes && serving == nullptr) serving = peer->get();
      return (*peer)->port();
    };
    // Declared before the client and so destroyed after it; the peers are still there when the
    // client disconnects.
    std::unique_ptr<DeployServicePeer> primary, secondary;
    // Started first, because a row with same_port gives this port to the primary as well.
    const int secondary_port = start(c.secondary, &secondary);
    const int primary_port = c.same_port ? secondary_port : start(c.primary, &primary);

    CProvisionClient::Options options;
    options.primary = {c.primary_host, primary_port};
    options.secondary = {"localhost", secondary_port};
    options.dev_id = "00112233445566778899AABBCCDDEEFF";
    options.machine_id = "test-machine-id";
    options.connect_timeout_ms = 2000;
    options.receive_budget_ms = 300;
    CProvisionClient client(MakeChannel(), options);
    const bool ok = client.RetrieveParams();
    const std::string text = client.GetSocketErrorText();

    deploy_peer::Seen seen;
    // Waits for the service to finish before its record is read, as the final message may still be
    // on its way when RetrieveParams returns. With no serving peer the record stays empty.
    if (serving != nullptr) seen = serving->WaitDone();

    if (c.text.empty()) {
      EXPECT_TRUE(ok) << text;
      const CParamSettings now = g_SettingsStore.GetParams();
      for (const auto& [number, value] : deploy_peer::GoodValues()) {
        EXPECT_EQ(now.GetParamValue(number), value) << number;
      }
      // Read back from the medium, not only the store's copy.
      CParamSettings stored;
      // The slots are joined in order into one text and parsed afresh, independently of the store.
      std::string storage_text;
      for (const std::string& slot : storage_->slots) storage_text += slot;
      ASSERT_TRUE(stored.ParseStorageText(storage_text));
      EXPECT_EQ(stored.GetParamValue(kParamSecretKey), deploy_peer::kGoodSecretKey);
      EXPECT_EQ(seen.finals, std::vector<std::string>{"OK"});
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(text, c.text);
      if (c.code != 0) {
        EXPECT_EQ(client.GetSocketErrorCode(), c.code);
      }
      // Compares the raw slots, so even a rewrite that leaves the same values but other bytes
      // would fail.
      EXPECT_EQ(storage_->slots, before_);
      EXPECT_EQ(g_SettingsStore.GetParamValue(kParamMerchantId), "OLDMERCHANT1");
      if (serving != nullptr) {
        // The service must have received the very text the client reports, as often as the row
        // says and nothing besides.
        EXPECT_EQ(seen.finals, std::vector<std::string>(c.finals, c.text));
      }
    }
    // Neither as it stands nor as a received text is shown (URL-encoded).
    for (const std::string& secret :
         {std::string(deploy_peer::kGoodSecretKey), std::string(deploy_peer::kGoodPassword),
          UrlEncodeForLog(deploy_peer::kGoodSecretKey),
          UrlEncodeForLog(deploy_peer::kGoodPassword)}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
      for (const std::string& final_text : seen.finals) {
        EXPECT_EQ(final_text.find(secret), std::string::npos) << secret;
      }
    }

    // Rows that fail before the request leave this empty and have nothing to check.
    if (!seen.request_body.empty()) {
      EXPECT_EQ(seen.request["REQ"], "VORN_PARAMETERS");
      EXPECT_EQ(seen.request["AVER"], "5.10");
      EXPECT_EQ(seen.request["DEVID"], options.dev_id);
      EXPECT_EQ(seen.request["MACHINE_ID"], options.machine_id);
      EXPECT_EQ(seen.request["PVER"], "2");
      EXPECT_EQ(seen.request["PHVER"], "1");
      // Sixteen random bytes give 32 hex digits.
      EXPECT_EQ(seen.request["CR"].size(), 32u);
      EXPECT_EQ(seen.request["SDT"].size(), 14u);
      // An odd challenge has no bytes to encrypt, so the answer must be empty; for an even one the
      // peer itself has checked it.
      if (c.script.challenge_hex.size() % 2 == 1) {
        EXPECT_EQ(seen.request["CC"], "");
      } else {
        EXPECT_TRUE(seen.challenge_answered);
      }
    }
  }

  static testing_support::TempDir* dir_;
  static testing_support::TestCa* ca_;
  // Passed to each channel but not signalled in these tests, so no row ends by cancellation.
  platform::Event cancel_{platform::Event::Mode::kManual};
  static CSspiProvider* provider_;
  static DeployServicePeer::Tls good_;
  static DeployServicePeer::Tls wrong_name_;

  testing_support::ScopedTestCrypto crypto_;
  std::shared_ptr<CMemorySlotMedium::Storage> storage_;
  std::array<std::string, kChunkSlotCount> before_;
};

// Static members need a definition outside the class; SetUpTestSuite fills them before the first
// row runs.
testing_support::TempDir* ProvisionExchangeTest::dir_ = nullptr;
testing_support::TestCa* ProvisionExchangeTest::ca_ = nullptr;
CSspiProvider* ProvisionExchangeTest::provider_ = nullptr;
DeployServicePeer::Tls ProvisionExchangeTest::good_;
DeployServicePeer::Tls ProvisionExchangeTest::wrong_name_;

TEST_P(ProvisionExchangeTest, RetrieveParams) { Run(); }

// gtest builds the table before SetUpTestSuite runs, so Cases must not use the fixture's statics.
// The row names become part of the test names and have to be unique, without blanks or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, ProvisionExchangeTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvt
