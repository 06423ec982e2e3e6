// The main window: the frame with its menu (File > Exit, Setup > Setup
// Information, Help > About), toolbar, status bar and tray icon, around the
// traffic list of the traffic view. The title bar's Close is unavailable:
// File > Exit (or SIGTERM / SIGINT) is the way out, and it asks the view to
// stop the interfaces first.
//
// With parameter 9 GO TO SYSTEM TRAY WHEN MINIMIZED "Y" and a desktop that has
// a tray, minimising hides the window and a double click on the tray icon
// brings it back; otherwise minimising works as usual.
//
// Threads: the user-interface thread only; gateway workers reach the view
// through the traffic notice board, which wakes this window through an
// eventfd.
#ifndef KVT_APP_UI_MAIN_FRAME_H_
#define KVT_APP_UI_MAIN_FRAME_H_

#include <QElapsedTimer>
#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/traffic_view.h"
#include "platform/thread_checker.h"

class QEvent;
class QCloseEvent;
class QSocketNotifier;
class QTimer;
class QTreeWidget;

namespace kvt {

class CMainFrame : public QMainWindow {
 public:
  struct Options {
    CHostInterfaces* interfaces = nullptr;
    int lane_port = 9000;
    ViewTiming timing;
    // Setup > Setup Information; true when the interfaces must restart.
    std::function<bool(QWidget* parent)> setup_dialog;
    // Use a tray icon even where the desktop reports none (tests).
    bool force_tray = false;
  };

  explicit CMainFrame(Options options);
  // Destroys the view (its listener and gateway link) before the window.
  ~CMainFrame() override;

  // Shows the window and posts the start of the interfaces (the view's first
  // update).
  void ShowAndStart();

  // File > Exit: asks the view to stop the interfaces, then closes and ends
  // the event loop. `confirmed` answers the lane question with Yes (the stop
  // that a signal asks for). While the view is starting or stopping the
  // interfaces, or a dialog is open, the close waits until they are done; a
  // signal's close is decided at once all the same, so nothing starts the
  // interfaces again and a start waiting for the gateway gives up.
  void RequestClose(bool confirmed);
  // True once the window has decided to close.
  bool closing() const { return closing_; }

  CKVTView* view() const { return view_.get(); }
  QTreeWidget* traffic_list() const { return list_; }
  QSystemTrayIcon* tray() const { return tray_.get(); }

  // What the toolbar buttons and menu items run.
  void OnSetupInformation();
  void OnAbout();
  // The tray icon's activation (single or double click).
  void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  class Port;

  void BuildMenus();
  void BuildStatusBar();
  void AddTrayIcon();
  void RemoveTrayIcon();
  bool MinimizeToTray() const;
  void ReadNotices();
  void TakeNotices();

  Options options_;
  QTreeWidget* list_;
  std::unique_ptr<Port> port_;
  std::unique_ptr<CKVTView> view_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  int notice_fd_ = -1;
  std::unique_ptr<QSocketNotifier> notice_notifier_;
  // Notices are taken at most every kNoticePeriodMs, so that the list is
  // repainted once per batch, not once per line.
  QTimer notice_timer_;
  QElapsedTimer notices_taken_;
  bool closing_ = false;
  bool close_waiting_ = false;
  platform::ThreadChecker thread_checker_;
};

// True when parameter 9 of the current set is exactly "Y".
bool TrayWhenMinimizedSet();

}  // namespace kvt

#endif  // KVT_APP_UI_MAIN_FRAME_H_
