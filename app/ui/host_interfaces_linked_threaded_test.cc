// The program's real interfaces behind the main window, with lane peers
// logged in over loopback: the close flow (No/No, No/Yes, Yes), the order of
// the stop, the status title's two counts, the lane port and SerialNo from the
// installation, the configuration errors that end the start, and a stop
// signalled during the start-up connect test.
//
// Runs on Qt's offscreen platform; the real gateway link starts without its
// connect test (parameter 7 "Y"), so no gateway is needed, except where a test
// gives it one that hangs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/app_test_support.h"
#include "app/shell/message_box.h"
#include "app/shell/pumping.h"
#include "app/shell/signal_stop.h"
#include "app/ui/host_interfaces.h"
#include "app/ui/main_frame.h"
#include "app/ui/qt_test_support.h"
#include "clients/client_listener.h"
#include "core/params.h"
#include "gateway/gateway_endpoints.h"
#include "gateway/gateway_interface.h"
#include "platform/file_util.h"
#include "platform/host_config.h"
#include "tests/peers/lane_session.h"
#include "tests/peers/tls_gateway_peer.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/hanging_listener.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "transactions/intake.h"
#include "transactions/stores.h"

namespace kvt {
namespace {

using testing::HasSubstr;
using testing_support::PumpUntil;
using testing_support::QtPump;
using Clock = std::chrono::steady_clock;

constexpr char kGoingOffline[] = "System going off line - please try again later...";
constexpr char kLaneQuestion[] =
    "There are Client connections in Process.\rAre you SURE you want to do this?\r\r";
constexpr char kRequestQuestion[] =
    "There are requests in Process.\rAre you SURE you want to do this?\r\r";
constexpr uint32_t kGraceMs = 300;
// How long the view may take to settle with real lanes and a real gateway link.
constexpr int kSettleMs = 3000;

// What the view did to the real interfaces, and what the lanes and the
// gateway link were doing at each step.
struct StopRecord {
  std::vector<std::string> calls;
  CLaneListener* live_listener = nullptr;
  int lanes_at_gateway_stop = -1;
  bool gateway_stopped_at_flag = false;
  int lanes_at_delete = -1;
  Clock::time_point flag_time{};
  Clock::time_point delete_time{};
  // Runs as the gateway link starts; the text a failed start left.
  std::function<void()> at_gateway_start;
  std::string start_error;
};

class RecordingLink : public CGatewayLink {
 public:
  RecordingLink(std::unique_ptr<CGatewayLink> real, StopRecord* record)
      : real_(std::move(real)), record_(record) {}
  ~RecordingLink() override {
    real_.reset();
    record_->calls.push_back(g_ShutdownEvent.IsSet() ? "gateway destroyed, stopped"
                                                     : "gateway destroyed, running");
  }
  bool StartInterface() override {
    record_->calls.push_back("gateway start");
    if (record_->at_gateway_start) record_->at_gateway_start();
    const bool started = real_->StartInterface();
    if (!started) record_->start_error = real_->GetLastErrorText();
    return started;
  }
  int StopInterface() override {
    record_->calls.push_back("gateway stop");
    if (record_->live_listener != nullptr) {
      record_->lanes_at_gateway_stop = record_->live_listener->GetConnectionCount();
    }
    return real_->StopInterface();
  }
  std::string GetLastErrorText() override { return real_->GetLastErrorText(); }
  void CancelStart() override { real_->CancelStart(); }

 private:
  std::unique_ptr<CGatewayLink> real_;
  StopRecord* const record_;
};

class RecordingListener : public CLaneListener {
 public:
  RecordingListener(std::unique_ptr<CLaneListener> real, StopRecord* record)
      : real_(std::move(real)), record_(record) {
    record_->live_listener = this;
  }
  ~RecordingListener() override {
    record_->live_listener = nullptr;
    record_->lanes_at_delete = real_->GetConnectionCount();
    record_->delete_time = Clock::now();
    real_.reset();
    record_->calls.push_back("listener deleted");
  }
  int SetMaxConnections(int limit) override {
    record_->calls.push_back("max " + std::to_string(limit));
    return real_->SetMaxConnections(limit);
  }
  int StartListening(int port) override {
    record_->calls.push_back("listen " + std::to_string(port));
    return real_->StartListening(port);
  }
  int StopAcceptThread() override {
    record_->calls.push_back("stop accepting");
    return real_->StopAcceptThread();
  }
  int GetConnectionCount() override { return real_->GetConnectionCount(); }
  void SetShuttingDown() override {
    record_->calls.push_back("shutting down");
    record_->gateway_stopped_at_flag = g_ShutdownEvent.IsSet();
    record_->flag_time = Clock::now();
    real_->SetShuttingDown();
  }

 private:
  std::unique_ptr<CLaneListener> real_;
  StopRecord* const record_;
};

class RecordingInterfaces : public CHostInterfaces {
 public:
  RecordingInterfaces(std::unique_ptr<CHostInterfaces> real, StopRecord* record)
      : real_(std::move(real)), record_(record) {}
  std::unique_ptr<CGatewayLink> MakeGatewayLink() override {
    return std::make_unique<RecordingLink>(real_->MakeGatewayLink(), record_);
  }
  std::unique_ptr<CLaneListener> MakeLaneListener() override {
    return std::make_unique<RecordingListener>(real_->MakeLaneListener(), record_);
  }

 private:
  std::unique_ptr<CHostInterfaces> real_;
  StopRecord* const record_;
};

class LinkedInterfacesTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(crypto_.started());
    testing_support::EnsureQtApplication();
    testing_support::UseTestParams(
        {{kParamMerchantId, "100200300400"}, {kParamDoNotConnectOnStartup, "Y"}});
    g_RequestQueue.ClearQueue();
    SetEventPump(&pump_);
    lane_port_ = testing_support::FreeLoopbackPort();
    config_ = platform::HostConfig::FromValues({{"client_port", std::to_string(lane_port_)}});
    security_ = MakeSecurityPackage();
    ASSERT_TRUE(security_->StartSspi(config_));
  }
  void TearDown() override {
    frame_.reset();
    testing_support::ClearPendingQuit();
    interfaces_.reset();
    lanes_.clear();
    security_->StopSspi();
    SetEventPump(nullptr);
    g_RequestQueue.ClearQueue();
    SetCreditListeningPort(kCreditListeningPort);
  }

  // The program's interfaces behind the main window, shown; the start is
  // posted.
  void MakeFrame() {
    record_ = StopRecord();
    std::unique_ptr<CHostInterfaces> real = MakeHostInterfaces(config_, dir_.path());
    ASSERT_NE(real, nullptr);
    interfaces_ = std::make_unique<RecordingInterfaces>(std::move(real), &record_);
    CMainFrame::Options options;
    options.interfaces = interfaces_.get();
    options.lane_port = ConfiguredLanePort(config_);
    options.timing.drain_step_ms = 10;
    options.timing.drain_grace_ms = kGraceMs;
    options.timing.grace_sleep_ms = 10;
    options.force_tray = true;
    frame_ = std::make_unique<CMainFrame>(std::move(options));
    frame_->ShowAndStart();
  }
  // The same, started.
  void StartFrame() {
    ASSERT_NO_FATAL_FAILURE(MakeFrame());
    ASSERT_TRUE(PumpUntil([this] { return frame_->view()->StatusTimerRunning(); }, kSettleMs));
  }

  // A lane connected and logged in.
  void AddLane() {
    auto lane = std::make_unique<lane_peer::LaneSession>();
    ASSERT_TRUE(lane->Connect(lane_port_));
    ASSERT_TRUE(lane->ReadGreeting());
    lane_peer::LoginPlan login;
    login.phrase = testing_support::kTestLoginPhrase;
    lane_peer::CmdResult answer;
    ASSERT_TRUE(lane->Login(login, &answer));
    ASSERT_EQ(answer.code, 2000);
    lanes_.push_back(std::move(lane));
  }
  // n more lanes; waits until the view counts every lane.
  void AddLanes(int n) {
    for (int i = 0; i < n; ++i) ASSERT_NO_FATAL_FAILURE(AddLane());
    const int all = static_cast<int>(lanes_.size());
    ASSERT_TRUE(PumpUntil([&] { return frame_->view()->ConnectionCount() == all; }, kSettleMs));
  }

  // Every lane was told the system goes off line, then closed.
  void ExpectLanesToldGoodbye() {
    for (auto& lane : lanes_) {
      lane_peer::CmdResult goodbye;
      ASSERT_TRUE(lane->ReadCmd(&goodbye));
      EXPECT_EQ(goodbye.code, 2003);
      EXPECT_EQ(goodbye.text, kGoingOffline);
      EXPECT_TRUE(lane->WaitClosed());
    }
  }

  bool PortRefusesLanes() {
    lane_peer::LaneSession probe;
    return !probe.Connect(lane_port_);
  }

  testing_support::ScopedTestCrypto crypto_;
  testing_support::TempDir dir_;
  QtPump pump_;
  int lane_port_ = 0;
  platform::HostConfig config_;
  std::unique_ptr<CSecurityPackage> security_;
  StopRecord record_;
  std::unique_ptr<RecordingInterfaces> interfaces_;
  std::unique_ptr<CMainFrame> frame_;
  std::vector<std::unique_ptr<lane_peer::LaneSession>> lanes_;
};

TEST_F(LinkedInterfacesTest, StartListensOnTheConfiguredPortForTwoHundredLanes) {
  ASSERT_NO_FATAL_FAILURE(StartFrame());
  EXPECT_THAT(record_.calls, testing::ElementsAre("gateway start", "max 200",
                                                  "listen " + std::to_string(lane_port_)));
  EXPECT_FALSE(g_ShutdownEvent.IsSet());
  EXPECT_EQ(GetCreditListeningPort(), lane_port_);
}

TEST_F(LinkedInterfacesTest, StatusTitleCountsQueuedRequestsAndLoggedInLanes) {
  ASSERT_NO_FATAL_FAILURE(StartFrame());
  ASSERT_NO_FATAL_FAILURE(AddLanes(3));
  // A refused record waits in the queue without being dispatched or collected.
  CTransaction parked;
  parked.IntakeState = kIntakeError;
  g_RequestQueue.Enqueue(parked);
  const std::regex title("  Halvora  \\(BluePay\\)  Req-> 1 Socks-> 3  \\d\\d:\\d\\d:\\d\\d");
  EXPECT_TRUE(
      PumpUntil([&] { return std::regex_match(frame_->windowTitle().toStdString(), title); }, 1000))
      << frame_->windowTitle().toStdString();

  lanes_.pop_back();  // a lane that goes leaves the count
  const std::regex two("  Halvora  \\(BluePay\\)  Req-> 1 Socks-> 2  \\d\\d:\\d\\d:\\d\\d");
  EXPECT_TRUE(
      PumpUntil([&] { return std::regex_match(frame_->windowTitle().toStdString(), two); }, 3000))
      << frame_->windowTitle().toStdString();
}

// A lane's abort comes while its sale is at the gateway: the lane still gets
// the gateway's approval.
TEST_F(LinkedInterfacesTest, AnAbortLeavesTheSaleAtTheGatewayToTheGatewaysApproval) {
  constexpr char kMerchant[] = "100200300400";
  constexpr char kSecret[] = "SECRETKEY0123456789ABCDEFGHIJKLM";
  testing_support::TestCa ca(dir_.path());
  const testing_support::TestCertFiles leaf = ca.IssueLeaf("gateway", {});
  gateway_peer::TlsGatewayPeer gateway(leaf.cert, leaf.key);
  gateway_peer::Behaviour held;
  held.hold = true;
  held.merchant_id = kMerchant;
  held.secret_key = kSecret;
  gateway.SetBehaviour(held);
  ASSERT_TRUE(gateway.Start());
  testing_support::UseTestParams({{kParamMerchantId, kMerchant},
                                  {kParamSecretKey, kSecret},
                                  {kParamDoNotConnectOnStartup, "Y"}});
  security_->StopSspi();
  config_ = platform::HostConfig::FromValues({{"client_port", std::to_string(lane_port_)},
                                              {"gateway_host", "localhost"},
                                              {"gateway_port", std::to_string(gateway.port())},
                                              {"ca_file", ca.ca_file()}});
  ASSERT_TRUE(security_->StartSspi(config_));
  ASSERT_NO_FATAL_FAILURE(StartFrame());
  ASSERT_NO_FATAL_FAILURE(AddLanes(1));
  lane_peer::LaneSession& lane = *lanes_[0];
  const std::vector<std::string> sale = {
      "TStream=Transaction", "MerchantID=lane", "ClientID=7",    "TranType=Credit",
      "InvoiceNo=HELD",      "RefNo=R1",        "TranCode=Sale", "AcctNo=4111111111111111",
      "ExpDate=1229",        "Purchase=1.00"};
  ASSERT_TRUE(lane.SendRaw(lane.BuildRequest("held", lane_peer::JoinPairs(sale))));
  lane_peer::CmdResult ack;
  ASSERT_TRUE(lane.ReadCmd(&ack));
  ASSERT_TRUE(gateway.WaitForRequests(1, std::chrono::seconds(20)));

  ASSERT_TRUE(
      lane.SendRaw(std::string("abort\x1c"
                               "A00\x02x\x03")));
  // The gateway link answers the abort; its session takes it from the queue
  // in the same step as it delivers what is finished: by then a cancelled
  // sale would have been answered. (It stays listed until the session's next
  // quiet second.)
  bool seen = false;
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::list<CTransaction> all;
        g_RequestQueue.SnapshotAll(all);
        bool listed = false;
        for (const CTransaction& t : all) listed = listed || t.IntakeState == kIntakeAbort;
        seen = seen || listed;
        return seen && !listed;
      },
      20000));
  gateway.ReleaseHeld();
  lane_peer::HostFrame frame;
  ASSERT_TRUE(lane.ReadFrame(&frame, 20000));
  ASSERT_EQ(frame.flag, '2') << frame.body;
  std::string plain;
  ASSERT_TRUE(lane.Decrypt(frame, &plain));
  lane_peer::CmdResult result;
  ASSERT_TRUE(lane_peer::ParseCmdResponse(plain, &result)) << plain;
  EXPECT_EQ(result.status, "Approved") << plain;
  EXPECT_EQ(result.trace, "held");
}

TEST_F(LinkedInterfacesTest, CloseFlowWithRealLanesConnected) {
  struct Case {
    const char* what;
    std::vector<int> answers;
    bool closes;
    bool stops_first;
  } cases[] = {
      {"No, No: nothing changes", {kIdNo, kIdNo}, false, false},
      {"No, Yes: closes without stopping; destroying the view stops", {kIdNo, kIdYes}, true, false},
      {"Yes: stops everything, then closes", {kIdYes}, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartFrame());
    ASSERT_NO_FATAL_FAILURE(AddLanes(2));
    record_.calls.clear();
    testing_support::ScriptedOperator op;
    for (int answer : c.answers) op.Expect(answer);
    frame_->RequestClose(false);

    ASSERT_EQ(op.boxes().size(), c.answers.size());
    EXPECT_EQ(op.texts()[0], kLaneQuestion);
    if (c.answers.size() == 2) {
      EXPECT_EQ(op.texts()[1], kRequestQuestion);
    }
    EXPECT_EQ(frame_->closing(), c.closes);
    EXPECT_EQ(frame_->isVisible(), !c.closes);
    EXPECT_EQ(frame_->tray() == nullptr, c.stops_first);
    if (c.stops_first) {
      EXPECT_THAT(record_.calls, testing::ElementsAre("stop accepting", "gateway stop",
                                                      "shutting down", "listener deleted"));
      // The gateway link stops while the lanes are still there; the lanes are
      // told only after it, and the listener goes once they have all left and
      // the grace time has passed.
      EXPECT_EQ(record_.lanes_at_gateway_stop, 2);
      EXPECT_TRUE(record_.gateway_stopped_at_flag);
      EXPECT_EQ(record_.lanes_at_delete, 0);
      EXPECT_GE(record_.delete_time - record_.flag_time, std::chrono::milliseconds(kGraceMs));
      EXPECT_FALSE(frame_->view()->HasListener());
      EXPECT_FALSE(frame_->view()->StatusTimerRunning());
      ExpectLanesToldGoodbye();
      EXPECT_TRUE(PortRefusesLanes());
      frame_.reset();
      EXPECT_EQ(record_.calls.back(), "gateway destroyed, stopped");
      continue;
    }

    // Nothing was stopped: the lanes are still served and the port accepts.
    EXPECT_TRUE(record_.calls.empty()) << testing::PrintToString(record_.calls);
    EXPECT_FALSE(g_ShutdownEvent.IsSet());
    EXPECT_EQ(frame_->view()->ConnectionCount(), 2);
    EXPECT_TRUE(frame_->view()->StatusTimerRunning());
    if (!c.closes) {
      ASSERT_NO_FATAL_FAILURE(AddLanes(1));
      lanes_.pop_back();
      ASSERT_TRUE(PumpUntil([&] { return frame_->view()->ConnectionCount() == 2; }, kSettleMs));
    }
    // Destroying the view deletes the listener (the lanes are told), then
    // destroys the gateway link, which stops it.
    frame_.reset();
    EXPECT_THAT(record_.calls,
                testing::ElementsAre("listener deleted", "gateway destroyed, stopped"));
    EXPECT_EQ(record_.lanes_at_delete, 2);
    EXPECT_TRUE(g_ShutdownEvent.IsSet());
    ExpectLanesToldGoodbye();
    EXPECT_TRUE(PortRefusesLanes());
    lanes_.clear();
  }
}

// SIGTERM while the start-up connect test waits for a gateway that never
// completes the handshake: the test gives up at once, without its second
// attempt, and the stop goes on; nothing else starts.
TEST_F(LinkedInterfacesTest, SignalDuringTheStartUpConnectTestEndsItAtOnce) {
  testing_support::HangingListener gateway;
  ASSERT_TRUE(gateway.full());
  constexpr std::chrono::seconds kConnectTimeout(60);
  testing_support::UseTestParams(
      {{kParamMerchantId, "100200300400"},
       {kParamDoNotConnectOnStartup, "N"},
       {kParamIpConnectTimeout, std::to_string(kConnectTimeout.count())}});
  config_ = platform::HostConfig::FromValues({{"client_port", std::to_string(lane_port_)},
                                              {"gateway_host", "127.0.0.1"},
                                              {"gateway_port", std::to_string(gateway.port())}});
  testing_support::ScriptedOperator op;  // no box: no Retry question
  CSignalStop stop([this] { frame_->RequestClose(/*confirmed=*/true); });
  ASSERT_TRUE(stop.installed());
  ASSERT_NO_FATAL_FAILURE(MakeFrame());
  Clock::time_point signalled{};
  record_.at_gateway_start = [&signalled] {
    // Most likely while the connect hangs; a signal before it is the same case.
    QTimer::singleShot(100, [&signalled] {
      signalled = Clock::now();
      raise(SIGTERM);
    });
  };
  // Only a bound: without the cut the start waits out both attempts.
  ASSERT_TRUE(PumpUntil([this] { return frame_->closing(); }, 3 * 60 * 1000));
  EXPECT_LT(Clock::now() - signalled, kConnectTimeout / 4);
  EXPECT_THAT(record_.calls, testing::ElementsAre("gateway start", "gateway stop"));
  // The first attempt's failure and no second one.
  EXPECT_EQ(std::count(record_.start_error.begin(), record_.start_error.end(), '\n'), 1)
      << record_.start_error;
  EXPECT_TRUE(op.boxes().empty());
  EXPECT_FALSE(frame_->view()->HasListener());
  EXPECT_TRUE(PortRefusesLanes());
}

TEST_F(LinkedInterfacesTest, ServerVersionCarriesTheInstallationsDevId) {
  ASSERT_NO_FATAL_FAILURE(StartFrame());
  std::string dev_id;
  ASSERT_TRUE(platform::ReadWholeFile(dir_.File("devid"), &dev_id).ok);
  ASSERT_EQ(dev_id.size(), 33u);  // 32 hex digits and the line end
  dev_id.pop_back();

  ASSERT_NO_FATAL_FAILURE(AddLanes(1));
  lane_peer::LaneSession& lane = *lanes_[0];
  ASSERT_TRUE(lane.SendRaw(
      lane.BuildRequest("v", lane_peer::JoinPairs({"TStream=Admin", "MerchantID=m", "ClientID=1",
                                                   "TranCode=ServerVersion"}))));
  lane_peer::CmdResult ack;
  ASSERT_TRUE(lane.ReadCmd(&ack));
  lane_peer::HostFrame frame;
  ASSERT_TRUE(lane.ReadFrame(&frame));
  std::string answer;
  ASSERT_TRUE(lane.Decrypt(frame, &answer));
  EXPECT_THAT(answer, HasSubstr("<SerialNo>" + dev_id + "</SerialNo>"));
  EXPECT_THAT(answer, HasSubstr("<ProductVersion>QX 5.10</ProductVersion>"));
}

// What the program runs with, read from the objects it builds: every other
// test shortens these.
TEST_F(LinkedInterfacesTest, TheProgramRunsWithTheProductionTimings) {
  std::unique_ptr<CHostInterfaces> interfaces = MakeHostInterfaces(config_, dir_.path());
  ASSERT_NE(interfaces, nullptr);
  std::unique_ptr<CGatewayLink> link = interfaces->MakeGatewayLink();
  const CBluePayInterface* gateway = RealGatewayLink(link.get());
  ASSERT_NE(gateway, nullptr);
  EXPECT_EQ(gateway->options().reply_budget_ms, 40000u);
  EXPECT_EQ(gateway->options().stop_wait_ms, 20000u);
  EXPECT_EQ(gateway->options().stop_step_ms, 500u);
  EXPECT_EQ(gateway->options().cycle_ms, 50u);
  EXPECT_EQ(gateway->options().max_workers, 256u);
  EXPECT_EQ(g_GatewayEndpoints.GetCurrentEndpoint().GetPortText(), "443");

  std::unique_ptr<CLaneListener> listener = interfaces->MakeLaneListener();
  const CClientListener* lanes = RealLaneListener(listener.get());
  ASSERT_NE(lanes, nullptr);
  const ClientSessionTiming& timing = lanes->options().timing;
  EXPECT_EQ(timing.login_budget, std::chrono::seconds(30));
  EXPECT_EQ(timing.receive_wait, std::chrono::seconds(1));
  EXPECT_EQ(timing.idle_timeout, std::chrono::seconds(3600));
  EXPECT_EQ(timing.drain_timeout, std::chrono::seconds(300));
  EXPECT_EQ(timing.drain_poll, std::chrono::milliseconds(100));

  // The connect time-out: parameter 10 in seconds.
  for (const auto& [value, ms] :
       std::vector<std::pair<std::string, uint32_t>>{{"7", 7000}, {"99", 99000}, {"0", 0}}) {
    testing_support::UseTestParams({{kParamIpConnectTimeout, value}});
    EXPECT_EQ(GatewayConnectTimeoutMs(), ms) << value;
  }

  // The configured numbers reach the same objects.
  const platform::HostConfig set = platform::HostConfig::FromValues(
      {{"gateway_host", "gw.example"}, {"gateway_port", "8443"}, {"max_gateway_workers", "7"}});
  interfaces = MakeHostInterfaces(set, dir_.path());
  ASSERT_NE(interfaces, nullptr);
  link = interfaces->MakeGatewayLink();
  EXPECT_EQ(RealGatewayLink(link.get())->options().max_workers, 7u);
  EXPECT_EQ(g_GatewayEndpoints.GetCurrentEndpoint(), CGatewayEndpoint("gw.example", "8443"));
}

TEST_F(LinkedInterfacesTest, BadNumberSettingOrUnreadableDevIdEndsTheStart) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> settings;
    std::string devid_contents;  // empty: no devid file
    const char* named;
  } cases[] = {
      {"client port not a number", {{"client_port", "9OOO"}}, "", "client_port"},
      {"client port out of range", {{"client_port", "70000"}}, "", "client_port"},
      {"gateway port beyond 16 bits", {{"gateway_port", "99999"}}, "", "gateway_port"},
      {"gateway port 0", {{"gateway_port", "0"}}, "", "gateway_port"},
      {"worker cap not a number", {{"max_gateway_workers", "abc"}}, "", "max_gateway_workers"},
      {"worker cap 0", {{"max_gateway_workers", "0"}}, "", "max_gateway_workers"},
      {"worker cap empty", {{"max_gateway_workers", ""}}, "", "max_gateway_workers"},
      {"deploy port not a number", {{"deploy_port", "https"}}, "", "deploy_port"},
      {"deploy port beyond 16 bits", {{"deploy_port", "70000"}}, "", "deploy_port"},
      {"devid that is not one", {{"client_port", "9000"}}, "not a devid\n", "devid"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir data;
    if (!c.devid_contents.empty())
      testing_support::WriteTestFile(data.File("devid"), c.devid_contents);
    testing_support::ScriptedOperator op;
    op.Expect(kIdOk);
    const platform::HostConfig config = platform::HostConfig::FromValues(c.settings);
    EXPECT_EQ(MakeHostInterfaces(config, data.path()), nullptr);
    ASSERT_EQ(op.boxes().size(), 1u);
    EXPECT_THAT(op.texts()[0], HasSubstr(c.named));
    EXPECT_EQ(op.boxes()[0].type, kMbOk);
  }
  EXPECT_EQ(GetCreditListeningPort(), kCreditListeningPort);
}

}  // namespace
}  // namespace kvt
