// The traffic view: the one-column list of time-stamped gateway traffic lines,
// and the controller of the two interfaces. It owns the gateway processing
// interface (built with the view) and the client listener (built at each start),
// starts both in StartInterfaces, stops both in StopInterfaces, and refreshes
// the main window's title every 500 ms with the queued requests and the lane
// connections.
//
// The window toolkit is reached only through COperatorUi; gateway workers
// reach the view only through the traffic notice board (app/shell/traffic_notices.h).
//
// Threads: the user-interface thread only.
#ifndef KVT_APP_SHELL_TRAFFIC_VIEW_H_
#define KVT_APP_SHELL_TRAFFIC_VIEW_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/interface_seams.h"
#include "app/shell/operator_ui.h"
#include "app/shell/traffic_notices.h"
#include "platform/thread_checker.h"

namespace kvt {

inline constexpr char kOfflineTitle[] = "Halvora  (BluePay)      OFFLINE       OFFLINE";
inline constexpr int kMaxTrafficLines = 50;
inline constexpr int kKeptTrafficLines = 25;
inline constexpr int kMaxLaneConnections = 200;

// The view's waits, in milliseconds; tests shorten them.
struct ViewTiming {
  uint32_t status_period_ms = 500;
  // The pumping wait while lane connections are left at a stop.
  uint32_t drain_step_ms = 500;
  // How long a stop keeps watching the connections after the last one went,
  // and the plain sleep between its looks.
  uint32_t drain_grace_ms = 5000;
  uint32_t grace_sleep_ms = 500;
};

class CKVTView {
 public:
  // The setup dialog: runs modally; true when the interfaces must restart
  // (closed with OK, or new parameters were loaded while it was open).
  using SetupDialog = std::function<bool()>;

  // Builds the gateway link at once; nothing starts. `lane_port` is the
  // configured port the listener serves.
  CKVTView(COperatorUi* ui, CHostInterfaces* interfaces, int lane_port,
           ViewTiming timing = ViewTiming());
  // Detaches from the notice board, deletes the listener (which waits for its
  // connections), then destroys the gateway link (which stops it).
  ~CKVTView();
  CKVTView(const CKVTView&) = delete;
  CKVTView& operator=(const CKVTView&) = delete;

  // The first display: attaches to the process's notice board and posts the
  // start of the interfaces. `wake` is run (from any thread) when notices wait;
  // it must get HandleTrafficNotices called on this thread.
  void OnInitialUpdate(std::function<void()> wake);

  // Starts the gateway link and the listener; always 0.
  int StartInterfaces();
  // Stops accepting, the gateway link and the lane connections, and deletes the
  // listener. Harmless when nothing runs. The title keeps its last text.
  void StopInterfaces();
  // The stop that closing asks for: 1 when lanes are connected and the
  // operator declined, else 0 (the interfaces are then stopped).
  // `confirmed` answers the question with Yes without asking.
  int OnStopInterfaces(bool confirmed = false);
  // The window closes: from now on nothing starts the interfaces again, so a
  // dialog or a start still on the stack when the close was decided cannot
  // bring them back (nor stop them a second time); a start waiting for the
  // gateway link's connect test gives up at once.
  void CloseDecided();
  bool close_decided() const { return close_decided_; }

  // Writes the status title; nothing without a listener.
  void UpdateStatusTitle();
  // Inserts "[mm/dd/yy hh:mm:ss] " + text at the top, card numbers in the text
  // masked as in the log; over 50 lines the list is cut to the 25 newest.
  void AddTrafficLine(const std::string& text);
  // Takes the waiting notices off the board and adds their lines.
  void HandleTrafficNotices();
  void ShowOffline();

  // Runs the setup dialog and restarts the interfaces when it asks for it.
  void OnSetupInformation(const SetupDialog& dialog);

  // True while StartInterfaces or StopInterfaces runs (they pump the loop).
  bool busy() const { return busy_ > 0; }
  bool HasListener() const { return listener_ != nullptr; }
  // 0 without a listener.
  int ConnectionCount() const;
  bool StatusTimerRunning() const { return timer_running_; }

 private:
  void KillStatusTimer();

  COperatorUi* const ui_;
  CHostInterfaces* const interfaces_;
  const int lane_port_;
  const ViewTiming timing_;
  std::unique_ptr<CGatewayLink> gateway_;
  std::unique_ptr<CLaneListener> listener_;
  int busy_ = 0;
  bool timer_running_ = false;
  bool attached_ = false;
  bool close_decided_ = false;
  platform::ThreadChecker thread_checker_;
  // Work posted to the event loop holds a weak copy: once the view is gone it
  // does nothing.
  std::shared_ptr<CKVTView*> self_;
};

// "%H:%M:%S" of the local time.
std::string LocalClockText();
// The status title for the two counts and a time text.
std::string FormatStatusTitle(int queued, int connections, const std::string& time_text);

}  // namespace kvt

#endif  // KVT_APP_SHELL_TRAFFIC_VIEW_H_
