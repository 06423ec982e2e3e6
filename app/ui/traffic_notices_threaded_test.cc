// Traffic notices from eight worker threads while the main window (and its
// traffic view) is built, shown and destroyed again and again: every notice
// is either shown or dropped, never delivered to a view that has gone.
#include "app/shell/traffic_notices.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTreeWidget>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/shell/app_test_support.h"
#include "app/ui/main_frame.h"
#include "app/ui/qt_test_support.h"

namespace kvt {
namespace {

TEST(TrafficNoticesThreadedTest, EightThreadsWhileViewsComeAndGo) {
  testing_support::EnsureQtApplication();
  testing_support::UseDefaultParams();
  testing_support::ScriptedOperator op;
  testing_support::FakeInterfaces interfaces;

  std::atomic<bool> stop{false};
  std::atomic<long> posted{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&, i] {
      while (!stop.load()) {
        PostTrafficNotice(i % 2 == 0 ? TrafficNotice::kSent : TrafficNotice::kReceived);
        posted.fetch_add(1);
        if (posted.load() % 64 == 0) std::this_thread::yield();
      }
    });
  }
  int shown_lines = 0;
  for (int round = 0; round < 20; ++round) {
    op.Expect(kIdOk);  // "Configuration not Set!" of each start
    CMainFrame::Options options;
    options.interfaces = &interfaces;
    auto frame = std::make_unique<CMainFrame>(std::move(options));
    frame->ShowAndStart();
    for (int pump = 0; pump < 5; ++pump) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    shown_lines += frame->traffic_list()->topLevelItemCount();
    // Destroyed while the workers keep posting; the wake-ups already queued
    // for it must be dropped with it.
    frame.reset();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  stop = true;
  for (std::thread& t : workers) t.join();
  EXPECT_GT(posted.load(), 0);
  EXPECT_GT(shown_lines, 0);
  EXPECT_FALSE(TrafficViewBoard().IsAttached());
}

TEST(TrafficNoticesThreadedTest, BoardKeepsAtMostItsLimit) {
  CTrafficNoticeBoard board;
  std::atomic<int> wakes{0};
  board.Attach([&wakes] { wakes.fetch_add(1); });
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&board] {
      for (int n = 0; n < 500; ++n) board.Post(TrafficNotice::kSent);
    });
  }
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(board.TakePending().size(), CTrafficNoticeBoard::kMaxPending);
  EXPECT_EQ(wakes.load(), 1);
  board.Detach();
  board.Post(TrafficNotice::kSent);
  EXPECT_TRUE(board.TakePending().empty());
}

}  // namespace
}  // namespace kvt
