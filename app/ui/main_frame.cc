/*
 * Wraps the traffic view in a Qt main window and lends it a small adapter for titles, list lines,
 * timers and the wait box. Gateway workers never touch the widgets: they write to an eventfd, a
 * socket notifier picks that up on the user-interface thread, and a throttled take lets the view
 * add its lines through the adapter. Every way out leads to RequestClose, which retries until the
 * view is idle and no dialog is open, and only then stops the interfaces and ends the event loop.
 * The adapter must outlive the view, so construction and destruction run in opposite orders.
 */
#include "app/ui/main_frame.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <cstdint>

#include "app/shell/message_box.h"
#include "app/ui/about_dlg.h"
#include "app/ui/pictures.h"
#include "app/ui/please_wait_dlg.h"
#include "app/ui/traffic_line_delegate.h"
#include "core/constants.h"
#include "core/params.h"
#include "core/settings_store.h"

namespace kvt {
namespace {

// At most about ten repaints of the traffic list a second.
constexpr qint64 kNoticePeriodMs = 100;

// Maps each byte to one character, so no input fails to decode; passing the size keeps embedded
// null bytes.
QString Latin1(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The Please-Wait box with the wait cursor.
class QtWaitBox : public CWaitBox {
 public:
  // Qt stacks override cursors, so this push needs exactly one matching restore, made in the
  // destructor.
  QtWaitBox() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    box_.ShowModeless(nullptr);
  }
  ~QtWaitBox() override {
    QApplication::restoreOverrideCursor();
    box_.DestroyWindow();
  }
  void SetMessage(const std::string& text) override { box_.SetMessage(text); }

 private:
  CPleaseWaitDlg box_;
};

}  // namespace

bool TrayWhenMinimizedSet() {
  return g_SettingsStore.GetParamValue(kParamSystemTrayWhenMinimized) == "Y";
}

// The frame as the traffic view's toolkit.
class CMainFrame::Port : public COperatorUi {
 public:
  Port(CMainFrame* frame, QTreeWidget* list) : frame_(frame), list_(list) {
    // The connection hangs on context_ and ends with the Port. The check on tick_ covers the time
    // when no status timer is set.
    QObject::connect(&timer_, &QTimer::timeout, &context_, [this] {
      if (tick_) tick_();
    });
  }

  void PumpEvents() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }
  bool QuitPending() override { return frame_->closing(); }

  void SetMainTitle(const std::string& text) override { frame_->setWindowTitle(Latin1(text)); }
  std::unique_ptr<CWaitBox> ShowWaitBox() override { return std::make_unique<QtWaitBox>(); }

  // New lines go in at index 0, so the oldest line has the highest index. The list owns the item.
  void InsertTrafficLine(const std::string& text) override {
    list_->insertTopLevelItem(0, new QTreeWidgetItem(QStringList{Latin1(text)}));
  }
  int TrafficLineCount() override { return list_->topLevelItemCount(); }
  // takeTopLevelItem only detaches the item, so it must be deleted here; an index out of range
  // yields null and the delete does nothing.
  void DeleteTrafficLine(int index) override { delete list_->takeTopLevelItem(index); }
  void SetTrafficRedraw(bool on) override { list_->setUpdatesEnabled(on); }

  // A second start replaces the earlier tick and begins the period again.
  void StartStatusTimer(uint32_t period_ms, std::function<void()> tick) override {
    tick_ = std::move(tick);
    timer_.start(static_cast<int>(period_ms));
  }
  void StopStatusTimer() override {
    timer_.stop();
    tick_ = nullptr;
  }

  // Dropped with the context when the frame goes.
  void Post(std::function<void()> work) override {
    // Even with a delay of 0 the work runs from the event loop, not inside the caller.
    QTimer::singleShot(0, &context_, std::move(work));
  }

 private:
  CMainFrame* const frame_;
  QTreeWidget* const list_;
  QObject context_;
  QTimer timer_;
  std::function<void()> tick_;
};

CMainFrame::CMainFrame(Options options)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint),
      options_(std::move(options)),
      list_(new QTreeWidget(this)) {
  setWindowTitle("Halvora");
  setWindowIcon(HostIcon());
  list_->setObjectName("TrafficList");
  list_->setColumnCount(1);
  list_->setHeaderLabels({"Internet Traffic"});
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  // The view does not take ownership of a delegate; the list as its parent frees it.
  list_->setItemDelegate(new CTrafficLineDelegate(list_));
  list_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list_->header()->setStretchLastSection(true);
  setCentralWidget(list_);
  BuildMenus();
  BuildStatusBar();
  AddTrayIcon();
  resize(640, 400);

  // The view keeps working through this raw pointer, so the port comes first, and the port needs
  // list_ to exist.
  port_ = std::make_unique<Port>(this, list_);
  view_ = std::make_unique<CKVTView>(port_.get(), options_.interfaces, options_.lane_port,
                                     options_.timing);

  notice_timer_.setSingleShot(true);
  connect(&notice_timer_, &QTimer::timeout, this, [this] { TakeNotices(); });
  // Non-blocking, so that neither a worker's write nor the window's read can stall its thread. If
  // the call fails, wake stays empty and no notifier is made.
  notice_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::function<void()> wake;
  if (notice_fd_ >= 0) {
    notice_notifier_ = std::make_unique<QSocketNotifier>(notice_fd_, QSocketNotifier::Read);
    connect(notice_notifier_.get(), &QSocketNotifier::activated, this, [this] { ReadNotices(); });
    const int fd = notice_fd_;
    // Captures the descriptor by value rather than the frame, as it may run on a worker thread.
    // The write's result can be ignored: a counter too full to add to is already readable and
    // wakes the window anyway.
    wake = [fd] {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(fd, &one, sizeof(one));
    };
  }
  view_->OnInitialUpdate(std::move(wake));
}

// The view goes before the port it calls, and the notifier before the descriptor is closed, so
// that Qt never watches a closed one.
CMainFrame::~CMainFrame() {
  notice_timer_.stop();
  view_.reset();
  port_.reset();
  notice_notifier_.reset();
  if (notice_fd_ >= 0) ::close(notice_fd_);
}

void CMainFrame::ShowAndStart() {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  show();
  raise();
  activateWindow();
}

void CMainFrame::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  QAction* exit = file->addAction("E&xit");
  connect(exit, &QAction::triggered, this, [this] { RequestClose(false); });

  QMenu* setup = menuBar()->addMenu("Setup");
  QAction* setup_info = setup->addAction(SetupButtonIcon(), "&Setup Information");
  setup_info->setObjectName("SetupInformation");
  setup_info->setStatusTip("Setup Parameters");
  setup_info->setToolTip("Setup");
  connect(setup_info, &QAction::triggered, this, [this] { OnSetupInformation(); });

  QMenu* help = menuBar()->addMenu("&Help");
  QAction* about = help->addAction(AboutButtonIcon(), "&About");
  about->setObjectName("About");
  about->setToolTip("About");
  connect(about, &QAction::triggered, this, [this] { OnAbout(); });

  QToolBar* toolbar = addToolBar("Standard");
  toolbar->setObjectName("Toolbar");
  toolbar->setIconSize(QSize(16, 16));
  toolbar->setMovable(true);
  toolbar->setFloatable(true);
  toolbar->setAllowedAreas(Qt::AllToolBarAreas);
  toolbar->addAction(setup_info);
  toolbar->addSeparator();
  toolbar->addAction(about);
}

void CMainFrame::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->showMessage("Ready");
  for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
    auto* label = new QLabel(indicator, bar);
    label->setEnabled(false);
    bar->addPermanentWidget(label);
  }
}

void CMainFrame::AddTrayIcon() {
  // Leaves tray_ null, which MinimizeToTray reads as "minimise as usual".
  if (!options_.force_tray && !QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = std::make_unique<QSystemTrayIcon>(HostIcon());
  tray_->setToolTip(
      QString::fromLatin1(kVersionLabel.data(), static_cast<qsizetype>(kVersionLabel.size()))
          .left(127));
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { OnTrayActivated(reason); });
  tray_->show();
}

void CMainFrame::RemoveTrayIcon() {
  if (tray_ == nullptr) return;
  tray_->hide();
  tray_.reset();
}

// Both conditions matter: without an icon, a hidden window could not be brought back by a double
// click.
bool CMainFrame::MinimizeToTray() const { return tray_ != nullptr && TrayWhenMinimizedSet(); }

void CMainFrame::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason != QSystemTrayIcon::DoubleClick || !TrayWhenMinimizedSet()) return;
  showNormal();
  raise();
  activateWindow();
}

void CMainFrame::OnSetupInformation() {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // A request made while the view is busy is dropped, not queued as a close is.
  if (view_->busy()) return;
  view_->OnSetupInformation(
      [this] { return options_.setup_dialog ? options_.setup_dialog(this) : false; });
}

void CMainFrame::OnAbout() {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  kvt::OnAppAbout(this);
}

void CMainFrame::ReadNotices() {
  // Reading resets the eventfd counter, so several writes collapse into one wake-up; unread, it
  // would keep the notifier firing. The count itself is not needed.
  uint64_t count = 0;
  [[maybe_unused]] ssize_t n = read(notice_fd_, &count, sizeof(count));
  // Notices that come while a take is due wait on the board for it.
  if (notice_timer_.isActive()) return;
  // Before the first take the clock is invalid and counts as a full period, so that take is
  // immediate. Later, a notice 30 ms after a take starts the timer for 70 ms.
  const qint64 since = notices_taken_.isValid() ? notices_taken_.elapsed() : kNoticePeriodMs;
  if (since >= kNoticePeriodMs) {
    TakeNotices();
  } else {
    notice_timer_.start(static_cast<int>(kNoticePeriodMs - since));
  }
}

void CMainFrame::TakeNotices() {
  notices_taken_.start();
  view_->HandleTrafficNotices();
}

void CMainFrame::RequestClose(bool confirmed) {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  if (closing_) return;
  // A signal's stop is decided at once, whatever is open or on the stack: a
  // dialog or a box that it ends must not start the interfaces again when it
  // returns, nor may a start that is waiting go on.
  if (confirmed) view_->CloseDecided();
  QWidget* modal = QApplication::activeModalWidget();
  if (view_->busy() || modal != nullptr) {
    // A signal's stop closes the open dialog; message boxes are answered by
    // the message-box adapter.
    if (confirmed) {
      // Rejecting only ends the dialog's loop; its caller still has to return, so the close goes
      // through the wait below as well.
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    }
    // The flag keeps repeated requests from piling up timers. Each retry runs all the checks
    // again, every 50 ms until nothing is in the way.
    if (!close_waiting_) {
      close_waiting_ = true;
      QTimer::singleShot(50, this, [this, confirmed] {
        close_waiting_ = false;
        RequestClose(confirmed);
      });
    }
    return;
  }
  // Zero means the interfaces are stopped, and only then does the tray icon go here. Otherwise a
  // second question decides: Yes closes with them still running until the view is destroyed, No
  // leaves the window open.
  if (view_->OnStopInterfaces(confirmed) == 0) {
    RemoveTrayIcon();
  } else if (AfxMessageBox("There are requests in Process.\rAre you SURE you want to do this?\r\r",
                           kMbYesNo, 0) != kIdYes) {
    return;
  }
  view_->CloseDecided();
  // Must be set before close(), because closeEvent refuses the event otherwise.
  closing_ = true;
  close();
  // Needed because main turns off quitting on the last closed window.
  QCoreApplication::exit(0);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // The title bar's Close is unavailable; only File > Exit closes.
  if (closing_) {
    event->accept();
  } else {
    event->ignore();
  }
}

void CMainFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && MinimizeToTray()) {
    // Hiding is put off until the state change has been handled, and the conditions are checked
    // again because the window may have been restored in between.
    QTimer::singleShot(0, this, [this] {
      if (isMinimized() && MinimizeToTray()) hide();
    });
  }
}

}  // namespace kvt
