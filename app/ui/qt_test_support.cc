/*
 * Sets up and drives the Qt event loop for tests, which call EnsureQtApplication() before the
 * helpers that process events.
 */
#include "app/ui/qt_test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <thread>

namespace testing_support {

void EnsureQtApplication() {
  if (QApplication::instance() != nullptr) return;
  // QApplication keeps references to argc and argv, so they must live as long as it does.
  static int argc = 1;
  static char name[] = "kvt_app_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

void ClearPendingQuit() {
  if (QCoreApplication::instance() == nullptr) return;
  // The application loop clears the quit when it ends.
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of 0.
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void QtPump::PumpEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace testing_support
