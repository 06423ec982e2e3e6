// The main window on Qt's offscreen platform with fake interfaces and a
// scripted operator: its menus and bars, the status title, the close flow,
// the traffic list, the tray by parameter 9, the Please-Wait and About boxes.
#include "app/ui/main_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <csignal>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "app/shell/app_test_support.h"
#include "app/shell/message_box.h"
#include "app/shell/param_download.h"
#include "app/shell/pumping.h"
#include "app/shell/signal_stop.h"
#include "app/ui/about_dlg.h"
#include "app/ui/please_wait_dlg.h"
#include "app/ui/qt_message_box.h"
#include "app/ui/qt_test_support.h"
#include "app/ui/setup_dlg.h"
#include "core/params.h"
#include "tests/support/settings_fixture.h"
#include "transactions/stores.h"

namespace kvt {
namespace {

using testing::ElementsAre;
using testing_support::PumpUntil;
using testing_support::QtPump;

class MainFrameTest : public testing::Test {
 protected:
  void SetUp() override {
    testing_support::EnsureQtApplication();
    testing_support::UseConfiguredParams();
    SetEventPump(&pump_);
  }
  void TearDown() override {
    frame_.reset();
    testing_support::ClearPendingQuit();
    SetEventPump(nullptr);
    g_RequestQueue.ClearQueue();
  }

  // Builds and shows the frame and lets the interfaces start.
  void MakeFrame(bool force_tray = true) {
    CMainFrame::Options options;
    options.interfaces = &interfaces_;
    options.lane_port = 9321;
    options.timing.drain_step_ms = 1;
    options.timing.drain_grace_ms = 5;
    options.timing.grace_sleep_ms = 1;
    options.force_tray = force_tray;
    options.setup_dialog = [this](QWidget* parent) {
      ++setup_runs_;
      return setup_dialog_ ? setup_dialog_(parent) : RunSetupDialog(parent, CSetupDlg::Options());
    };
    frame_ = std::make_unique<CMainFrame>(std::move(options));
    frame_->ShowAndStart();
  }
  bool WaitForStart() {
    return PumpUntil([this] { return frame_->view()->StatusTimerRunning(); });
  }

  QtPump pump_;
  testing_support::FakeInterfaces interfaces_;
  testing_support::ScriptedOperator operator_;
  std::unique_ptr<CMainFrame> frame_;
  int setup_runs_ = 0;
  // In place of the setup dialog when set.
  std::function<bool(QWidget*)> setup_dialog_;
};

TEST_F(MainFrameTest, MenusBarsListAndTitle) {
  testing_support::UseDefaultParams();
  operator_.Expect(kIdOk);  // "Configuration not Set!"
  MakeFrame();
  EXPECT_EQ(frame_->windowTitle().toStdString(), "Halvora");
  std::vector<std::string> menus;
  for (QAction* menu : frame_->menuBar()->actions()) {
    std::string entry = menu->text().toStdString() + ":";
    for (QAction* item : menu->menu()->actions()) entry += " " + item->text().toStdString();
    menus.push_back(entry);
  }
  EXPECT_THAT(menus, ElementsAre("&File: E&xit", "Setup: &Setup Information", "&Help: &About"));
  auto* toolbar = frame_->findChild<QToolBar*>("Toolbar");
  ASSERT_NE(toolbar, nullptr);
  ASSERT_EQ(toolbar->actions().size(), 3);
  EXPECT_EQ(toolbar->actions()[0]->objectName().toStdString(), "SetupInformation");
  EXPECT_TRUE(toolbar->actions()[1]->isSeparator());
  EXPECT_EQ(toolbar->actions()[2]->objectName().toStdString(), "About");
  EXPECT_EQ(toolbar->actions()[0]->statusTip().toStdString(), "Setup Parameters");
  EXPECT_EQ(toolbar->actions()[0]->toolTip().toStdString(), "Setup");
  std::vector<std::string> panes;
  for (QLabel* label : frame_->statusBar()->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) panes.push_back(label->text().toStdString());
  }
  EXPECT_THAT(panes, testing::IsSupersetOf({"CAP", "NUM", "SCRL"}));
  QTreeWidget* list = frame_->traffic_list();
  EXPECT_EQ(list->columnCount(), 1);
  EXPECT_EQ(list->headerItem()->text(0).toStdString(), "Internet Traffic");
  // No Close on the title bar, and a close from outside is refused.
  EXPECT_FALSE(frame_->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(frame_->close());
  EXPECT_TRUE(frame_->isVisible());
  ASSERT_NE(frame_->tray(), nullptr);
  EXPECT_EQ(frame_->tray()->toolTip().toStdString(), "QX 5.10");
  // First start with the defaults: OFFLINE and nothing listening.
  EXPECT_TRUE(PumpUntil([this] { return operator_.boxes().size() == 1; }));
  PumpUntil([this] { return frame_->windowTitle().toStdString() == kOfflineTitle; });
  EXPECT_EQ(frame_->windowTitle().toStdString(), kOfflineTitle);
  EXPECT_FALSE(interfaces_.log.Has("listener made"));
}

TEST_F(MainFrameTest, StatusTitleWithTheTwoCountsWithinOneSecond) {
  interfaces_.configure_listener = [](testing_support::FakeLaneListener* l) { l->connections = 4; };
  MakeFrame();
  ASSERT_TRUE(WaitForStart());
  CTransaction tran;
  g_RequestQueue.Enqueue(tran);
  const std::regex title("  Halvora  \\(BluePay\\)  Req-> 1 Socks-> 4  \\d\\d:\\d\\d:\\d\\d");
  EXPECT_TRUE(
      PumpUntil([&] { return std::regex_match(frame_->windowTitle().toStdString(), title); }, 1000))
      << frame_->windowTitle().toStdString();
  EXPECT_TRUE(frame_->isEnabled());  // the Please-Wait box has gone
}

TEST_F(MainFrameTest, CloseFlowWithLanesConnected) {
  struct Case {
    const char* what;
    std::vector<int> answers;
    bool closes;
    bool stopped;
  } cases[] = {{"No, No: nothing changes", {kIdNo, kIdNo}, false, false},
               {"No, Yes: closes without stopping", {kIdNo, kIdYes}, true, false},
               {"Yes: stops, then closes", {kIdYes}, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    interfaces_.log.calls.clear();
    interfaces_.configure_listener = [](testing_support::FakeLaneListener* l) {
      l->connections = 2;
    };
    MakeFrame();
    ASSERT_TRUE(WaitForStart());
    testing_support::ScriptedOperator op;
    for (int answer : c.answers) op.Expect(answer);
    frame_->RequestClose(false);
    ASSERT_EQ(op.boxes().size(), c.answers.size());
    EXPECT_EQ(op.texts()[0],
              "There are Client connections in Process.\rAre you SURE you want to do this?\r\r");
    if (c.answers.size() == 2) {
      EXPECT_EQ(op.texts()[1],
                "There are requests in Process.\rAre you SURE you want to do this?\r\r");
    }
    EXPECT_EQ(frame_->closing(), c.closes);
    EXPECT_EQ(interfaces_.log.Has("shutting down"), c.stopped);
    EXPECT_EQ(frame_->view()->HasListener(), !c.stopped);
    // The tray icon goes only with stopped interfaces.
    EXPECT_EQ(frame_->tray() == nullptr, c.stopped);
    EXPECT_EQ(frame_->isVisible(), !c.closes);
    frame_.reset();
    EXPECT_TRUE(interfaces_.log.Has("gateway destroyed"));
  }
}

TEST_F(MainFrameTest, CloseWithoutLanesAsksNothing) {
  MakeFrame();
  ASSERT_TRUE(WaitForStart());
  frame_->RequestClose(false);
  EXPECT_TRUE(operator_.boxes().empty());
  EXPECT_TRUE(frame_->closing());
  EXPECT_EQ(frame_->tray(), nullptr);
  EXPECT_TRUE(interfaces_.log.Has("listener deleted"));
}

TEST_F(MainFrameTest, CloseAskedDuringTheStartWaitsForIt) {
  interfaces_.gateway_start_results = {false};
  // While the Retry question is open the close is asked for; it runs after
  // the start has ended.
  operator_.Expect(kIdNo, [this] { frame_->RequestClose(true); });
  MakeFrame();
  EXPECT_TRUE(PumpUntil([this] { return frame_->closing(); }));
  EXPECT_EQ(interfaces_.log.Count("gateway stop"), 2);
}

// SIGTERM while Load New Parameters downloads: the signal's stop closes the
// setup dialog, whose download still pumps the event loop while the close
// stops the interfaces; when the download ends the dialog reports the press,
// and nothing may start the interfaces again.
TEST_F(MainFrameTest, SignalDuringADownloadClosesTheDialogAndStopsOnce) {
  bool rejected_by_the_stop = false;
  bool closed_by_the_test = false;
  MakeFrame();
  ASSERT_TRUE(WaitForStart());
  setup_dialog_ = [&](QWidget* parent) {
    QDialog dialog(parent);
    QTimer::singleShot(0, &dialog, [&] {
      // Load New Parameters pressed: the download's wait pumps the loop.
      frame_->RequestClose(/*confirmed=*/true);  // what the signal runs
      rejected_by_the_stop = dialog.result() == QDialog::Rejected && !dialog.isVisible();
      PumpUntil([this] { return frame_->closing(); }, 1000);
      PumpUntil([] { return false; }, 30);  // the download's last moments
    });
    // Only if the stop left the dialog open.
    QTimer::singleShot(3000, &dialog, [&] {
      closed_by_the_test = true;
      dialog.done(QDialog::Accepted);
    });
    dialog.exec();
    return true;  // the press was noted
  };
  interfaces_.log.calls.clear();
  frame_->OnSetupInformation();
  EXPECT_TRUE(rejected_by_the_stop);
  EXPECT_FALSE(closed_by_the_test);
  EXPECT_TRUE(frame_->closing());
  PumpUntil([] { return false; }, 30);
  EXPECT_EQ(interfaces_.log.calls, (std::vector<std::string>{"stop accept", "gateway stop",
                                                             "shutting down", "listener deleted"}));
  EXPECT_FALSE(frame_->view()->HasListener());
  EXPECT_FALSE(frame_->view()->StatusTimerRunning());
}

// SIGTERM at any later step of a Load New Parameters: the stop answers the box
// that is open and closes the dialog, and when the dialog reports the press
// nothing may start the interfaces again; they are stopped once.
TEST_F(MainFrameTest, SignalAtAnyStepOfADownloadStopsOnceAndStartsNothing) {
  struct Case {
    const char* what;
    // Runs inside the open dialog, the signal raised at the step it names.
    std::function<void()> step;
  } cases[] = {{"during the transfer",
                [this] {
                  raise(SIGTERM);
                  PumpUntil([this] { return frame_->closing(); });  // the download's wait pumps
                }},
               {"at the Try Again question",
                [] {
                  QTimer::singleShot(0, [] { raise(SIGTERM); });
                  EXPECT_EQ(
                      AfxMessageBox(std::string(kParamLoadFailedText) + "refused" + kTryAgainText,
                                    kMbYesNo | kMbIconQuestion, 0),
                      kIdNo);
                }},
               {"at the success box",
                [] {
                  QTimer::singleShot(0, [] { raise(SIGTERM); });
                  AfxMessageBox(kParamsLoadedText, kMbOk, 0);
                }},
               {"while the dialog waits for its OK", [] { raise(SIGTERM); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CQtMessageBox boxes(/*echo=*/false);
    CMessageBoxAdapter* scripted = SetMessageBoxAdapter(&boxes);
    // What the program runs on SIGTERM.
    CSignalStop stop([&] {
      boxes.AnswerAllFromNow();
      frame_->RequestClose(/*confirmed=*/true);
    });
    ASSERT_TRUE(stop.installed());
    MakeFrame();
    ASSERT_TRUE(WaitForStart());
    setup_dialog_ = [&](QWidget* parent) {
      QDialog dialog(parent);
      QTimer::singleShot(0, &dialog, [&] { c.step(); });
      dialog.exec();
      return true;  // Load New Parameters was pressed
    };
    interfaces_.log.calls.clear();
    frame_->OnSetupInformation();
    EXPECT_TRUE(PumpUntil([this] { return frame_->closing(); }));
    PumpUntil([] { return false; }, 30);
    EXPECT_EQ(interfaces_.log.calls,
              (std::vector<std::string>{"stop accept", "gateway stop", "shutting down",
                                        "listener deleted"}));
    EXPECT_FALSE(frame_->view()->HasListener());
    EXPECT_FALSE(frame_->view()->StatusTimerRunning());
    frame_.reset();
    testing_support::ClearPendingQuit();
    SetMessageBoxAdapter(scripted);
  }
}

TEST_F(MainFrameTest, FiftyFirstLineOnTheList) {
  testing_support::UseDefaultParams();
  operator_.Expect(kIdOk);
  MakeFrame();
  for (int i = 1; i <= 50; ++i) frame_->view()->AddTrafficLine("line " + std::to_string(i));
  QTreeWidget* list = frame_->traffic_list();
  EXPECT_EQ(list->topLevelItemCount(), 50);
  frame_->view()->AddTrafficLine("line 51");
  ASSERT_EQ(list->topLevelItemCount(), 25);
  EXPECT_TRUE(list->topLevelItem(0)->text(0).endsWith("] line 51"));
  EXPECT_TRUE(list->topLevelItem(24)->text(0).endsWith("] line 27"));
  EXPECT_TRUE(list->updatesEnabled());
}

TEST_F(MainFrameTest, NoticeFromAWorkerThreadAddsItsLine) {
  testing_support::UseDefaultParams();
  operator_.Expect(kIdOk);
  MakeFrame();
  std::thread worker([] {
    PostTrafficNotice(TrafficNotice::kSent);
    PostTrafficNotice(TrafficNotice::kReceived);
  });
  worker.join();
  QTreeWidget* list = frame_->traffic_list();
  ASSERT_TRUE(PumpUntil([list] { return list->topLevelItemCount() == 2; }));
  EXPECT_TRUE(list->topLevelItem(0)->text(0).endsWith("Auth Response Received (IP) from BluePay."));
  EXPECT_TRUE(list->topLevelItem(1)->text(0).endsWith("Sending Auth Request (IP) to BluePay."));
}

// The list takes its notices in batches, at most about ten a second: a notice
// right after a take waits for the next one, and every line still comes in
// its order.
TEST_F(MainFrameTest, NoticesAreTakenInBatchesAtMostTenTimesASecond) {
  testing_support::UseDefaultParams();
  operator_.Expect(kIdOk);
  MakeFrame();
  QTreeWidget* list = frame_->traffic_list();
  // Started before the first take, which a busy machine may let the test see
  // only much later.
  QElapsedTimer since_first;
  since_first.start();
  PostTrafficNotice(TrafficNotice::kSent);
  ASSERT_TRUE(PumpUntil([list] { return list->topLevelItemCount() == 1; }));
  for (int i = 0; i < 30; ++i) {
    PostTrafficNotice(TrafficNotice::kReceived);
    PostTrafficNotice(TrafficNotice::kSent);
  }
  ASSERT_TRUE(PumpUntil([list] { return list->topLevelItemCount() > 1; }));
  EXPECT_GE(since_first.elapsed(), 50);
  // All sixty in one take, line by line: the 51st cuts the list to 25, ten more.
  EXPECT_EQ(list->topLevelItemCount(), 35);
  EXPECT_TRUE(list->topLevelItem(0)->text(0).endsWith("Sending Auth Request (IP) to BluePay."));
  EXPECT_TRUE(list->topLevelItem(1)->text(0).endsWith("Auth Response Received (IP) from BluePay."));
}

TEST_F(MainFrameTest, TrayByParameterNine) {
  struct Case {
    const char* param9;
    bool tray;
    bool hidden_when_minimised;
  } cases[] = {{"Y", true, true}, {"N", true, false}, {"Y", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "parameter 9 " << c.param9 << ", tray " << c.tray);
    testing_support::UseTestParams(
        {{kParamMerchantId, "100200300400"}, {kParamSystemTrayWhenMinimized, c.param9}});
    MakeFrame(c.tray);
    ASSERT_TRUE(WaitForStart());
    frame_->showMinimized();
    PumpUntil([this] { return !frame_->isVisible(); }, 300);
    EXPECT_EQ(frame_->isVisible(), !c.hidden_when_minimised);
    if (c.tray) {
      frame_->OnTrayActivated(QSystemTrayIcon::Trigger);  // a single click
      PumpUntil([] { return false; }, 50);
      EXPECT_EQ(frame_->isVisible(), !c.hidden_when_minimised);
      frame_->OnTrayActivated(QSystemTrayIcon::DoubleClick);
      PumpUntil([] { return false; }, 50);
      EXPECT_TRUE(frame_->isVisible());
      // Parameter 9 "N": the double click is ignored, the window stays minimised.
      EXPECT_EQ(frame_->isMinimized(), !c.hidden_when_minimised);
    } else {
      EXPECT_TRUE(frame_->isMinimized());
    }
    frame_.reset();
  }
}

TEST_F(MainFrameTest, SetupInformationClosedWithEscRestartsNothing) {
  MakeFrame();
  ASSERT_TRUE(WaitForStart());
  interfaces_.log.calls.clear();
  QTimer::singleShot(20, [] {
    if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) box->reject();
  });
  frame_->OnSetupInformation();
  EXPECT_EQ(setup_runs_, 1);
  EXPECT_TRUE(interfaces_.log.calls.empty());
}

TEST(PleaseWaitDlgTest, DisablesItsOwnerAndIgnoresEnterAndEsc) {
  testing_support::EnsureQtApplication();
  QWidget owner;
  owner.show();
  {
    CPleaseWaitDlg box;
    ASSERT_TRUE(box.ShowModeless(&owner));
    box.SetMessage("Attempting to Connect to BluePay");
    EXPECT_EQ(box.message(), "Attempting to Connect to BluePay");
    EXPECT_FALSE(owner.isEnabled());
    EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QCoreApplication::sendEvent(&box, &press);
      EXPECT_TRUE(box.isVisible()) << key;
    }
  }
  EXPECT_TRUE(owner.isEnabled());
  // An owner that was disabled already stays disabled.
  owner.setEnabled(false);
  {
    CPleaseWaitDlg box;
    box.ShowModeless(&owner);
    box.DestroyWindow();
  }
  EXPECT_FALSE(owner.isEnabled());
}

TEST(PleaseWaitDlgTest, SizedToItsTextAndNoSmallerThanUsual) {
  testing_support::EnsureQtApplication();
  QWidget owner;
  owner.show();
  CPleaseWaitDlg box;
  ASSERT_TRUE(box.ShowModeless(&owner));
  for (const char* text : {"Attempting to Connect to BluePay", kRetrievingParamsText,
                           "Initializing Client TCP/IP Interface....", "Stopping"}) {
    SCOPED_TRACE(text);
    box.SetMessage(text);
    QCoreApplication::processEvents();
    const int needed = box.message_label()->fontMetrics().horizontalAdvance(QString(text));
    EXPECT_GE(box.message_label()->width(), needed);
    EXPECT_GE(box.width(), CPleaseWaitDlg::kMinimumWidth);
    EXPECT_GE(box.height(), CPleaseWaitDlg::kMinimumHeight);
    // Texts that fit keep the usual size.
    if (needed + 40 < CPleaseWaitDlg::kMinimumWidth) {
      EXPECT_EQ(box.size(), QSize(CPleaseWaitDlg::kMinimumWidth, CPleaseWaitDlg::kMinimumHeight));
    }
  }
  // A text far longer than any of ours.
  const std::string longer = std::string(kRetrievingParamsText) + " " + kRetrievingParamsText;
  box.SetMessage(longer);
  EXPECT_GE(box.message_label()->width(),
            box.message_label()->fontMetrics().horizontalAdvance(QString::fromStdString(longer)));
}

TEST(QtMessageBoxTest, WithoutAScreenMessagesAreAnsweredAtOnceAndQuestionsWait) {
  testing_support::EnsureQtApplication();
  CQtMessageBox boxes(true);
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(boxes.Show("Configuration not Set! - Use Setup | Merchant Parameters", kMbOk), kIdOk);
  EXPECT_LT(timer.elapsed(), 1000);
  // A question stays open until the stop answers it.
  bool was_open = false;
  QTimer::singleShot(100, [&] {
    was_open = QApplication::activeModalWidget() != nullptr;
    boxes.AnswerAllFromNow();
  });
  EXPECT_EQ(boxes.Show("Failed to Connect to BluePay!\r\n   Retry?", kMbYesNo), kIdNo);
  EXPECT_TRUE(was_open);
}

TEST(AboutDlgTest, VersionLabelInBlueOnWhite) {
  testing_support::EnsureQtApplication();
  CAboutDlg box;
  box.show();
  EXPECT_EQ(box.windowTitle().toStdString(), "About");
  EXPECT_EQ(box.version_label()->text().toStdString(), "QX 5.10");
  const QImage shot = box.grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(2, 2)), QColor(Qt::white));
  // The label's pixels are white and blue only (anti-aliasing aside).
  const QImage label = box.version_label()->grab().toImage();
  bool blue = false;
  for (int y = 0; y < label.height(); ++y) {
    for (int x = 0; x < label.width(); ++x) {
      const QColor c(label.pixel(x, y));
      if (c.blue() > 200 && c.red() < 60 && c.green() < 60) blue = true;
      EXPECT_GE(c.blue(), c.red() - 1);
    }
  }
  EXPECT_TRUE(blue);
}

}  // namespace
}  // namespace kvt
