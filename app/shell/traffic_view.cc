/*
 * Starts and stops the gateway link and the client listener, and shows their state in the window
 * title and the traffic list. A start runs configuration check, gateway, listener, then status
 * timer; a stop ends the timer and accepting, stops the gateway and drains connections before the
 * listener is destroyed. Several of these steps pump the event loop, so a close can arrive midway:
 * close_decided_ ends a start early, and posted work reaches the view through a weak reference to
 * self_.
 */
#include "app/shell/traffic_view.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <utility>

#include "app/shell/configuration_check.h"
#include "app/shell/message_box.h"
#include "app/shell/pumping.h"
#include "core/card_number.h"
#include "core/log.h"
#include "platform/tick_count.h"
#include "transactions/stores.h"

namespace kvt {
namespace {

std::string FormatLocalTime(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  const size_t n = std::strftime(text, sizeof(text), format, &local);
  return std::string(text, n);
}

// Counts the view's Start/Stop calls, which nest (a failed start stops).
class BusyScope {
 public:
  explicit BusyScope(int* busy) : busy_(busy) { ++*busy_; }
  ~BusyScope() { --*busy_; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  int* const busy_;
};

}  // namespace

std::string LocalClockText() { return FormatLocalTime("%H:%M:%S"); }

std::string FormatStatusTitle(int queued, int connections, const std::string& time_text) {
  char title[160];
  std::snprintf(title, sizeof(title), "  Halvora  (BluePay)  Req-> %d Socks-> %d  %s%s", queued,
                connections, time_text.c_str(), "");
  return title;
}

// Both pointers are borrowed and used after construction, so ui and interfaces must outlive the
// view.
CKVTView::CKVTView(COperatorUi* ui, CHostInterfaces* interfaces, int lane_port, ViewTiming timing)
    : ui_(ui),
      interfaces_(interfaces),
      lane_port_(lane_port),
      timing_(timing),
      gateway_(interfaces->MakeGatewayLink()),
      self_(std::make_shared<CKVTView*>(this)) {}

CKVTView::~CKVTView() {
  // The order matters: Detach ends worker wake-ups, resetting self_ turns posted work still in the
  // queue into no-ops, and the listener, whose destructor waits for its connections, goes before
  // the gateway.
  if (attached_) TrafficViewBoard().Detach();
  self_.reset();
  KillStatusTimer();
  listener_.reset();
  gateway_.reset();
}

void CKVTView::OnInitialUpdate(std::function<void()> wake) {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  TrafficViewBoard().Attach(std::move(wake));
  attached_ = true;
  std::weak_ptr<CKVTView*> weak = self_;
  ui_->Post([weak] {
    if (auto view = weak.lock()) (*view)->StartInterfaces();
  });
}

int CKVTView::StartInterfaces() {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (close_decided_) return 0;
  BusyScope busy(&busy_);
  std::weak_ptr<CKVTView*> weak = self_;
  // Runs from a later turn of the event loop, so the offline title appears even when the
  // configuration check fails; the first status tick replaces it.
  ui_->Post([weak] {
    if (auto view = weak.lock()) (*view)->ShowOffline();
  });
  if (!CheckConfiguration()) return 0;
  g_RequestQueue.ClearQueue();

  std::unique_ptr<CWaitBox> box = ui_->ShowWaitBox();
  box->SetMessage("Attempting to Connect to BluePay");
  for (;;) {
    // CloseDecided can run inside this call while it pumps, so even a true result must not count
    // until the flag has been read.
    const bool started = gateway_->StartInterface();
    // The close stops what runs: no Retry, nothing more starts.
    if (close_decided_) return 0;
    if (started) break;
    const std::string question = gateway_->GetLastErrorText() + "\r\n   Retry?";
    if (AfxMessageBox(question, kMbYesNo, 0) != kIdYes) {
      StopInterfaces();
      return 0;
    }
  }

  box->SetMessage("Initializing Client TCP/IP Interface....");
  if (listener_ == nullptr) listener_ = interfaces_->MakeLaneListener();
  if (listener_ == nullptr) {
    StopInterfaces();
    AfxMessageBox("Failed to Allocate memory for TCP/IP Server!", kMbOk, 0);
    return 0;
  }
  listener_->SetMaxConnections(kMaxLaneConnections);
  const int result = listener_->StartListening(lane_port_);
  if (result != CLaneListener::kStarted) {
    char text[80];
    std::snprintf(text, sizeof(text), "Failed to start TCP/IP Server(%d)!", lane_port_);
    AfxMessageBox(text, kMbOk, 0);
    // Dropped first, so that StopInterfaces finds no listener and only the gateway is stopped.
    listener_.reset();
    StopInterfaces();
    Log(GetLogger(), "Failed to initialize TCP/IP Server (%d) interface return code: %d.",
        lane_port_, result);
    return 0;
  }
  Log(GetLogger(), "TCP/IP Server (%d) initialized successfully.", lane_port_);
  ui_->StartStatusTimer(timing_.status_period_ms, [weak] {
    if (auto view = weak.lock()) (*view)->UpdateStatusTitle();
  });
  timer_running_ = true;
  Log(GetLogger(), "Interfaces initialized successfully.");
  return 0;
}

void CKVTView::StopInterfaces() {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  BusyScope busy(&busy_);
  // Ended first because the waits below pump the event loop, and ticks would go on rewriting the
  // title during the drain.
  KillStatusTimer();
  std::unique_ptr<CWaitBox> box = ui_->ShowWaitBox();

  box->SetMessage("Stopping New Client Connections ...");
  if (listener_ != nullptr && listener_->StopAcceptThread() == 1) {
    AfxMessageBox("Error Stopping TCP/IP Accept thread!", kMbOk, 0);
  }

  box->SetMessage("Shutting down BluePay Interface ...");
  gateway_->StopInterface();

  box->SetMessage("Shutting down Clients...");
  if (listener_ != nullptr) {
    listener_->SetShuttingDown();
    while (listener_->GetConnectionCount() != 0) WaitPumping(timing_.drain_step_ms);
    // A session can still be on its way out after the count reached 0.
    const uint32_t start = platform::GetTickCount();
    // Each round waits for a count of 0 again, then sleeps without pumping. With a grace of 500 ms
    // and sleeps of 200 ms, an idle listener takes three rounds, ending at about 600 ms.
    do {
      while (listener_->GetConnectionCount() > 0) WaitPumping(timing_.drain_step_ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(timing_.grace_sleep_ms));
    } while (platform::ElapsedTicks(start, platform::GetTickCount()) < timing_.drain_grace_ms);
    listener_.reset();
  }
  Log(GetLogger(), "Interfaces Stopped.");
}

void CKVTView::CloseDecided() {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // From here StartInterfaces returns at once, and one still waiting on the stack leaves its
  // connect test without offering Retry.
  close_decided_ = true;
  gateway_->CancelStart();
}

int CKVTView::OnStopInterfaces(bool confirmed) {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (!confirmed && listener_ != nullptr && listener_->GetConnectionCount() != 0) {
    const int answer = AfxMessageBox(
        "There are Client connections in Process.\rAre you SURE you want to do this?\r\r", kMbYesNo,
        0);
    if (answer != kIdYes) return 1;
  }
  StopInterfaces();
  return 0;
}

void CKVTView::UpdateStatusTitle() {
  if (listener_ == nullptr) return;
  ui_->SetMainTitle(FormatStatusTitle(g_RequestQueue.GetQueuedCount(),
                                      listener_->GetConnectionCount(), LocalClockText()));
}

void CKVTView::AddTrafficLine(const std::string& text) {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  std::string shown = text;
  // Masked before the time stamp is put in front, so the stamp's own digits are never examined.
  MaskCardNumbers(&shown);
  ui_->InsertTrafficLine(FormatLocalTime("[%m/%d/%y %H:%M:%S] ") + shown);
  const int count = ui_->TrafficLineCount();
  if (count > kMaxTrafficLines) {
    ui_->SetTrafficRedraw(false);
    // The same index serves each deletion because later items move up: with 51 lines and 40 kept,
    // item 40 is deleted 11 times and items 0 to 39 stay.
    for (int i = 0; i < count - kKeptTrafficLines; ++i) ui_->DeleteTrafficLine(kKeptTrafficLines);
    ui_->SetTrafficRedraw(true);
  }
}

void CKVTView::HandleTrafficNotices() {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // The whole batch is taken at once, leaving the board empty, so the next Post triggers the
  // wake-up again.
  for (TrafficNotice notice : TrafficViewBoard().TakePending()) {
    AddTrafficLine(TrafficNoticeText(notice));
  }
}

void CKVTView::ShowOffline() { ui_->SetMainTitle(kOfflineTitle); }

void CKVTView::OnSetupInformation(const SetupDialog& dialog) {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // A stop signal can decide the close while the dialog still runs (a
  // download pumps the event loop); the close has stopped the interfaces.
  if (dialog && dialog() && !close_decided_) {
    // A close decided while this stop pumps is caught at the top of StartInterfaces.
    StopInterfaces();
    StartInterfaces();
  }
}

int CKVTView::ConnectionCount() const {
  return listener_ == nullptr ? 0 : listener_->GetConnectionCount();
}

void CKVTView::KillStatusTimer() {
  if (timer_running_) ui_->StopStatusTimer();
  timer_running_ = false;
}

}  // namespace kvt
