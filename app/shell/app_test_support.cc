/*
 * Doubles that replay scripted results and record what they were asked. The gateway and listener
 * fakes write to the one CallLog in FakeInterfaces, so a test can check the order of calls across
 * both; that log must outlive them. Scripted queues are used from the front, and a default applies
 * once they are empty. FakeInterfaces gives ownership away and keeps plain pointers for the test,
 * while FakeUi holds posted work until PumpEvents runs it.
 */
#include "app/shell/app_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/params.h"
#include "tests/support/settings_fixture.h"

namespace testing_support {

// The adapter that was installed before is kept for the destructor, so nested operators must be
// destroyed in reverse order of creation.
ScriptedOperator::ScriptedOperator() : previous_(kvt::SetMessageBoxAdapter(this)) {}

ScriptedOperator::~ScriptedOperator() { kvt::SetMessageBoxAdapter(previous_); }

void ScriptedOperator::Expect(int answer, std::function<void()> on_show) {
  script_.push_back({answer, std::move(on_show)});
}

int ScriptedOperator::Show(const std::string& text, int type) {
  // Recorded before the script is looked at, so boxes() also holds the unexpected ones.
  boxes_.push_back({text, type});
  if (script_.empty()) {
    ++unexpected_;
    ADD_FAILURE() << "unexpected box: " << text;
    return (type & kvt::kMbYesNo) == kvt::kMbYesNo ? kvt::kIdNo : kvt::kIdOk;
  }
  // The step leaves the queue before on_show runs, so on_show may call Expect or raise another
  // box, which then takes the next step.
  Step step = std::move(script_.front());
  script_.pop_front();
  if (step.on_show) step.on_show();
  return step.answer;
}

std::vector<std::string> ScriptedOperator::texts() const {
  std::vector<std::string> out;
  for (const Box& box : boxes_) out.push_back(box.text);
  return out;
}

bool CallLog::Has(const std::string& call) const { return Count(call) > 0; }

int CallLog::Count(const std::string& call) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

FakeGatewayLink::~FakeGatewayLink() { log_->Add("gateway destroyed"); }

bool FakeGatewayLink::StartInterface() {
  log_->Add("gateway start");
  if (start_results.empty()) return true;
  const bool result = start_results.front();
  start_results.pop_front();
  return result;
}

int FakeGatewayLink::StopInterface() {
  log_->Add("gateway stop");
  return 1;
}

FakeLaneListener::~FakeLaneListener() { log_->Add("listener deleted"); }

int FakeLaneListener::SetMaxConnections(int limit) {
  log_->Add("max " + std::to_string(limit));
  return limit;
}

int FakeLaneListener::StartListening(int port) {
  log_->Add("listen " + std::to_string(port));
  return listen_result;
}

int FakeLaneListener::GetConnectionCount() {
  // Scripted reads hide the real number: with count_reads {0, 1} and connections 0, three calls
  // give 0, 1, 0.
  if (count_reads.empty()) return connections.load();
  const int count = count_reads.front();
  count_reads.pop_front();
  return count;
}

int FakeLaneListener::StopAcceptThread() {
  log_->Add("stop accept");
  return stop_accept_result;
}

void FakeLaneListener::SetShuttingDown() {
  log_->Add("shutting down");
  shutting_down = true;
  if (lanes_leave_on_shutdown) connections = 0;
}

std::unique_ptr<kvt::CGatewayLink> FakeInterfaces::MakeGatewayLink() {
  auto link = std::make_unique<FakeGatewayLink>(&log);
  // Copied, not consumed, so each new link starts the script from its beginning. The gateway
  // pointer is good only while the caller keeps the link.
  link->start_results = gateway_start_results;
  gateway = link.get();
  return link;
}

namespace {

// Forgets the interfaces' pointer when the view deletes the listener.
class TrackedListener : public FakeLaneListener {
 public:
  TrackedListener(CallLog* log, FakeLaneListener** slot) : FakeLaneListener(log), slot_(slot) {}
  ~TrackedListener() override {
    // If a newer listener was made before this one is deleted, the slot already points to the
    // newer one and must stay as it is.
    if (*slot_ == this) *slot_ = nullptr;
  }

 private:
  FakeLaneListener** const slot_;
};

}  // namespace

std::unique_ptr<kvt::CLaneListener> FakeInterfaces::MakeLaneListener() {
  log.Add("listener made");
  if (listener_allocation_fails) return nullptr;
  auto made = std::make_unique<TrackedListener>(&log, &listener);
  // Runs before the caller sees the listener, so settings such as listen_result hold from the
  // first call.
  if (configure_listener) configure_listener(made.get());
  listener = made.get();
  ++listeners_made;
  return made;
}

// Counts itself in and out by its lifetime; a max_open_boxes of 2 shows that two wait boxes were
// up at once.
class FakeUi::Box : public kvt::CWaitBox {
 public:
  explicit Box(FakeUi* ui) : ui_(ui) {
    ++ui_->open_boxes;
    ui_->max_open_boxes = std::max(ui_->max_open_boxes, ui_->open_boxes);
  }
  ~Box() override { --ui_->open_boxes; }
  void SetMessage(const std::string& text) override { ui_->wait_messages.push_back(text); }

 private:
  FakeUi* const ui_;
};

void FakeUi::PumpEvents() {
  ++pumps;
  if (on_pump) on_pump();
  while (!posted.empty()) {
    // Taken off the queue before it runs, so work may post more work. The loop runs that in the
    // same pump too, so work that always reposts itself would never let it end.
    std::function<void()> work = std::move(posted.front());
    posted.pop_front();
    work();
  }
}

void FakeUi::SetMainTitle(const std::string& text) {
  title = text;
  titles.push_back(text);
}

std::unique_ptr<kvt::CWaitBox> FakeUi::ShowWaitBox() { return std::make_unique<Box>(this); }

// The newest line is at index 0, so the oldest has the highest index.
void FakeUi::InsertTrafficLine(const std::string& text) { lines.insert(lines.begin(), text); }

void FakeUi::DeleteTrafficLine(int index) {
  // ASSERT_LT returns from the function on failure, so erase is not reached with an index past the
  // end.
  ASSERT_LT(index, static_cast<int>(lines.size()));
  if (redraw) ADD_FAILURE() << "line deleted with redrawing on";
  lines.erase(lines.begin() + index);
}

void FakeUi::SetTrafficRedraw(bool on) {
  redraw = on;
  if (!on) ++redraw_offs;
}

void FakeUi::StartStatusTimer(uint32_t period_ms, std::function<void()> t) {
  timer_running = true;
  timer_period = period_ms;
  tick = std::move(t);
}

void FakeUi::StopStatusTimer() {
  timer_running = false;
  tick = nullptr;
}

void FakeUi::TickTimer() {
  if (timer_running && tick) tick();
}

void UseConfiguredParams() { UseTestParams({{kvt::kParamMerchantId, "100200300400"}}); }

void UseDefaultParams() { UseTestParams({}); }

}  // namespace testing_support
