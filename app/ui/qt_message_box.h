// The message-box adapter of the program: a QMessageBox captioned with the
// application title. Once the host is told to stop (SIGTERM, SIGINT), the box
// that is open and every later one are answered at once, No for a question and
// OK for a message, so an orderly stop never waits for an operator who is not
// there (a shop server without a display).
//
// Threads: the user-interface thread only.
#ifndef KVT_APP_UI_QT_MESSAGE_BOX_H_
#define KVT_APP_UI_QT_MESSAGE_BOX_H_

#include <string>
#include <vector>

#include "app/shell/message_box.h"
#include "platform/thread_checker.h"

class QMessageBox;

namespace kvt {

class CQtMessageBox : public CMessageBoxAdapter {
 public:
  // `echo` (no screen: the offscreen platform) writes every text to standard
  // error instead of showing it, and answers a message with OK at once, so
  // a fatal message ends the start instead of waiting for a press that cannot
  // come; a question still waits for its answer (or for the stop).
  explicit CQtMessageBox(bool echo);
  ~CQtMessageBox() override;

  int Show(const std::string& text, int type) override;

  // Answers the open boxes and, from now on, every box as it opens.
  void AnswerAllFromNow();
  bool answering_all() const { return answer_all_; }

 private:
  const bool echo_;
  bool answer_all_ = false;
  std::vector<QMessageBox*> open_;
  platform::ThreadChecker thread_checker_;
};

// The text as a box shows it: CR LF and lone CR become line breaks.
std::string BoxDisplayText(const std::string& text);

}  // namespace kvt

#endif  // KVT_APP_UI_QT_MESSAGE_BOX_H_
