// What the traffic view needs of the window toolkit: the main window's title,
// the traffic list, the Please-Wait box, the status timer, posting work to
// itself and pumping the event loop. The Qt frame implements it
// (app/ui/main_frame.h); tests use a fake, so the view's logic runs without a
// display. Message boxes go through app/message_box.h.
//
// Threads: the user-interface thread only.
#ifndef KVT_APP_SHELL_OPERATOR_UI_H_
#define KVT_APP_SHELL_OPERATOR_UI_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kvt {

// The event loop as the pumping waits see it.
class CEventPump {
 public:
  virtual ~CEventPump();
  // Dispatches every event that is waiting, then returns.
  virtual void PumpEvents() = 0;
  // True once the event loop has been told to end (the stand-in for a WM_QUIT
  // found in the queue).
  virtual bool QuitPending() = 0;
};

// The Please-Wait box with the wait cursor; destroying it removes both and
// enables the window it disabled.
class CWaitBox {
 public:
  virtual ~CWaitBox();
  virtual void SetMessage(const std::string& text) = 0;
};

class COperatorUi : public CEventPump {
 public:
  // Sets the main window's title, when the main window exists.
  virtual void SetMainTitle(const std::string& text) = 0;
  // Shows the Please-Wait box without an owner: it disables the active window.
  virtual std::unique_ptr<CWaitBox> ShowWaitBox() = 0;

  // The traffic list: text items, item 0 at the top.
  virtual void InsertTrafficLine(const std::string& text) = 0;
  virtual int TrafficLineCount() = 0;
  virtual void DeleteTrafficLine(int index) = 0;
  virtual void SetTrafficRedraw(bool on) = 0;

  // Runs `tick` every `period_ms` from the event loop until stopped; a second
  // start replaces the first.
  virtual void StartStatusTimer(uint32_t period_ms, std::function<void()> tick) = 0;
  virtual void StopStatusTimer() = 0;

  // Runs `work` later from the event loop (a posted window message); work
  // still waiting when the window goes is dropped.
  virtual void Post(std::function<void()> work) = 0;
};

}  // namespace kvt

#endif  // KVT_APP_SHELL_OPERATOR_UI_H_
