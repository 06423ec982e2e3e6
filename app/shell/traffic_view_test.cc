// The traffic view's logic with a toolkit that records what it did and a
// scripted operator: the start with its Retry loop and failures, the stop, the
// close question, the status title and the traffic list.
#include "app/shell/traffic_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "app/shell/app_test_support.h"
#include "app/shell/configuration_check.h"
#include "app/shell/message_box.h"
#include "app/shell/pumping.h"
#include "core/log.h"
#include "transactions/stores.h"

namespace kvt {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::FakeInterfaces;
using testing_support::FakeUi;
using testing_support::ScriptedOperator;

class TrafficViewTest : public testing::Test {
 protected:
  // The parameters are put in place before the view is built, and the log tap and the event pump
  // are set before anything can log or wait. A test that needs other parameters replaces them
  // afterwards, before its Start().
  void SetUp() override {
    testing_support::UseConfiguredParams();
    SetLogTapForTesting([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mu_);
      log_.push_back(line);
    });
    SetEventPump(&ui_);
    // The drain steps and the grace time shrink so that a stop costs a few milliseconds, not the
    // default 5 seconds. The status period stays at 500 because a test below compares it with the
    // timer's period.
    ViewTiming fast;
    fast.status_period_ms = 500;
    fast.drain_step_ms = 1;
    fast.drain_grace_ms = 5;
    fast.grace_sleep_ms = 1;
    view_ = std::make_unique<CKVTView>(&ui_, &interfaces_, 9123, fast);
  }
  // The view goes first, while the pump and the tap it may still use are in place. The tap
  // captures this fixture, so it must be removed before the fixture dies. The request queue is
  // global: requests left in it would reach the next test.
  void TearDown() override {
    view_.reset();
    SetEventPump(nullptr);
    SetLogTapForTesting(nullptr);
    g_RequestQueue.ClearQueue();
  }

  // The log lines after their time prefix.
  std::vector<std::string> LogTexts() {
    std::lock_guard<std::mutex> lock(log_mu_);
    std::vector<std::string> out;
    for (const std::string& line : log_) {
      // The cut is at the first bracket, so a later "]" in the message survives; a line without
      // one is kept whole.
      const size_t end = line.find("]");
      out.push_back(end == std::string::npos ? line : line.substr(end + 1));
    }
    return out;
  }

  // The start runs inside PumpEvents, not inside OnInitialUpdate, so a test must script the
  // operator's answers and the fakes' results before it calls this.
  void Start() {
    view_->OnInitialUpdate(nullptr);
    ui_.PumpEvents();  // the posted start, then the posted OFFLINE title
    ui_.PumpEvents();
  }

  FakeUi ui_;
  FakeInterfaces interfaces_;
  ScriptedOperator operator_;
  // Holds plain pointers to ui_ and interfaces_. The log members below are destroyed before it in
  // member order, so TearDown resets it explicitly while they still exist.
  std::unique_ptr<CKVTView> view_;
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

TEST_F(TrafficViewTest, NothingStoredShowsConfigurationNotSetAndStartsNothing) {
  // Replaces what SetUp stored. The view exists already, so this also shows that the start looks
  // at the parameters as they are then. The check comes before the gateway is touched and before a
  // wait box opens.
  testing_support::UseDefaultParams();
  operator_.Expect(kIdOk);
  Start();
  EXPECT_THAT(operator_.texts(), ElementsAre(kConfigurationNotSet));
  EXPECT_EQ(operator_.boxes()[0].type, kMbOk);
  EXPECT_EQ(ui_.title, kOfflineTitle);
  EXPECT_FALSE(interfaces_.log.Has("gateway start"));
  EXPECT_FALSE(interfaces_.log.Has("listener made"));
  EXPECT_FALSE(view_->StatusTimerRunning());
  EXPECT_EQ(ui_.max_open_boxes, 0);
}

// The two requests queued before the start must vanish: if they survived, the title below would
// show 4 requests instead of 2.
TEST_F(TrafficViewTest, SuccessListensOnTheLanePortAndRefreshesTheTitle) {
  CTransaction tran;
  g_RequestQueue.Enqueue(tran);
  g_RequestQueue.Enqueue(tran);
  // The listener does not exist until the start makes it, so its 3 connections are set through
  // this hook.
  interfaces_.configure_listener = [](testing_support::FakeLaneListener* l) { l->connections = 3; };
  Start();
  EXPECT_EQ(operator_.boxes().size(), 0u);
  EXPECT_THAT(interfaces_.log.calls,
              ElementsAre("gateway start", "listener made", "max 200", "listen 9123"));
  EXPECT_THAT(ui_.wait_messages, ElementsAre("Attempting to Connect to BluePay",
                                             "Initializing Client TCP/IP Interface...."));
  EXPECT_EQ(ui_.open_boxes, 0);
  ASSERT_TRUE(ui_.timer_running);
  EXPECT_EQ(ui_.timer_period, 500u);
  // A successful start leaves the OFFLINE title in place; the counts first appear at the timer
  // tick below.
  EXPECT_EQ(ui_.title, kOfflineTitle);
  EXPECT_THAT(LogTexts(), ElementsAre("TCP/IP Server (9123) initialized successfully.",
                                      "Interfaces initialized successfully."));
  // The queue is emptied by the start; two requests arrive afterwards.
  g_RequestQueue.Enqueue(tran);
  g_RequestQueue.Enqueue(tran);
  ui_.TickTimer();
  EXPECT_TRUE(std::regex_match(
      ui_.title, std::regex("  Halvora  \\(BluePay\\)  Req-> 2 Socks-> 3  \\d\\d:\\d\\d:\\d\\d")))
      << ui_.title;
}

TEST_F(TrafficViewTest, StartEmptiesTheRequestQueue) {
  CTransaction tran;
  g_RequestQueue.Enqueue(tran);
  Start();
  EXPECT_EQ(g_RequestQueue.GetQueuedCount(), 0);
}

// Yes repeats the gateway start and No gives up. Two failed starts are followed by a single
// gateway stop, so a retry does not stop the link in between, and no listener is made.
TEST_F(TrafficViewTest, GatewayFailingRetryYesThenNo) {
  interfaces_.gateway->start_results = {false, false};
  operator_.Expect(kIdYes);
  operator_.Expect(kIdNo);
  Start();
  const std::string question =
      "Failed to Connect to BluePay!\nconnect refused\nconnect refused\r\n   Retry?";
  EXPECT_THAT(operator_.texts(), ElementsAre(question, question));
  EXPECT_EQ(operator_.boxes()[0].type, kMbYesNo);
  EXPECT_THAT(interfaces_.log.calls, ElementsAre("gateway start", "gateway start", "gateway stop"));
  EXPECT_FALSE(view_->HasListener());
  EXPECT_FALSE(ui_.timer_running);
  EXPECT_EQ(ui_.title, kOfflineTitle);
  EXPECT_THAT(LogTexts(), ElementsAre("Interfaces Stopped."));
  EXPECT_EQ(ui_.open_boxes, 0);
}

// The results are used one per attempt: the first fails, Yes asks for another, and the second goes
// on to the listener as a first success would.
TEST_F(TrafficViewTest, GatewayRetrySucceedsOnTheSecondTry) {
  interfaces_.gateway->start_results = {false, true};
  operator_.Expect(kIdYes);
  Start();
  EXPECT_EQ(interfaces_.log.Count("gateway start"), 2);
  EXPECT_TRUE(view_->HasListener());
  EXPECT_TRUE(ui_.timer_running);
}

// The gateway already runs when the port fails, so it must be stopped too. The listener is deleted
// before that stop, which is why the calls hold no "stop accept" or "shutting down". kBindFailed
// appears in the log as code 3.
TEST_F(TrafficViewTest, LanePortBusyShowsTheMessageAndLogsTheCode) {
  interfaces_.configure_listener = [](testing_support::FakeLaneListener* l) {
    l->listen_result = CLaneListener::kBindFailed;
  };
  operator_.Expect(kIdOk);
  Start();
  EXPECT_THAT(operator_.texts(), ElementsAre("Failed to start TCP/IP Server(9123)!"));
  EXPECT_THAT(interfaces_.log.calls,
              ElementsAre("gateway start", "listener made", "max 200", "listen 9123",
                          "listener deleted", "gateway stop"));
  EXPECT_THAT(LogTexts(),
              ElementsAre("Interfaces Stopped.",
                          "Failed to initialize TCP/IP Server (9123) interface return code: 3."));
  EXPECT_FALSE(view_->HasListener());
  EXPECT_FALSE(ui_.timer_running);
  EXPECT_EQ(ui_.title, kOfflineTitle);
}

// A null listener must not leave the gateway link running alone: the start undoes it and leaves
// the status timer off.
TEST_F(TrafficViewTest, ListenerThatCannotBeBuiltStopsTheInterfaces) {
  interfaces_.listener_allocation_fails = true;
  operator_.Expect(kIdOk);
  Start();
  EXPECT_THAT(operator_.texts(), ElementsAre("Failed to Allocate memory for TCP/IP Server!"));
  EXPECT_TRUE(interfaces_.log.Has("gateway stop"));
  EXPECT_FALSE(ui_.timer_running);
}

// Where each failed start shows its message: a listener that cannot be built
// is stopped first and then reported; a port that cannot be listened on is
// reported, its listener deleted, the rest stopped, and then logged.
TEST_F(TrafficViewTest, FailedStartsShowTheirMessageInTheirOrder) {
  struct Case {
    const char* what;
    bool allocation_fails;
    std::vector<std::string> order;
  } cases[] = {
      {"listener cannot be built",
       true,
       {"listener made", "gateway stop", "log Interfaces Stopped.",
        "box Failed to Allocate memory for TCP/IP Server!"}},
      {"port cannot be listened on",
       false,
       {"listener made", "max 200", "listen 9123", "box Failed to start TCP/IP Server(9123)!",
        "listener deleted", "gateway stop", "log Interfaces Stopped.",
        "log Failed to initialize TCP/IP Server (9123) interface return code: 3."}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeInterfaces interfaces;
    interfaces.listener_allocation_fails = c.allocation_fails;
    interfaces.configure_listener = [](testing_support::FakeLaneListener* l) {
      l->listen_result = CLaneListener::kBindFailed;
    };
    // One timeline of the fakes' calls, the boxes and the log lines.
    SetLogTapForTesting([&interfaces](const std::string& line) {
      const size_t end = line.find(']');
      interfaces.log.Add("log " + (end == std::string::npos ? line : line.substr(end + 1)));
    });
    ScriptedOperator op;
    // The box is recorded at the moment it is answered, which places it in the timeline between
    // the calls before and after it.
    op.Expect(kIdOk, [&] { interfaces.log.Add("box " + op.boxes().back().text); });
    {
      CKVTView view(&ui_, &interfaces, 9123);
      interfaces.log.calls.clear();  // the gateway link made with the view
      view.StartInterfaces();
      std::vector<std::string> calls = interfaces.log.calls;
      // Drops the gateway start and whatever came before the listener, so that just the failing
      // part is compared. If no listener was attempted, the list becomes empty and the comparison
      // fails.
      calls.erase(calls.begin(), std::find(calls.begin(), calls.end(), "listener made"));
      EXPECT_EQ(calls, c.order);
    }
    SetLogTapForTesting(nullptr);
  }
}

TEST_F(TrafficViewTest, StopTellsLanesAndWaitsForThemBeforeDeletingTheListener) {
  Start();
  ASSERT_NE(interfaces_.listener, nullptr);
  // The lanes stay connected after the shutdown notice, so the stop has to wait; the pump hook
  // then takes the count from 2 to 0, one lane a pump, and only once the notice was given.
  interfaces_.listener->lanes_leave_on_shutdown = false;
  interfaces_.listener->connections = 2;
  // Lanes leave one by one while the stop pumps the event loop.
  ui_.on_pump = [this] {
    if (interfaces_.listener != nullptr && interfaces_.listener->shutting_down &&
        interfaces_.listener->connections > 0) {
      --interfaces_.listener->connections;
    }
  };
  interfaces_.log.calls.clear();
  view_->StopInterfaces();
  EXPECT_THAT(interfaces_.log.calls,
              ElementsAre("stop accept", "gateway stop", "shutting down", "listener deleted"));
  // The start has already added its own wait messages, so the last three are the stop's.
  EXPECT_THAT(std::vector<std::string>(ui_.wait_messages.end() - 3, ui_.wait_messages.end()),
              ElementsAre("Stopping New Client Connections ...",
                          "Shutting down BluePay Interface ...", "Shutting down Clients..."));
  EXPECT_GT(ui_.pumps, 2);
  EXPECT_FALSE(ui_.timer_running);
  EXPECT_EQ(LogTexts().back(), "Interfaces Stopped.");
  // A second stop with nothing running is harmless.
  view_->StopInterfaces();
  // The calls were cleared before the first stop. The second one has no listener to deal with but
  // still stops the gateway link, which makes two.
  EXPECT_EQ(interfaces_.log.Count("gateway stop"), 2);
}

// After the count first reads 0 a session may still be on its way out: the
// stop keeps watching for the grace time, waits for such a session to go,
// and only then deletes the listener.
TEST_F(TrafficViewTest, StopWatchesTheConnectionsForTheGraceTimeAfterTheLastLeft) {
  // A view of its own, because the fixture's grace time of 5 ms is too short to measure.
  ViewTiming timing;
  timing.drain_step_ms = 1;
  timing.drain_grace_ms = 150;
  timing.grace_sleep_ms = 10;
  CKVTView view(&ui_, &interfaces_, 9123, timing);
  view.StartInterfaces();
  ASSERT_NE(interfaces_.listener, nullptr);
  // The first read finds no lane; then one is counted twice before it goes.
  interfaces_.listener->count_reads = {0, 1, 1};
  ui_.on_pump = [this] { interfaces_.log.Add("pump"); };
  interfaces_.log.calls.clear();
  const auto start = std::chrono::steady_clock::now();
  view.StopInterfaces();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_THAT(interfaces_.log.calls, ElementsAre("stop accept", "gateway stop", "shutting down",
                                                 "pump", "pump", "listener deleted"));
  // The view counts whole milliseconds of the tick count: up to one short.
  EXPECT_GE(took, std::chrono::milliseconds(timing.drain_grace_ms - 1));
}

TEST_F(TrafficViewTest, AbandonedAcceptThreadIsReportedAndTheStopGoesOn) {
  interfaces_.configure_listener = [](testing_support::FakeLaneListener* l) {
    // A nonzero result means the accept thread did not end. The operator is told, but the stop
    // carries on and deletes the listener.
    l->stop_accept_result = 1;
  };
  Start();
  operator_.Expect(kIdOk);
  view_->StopInterfaces();
  EXPECT_THAT(operator_.texts(), ElementsAre("Error Stopping TCP/IP Accept thread!"));
  EXPECT_TRUE(interfaces_.log.Has("listener deleted"));
}

// The stop that closing asks for.
TEST_F(TrafficViewTest, CloseQuestionOnlyWhileLanesAreConnected) {
  struct Case {
    int connections;
    int answer;  // 0: no question expected
    int result;
    bool stopped;
  } cases[] = {{0, 0, 0, true},
               {1, kIdNo, 1, false},
               {1, kIdYes, 0, true},
               {2, kIdNo, 1, false},
               {2, kIdYes, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.connections << " lanes, answer " << c.answer);
    // A new operator for each case, so the number of boxes counts this case's question alone.
    ScriptedOperator op;
    Start();
    ASSERT_NE(interfaces_.listener, nullptr);
    interfaces_.listener->connections = c.connections;
    if (c.answer != 0) op.Expect(c.answer);
    EXPECT_EQ(view_->OnStopInterfaces(), c.result);
    EXPECT_EQ(op.boxes().size(), c.answer != 0 ? 1u : 0u);
    if (c.answer != 0) {
      EXPECT_EQ(op.texts()[0],
                "There are Client connections in Process.\rAre you SURE you want to do "
                "this?\r\r");
      EXPECT_EQ(op.boxes()[0].type, kMbYesNo);
    }
    EXPECT_EQ(view_->HasListener(), !c.stopped);
    // A declined close leaves the listener running; it is stopped here so that the next case's
    // Start() begins with nothing running.
    if (!c.stopped) view_->StopInterfaces();
  }
}

// No answer is scripted: five lanes would normally bring up the question, and confirmed must skip
// it.
TEST_F(TrafficViewTest, ConfirmedStopAsksNothing) {
  Start();
  interfaces_.listener->connections = 5;
  EXPECT_EQ(view_->OnStopInterfaces(/*confirmed=*/true), 0);
  EXPECT_FALSE(view_->HasListener());
}

TEST_F(TrafficViewTest, FiftyFirstLineLeavesTheTwentyFiveNewest) {
  for (int i = 1; i <= 50; ++i) view_->AddTrafficLine("line " + std::to_string(i));
  EXPECT_EQ(ui_.lines.size(), 50u);
  EXPECT_EQ(ui_.redraw_offs, 0);
  view_->AddTrafficLine("line 51");
  ASSERT_EQ(ui_.lines.size(), 25u);
  EXPECT_EQ(ui_.redraw_offs, 1);
  EXPECT_TRUE(ui_.redraw);
  for (int i = 0; i < 25; ++i) {
    EXPECT_THAT(ui_.lines[i], testing::EndsWith("] line " + std::to_string(51 - i)));
  }
  EXPECT_TRUE(std::regex_match(
      ui_.lines[0], std::regex("\\[\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\] line 51")))
      << ui_.lines[0];
}

// Of the 16 digits the last four stay readable; the six-digit reference is too short to be masked.
TEST_F(TrafficViewTest, TrafficLineShowsNoCardNumber) {
  view_->AddTrafficLine("Memo 4111111111111111 ref 000123");
  ASSERT_EQ(ui_.lines.size(), 1u);
  EXPECT_THAT(ui_.lines[0], testing::EndsWith("] Memo XXXXXXXXXXXX1111 ref 000123"));
}

TEST_F(TrafficViewTest, NoticesBecomeTrafficLinesAndAreDroppedWithoutAView) {
  PostTrafficNotice(TrafficNotice::kSent);  // no view attached yet: dropped
  int wakes = 0;
  view_->OnInitialUpdate([&wakes] { ++wakes; });
  PostTrafficNotice(TrafficNotice::kSent);
  PostTrafficNotice(TrafficNotice::kReceived);
  // Two notices give one wake: the second finds the first still waiting, and one
  // HandleTrafficNotices call takes both.
  EXPECT_EQ(wakes, 1);
  view_->HandleTrafficNotices();
  ASSERT_EQ(ui_.lines.size(), 2u);
  EXPECT_THAT(ui_.lines[0], testing::EndsWith("] Auth Response Received (IP) from BluePay."));
  EXPECT_THAT(ui_.lines[1], testing::EndsWith("] Sending Auth Request (IP) to BluePay."));
  view_.reset();
  EXPECT_FALSE(TrafficViewBoard().IsAttached());
  PostTrafficNotice(TrafficNotice::kSent);
  EXPECT_TRUE(TrafficViewBoard().TakePending().empty());
}

TEST_F(TrafficViewTest, SetupRestartsTheInterfacesOnlyWhenItAsks) {
  Start();
  interfaces_.log.calls.clear();
  view_->OnSetupInformation([] { return false; });
  EXPECT_TRUE(interfaces_.log.calls.empty());
  // A full stop comes before the new start, so the old listener is gone before its successor
  // listens on the same port 9123.
  view_->OnSetupInformation([] { return true; });
  EXPECT_THAT(interfaces_.log.calls,
              ElementsAre("stop accept", "gateway stop", "shutting down", "listener deleted",
                          "gateway start", "listener made", "max 200", "listen 9123"));
  EXPECT_TRUE(ui_.timer_running);
}

// The destructor does not go through StopInterfaces: no "stop accept" or "gateway stop" is seen,
// just the two deletions in this order.
TEST_F(TrafficViewTest, DestroyingTheViewDeletesTheListenerThenTheGatewayLink) {
  Start();
  interfaces_.log.calls.clear();
  view_.reset();
  EXPECT_THAT(interfaces_.log.calls, ElementsAre("listener deleted", "gateway destroyed"));
}

TEST_F(TrafficViewTest, PostedWorkOfADestroyedViewDoesNothing) {
  view_->OnInitialUpdate(nullptr);  // posts the start
  // The start is still queued in ui_, which outlives the view; its weak copy must find the view
  // gone instead of using a dangling pointer.
  view_.reset();
  ui_.PumpEvents();
  EXPECT_FALSE(interfaces_.log.Has("gateway start"));
}

TEST(StatusTitleTest, Format) {
  EXPECT_EQ(FormatStatusTitle(7, 12, "09:05:01"),
            "  Halvora  (BluePay)  Req-> 7 Socks-> 12  09:05:01");
}

}  // namespace
}  // namespace kvt
