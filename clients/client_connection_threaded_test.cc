// The lane service end to end: the real listener on a free loopback port, the
// lane peer (written from the protocol) on the other side, and a fake
// processing thread where the gateway link would move queue entries along.
#include "clients/client_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "clients/client_listener.h"
#include "core/crypto_service.h"
#include "core/log.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "tests/peers/lane_crypto.h"
#include "tests/peers/lane_session.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/temp_dir.h"
#include "transactions/intake.h"
#include "transactions/stores.h"

namespace kvt {
namespace {

using lane_peer::CmdResult;
using lane_peer::HostFrame;
using lane_peer::JoinPairs;
using lane_peer::LaneCrypto;
using lane_peer::LaneSession;
using lane_peer::LoginPlan;
using namespace std::chrono_literals;

// One-byte strings rather than chars, so that "abort" + FS joins text; a literal plus a char would
// be pointer arithmetic. In a request FS ends the trace and ETX ends the message. In the login
// answer RS and US enclose the hex block.
const std::string FS(1, '\x1C');
const std::string RS(1, '\x1E');
const std::string US(1, '\x1F');
const std::string ETX(1, '\x03');

// A request the service answers by itself: an acknowledgement, then an encrypted answer, and no
// queue entry. Tests use it for traffic that leaves the queue count alone. The TStream pair has to
// stay first, because the log masking test overwrites element 0.
const std::vector<std::string> kServerVersion = {"TStream=Admin", "MerchantID=m", "ClientID=1",
                                                 "TranCode=ServerVersion"};
const std::vector<std::string> kParams = {"TStream=Admin", "MerchantID=m", "ClientID=1",
                                          "TranCode=GetHalvoraParms"};

// The invoice number is the steering wheel: Decide picks the outcome from it, and two sales with
// the same invoice are duplicates, as all other fields are constant. The account passes the Luhn
// check on purpose, so CardNumbersIn notices it if it reaches the log unmasked.
std::vector<std::string> CreditSale(const std::string& invoice) {
  return {"TStream=Transaction",  "MerchantID=m", "ClientID=7",    "TranType=Credit",
          "InvoiceNo=" + invoice, "RefNo=R1",     "TranCode=Sale", "AcctNo=4111111111111111",
          "ExpDate=1229",         "Purchase=1.00"};
}

// clang-format off
std::vector<std::string> OfflineDecline(const std::string& app_id) {
  // The application id decides what comes back. "A0000000031010" brings the parameters listed
  // under its first ten characters, A000000003, while "B0001" matches nothing and brings an empty
  // OfflineDecline block.
  return {"TStream=Transaction", "MerchantID=m",     "ClientID=7",
          "TranType=EMVCredit",  "InvoiceNo=I9",     "RefNo=R9",
          "TranCode=EMVOfflineDeclinedSale", "EMVEntrySource=Chip",
          "AcctNo=4111111111111111", "ExpDate=1229", "Purchase=1.00",
          "EMVAppID=" + app_id};
}
// clang-format on

// The Luhn check over a run of digits.
bool LuhnValid(const std::string& digits) {
  // Works from the right and doubles every second digit. For 4111111111111111 the eight undoubled
  // ones give 8, seven doubled ones give 14 and the doubled 4 gives 8; the sum 30 passes. An empty
  // string would pass too, so callers have to check the length, and anything but digits gives a
  // meaningless sum.
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (twice) {
      d *= 2;
      // Taking 9 off a two-digit product equals adding its digits: 8 doubled is 16, and 16 - 9 = 7
      // = 1 + 6.
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

// Every run of 13 to 19 digits in the line that passes the Luhn check.
std::vector<std::string> CardNumbersIn(const std::string& line) {
  // Tries every window inside a run, so a card number glued to other digits is still found. A run
  // of 16 digits has ten windows: four of 13, three of 14, two of 15 and one of 16. Since about
  // one random number in ten passes Luhn, a long harmless digit run in a log line can be reported
  // as well.
  std::vector<std::string> found;
  size_t i = 0;
  while (i < line.size()) {
    // The cast is needed because isdigit is undefined for negative values, which bytes above 0x7F
    // become where char is signed.
    if (!isdigit(static_cast<unsigned char>(line[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < line.size() && isdigit(static_cast<unsigned char>(line[j]))) ++j;
    const std::string run = line.substr(i, j - i);
    for (size_t len = 13; len <= 19 && len <= run.size(); ++len) {
      for (size_t at = 0; at + len <= run.size(); ++at) {
        if (LuhnValid(run.substr(at, len))) found.push_back(run.substr(at, len));
      }
    }
    i = j;
  }
  return found;
}

// The login budget is not set here and keeps its default. The receive wait is short because
// finished results go out only after a quiet receive, so it adds to the time of each delivery. The
// 10 s drain is deliberately longer than the 5 s that WaitFor allows, so a drain that merely timed
// out cannot pass for one that ended early.
ClientSessionTiming FastTiming() {
  ClientSessionTiming t;
  t.receive_wait = 50ms;
  t.drain_poll = 20ms;
  t.idle_timeout = 60s;
  t.drain_timeout = 10s;
  return t;
}

// Holds one listener, at most one fake processor and the captured log for each test. Session
// threads log while the test thread reads, so log_lines_ and on_log_ are touched under log_mu_.
// The request queue, the cache and the settings are globals that outlive the fixture, which is why
// set-up and tear-down put them in a known state.
class LaneServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(crypto_.started());
    testing_support::UseTestParams();
    g_RequestQueue.ClearQueue();
    // The tap runs with log_mu_ held, and that mutex is not recursive: an on_log_ hook must
    // neither lock it again nor log a line, or the thread deadlocks. The lambda captures the
    // fixture, so TearDown has to remove it before the fixture goes.
    SetLogTapForTesting([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mu_);
      log_lines_.push_back(line);
      if (on_log_) on_log_(line);
    });
  }

  // The order matters. The listener goes first, so its sessions end while the processor, the tap
  // and the queue still exist. Ending sessions can still log, so a hook that captured a test's
  // locals must have been cleared before the test body returned.
  void TearDown() override {
    listener_.reset();
    StopProcessor();
    SetLogTapForTesting(nullptr);
    std::lock_guard<std::mutex> lock(log_mu_);
    // Each line is copied because PrepareLogLine edits in place and the failure message should
    // show the prepared text. This makes every test of the fixture a check on card numbers in the
    // log, whatever else it tests.
    for (std::string line : log_lines_) {
      // What the writer puts in the file.
      PrepareLogLine(&line);
      EXPECT_TRUE(CardNumbersIn(line).empty()) << "card number in the log: " << line;
    }
    g_RequestQueue.ClearQueue();
    SetCreditListeningPort(kCreditListeningPort);
  }

  // Drops an earlier listener before making the new one, so two never run side by side. Port 0
  // lets the system choose a free port; GetPort then tells which one, and the global credit port
  // is set to match until TearDown restores the constant. A failed assertion in here returns to
  // the test, which carries on.
  void Start(ClientSessionTiming timing = FastTiming(), int max_connections = 200,
             int ceiling = 250) {
    listener_.reset();
    listener_ = std::make_unique<CClientListener>(ClientServiceOptions{"SERIAL-0123", timing});
    listener_->SetMaxConnections(max_connections);
    listener_->SetSessionCeiling(ceiling);
    ASSERT_EQ(listener_->StartListening(0), 0);
    SetCreditListeningPort(listener_->GetPort());
  }

  // Sets the phrase alone and leaves the other fields at the plan's defaults. Tests start from
  // this accepted plan and change just what they are about, so a refusal can be put down to that
  // change.
  static LoginPlan GoodLogin() {
    LoginPlan plan;
    plan.phrase = testing_support::kTestLoginPhrase;
    return plan;
  }

  // Connects, reads the greeting and logs in; the login answer's code.
  int ConnectAndLogin(LaneSession* lane, const LoginPlan& plan, CmdResult* answer = nullptr) {
    // The negative results name the step that failed: -1 connecting, -2 the greeting, -3 the login
    // exchange. They cannot be confused with the codes the tests expect from the host. Callers
    // that need the code alone may leave `answer` null.
    CmdResult local;
    if (answer == nullptr) answer = &local;
    if (!lane->Connect(listener_->GetPort())) return -1;
    if (!lane->ReadGreeting()) return -2;
    if (!lane->Login(plan, answer)) return -3;
    return answer->code;
  }

  // Returns void because ASSERT macros need it. A failure leaves this helper, not the calling
  // test, so the test goes on with a lane that is not logged in.
  void LoggedIn(LaneSession* lane) { ASSERT_EQ(ConnectAndLogin(lane, GoodLogin()), 2000); }

  // Sends one request and reads its acknowledgement.
  void SendAndAck(LaneSession* lane, const std::vector<std::string>& pairs,
                  const std::string& trace = "trace") {
    // Takes the next frame as the acknowledgement, so no other answer may be under way on this
    // lane. The text is compared by its prefix because the number after it is the current queue
    // count, as in "Queued:045:007".
    ASSERT_TRUE(lane->SendRaw(lane->BuildRequest(trace, JoinPairs(pairs))));
    CmdResult ack;
    ASSERT_TRUE(lane->ReadCmd(&ack));
    EXPECT_EQ(ack.code, 0);
    EXPECT_EQ(ack.text.rfind("Queued:045:", 0), 0u) << ack.text;
    EXPECT_EQ(ack.trace, trace);
  }

  // Reads an encrypted answer and decrypts it.
  std::string ReadEncrypted(LaneSession* lane) {
    // Decrypts with the lane's current key, and BuildRequest replaces that key each time. So this
    // opens the answer to the request built last; an earlier one needs its saved key or
    // DecryptFor. The function returns a value and therefore uses EXPECT: after a failure it
    // returns whatever `plain` holds, and the caller's own check fails too.
    HostFrame frame;
    std::string plain;
    EXPECT_TRUE(lane->ReadFrame(&frame));
    EXPECT_EQ(frame.flag, '2');
    EXPECT_TRUE(lane->Decrypt(frame, &plain));
    return plain;
  }

  // The fake processing thread: every queued entry gets the outcome `decide`
  // gives it (by the entry's invoice number), as the gateway link would write it.
  void StartProcessor(std::function<bool(CTransaction*)> decide) {
    // `decide` works on a snapshot copy, so nothing changes in the queue until UpdateBySeq writes
    // it back. If it returns false the entry stays queued and is offered again about 5 ms later.
    // It runs on the processor thread and must guard what it shares with the test. Call
    // StopProcessor before starting another one, since assigning to a running std::thread ends the
    // process.
    processor_stop_ = false;
    processor_ = std::thread([this, decide] {
      while (!processor_stop_) {
        std::list<CTransaction> all;
        g_RequestQueue.SnapshotAll(all);
        for (CTransaction& t : all) {
          if (t.ProcessingState != kProcQueued) continue;
          if (decide(&t)) g_RequestQueue.UpdateBySeq(t.SequenceNumber, t);
        }
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  // Does nothing if no processor was started or it was stopped already, so a test may call it
  // midway and TearDown again. Once it returns, no further outcome is written.
  void StopProcessor() {
    processor_stop_ = true;
    if (processor_.joinable()) processor_.join();
  }

  // Polls on the calling thread, so `done` runs many times and should be cheap. The last call
  // after the loop catches a condition that became true during the final sleep.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }

  // Hands out a copy, so a caller can search it at leisure while the sessions go on logging.
  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> lock(log_mu_);
    return log_lines_;
  }

  // Declared first and so destroyed last: the crypto service outlasts the listener, whose sessions
  // use it.
  testing_support::ScopedTestCrypto crypto_;
  std::unique_ptr<CClientListener> listener_;
  std::thread processor_;
  // Atomic because the test thread sets it while the processor thread reads it.
  std::atomic<bool> processor_stop_{false};
  std::mutex log_mu_;
  std::vector<std::string> log_lines_;
  // Called for each line as it is logged, on the logging thread (under log_mu_).
  std::function<void(const std::string&)> on_log_;
};

TEST_F(LaneServiceTest, GreetingBytes) {
  Start();
  LaneSession lane;
  ASSERT_TRUE(lane.Connect(listener_->GetPort()));
  HostFrame frame;
  ASSERT_TRUE(lane.ReadFrame(&frame));
  EXPECT_EQ(frame.flag, '0');
  const std::string key_text = g_CryptoService.GetPublicKeyText();
  // regex_match has to cover the whole body, so one extra or missing byte fails the test. The
  // first group takes the key's hex digits without their framing bytes, and the second takes the
  // challenge, 32 hex digits for 16 bytes.
  const std::regex layout(
      "<\\?xml version=\"1.0\"\\?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
      "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
      "\t\t<KVTXReturnCode>000000</KVTXReturnCode>\r\n"
      "\t\t<CmdStatus>Success</CmdStatus>\r\n"
      "\t\t<TextResponse>CONNECTED to KVT_IP! -- Password "
      "\\?\x11([0-9A-F]+)\x12\x1E([0-9A-F]{32})\x1F</TextResponse>\r\n"
      "\t\t<UserTraceData></UserTraceData>\r\n\t</CmdResponse>\r\n</RStream>\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(frame.body, m, layout)) << frame.body;
  // The framing bytes were left out of the group and are put back here, because the service's key
  // text includes them.
  EXPECT_EQ("\x11" + m[1].str() + "\x12", key_text);
  // A fresh challenge for every lane.
  LaneSession second;
  ASSERT_TRUE(second.Connect(listener_->GetPort()));
  ASSERT_TRUE(second.ReadGreeting());
  ASSERT_TRUE(lane.crypto().SetServerPublicKeyText(key_text));
  EXPECT_NE(LaneCrypto::ToHex(second.challenge().data(), 16), m[2].str());
}

TEST_F(LaneServiceTest, LoginOutcomes) {
  // `change` turns a good plan into the case at hand, and `params` are laid over the standard test
  // parameters before the lane connects.
  struct Case {
    const char* what;
    std::function<void(LoginPlan*)> change;
    std::vector<std::pair<uint32_t, std::string>> params;
    int code;
  };
  const std::string alt = testing_support::kTestAltLoginPhrase;
  // The marker rows show that exactly "M" selects the alternate key: "m" and "MM" are judged by
  // the standard one. The answer rows show that all 32 characters count and no more may follow,
  // since 33 with the right first 32 are refused. Lower-case hex is refused as well.
  const Case cases[] = {
      {"good", [](LoginPlan*) {}, {}, 2000},
      {"no FS, no marker", [](LoginPlan* s) { s->with_fs = false; }, {}, 2000},
      {"wrong phrase", [](LoginPlan* s) { s->phrase = "other"; }, {}, 2010},
      {"marker M, alternate key",
       [&](LoginPlan* s) {
         s->marker = "M";
         s->phrase = alt;
       },
       {},
       2000},
      {"marker M, standard key", [](LoginPlan* s) { s->marker = "M"; }, {}, 2010},
      {"marker m, alternate key",
       [&](LoginPlan* s) {
         s->marker = "m";
         s->phrase = alt;
       },
       {},
       2010},
      {"marker m, standard key", [](LoginPlan* s) { s->marker = "m"; }, {}, 2000},
      {"marker MM, alternate key",
       [&](LoginPlan* s) {
         s->marker = "MM";
         s->phrase = alt;
       },
       {},
       2010},
      {"lower-case answer", [](LoginPlan* s) { s->lower_case_answer = true; }, {}, 2010},
      {"answer of 30", [](LoginPlan* s) { s->answer_chars = 30; }, {}, 2010},
      {"answer of 34", [](LoginPlan* s) { s->answer_chars = 34; }, {}, 2010},
      {"answer of 33, right in its first 32", [](LoginPlan* s) { s->answer_chars = 33; }, {}, 2010},
      {"no version block", [](LoginPlan* s) { s->with_version = false; }, {}, 2020},
      {"odd version block", [](LoginPlan* s) { s->version_hex = "ABC"; }, {}, 2000},
      {"password right", [](LoginPlan* s) { s->password = "pw77"; }, {{4, "Y"}, {5, "pw77"}}, 2000},
      {"password wrong", [](LoginPlan* s) { s->password = "pw78"; }, {{4, "Y"}, {5, "pw77"}}, 2009},
      {"password wrong, no version",
       [](LoginPlan* s) {
         // Two reasons to refuse at once. Getting 2009 and not 2020 shows that the password is
         // checked before the version block.
         s->password = "pw78";
         s->with_version = false;
       },
       {{4, "Y"}, {5, "pw77"}},
       2009},
      {"parameter 4 N takes anything",
       [](LoginPlan* s) { s->password = "junk"; },
       {{4, "N"}, {5, "pw77"}},
       2000},
      {"empty parameter 5", [](LoginPlan* s) { s->password = ""; }, {{4, "Y"}, {5, ""}}, 2000}};
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Resets the parameters for each case; otherwise parameters 4 and 5 of one row would decide
    // the login of the next.
    testing_support::UseTestParams();
    CParamSettings set = g_SettingsStore.GetParams();
    for (const auto& [n, v] : c.params) ASSERT_TRUE(set.SetParamValue(n, v));
    ASSERT_TRUE(g_SettingsStore.StoreParams(set));
    LoginPlan plan = GoodLogin();
    c.change(&plan);
    LaneSession lane;
    CmdResult answer;
    EXPECT_EQ(ConnectAndLogin(&lane, plan, &answer), c.code) << answer.text;
    if (c.code == 2000) {
      std::string expected = "Login Verified." + RS;
      // The service sends the lane's version bytes back encrypted under the phrase that logged in,
      // as proof that it holds the same key. The default even-length block is decoded and echoed
      // in hex. "ABC" has three digits and cannot be decoded, so there RS is followed directly by
      // US although the login succeeds.
      if (plan.version_hex.size() % 2 == 0) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(LaneCrypto::FromHex(plan.version_hex, &bytes));
        const std::string enc =
            LaneCrypto::EncryptWithPhrase(plan.phrase, std::string(bytes.begin(), bytes.end()));
        expected += LaneCrypto::ToHex(reinterpret_cast<const uint8_t*>(enc.data()), enc.size());
      }
      EXPECT_EQ(answer.text, expected + US);
      EXPECT_EQ(answer.status, "Success");
    } else {
      EXPECT_EQ(answer.status, "Error");
      EXPECT_TRUE(lane.WaitClosed()) << "the session ends after a refusal";
    }
  }
}

TEST_F(LaneServiceTest, LoginTextsAndTheGoodbyes) {
  Start();
  const struct {
    std::function<void(LoginPlan*)> change;
    const char* text;
  } cases[] = {{[](LoginPlan* s) { s->phrase = "x"; },
                "Password Failed!(Challenge/Response) -- Disconnecting."},
               {[](LoginPlan* s) { s->with_version = false; },
                "Requires DEROvezurO Upgrade to 3.xx or Above. - Failed! -- Disconnecting."}};
  // The returned code is ignored here, as LoginOutcomes covers the codes; what counts is the exact
  // wording.
  for (const auto& c : cases) {
    LoginPlan plan = GoodLogin();
    c.change(&plan);
    LaneSession lane;
    CmdResult answer;
    ConnectAndLogin(&lane, plan, &answer);
    EXPECT_EQ(answer.text, c.text);
  }
  // Requires a password, which the good plan does not carry, so its right phrase is not enough.
  testing_support::UseTestParams({{4, "Y"}, {5, "secret"}});
  LaneSession lane;
  CmdResult answer;
  ConnectAndLogin(&lane, GoodLogin(), &answer);
  EXPECT_EQ(answer.code, 2009);
  EXPECT_EQ(answer.text, "Password Failed!(Client/Server) -- Disconnecting.");
}

TEST_F(LaneServiceTest, LoginNeverCompletedGets2002AfterTheBudget) {
  ClientSessionTiming t = FastTiming();
  t.login_budget = 300ms;
  Start(t);
  LaneSession lane;
  ASSERT_TRUE(lane.Connect(listener_->GetPort()));
  ASSERT_TRUE(lane.ReadGreeting());
  // Without an ETX this is never a complete message, so the session keeps waiting until the budget
  // runs out.
  ASSERT_TRUE(lane.SendRaw("half a login without its end"));
  const auto start = std::chrono::steady_clock::now();
  CmdResult answer;
  ASSERT_TRUE(lane.ReadCmd(&answer));
  // The bound is 250 ms and not the full 300 because the clock here starts after the greeting was
  // read, when part of the budget may have been used.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_EQ(answer.code, 2002);
  EXPECT_EQ(answer.text, "Login Failed! -- Disconnecting.");
  // Logged as a warning (after the send); the lane got the text unchanged.
  EXPECT_TRUE(WaitFor([&] {
    for (const std::string& line : LogLines()) {
      // The log line says Warning while the lane received Error for the same answer, so the status
      // is changed for the log alone. The test polls because the line is written after the lane
      // has its answer.
      if (line.find("Login Failed!") != std::string::npos &&
          line.find("<CmdStatus>Warning</CmdStatus>") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(answer.status, "Error");
}

TEST_F(LaneServiceTest, LoginSplitOverReceivesAndLongLoginRefused) {
  Start();
  LaneSession lane;
  ASSERT_TRUE(lane.Connect(listener_->GetPort()));
  ASSERT_TRUE(lane.ReadGreeting());
  const std::string login = lane.BuildLogin(GoodLogin());
  // Pieces of seven bytes with a pause between them are meant to arrive in separate receives, so
  // the session has to join them before it can judge the login.
  for (size_t at = 0; at < login.size(); at += 7) {
    ASSERT_TRUE(lane.SendRaw(login.substr(at, 7)));
    std::this_thread::sleep_for(5ms);
  }
  CmdResult answer;
  ASSERT_TRUE(lane.ReadCmd(&answer));
  EXPECT_EQ(answer.code, 2000);

  // A login longer than any message can be is never read to its end.
  LaneSession flood;
  ASSERT_TRUE(flood.Connect(listener_->GetPort()));
  ASSERT_TRUE(flood.ReadGreeting());
  // 40,000 bytes are more than the longest message, 32,767, and hold no ETX. The result of the
  // send is ignored because the host may refuse and close before it has taken everything.
  flood.SendRaw(std::string(40000, 'A'));
  ASSERT_TRUE(flood.ReadCmd(&answer));
  EXPECT_EQ(answer.code, 2002);
}

TEST_F(LaneServiceTest, OverTheLimitVerifiedThenRefused) {
  Start(FastTiming(), /*max_connections=*/2);
  // All four stay in scope to the end, so the lanes of `a` and `b` keep filling the limit of two
  // while `c` and `d` try.
  LaneSession a, b, c, d;
  LoggedIn(&a);
  LoggedIn(&b);
  CmdResult answer;
  EXPECT_EQ(ConnectAndLogin(&c, GoodLogin(), &answer), 2006);
  EXPECT_EQ(answer.text, "REFUSED - Max Connections (Failed)");
  EXPECT_TRUE(c.WaitClosed());
  LoginPlan wrong = GoodLogin();
  wrong.phrase = "wrong";
  // Getting 2010 and not 2006 shows the order: the login is judged first and the limit afterwards,
  // so a lane with a wrong phrase does not learn that the service is full.
  EXPECT_EQ(ConnectAndLogin(&d, wrong), 2010);
}

TEST_F(LaneServiceTest, ShutdownDuringLoginSends2003Only) {
  Start();
  LaneSession lane;
  ASSERT_TRUE(lane.Connect(listener_->GetPort()));
  ASSERT_TRUE(lane.ReadGreeting());
  listener_->SetShuttingDown();
  CmdResult answer;
  ASSERT_TRUE(lane.ReadCmd(&answer));
  EXPECT_EQ(answer.code, 2003);
  EXPECT_EQ(answer.text, "System going off line - please try again later...");
  EXPECT_TRUE(lane.WaitClosed());
}

TEST_F(LaneServiceTest, ShutdownDuringTheLoopSends2003Then2004AndKeepsTheQueue) {
  Start();
  LaneSession lane;
  LoggedIn(&lane);
  SendAndAck(&lane, CreditSale("I1"));
  listener_->SetShuttingDown();
  CmdResult answer;
  ASSERT_TRUE(lane.ReadCmd(&answer));
  EXPECT_EQ(answer.code, 2003);
  ASSERT_TRUE(lane.ReadCmd(&answer));
  EXPECT_EQ(answer.code, 2004);
  EXPECT_EQ(answer.text, "****Disconnecting****");
  EXPECT_TRUE(lane.WaitClosed());
  // No processor runs, so the sale is still queued. A shutdown leaves it there, unlike the drain
  // time-out in IdleThenDrainThenGoodbye, which removes it.
  EXPECT_EQ(g_RequestQueue.GetQueuedCount(), 1);
}

TEST_F(LaneServiceTest, FramingOfRequests) {
  Start();
  LaneSession lane;
  LoggedIn(&lane);
  CmdResult answer;

  // Two requests in one send are answered in their order.
  const std::string two = lane.BuildRequest("one", JoinPairs(kServerVersion));
  // Saved now because building the second request gives the lane a new key, and the first answer
  // is encrypted under this one.
  const std::vector<uint8_t> key_one = lane.crypto().session_key();
  ASSERT_TRUE(lane.SendRaw(two + lane.BuildRequest("two", JoinPairs(kServerVersion))));
  ASSERT_TRUE(lane.ReadCmd(&answer));
  EXPECT_EQ(answer.trace, "one");
  HostFrame frame;
  ASSERT_TRUE(lane.ReadFrame(&frame));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(LaneCrypto::FromHex(frame.body, &bytes));
  const std::string plain = LaneCrypto::Rc4(key_one, std::string(bytes.begin(), bytes.end()));
  EXPECT_NE(plain.find("<UserTraceData>one</UserTraceData>"), std::string::npos);
  ASSERT_TRUE(lane.ReadCmd(&answer));
  EXPECT_EQ(answer.trace, "two");
  EXPECT_NE(ReadEncrypted(&lane).find("<UserTraceData>two</UserTraceData>"), std::string::npos);

  // A message without FS is refused in clear; its whole text is the trace.
  const std::string exact(kMaxLaneMessage, 'a');
  ASSERT_TRUE(lane.SendRaw(exact + ETX));
  ASSERT_TRUE(lane.ReadCmd(&answer));
  EXPECT_EQ(answer.code, 4010);
  EXPECT_EQ(answer.trace, exact);

  // Longer: cut at 32,767 bytes, the byte after the piece is lost.
  ASSERT_TRUE(lane.SendRaw(exact + "Xbcde" + ETX));
  ASSERT_TRUE(lane.ReadCmd(&answer));
  EXPECT_EQ(answer.trace, exact);
  ASSERT_TRUE(lane.ReadCmd(&answer));
  EXPECT_EQ(answer.trace, "bcde");

  // A NUL cuts what the handler sees.
  ASSERT_TRUE(lane.SendRaw(std::string("abc\0def", 7) + ETX));
  ASSERT_TRUE(lane.ReadCmd(&answer));
  EXPECT_EQ(answer.trace, "abc");
}

TEST_F(LaneServiceTest, AbortRequestIsQueuedWithoutAck) {
  Start();
  LaneSession lane;
  LoggedIn(&lane);
  ASSERT_TRUE(lane.SendRaw("abort" + FS + "A00\x02x" + ETX));
  // The next answer the lane sees is the acknowledgement of the next request.
  SendAndAck(&lane, kServerVersion, "after");
  ReadEncrypted(&lane);
  ASSERT_TRUE(WaitFor([] { return g_RequestQueue.GetQueuedCount() == 1; }));
  std::list<CTransaction> all;
  g_RequestQueue.SnapshotAll(all);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all.front().IntakeState, kIntakeAbort);
  // Compared by prefix because the system chooses the lane's own port for each connection.
  EXPECT_EQ(all.front().ClientLabel.rfind("127.0.0.1:", 0), 0u);
}

TEST_F(LaneServiceTest, LocalAnswersByteForByte) {
  Start();
  LaneSession lane;
  LoggedIn(&lane);
  const std::string head =
      "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
      "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n";
  // Ends after CmdResponse and leaves RStream open, so each expected answer adds its own block and
  // the closing tag.
  auto cmd = [&](const char* code, const char* text, const char* trace) {
    return head + "\t\t<KVTXReturnCode>" + code + "</KVTXReturnCode>\r\n" +
           "\t\t<CmdStatus>Success</CmdStatus>\r\n\t\t<TextResponse>" + text +
           "</TextResponse>\r\n\t\t<UserTraceData>" + trace +
           "</UserTraceData>\r\n\t</CmdResponse>\r\n";
  };

  SendAndAck(&lane, kServerVersion, "v");
  EXPECT_EQ(ReadEncrypted(&lane),
            cmd("500000", "QX 5.10", "v") +
                "\t<ServerVersion>\r\n\t\t<ProductName>Halvora </ProductName>\r\n"
                "\t\t<ProductClass>Host Based</ProductClass>\r\n"
                "\t\t<Provider>BluePay-Host</Provider>\r\n"
                "\t\t<ProductVersion>QX 5.10</ProductVersion>\r\n"
                "\t\t<SerialNo>SERIAL-0123</SerialNo>\r\n\t</ServerVersion>\r\n</RStream>\r\n");

  // The parameter changes while the lane stays logged in, so each request has to be answered from
  // the current settings. "0" and "3" both give None: a value other than 1 or 2 offers no payment
  // type.
  for (const auto& [setting, types] : std::vector<std::pair<std::string, std::string>>{
           {"1", "Credit"}, {"2", "Credit,Debit"}, {"0", "None"}, {"3", "None"}}) {
    testing_support::UseTestParams({{11, setting}});
    SendAndAck(&lane, kParams, "p");
    EXPECT_EQ(ReadEncrypted(&lane),
              cmd("500001", "Success", "p") + "\t<GetHalvoraParams>\r\n\t<PaymentTypes>" + types +
                  "</PaymentTypes>\r\n\t</GetHalvoraParams>\r\n</RStream>\r\n")
        << setting;
  }

  SendAndAck(&lane, OfflineDecline("A0000000031010"), "o");
  const std::string visa = ReadEncrypted(&lane);
  // Only the start and the end are compared, which pins the layout around the parameter block
  // without repeating the whole block here.
  EXPECT_EQ(visa.rfind(cmd("500000", "QX 5.10", "o") +
                           "\t<OfflineDecline>\r\n\t<EMVParamsRid1>A000000003</EMVParamsRid1>",
                       0),
            0u)
      << visa;
  EXPECT_NE(visa.find("</CtlsAdditionalCapabilities1>\t</OfflineDecline>\r\n</RStream>\r\n"),
            std::string::npos)
      << visa;
  SendAndAck(&lane, OfflineDecline("B0001"), "o");
  EXPECT_EQ(ReadEncrypted(&lane),
            cmd("500000", "QX 5.10", "o") +
                "\t<OfflineDecline>\r\n\t</OfflineDecline>\r\n</RStream>\r\n");
  EXPECT_EQ(g_RequestQueue.GetQueuedCount(), 0) << "local answers are never queued";
}

TEST_F(LaneServiceTest, AckCountsTheQueue) {
  Start();
  LaneSession lane;
  LoggedIn(&lane);
  // The entries go straight into the queue, past any session. The request that follows is answered
  // locally and is not counted, so the acknowledgement says 007 and not 008.
  for (int i = 0; i < 7; ++i) {
    CTransaction t;
    g_RequestQueue.Enqueue(t);
  }
  ASSERT_TRUE(lane.SendRaw(lane.BuildRequest("t", JoinPairs(kServerVersion))));
  CmdResult ack;
  ASSERT_TRUE(lane.ReadCmd(&ack));
  EXPECT_EQ(ack.text, "Queued:045:007");
}

// Outcomes the fake processor writes, by invoice number.
bool Decide(CTransaction* t) {
  // Changes the caller's copy; the caller has to write it back with UpdateBySeq. An invoice that
  // is not listed returns false and stays queued, which tests use for a sale that never finishes,
  // such as "never".
  if (t->InvoiceNo == "cancel") {
    t->ProcessingState = kProcCancelled;
  } else if (t->InvoiceNo == "gwerror") {
    t->ProcessingState = kProcGatewayError;
    t->HostReply.GatewayErrorText = "Gateway down";
  } else if (t->InvoiceNo == "nodispatch") {
    t->ProcessingState = kProcNotDispatched;
    t->ReturnCode = 4027;
  } else if (t->InvoiceNo.rfind("approve", 0) == 0) {
    // A prefix match, so tests can use several distinct approvals, such as "approve-a" and
    // "approve-b", that are not duplicates of each other. Declines need the exact word.
    t->ProcessingState = kProcReplyIn;
    t->HostReply.RawReply =
        "https://gw/x?Result=APPROVED&RRNO=R77&AUTH_CODE=OK1234&MESSAGE=Approved";
  } else if (t->InvoiceNo == "decline") {
    t->ProcessingState = kProcReplyIn;
    t->HostReply.RawReply = "https://gw/x?Result=DECLINED&RRNO=R78&MESSAGE=Declined";
  } else {
    return false;
  }
  return true;
}

// The keys the session holds, seen on its own thread as it logs each request:
// none is left of a request answered (from the queue or at once).
TEST_F(LaneServiceTest, NoKeyOutlivesItsAnswer) {
  struct Seen {
    std::string line;
    size_t kept = 0;
    bool parsed = false;
  };
  std::vector<Seen> seen;  // under log_mu_
  {
    std::lock_guard<std::mutex> lock(log_mu_);
    on_log_ = [&](const std::string& line) {
      // The keys belong to the thread that asks, so this works because the hook runs on the
      // session's own thread. Other threads may get null and are left out.
      const CRequestKeys* keys = ThreadRequestKeys();
      if (keys != nullptr && line.find("Request ->") != std::string::npos) {
        seen.push_back({line, keys->kept_count(), keys->has_parsed()});
      }
    };
  }
  Start();
  LaneSession lane;
  LoggedIn(&lane);
  SendAndAck(&lane, CreditSale("decline"));
  ASSERT_TRUE(WaitFor([] { return g_RequestQueue.GetQueuedCount() == 1; }));
  std::list<CTransaction> queued;
  g_RequestQueue.SnapshotAll(queued);
  // The test plays the processor itself here, so the sale finishes at a known point between its
  // acknowledgement and the next request.
  ASSERT_TRUE(Decide(&queued.front()));
  g_RequestQueue.UpdateBySeq(queued.front().SequenceNumber, queued.front());
  EXPECT_NE(ReadEncrypted(&lane).find("Declined"), std::string::npos);
  SendAndAck(&lane, kServerVersion);
  ReadEncrypted(&lane);
  // In clear: it brings no key of its own.
  ASSERT_TRUE(lane.SendRaw("abort" + FS + "A00\x02x" + ETX));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(log_mu_);
    return seen.size() == 3;
  }));
  std::lock_guard<std::mutex> lock(log_mu_);
  // The entries are in order: the sale, the version request, the abort. The first has just parsed
  // its own key and has nothing kept from before. The abort comes in clear, so a key seen there
  // could only be left over from the two answered requests.
  EXPECT_EQ(seen[0].kept, 0u) << seen[0].line;
  EXPECT_TRUE(seen[0].parsed) << seen[0].line;
  EXPECT_EQ(seen[2].kept, 0u) << "the sale's key went with its answer";
  EXPECT_FALSE(seen[2].parsed) << "the server version's key went with its answer";
  // Cleared while the lock is held, because the hook refers to `seen`, which ends with this
  // function while the session may still log.
  on_log_ = nullptr;
}

TEST_F(LaneServiceTest, DeliveryTable) {
  Start();
  std::atomic<size_t> cached_at_answer{0};
  StartProcessor(Decide);
  LaneSession lane;
  LoggedIn(&lane);
  CmdResult answer;
  struct Case {
    const char* invoice;
    // These outcomes come back in clear and are read with ReadCmd, not decrypted. The 4027 is the
    // ReturnCode that Decide wrote into the entry.
    int code;
  } clear_cases[] = {{"cancel", 1010}, {"gwerror", 4003}, {"nodispatch", 4027}};
  for (const Case& c : clear_cases) {
    SendAndAck(&lane, CreditSale(c.invoice));
    ASSERT_TRUE(lane.ReadCmd(&answer)) << c.invoice;
    EXPECT_EQ(answer.code, c.code) << c.invoice;
  }
  SendAndAck(&lane, CreditSale("decline"));
  EXPECT_NE(ReadEncrypted(&lane).find("Declined"), std::string::npos);
  EXPECT_EQ(g_RecentTranCache.GetCount(), 0u) << "declines are never cached";
  const size_t before = g_RecentTranCache.GetCount();
  SendAndAck(&lane, CreditSale("approve1"));
  const std::string approved = ReadEncrypted(&lane);
  cached_at_answer = g_RecentTranCache.GetCount();
  EXPECT_NE(approved.find("Approved"), std::string::npos) << approved;
  EXPECT_EQ(cached_at_answer, before + 1) << "cached before the answer was sent";
  ASSERT_TRUE(WaitFor([] { return g_RequestQueue.GetQueuedCount() == 0; }))
      << "every answered entry is purged";
}

// Pipelined requests, each under a session key of its own, answered one at a
// time newest first, one of them dropped from the queue before it finished:
// every answer opens under its own request's key (and under no other) and
// carries that request's trace.
TEST_F(LaneServiceTest, PipelinedAnswersEachOpenUnderTheirOwnRequestsKey) {
  Start();
  LaneSession lane;
  LoggedIn(&lane);
  const std::vector<std::string> invoices = {"approve-a", "decline",   "approve-b",
                                             "drop",      "approve-c", "decline"};
  // Everything goes out in one send, so the session gets all six requests before any result exists
  // and has to keep six keys apart.
  std::string burst;
  for (size_t i = 0; i < invoices.size(); ++i) {
    burst += lane.BuildRequest("p" + std::to_string(i), JoinPairs(CreditSale(invoices[i])));
  }
  ASSERT_TRUE(lane.SendRaw(burst));
  for (size_t i = 0; i < invoices.size(); ++i) {
    CmdResult ack;
    ASSERT_TRUE(lane.ReadCmd(&ack));
    EXPECT_EQ(ack.trace, "p" + std::to_string(i));
  }
  ASSERT_TRUE(WaitFor([&] { return g_RequestQueue.GetQueuedCount() == 6; }));
  std::list<CTransaction> snapshot;
  g_RequestQueue.SnapshotAll(snapshot);
  std::vector<CTransaction> queued(snapshot.begin(), snapshot.end());
  // The test and decrement in the condition give the body the indexes 5 down to 0 without an
  // unsigned wrap inside the loop. Finishing the newest first means that keys handed out in
  // arrival order would fail.
  for (size_t expected = queued.size(); expected-- > 0;) {
    CTransaction& t = queued[expected];
    if (t.InvoiceNo == "drop") {
      // Request p3 disappears without an answer. If keys were matched by position and not by
      // request, p2, p1 and p0 would now open under the wrong ones.
      g_RequestQueue.RemoveBySeq(t.SequenceNumber);
      continue;
    }
    ASSERT_TRUE(Decide(&t));
    g_RequestQueue.UpdateBySeq(t.SequenceNumber, t);
    // Each answer read before the next is finished: a delivery of its own.
    HostFrame frame;
    ASSERT_TRUE(lane.ReadFrame(&frame));
    ASSERT_EQ(frame.flag, '2');
    // Tries the keys of all six requests on the one frame. A wrong key gives bytes that do not
    // parse or carry another trace, so the list must end up with exactly the expected name.
    std::vector<std::string> opened_by;
    for (size_t i = 0; i < invoices.size(); ++i) {
      const std::string trace = "p" + std::to_string(i);
      std::string plain;
      CmdResult result;
      if (lane.DecryptFor(trace, frame, &plain) && lane_peer::ParseCmdResponse(plain, &result) &&
          result.trace == trace) {
        opened_by.push_back(trace);
        EXPECT_EQ(result.status, invoices[i] == "decline" ? "Declined" : "Approved") << plain;
      }
    }
    EXPECT_EQ(opened_by, std::vector<std::string>{"p" + std::to_string(expected)});
  }
}

// The session logs each answer right after sending it, on its own thread: what
// the cache holds at that moment is what a repeat racing the answer would find.
TEST_F(LaneServiceTest, ApprovalIsCachedBeforeItsAnswerIsSent) {
  Start();
  std::atomic<int> sends{0};
  std::atomic<bool> cached_at_send{false};
  {
    std::lock_guard<std::mutex> lock(log_mu_);
    on_log_ = [&](const std::string& line) {
      // Picks out the log lines for sent frames with flag 2, the encrypted answers; the
      // acknowledgements go out in clear and are passed over.
      if (line.find("sent to") == std::string::npos || line.find(FS + "2") == std::string::npos) {
        return;
      }
      std::list<CTransaction> all;
      g_RequestQueue.SnapshotAll(all);
      // The entry is still in the queue when its answer is logged, so it can serve as the probe
      // for the cache.
      for (CTransaction& t : all) {
        if (t.InvoiceNo != "approve-order") continue;
        // Noted before the count that the test waits for.
        cached_at_send = g_RecentTranCache.FindDuplicate(t);
        ++sends;
      }
    };
  }
  StartProcessor(Decide);
  LaneSession lane;
  LoggedIn(&lane);
  SendAndAck(&lane, CreditSale("approve-order"));
  EXPECT_NE(ReadEncrypted(&lane).find("Approved"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return sends.load() == 1; }));
  EXPECT_TRUE(cached_at_send) << "the approval was sent before it was cached";
  std::lock_guard<std::mutex> lock(log_mu_);
  on_log_ = nullptr;
}

// Finished results wait for a quiet receive: requests that keep coming, two of
// them in one receive, are all handled in their order first.
TEST_F(LaneServiceTest, ALaneThatKeepsSendingDefersItsDeliveries) {
  ClientSessionTiming t = FastTiming();
  // Has to be longer than the gaps between the requests below, or a quiet receive would fall
  // between them and deliver the sale early.
  t.receive_wait = 400ms;
  Start(t);
  LaneSession lane;
  LoggedIn(&lane);
  SendAndAck(&lane, CreditSale("approve-later"));
  auto version = [&](const std::string& trace) {
    return lane.BuildRequest(trace, JoinPairs(kServerVersion));
  };
  // The answers of a version request sent with `key`: its ack, then its answer.
  auto expect_answered = [&](const std::string& trace, const std::vector<uint8_t>& key) {
    CmdResult ack;
    ASSERT_TRUE(lane.ReadCmd(&ack)) << trace;
    EXPECT_EQ(ack.trace, trace) << "a delivery came first";
    HostFrame frame;
    ASSERT_TRUE(lane.ReadFrame(&frame));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(LaneCrypto::FromHex(frame.body, &bytes));
    const std::string plain = LaneCrypto::Rc4(key, std::string(bytes.begin(), bytes.end()));
    EXPECT_NE(plain.find("<UserTraceData>" + trace + "</UserTraceData>"), std::string::npos)
        << plain;
  };
  for (int i = 0; i < 4; ++i) {
    const std::string trace = "keep" + std::to_string(i);
    ASSERT_TRUE(lane.SendRaw(version(trace)));
    expect_answered(trace, lane.crypto().session_key());
    // Set after the first round, so the result stands ready through keep1 to keep3 and then "one"
    // and "two". If it were delivered too soon, the next acknowledgement check would read it
    // instead.
    if (i == 0) {
      // The sale's result is in while the lane keeps sending.
      std::list<CTransaction> all;
      g_RequestQueue.SnapshotAll(all);
      ASSERT_EQ(all.size(), 1u);
      ASSERT_TRUE(Decide(&all.front()));
      g_RequestQueue.UpdateBySeq(all.front().SequenceNumber, all.front());
    }
  }
  const std::string one = version("one");
  const std::vector<uint8_t> key_one = lane.crypto().session_key();
  const std::string two = version("two");
  ASSERT_TRUE(lane.SendRaw(one + two));
  expect_answered("one", key_one);
  expect_answered("two", lane.crypto().session_key());
  // Only the quiet receive after them delivers.
  HostFrame frame;
  ASSERT_TRUE(lane.ReadFrame(&frame, 3000));
  EXPECT_EQ(frame.flag, '2');
}

// A drain (the lane has gone) ends as soon as the service is shutting down;
// what has not finished stays queued.
TEST_F(LaneServiceTest, ShuttingDownEndsADrainAtOnce) {
  Start();  // drain time-out 10 s
  LaneSession lane;
  LoggedIn(&lane);
  SendAndAck(&lane, CreditSale("never"));
  lane.Close();
  // Gives the session time to notice the closed connection. It is still counted afterwards because
  // its sale has not finished, which is what makes it drain.
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(listener_->GetConnectionCount(), 1) << "the session drains";
  listener_->SetShuttingDown();
  // Well before the drain time-out.
  EXPECT_TRUE(WaitFor([&] { return listener_->GetConnectionCount() == 0; }, 5s));
  // The shutdown cut the drain short, so the sale is kept. Had the drain run to its time-out, the
  // count would be 0.
  EXPECT_EQ(g_RequestQueue.GetQueuedCount(), 1);
}

// The idle deadline moves only when a whole message was handled.
TEST_F(LaneServiceTest, IdleDeadlineMovesOnlyOnHandledMessages) {
  ClientSessionTiming t = FastTiming();
  t.idle_timeout = 1000ms;
  Start(t);
  {
    // Bytes without an ETX, every 100 ms: the session still times out.
    LaneSession lane;
    LoggedIn(&lane);
    const auto start = std::chrono::steady_clock::now();
    CmdResult answer;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() - start < 3s) {
      ASSERT_TRUE(lane.SendRaw("x"));
      // The 100 ms read time-out also sets the pace of the bytes. A true result means that an
      // answer came, and the loop's 3 s limit keeps a moving deadline from running the test
      // forever.
      ended = lane.ReadCmd(&answer, 100);
    }
    ASSERT_TRUE(ended) << "bytes without an ETX moved the deadline";
    EXPECT_EQ(answer.code, 2004);
    // A little under the idle time of 1000 ms, because the session set its deadline before this
    // clock started.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  }
  {
    // A whole message every 200 ms for twice the idle time: the session stays.
    LaneSession lane;
    LoggedIn(&lane);
    CmdResult answer;
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(200ms);
      // A lone ETX is an empty but whole message: it is refused with an answer, yet counts as
      // handled and moves the deadline. Ten of them, 200 ms apart, span 2 s against an idle time
      // of 1 s.
      ASSERT_TRUE(lane.SendRaw(ETX));
      ASSERT_TRUE(lane.ReadCmd(&answer));
      ASSERT_NE(answer.code, 2004) << "the deadline did not move at message " << i;
    }
    const auto last = std::chrono::steady_clock::now();
    ASSERT_TRUE(lane.ReadCmd(&answer, 3000));
    EXPECT_EQ(answer.code, 2004);
    EXPECT_GE(std::chrono::steady_clock::now() - last, 900ms);
  }
}

TEST_F(LaneServiceTest, DuplicateCheckByParameter3) {
  Start();
  StartProcessor(Decide);
  LaneSession lane;
  LoggedIn(&lane);
  SendAndAck(&lane, CreditSale("approve-dup"));
  const std::string original = ReadEncrypted(&lane);
  ASSERT_TRUE(WaitFor([] { return g_RequestQueue.GetQueuedCount() == 0; }));
  // Without a processor, a request that got past the cache would stay in the queue, so the counts
  // below show which way each repeat went.
  StopProcessor();

  testing_support::UseTestParams({{3, "Y"}});
  SendAndAck(&lane, CreditSale("approve-dup"));
  const std::string replayed = ReadEncrypted(&lane);
  EXPECT_NE(replayed.find("OK1234"), std::string::npos) << replayed;
  EXPECT_EQ(g_RequestQueue.GetQueuedCount(), 0) << "answered from the cache";

  // The cached approval is still there, but with parameter 3 at N it is not consulted, and the
  // same sale is queued as a new one.
  testing_support::UseTestParams({{3, "N"}});
  SendAndAck(&lane, CreditSale("approve-dup"));
  ASSERT_TRUE(WaitFor([] { return g_RequestQueue.GetQueuedCount() == 1; }));
}

// A void by record number carries no card: one for another record, with the
// same invoice and amount, is another request and goes to the gateway; only a
// repeat of the same void is answered from the cache.
TEST_F(LaneServiceTest, DuplicateCheckTellsVoidsOfOtherRecordsApart) {
  Start();
  testing_support::UseTestParams({{3, "Y"}});
  struct Seen {
    std::mutex mu;
    std::vector<std::string> records;  // as the gateway side got them
  };
  // Shared because the processor thread keeps its own copy of the lambda, and a mutex cannot be
  // copied. The record list also stays alive if the test returns early while that thread still
  // runs.
  auto seen = std::make_shared<Seen>();
  StartProcessor([seen](CTransaction* t) {
    {
      std::lock_guard<std::mutex> lock(seen->mu);
      seen->records.push_back(t->RecordNo);
    }
    t->ProcessingState = kProcReplyIn;
    // The reply repeats the record number, so an answer taken from the wrong cached void would
    // show the wrong RecordNo.
    t->HostReply.RawReply = "https://gw/x?Result=APPROVED&RRNO=" + t->RecordNo + "&AUTH_CODE=OK1";
    return true;
  });
  auto void_of = [](const std::string& record) {
    return std::vector<std::string>{"TStream=Transaction",
                                    "MerchantID=m",
                                    "ClientID=7",
                                    "TranType=Credit",
                                    "InvoiceNo=I-byrecord",
                                    "RefNo=R1",
                                    "TranCode=VoidSaleByRecordNo",
                                    "Purchase=1.00",
                                    "RecordNo=" + record};
  };
  LaneSession first;
  LaneSession second;
  LoggedIn(&first);
  LoggedIn(&second);
  SendAndAck(&first, void_of("111111"), "lane-1");
  const std::string answer1 = ReadEncrypted(&first);
  EXPECT_NE(answer1.find("<RecordNo>111111</RecordNo>"), std::string::npos) << answer1;

  SendAndAck(&second, void_of("222222"), "lane-2");
  const std::string answer2 = ReadEncrypted(&second);
  EXPECT_NE(answer2.find("<RecordNo>222222</RecordNo>"), std::string::npos) << answer2;
  EXPECT_NE(answer2.find("<UserTraceData>lane-2</UserTraceData>"), std::string::npos) << answer2;

  SendAndAck(&second, void_of("222222"), "lane-2-again");
  const std::string replayed = ReadEncrypted(&second);
  EXPECT_NE(replayed.find("<RecordNo>222222</RecordNo>"), std::string::npos) << replayed;
  StopProcessor();
  // Read without the lock, since the processor has been joined. Three voids were sent and two
  // arrived here, so the third came from the cache.
  EXPECT_EQ(seen->records, (std::vector<std::string>{"111111", "222222"}));
}

TEST_F(LaneServiceTest, RefusedDuplicateGoesOnAsTheLanesOwnRequest) {
  Start();
  testing_support::UseTestParams({{3, "Y"}});
  // A cached record that cannot be replayed (not in the reply-in state).
  CTransaction cached;
  // These fields have to equal what the sale below turns into, or it would not be seen as a
  // duplicate. The merchant comes from parameter 1 and not from the request's own "m", and
  // Purchase=1.00 becomes the total "100".
  cached.MerchantID = g_SettingsStore.GetParamValue(1);
  cached.AcctNo = "4111111111111111";
  cached.InvoiceNo = "I-refused";
  cached.Total = "100";
  cached.TranCode = kTranCreditSale;
  cached.ClientLabel = "10.0.0.9:0001";
  cached.ProcessingState = kProcAnswered;
  cached.IntakeState = kIntakeParsed;
  g_RecentTranCache.AddTransaction(cached);
  LaneSession lane;
  LoggedIn(&lane);
  SendAndAck(&lane, CreditSale("I-refused"));
  ASSERT_TRUE(WaitFor([] { return g_RequestQueue.GetQueuedCount() == 1; }));
  std::list<CTransaction> all;
  g_RequestQueue.SnapshotAll(all);
  ASSERT_EQ(all.size(), 1u);
  // The queued entry must carry this lane's label, not the cached one, or its answer would be
  // addressed to another lane.
  EXPECT_NE(all.front().ClientLabel, "10.0.0.9:0001");
  EXPECT_EQ(all.front().ProcessingState, kProcQueued);
}

TEST_F(LaneServiceTest, IdleThenDrainThenGoodbye) {
  ClientSessionTiming t = FastTiming();
  t.idle_timeout = 300ms;
  t.drain_timeout = 300ms;
  Start(t);
  LaneSession lane;
  LoggedIn(&lane);
  SendAndAck(&lane, CreditSale("never"));
  CmdResult answer;
  ASSERT_TRUE(lane.ReadCmd(&answer, 5000));
  EXPECT_EQ(answer.code, 2004);
  EXPECT_TRUE(lane.WaitClosed());
  // Takes about 600 ms in all: 300 idle, then 300 of draining for a sale that no processor will
  // finish.
  EXPECT_EQ(g_RequestQueue.GetQueuedCount(), 0) << "the drain dropped what never finished";
}

TEST_F(LaneServiceTest, DrainEndsAtTheLastAnswerOfALaneThatLeft) {
  Start();  // drain time-out 10 s
  LaneSession lane;
  LoggedIn(&lane);
  SendAndAck(&lane, CreditSale("approve-late"));
  lane.Close();
  ASSERT_TRUE(WaitFor([&] { return listener_->GetConnectionCount() == 1; }));
  // Leaves the session time to enter its drain before the processor starts, so the approval
  // arrives while nobody is there to receive it.
  std::this_thread::sleep_for(200ms);
  const auto start = std::chrono::steady_clock::now();
  StartProcessor(Decide);
  // Well before the drain time-out.
  ASSERT_TRUE(WaitFor([&] { return listener_->GetConnectionCount() == 0; }, 8s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_EQ(g_RequestQueue.GetQueuedCount(), 0);
  EXPECT_EQ(g_RecentTranCache.GetCount() > 0, true) << "approvals of a gone lane still cached";
}

TEST_F(LaneServiceTest, RequestLogMasksAndSkipsTheUnloggedStream) {
  Start();
  LaneSession lane;
  LoggedIn(&lane);
  std::vector<std::string> sale = CreditSale("masked");
  // A second account in the same request: masking has to cover each occurrence and not stop at the
  // first.
  sale.push_back("AcctNo=5555555555554444");
  // The card in tag 5A is masked completely, without the last four digits that AcctNo keeps. The
  // amount in 9F02 is twelve digits, too short for a card number, and has to stay readable.
  sale.push_back("EMVData=5A:4111111111111111|9F02:000000000100");
  SendAndAck(&lane, sale);
  std::vector<std::string> hidden = kServerVersion;
  hidden[0] = "TStream=Corvane";
  ASSERT_TRUE(lane.SendRaw(lane.BuildRequest("h", JoinPairs(hidden))));
  CmdResult answer;
  ASSERT_TRUE(lane.ReadCmd(&answer));
  EXPECT_EQ(answer.code, 100221);
  bool masked_line = false;
  for (const std::string& line : LogLines()) {
    if (line.find("Request ->[") == std::string::npos) continue;
    EXPECT_EQ(line.find("Corvane"), std::string::npos) << line;
    if (line.find("InvoiceNo=masked") != std::string::npos) {
      masked_line = true;
      EXPECT_NE(line.find("AcctNo=XXXXXXXXXXXX1111"), std::string::npos) << line;
      EXPECT_NE(line.find("AcctNo=XXXXXXXXXXXX4444"), std::string::npos) << line;
      EXPECT_NE(line.find("5A:XXXXXXXXXXXXXXXX|9F02:000000000100"), std::string::npos) << line;
      EXPECT_NE(line.find(" from 127.0.0.1:"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(masked_line);
}

// What the files under the host's folder end up holding: requests refused
// before decryption are logged as received, and answers (built, sent) echo the
// lane's own values, its trace too, so no card number may survive anywhere.
TEST_F(LaneServiceTest, NoCardNumberReachesTheLogFile) {
  testing_support::TempDir dir;
  ASSERT_EQ(mkdir(dir.File("CORVANE_LOGS").c_str(), 0700), 0);
  // Set before the listener starts, so that what the service logs from then on lands in the
  // temporary folder that is read at the end.
  GetLogger()->SetBaseDirForTesting(dir.path());
  Start();
  LaneSession lane;
  LoggedIn(&lane);
  const std::string card = "4111111111111111";
  enum Outcome { kApproved, kDeclined, kClear };
  const auto sale = [](const std::string& invoice, std::vector<std::string> extra) {
    std::vector<std::string> pairs = CreditSale(invoice);
    pairs.insert(pairs.end(), extra.begin(), extra.end());
    return pairs;
  };
  // All cases run on one lane, as these refusals do not end the session. In the raw texts "\x02"
  // stands in a literal of its own: written as "\x02AcctNo", the escape would swallow the A as
  // another hex digit.
  const struct {
    const char* what;
    std::string raw;  // sent as it is (ETX added); empty: `pairs` encrypted under `trace`
    std::string trace;
    std::vector<std::string> pairs;
    Outcome outcome;
    int code;  // of a clear answer
  } cases[] = {
      {"refused before decryption: clear text, account first",
       "t" + FS + "0\x02" + "AcctNo=" + card + FS + "ExpDate=1229",
       "",
       {},
       kClear,
       4005},
      {"refused before decryption: old client, track 2 first",
       "t" + FS + "1\x02" + "Track2=;" + card + "=2512?",
       "",
       {},
       kClear,
       4006},
      {"refused before decryption: clear text, inside another value",
       "t" + FS + "0\x02" + "Memo=AcctNo=" + card,
       "",
       {},
       kClear,
       4005},
      {"4010 echoing a trace without STX",
       "CRD00018" + FS + "0AcctNo=" + card,
       "",
       {},
       kClear,
       4010},
      {"4010 echoing a trace without FS", "AcctNo=" + card + "ZCRD00019", "", {}, kClear, 4010},
      {"refused after decryption, card in the trace",
       "",
       card,
       {"TStream=Bogus", "Memo=" + card},
       kClear,
       100221},
      {"approved, memo holds the account", "", "t1", sale("m1", {"Memo=AcctNo=" + card}), kApproved,
       0},
      {"declined, memo holds track 2", "", "t2", sale("m2", {"Memo=Track2=" + card + "=2512"}),
       kDeclined, 0},
      {"approved, invoice holds the account", "", "t3", sale("AcctNo=" + card, {}), kApproved, 0},
      {"approved, card in the trace", "", "CRD=" + card, sale("m4", {}), kApproved, 0},
      {"approved, values inside other values", "", "t5",
       sale("m5", {"Memo=AcctNo=5555555555554444", "Note=Track2=" + card + "=2512"}), kApproved,
       0}};
  int answers_built = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.outcome == kClear) {
      ASSERT_TRUE(lane.SendRaw(c.raw.empty() ? lane.BuildRequest(c.trace, JoinPairs(c.pairs))
                                             : c.raw + ETX));
      CmdResult answer;
      ASSERT_TRUE(lane.ReadCmd(&answer));
      EXPECT_EQ(answer.code, c.code);
      continue;
    }
    SendAndAck(&lane, c.pairs, c.trace);
    // The gateway's outcome, written where the gateway link would write it.
    std::list<CTransaction> queued;
    // Each earlier case waited for an empty queue, so the entry at the front belongs to this case.
    // The outcome is written by hand and not by Decide, because these invoices are not its
    // keywords.
    ASSERT_TRUE(WaitFor([&] {
      g_RequestQueue.SnapshotAll(queued);
      return !queued.empty() && queued.front().ProcessingState == kProcQueued;
    }));
    CTransaction& t = queued.front();
    t.ProcessingState = kProcReplyIn;
    t.HostReply.RawReply = c.outcome == kApproved
                               ? "https://gw/x?Result=APPROVED&RRNO=R77&AUTH_CODE=OK1234"
                               : "https://gw/x?Result=DECLINED&RRNO=R78&MESSAGE=Declined";
    g_RequestQueue.UpdateBySeq(t.SequenceNumber, t);
    CmdResult result;
    ASSERT_TRUE(lane_peer::ParseCmdResponse(ReadEncrypted(&lane), &result));
    EXPECT_EQ(result.status, c.outcome == kApproved ? "Approved" : "Declined");
    ++answers_built;
    ASSERT_TRUE(WaitFor([] { return g_RequestQueue.GetQueuedCount() == 0; }));
  }
  // Flushed before the files are read, since lines still on their way would be missed and the
  // counts below would fall short.
  GetLogger()->FlushForTesting();
  GetLogger()->SetBaseDirForTesting("");

  int request_lines = 0;
  int built_lines = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
      if (line.find("Request ->[") != std::string::npos) ++request_lines;
      if (line.find("Response Built [") != std::string::npos) ++built_lines;
      EXPECT_TRUE(CardNumbersIn(line).empty()) << "card number in " << entry.path() << ": " << line;
    }
  }
  // Guards against an empty success: a log without lines has no card numbers either. The eleven
  // cases must give eleven request lines, and the five approved or declined ones a built answer
  // each.
  EXPECT_EQ(request_lines, static_cast<int>(std::size(cases))) << "every request was written";
  EXPECT_EQ(built_lines, answers_built) << "every answer built was written";
}

TEST_F(LaneServiceTest, DeletingTheListenerEndsEverySession) {
  Start();
  std::vector<std::unique_ptr<LaneSession>> lanes;
  for (int i = 0; i < 5; ++i) {
    lanes.push_back(std::make_unique<LaneSession>());
    LoggedIn(lanes.back().get());
  }
  ASSERT_TRUE(WaitFor([&] { return listener_->GetConnectionCount() == 5; }));
  listener_.reset();
  // The goodbyes are read after the listener is gone. Each was sent before its session ended and
  // waits in the lane's socket.
  for (auto& lane : lanes) {
    CmdResult answer;
    ASSERT_TRUE(lane->ReadCmd(&answer));
    EXPECT_EQ(answer.code, 2003);
  }
}

TEST_F(LaneServiceTest, ALaneThatStopsReadingCannotHoldItsSession) {
  Start();
  listener_->SetSocketTimeout(300ms);
  LaneSession lane;
  LoggedIn(&lane);
  // Every message without FS is answered with its whole text; the lane reads none.
  std::thread flood([&] {
    // The longest possible message makes the longest echo, so the buffers fill quickly. 400 rounds
    // of 32,768 bytes cap the flood at about 13 MB if no send ever times out.
    const std::string message = std::string(kMaxLaneMessage, 'a') + ETX;
    for (int i = 0; i < 400 && lane.SendRaw(message); ++i) {
    }
  });
  // Until a send has timed out: the lane's buffers are full (later on a slow,
  // sanitised build than on a plain one).
  std::atomic<bool> send_timed_out{false};
  {
    std::lock_guard<std::mutex> lock(log_mu_);
    on_log_ = [&](const std::string& line) {
      if (line.find("** FAILED ** ") != std::string::npos) send_timed_out = true;
    };
  }
  EXPECT_TRUE(WaitFor([&] { return send_timed_out.load(); }, 30s))
      << "the lane's buffers never filled";
  const auto start = std::chrono::steady_clock::now();
  listener_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  {
    std::lock_guard<std::mutex> lock(log_mu_);
    on_log_ = nullptr;
  }
  // Makes a send in the flood thread fail, so that its loop ends and the join below returns.
  lane.ShutdownSend();
  flood.join();
}

// A lane that floods ETX bytes (each an empty request with a refusal to send)
// and never reads: the session is stuck in a send that may wait its full 30 s.
// The stop must still end within seconds, and no further message of the flood
// may be handled once the flag is set.
TEST_F(LaneServiceTest, AFloodingLaneThatNeverReadsCannotHoldTheStop) {
  Start();  // the send time-out stays at its 30 s
  LaneSession flooder, healthy;
  LoggedIn(&flooder);
  LoggedIn(&healthy);
  // A small window, so that the host is stuck after a few thousand answers
  // even on a slow (sanitised) build.
  const int small = 4096;
  setsockopt(flooder.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::atomic<size_t> flooded{0};
  std::thread flood([&] {
    // One send carries 4096 whole, empty requests, so the host owes 4096 answers for 4 KB
    // received.
    const std::string etx(4096, '\x03');
    while (flooder.SendRaw(etx)) flooded += etx.size();
  });
  std::atomic<int> requests{0};
  std::vector<std::chrono::steady_clock::time_point> failed_sends;  // under log_mu_
  {
    std::lock_guard<std::mutex> lock(log_mu_);
    on_log_ = [&](const std::string& line) {
      // The empty brackets mark a request without content, so this counts the flooder's messages
      // as they are handled.
      if (line.find("Request ->[]") != std::string::npos) ++requests;
      if (line.find("** FAILED **") != std::string::npos) {
        failed_sends.push_back(std::chrono::steady_clock::now());
      }
    };
  }
  auto handled = [&] { return requests.load(); };
  // Until the host is stuck in a send to the flooder: it neither reads nor
  // handles anything for half a second.
  size_t last_flooded = 0;
  int last_handled = 0;
  auto still_since = std::chrono::steady_clock::now();
  const auto give_up = still_since + 20s;
  // Looks every 50 ms and restarts the half second whenever either counter moved. Watching both
  // matters: the flood stalls as soon as the host stops reading, but messages it already received
  // may still be in progress.
  while (std::chrono::steady_clock::now() - still_since < 500ms &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(50ms);
    const int now_handled = handled();
    if (flooded != last_flooded || now_handled != last_handled) {
      last_flooded = flooded;
      last_handled = now_handled;
      still_since = std::chrono::steady_clock::now();
    }
  }
  ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the host never got stuck in a send";
  ASSERT_GT(last_handled, 0);

  const auto start = std::chrono::steady_clock::now();
  listener_->SetShuttingDown();
  // Taken after the flag is set. One message may already have been in hand at that moment, which
  // is why the later check allows one more.
  const int handled_before = handled();
  CmdResult answer;
  ASSERT_TRUE(healthy.ReadCmd(&answer, 2000));
  EXPECT_EQ(answer.code, 2003) << "the other lanes are told at once";
  std::atomic<bool> stopped{false};
  // The stop runs on its own thread, so that a stop that hangs fails the test after 10 s instead
  // of blocking it.
  std::thread stopper([&] {
    listener_.reset();
    stopped = true;
  });
  EXPECT_TRUE(WaitFor([&] { return stopped.load(); }, 10s)) << "the stop is held by the flooder";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_LE(handled() - handled_before, 1) << "messages handled after the flag was set";
  {
    // The send in hand is cut short to its grace; the goodbyes (2003, 2004)
    // behind it fail at once instead of each waiting in turn.
    std::lock_guard<std::mutex> lock(log_mu_);
    on_log_ = nullptr;
    ASSERT_GE(failed_sends.size(), 2u);
    EXPECT_LT(failed_sends.back() - failed_sends.front(), 500ms)
        << "sends were queued behind one that timed out";
  }
  // Lets a stop that is still held end (the host's sends then fail at once).
  flooder.ShutdownSend();
  // The flood thread uses the flooder's socket, so it has to be joined before the connection is
  // aborted. The stopper is joined last, when nothing on the lane's side can hold a send any more.
  flood.join();
  flooder.Abort();
  stopper.join();
}

TEST_F(LaneServiceTest, NoRandomChallengeNoGreeting) {
  Start();
  // Stopped once the listener is already running, so the connection is still accepted and the
  // failure comes at the moment the challenge is drawn.
  g_CryptoService.StopCrypto();
  LaneSession lane;
  ASSERT_TRUE(lane.Connect(listener_->GetPort()));
  HostFrame frame;
  EXPECT_FALSE(lane.ReadFrame(&frame, 2000)) << "never a greeting with a predictable challenge";
  // A silent lane alone could have many causes; the log line ties it to the random generator.
  EXPECT_TRUE(WaitFor([&] {
    for (const std::string& line : LogLines()) {
      if (line.find("Random Buffer Generator Failed!!!") != std::string::npos) return true;
    }
    return false;
  }));
}

}  // namespace
}  // namespace kvt
