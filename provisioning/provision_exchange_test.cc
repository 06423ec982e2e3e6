// The whole download against the deployment-service peer: one table of
// exchanges, each ending either with the new set stored or with the stored set
// unchanged byte for byte and the exact reason, which the service also gets as
// the final message.
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/memory_slot_medium.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "provisioning/provision_client.h"
#include "tests/peers/deploy_service.h"
#include "tests/support/crypto_fixture.h"

namespace kvt {
namespace {

using deploy_peer::DeployServicePeer;
using deploy_peer::ParamItems;
using deploy_peer::Script;

// Plain TCP in place of TLS, for the rows that test the messages only.
class PlainTestChannel : public CProvisionChannel {
 public:
  ~PlainTestChannel() override { Disconnect(); }
  bool Connect(const std::string& host, int port, uint32_t) override {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) {
      return Failed(3006, "no such host");
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int r = ::connect(fd_, res->ai_addr, res->ai_addrlen);
    ::freeaddrinfo(res);
    if (r != 0) {
      Disconnect();
      return Failed(3006, "connect refused");
    }
    return true;
  }
  void Disconnect() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool EncryptSend(const char* data, size_t length) override {
    return fd_ >= 0 && ::send(fd_, data, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
  }
  int ReceiveAndDecrypt(uint32_t* count, std::string* text, uint32_t budget_ms) override {
    *count = 0;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(budget_ms)) <= 0) {
      text_ = "plain timeout";
      return kProvisionReceiveTimeout;
    }
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return kProvisionReceiveFailed;
    if (n == 0) return kProvisionReceiveClosed;
    text->append(buf, static_cast<size_t>(n));
    *count = static_cast<uint32_t>(n);
    return kProvisionReceiveOk;
  }
  int32_t GetSocketErrorCode() const override { return code_; }
  std::string GetSocketErrorText() const override { return text_; }
  void SetSocketErrorText(const std::string& text) override { text_ = text; }
  void RestoreSocketError(int32_t code, const std::string& text) override {
    code_ = code;
    text_ = text;
  }

 private:
  bool Failed(int32_t code, const char* text) {
    code_ = code;
    text_ = text;
    return false;
  }
  int fd_ = -1;
  int32_t code_ = 9999;
  std::string text_;
};

// A medium whose commits fail: the store refuses every new set.
class RefusingMedium : public CMemorySlotMedium {
 public:
  using CMemorySlotMedium::CMemorySlotMedium;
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

struct ExchangeCase {
  const char* name;
  Script script;
  // Empty: success. Otherwise the exact last error text.
  std::string text;
  Role primary = Role::kServes;
  Role secondary = Role::kClosed;
  bool tls_only = false;
  bool store_fails = false;
  // How often the service gets the final text (the first wait's failure twice).
  size_t finals = 1;
  // The last error code afterwards; 0 leaves it unchecked.
  int32_t code = 0;
};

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
      {"WrongAnswerBeforeAnyOtherFault",
       Edited([](ParamItems* i) {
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
      {"DuplicateNumber",
       Edited([](ParamItems* i) {
         i->Remove("9");
         i->Add("06", "MERCHANT CATEGORY|NS1|1|2|0");
       }),
       parse + "Parm#: 6 is given twice."},
      {"OutOfRangeNumber",
       Edited([](ParamItems* i) {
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
       false, true},
      {"SplitOverTwoRecords", First(Script::First::kSplit), ""},
      {"SilenceAfterTheRequest",
       [] {
         Script s;
         s.silent_after_request = true;
         return s;
       }(),
       "Wait Message 2 Failed - Timeout Waiting for Verifiable Packet from server  "
       "(ReceiveAndDecrypt)9999",
       Role::kServes, Role::kClosed, true},
      {"PrimaryRefusedSecondaryUp", Script{}, "", Role::kClosed, Role::kServes},
  };
  ExchangeCase odd{"OddLengthChallenge", Script{}, "Error(QRNS): Challenge Response Invalid"};
  odd.script.challenge_hex = "ABCDE";
  cases.push_back(odd);
  ExchangeCase handshake{"FirstMessageInTheHandshakesLastSegment",
                         First(Script::First::kWithHandshake), ""};
  handshake.script.tls12_only = true;
  handshake.tls_only = true;
  cases.push_back(handshake);
  ExchangeCase short_body{"ShortBody", First(Script::First::kShort),
                          "Wait Message 1 Failed - Message shorter than its Content-Length "
                          "(ReceiveMessage)9999"};
  short_body.tls_only = true;
  short_body.finals = 0;  // the service has ended its session
  cases.push_back(short_body);
  ExchangeCase silence{"Silence", First(Script::First::kSilent),
                       "Wait Message 1 Failed - Timeout Waiting for Verifiable Packet from "
                       "server  (ReceiveAndDecrypt)9999"};
  silence.tls_only = true;
  silence.finals = 2;
  cases.push_back(silence);
  ExchangeCase down{"BothDown", Script{}, "Socket Error Trying to Connect BluePay Error 3006",
                    Role::kClosed, Role::kClosed, true};
  down.code = 3006;
  cases.push_back(down);
  ExchangeCase mute{"NoHandshakeAnswerOnEither", Script{}, "Server disconnected unexpectedly.",
                    Role::kMute, Role::kMute, true};
  mute.code = 9999;
  cases.push_back(mute);
  cases.push_back({"WrongNameOnThePrimary", Script{}, "", Role::kWrongName, Role::kServes, true});
  ExchangeCase both_wrong{"WrongNameOnBoth", Script{},
                          "VerifyCertificateChain Failed (F) - Error = -2146762481 more: SSL "
                          "Certificate Common Name Does Not Match.",
                          Role::kWrongName, Role::kWrongName, true};
  both_wrong.code = 3111;
  cases.push_back(both_wrong);
  return cases;
}

class ProvisionExchangeTest : public ::testing::TestWithParam<ExchangeCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(crypto_.started());
    storage_ = std::make_shared<CMemorySlotMedium::Storage>();
    g_SettingsStore.SetMedium(std::make_unique<CMemorySlotMedium>(storage_));
    ASSERT_TRUE(g_SettingsStore.LoadParams());
    CParamSettings old;
    old.SetDefaults();
    ASSERT_TRUE(old.SetParamValue(kParamMerchantId, "OLDMERCHANT1"));
    ASSERT_TRUE(old.SetParamValue(kParamSecretKey, "old secret"));
    ASSERT_TRUE(old.SetParamValue(kParamLaneIds, "1$2"));
    ASSERT_TRUE(g_SettingsStore.StoreParams(old));
    if (GetParam().store_fails) {
      g_SettingsStore.SetMedium(std::make_unique<RefusingMedium>(storage_));
      ASSERT_TRUE(g_SettingsStore.LoadParams());
    }
    before_ = storage_->slots;
  }

  virtual bool tls() const { return false; }
  virtual std::unique_ptr<CProvisionChannel> MakeChannel() {
    return std::make_unique<PlainTestChannel>();
  }
  // The peer's certificate: for the client's host name, or for another one.
  virtual const DeployServicePeer::Tls* PeerTls(bool right_name) { return nullptr; }
  virtual std::string HostName() const { return "127.0.0.1"; }

  void Run() {
    const ExchangeCase& c = GetParam();
    if (c.tls_only && !tls()) GTEST_SKIP() << "needs the TLS channel";

    DeployServicePeer* serving = nullptr;
    auto start = [&](Role role, std::unique_ptr<DeployServicePeer>* peer) {
      Script script = c.script;
      if (role == Role::kMute) script.no_handshake = true;
      if (role == Role::kClosed) return deploy_peer::ClosedPort();
      *peer = std::make_unique<DeployServicePeer>(testing_support::kTestServicePhrase, script,
                                                  PeerTls(role != Role::kWrongName));
      if (role == Role::kServes && serving == nullptr) serving = peer->get();
      return (*peer)->port();
    };
    std::unique_ptr<DeployServicePeer> primary, secondary;
    const int primary_port = start(c.primary, &primary);
    const int secondary_port = start(c.secondary, &secondary);

    CProvisionClient::Options options;
    options.primary = {HostName(), primary_port};
    options.secondary = {HostName(), secondary_port};
    options.dev_id = "00112233445566778899AABBCCDDEEFF";
    options.machine_id = "test-machine-id";
    options.connect_timeout_ms = 2000;
    options.receive_budget_ms = 300;
    CProvisionClient client(MakeChannel(), options);
    const bool ok = client.RetrieveParams();
    const std::string text = client.GetSocketErrorText();

    deploy_peer::Seen seen;
    if (serving != nullptr) seen = serving->WaitDone();

    if (c.text.empty()) {
      EXPECT_TRUE(ok) << text;
      const CParamSettings now = g_SettingsStore.GetParams();
      for (const auto& [number, value] : deploy_peer::GoodValues()) {
        EXPECT_EQ(now.GetParamValue(number), value) << number;
      }
      // Read back from the medium, not only the store's copy.
      CParamSettings stored;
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
      EXPECT_EQ(storage_->slots, before_);
      EXPECT_EQ(g_SettingsStore.GetParamValue(kParamMerchantId), "OLDMERCHANT1");
      if (serving != nullptr) {
        EXPECT_EQ(seen.finals, std::vector<std::string>(c.finals, c.text));
      }
    }
    EXPECT_EQ(text.find(deploy_peer::kGoodSecretKey), std::string::npos);
    for (const std::string& final_text : seen.finals) {
      EXPECT_EQ(final_text.find(deploy_peer::kGoodSecretKey), std::string::npos);
    }

    if (!seen.request_body.empty()) {
      EXPECT_EQ(seen.request["REQ"], "VORN_PARAMETERS");
      EXPECT_EQ(seen.request["AVER"], "5.10");
      EXPECT_EQ(seen.request["DEVID"], options.dev_id);
      EXPECT_EQ(seen.request["MACHINE_ID"], options.machine_id);
      EXPECT_EQ(seen.request["PVER"], "2");
      EXPECT_EQ(seen.request["PHVER"], "1");
      EXPECT_EQ(seen.request["CR"].size(), 32u);
      EXPECT_EQ(seen.request["SDT"].size(), 14u);
      if (c.script.challenge_hex.size() % 2 == 1) {
        EXPECT_EQ(seen.request["CC"], "");
      } else {
        EXPECT_TRUE(seen.challenge_answered);
      }
    }
  }

  testing_support::ScopedTestCrypto crypto_;
  std::shared_ptr<CMemorySlotMedium::Storage> storage_;
  std::array<std::string, kChunkSlotCount> before_;
};

TEST_P(ProvisionExchangeTest, OverPlainTcp) { Run(); }

INSTANTIATE_TEST_SUITE_P(Table, ProvisionExchangeTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvt
