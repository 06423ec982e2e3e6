// Test doubles for the shell: a scripted operator (the message-box adapter),
// the gateway link and the lane listener with scripted results, and a toolkit
// that records what the view did. No Qt: the Qt helpers of the window's tests
// are in app/ui/qt_test_support.h.
#ifndef KVT_APP_SHELL_APP_TEST_SUPPORT_H_
#define KVT_APP_SHELL_APP_TEST_SUPPORT_H_

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/interface_seams.h"
#include "app/shell/message_box.h"
#include "app/shell/operator_ui.h"

namespace testing_support {

// Answers boxes from a script and records every box. A box without a scripted
// answer is recorded as unexpected and answered OK / No.
class ScriptedOperator : public kvt::CMessageBoxAdapter {
 public:
  struct Box {
    std::string text;
    int type;
  };

  ScriptedOperator();            // installs itself
  ~ScriptedOperator() override;  // puts the previous adapter back

  // Answers the next box with `answer` (kIdOk, kIdYes, kIdNo); `on_show` runs
  // while that box is "open".
  void Expect(int answer, std::function<void()> on_show = nullptr);
  int Show(const std::string& text, int type) override;

  const std::vector<Box>& boxes() const { return boxes_; }
  std::vector<std::string> texts() const;
  int unexpected() const { return unexpected_; }

 private:
  struct Step {
    int answer;
    std::function<void()> on_show;
  };
  kvt::CMessageBoxAdapter* previous_;
  std::deque<Step> script_;
  std::vector<Box> boxes_;
  int unexpected_ = 0;
};

// What the fakes were asked to do, in order ("gateway start", "listen 9000", ...).
struct CallLog {
  std::vector<std::string> calls;
  void Add(std::string call) { calls.push_back(std::move(call)); }
  bool Has(const std::string& call) const;
  int Count(const std::string& call) const;
};

class FakeGatewayLink : public kvt::CGatewayLink {
 public:
  explicit FakeGatewayLink(CallLog* log) : log_(log) {}
  ~FakeGatewayLink() override;
  bool StartInterface() override;
  int StopInterface() override;
  std::string GetLastErrorText() override { return error_text; }
  void CancelStart() override { ++cancels; }

  // Results of the next starts; true once the list is used up.
  std::deque<bool> start_results;
  std::string error_text = "Failed to Connect to BluePay!\nconnect refused\nconnect refused";
  int cancels = 0;

 private:
  CallLog* const log_;
};

class FakeLaneListener : public kvt::CLaneListener {
 public:
  explicit FakeLaneListener(CallLog* log) : log_(log) {}
  ~FakeLaneListener() override;
  int SetMaxConnections(int limit) override;
  int StartListening(int port) override;
  int StopAcceptThread() override;
  int GetConnectionCount() override;
  void SetShuttingDown() override;

  int listen_result = 0;
  int stop_accept_result = 0;
  std::atomic<int> connections{0};
  // Connections that end once the shutting-down flag is set, one per count
  // read (0: all at once).
  bool lanes_leave_on_shutdown = true;
  std::atomic<bool> shutting_down{false};
  // What the next count reads give, before `connections` again (a session
  // that is still on its way out after the count first read 0).
  std::deque<int> count_reads;

 private:
  CallLog* const log_;
};

// Hands out the fakes; the test reaches the current listener through it.
class FakeInterfaces : public kvt::CHostInterfaces {
 public:
  std::unique_ptr<kvt::CGatewayLink> MakeGatewayLink() override;
  std::unique_ptr<kvt::CLaneListener> MakeLaneListener() override;

  CallLog log;
  FakeGatewayLink* gateway = nullptr;    // owned by the view
  FakeLaneListener* listener = nullptr;  // owned by the view; null once deleted
  bool listener_allocation_fails = false;
  // Applied to every new listener.
  std::function<void(FakeLaneListener*)> configure_listener;
  std::deque<bool> gateway_start_results;
  int listeners_made = 0;
};

// A toolkit without a window: a title, a list of lines, a timer the test ticks
// and posted work the test runs with PumpEvents.
class FakeUi : public kvt::COperatorUi {
 public:
  class Box;

  void PumpEvents() override;
  bool QuitPending() override { return quit; }
  void SetMainTitle(const std::string& text) override;
  std::unique_ptr<kvt::CWaitBox> ShowWaitBox() override;
  void InsertTrafficLine(const std::string& text) override;
  int TrafficLineCount() override { return static_cast<int>(lines.size()); }
  void DeleteTrafficLine(int index) override;
  void SetTrafficRedraw(bool on) override;
  void StartStatusTimer(uint32_t period_ms, std::function<void()> tick) override;
  void StopStatusTimer() override;
  void Post(std::function<void()> work) override { posted.push_back(std::move(work)); }

  // Runs the timer's tick once, as if its period had passed.
  void TickTimer();

  std::string title = "Halvora";
  std::vector<std::string> titles;
  std::vector<std::string> lines;
  std::vector<std::string> wait_messages;
  int open_boxes = 0;
  int max_open_boxes = 0;
  bool redraw = true;
  int redraw_offs = 0;
  bool timer_running = false;
  uint32_t timer_period = 0;
  std::function<void()> tick;
  std::deque<std::function<void()>> posted;
  bool quit = false;
  int pumps = 0;
  // Runs at every pump (lanes that leave while the view waits).
  std::function<void()> on_pump;
};

// Parameter sets for the view's configuration check.
void UseConfiguredParams();  // a merchant id set: the interfaces may start
void UseDefaultParams();     // nothing set

}  // namespace testing_support

#endif  // KVT_APP_SHELL_APP_TEST_SUPPORT_H_
