// Qt helpers of the window's tests: the one QApplication of a test process,
// running its event loop, and the real event pump.
#ifndef KVT_APP_UI_QT_TEST_SUPPORT_H_
#define KVT_APP_UI_QT_TEST_SUPPORT_H_

#include <functional>

#include "app/shell/operator_ui.h"

namespace testing_support {

// The process's QApplication (offscreen in the tests' environment), made once.
void EnsureQtApplication();

// A window that closed told the event loop to end (QCoreApplication::exit);
// until an application event loop has run, every later exec() (a dialog's, a
// message box's) returns at once. Runs one so the next test starts clean.
void ClearPendingQuit();

// Runs the Qt event loop until `done` holds (true) or `ms` have passed (false).
bool PumpUntil(const std::function<bool()>& done, int ms = 2000);

// The real window's event pump for the view: one pass of the Qt event loop.
class QtPump : public kvt::CEventPump {
 public:
  void PumpEvents() override;
  bool QuitPending() override { return false; }
};

}  // namespace testing_support

#endif  // KVT_APP_UI_QT_TEST_SUPPORT_H_
