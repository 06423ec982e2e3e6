// The Please-Wait box: a small modeless box without a caption, with one
// message line and "Please Wait . . .", shown while the interfaces start or
// stop and while parameters download. While it is shown the window it
// disabled (its owner) takes no input; Enter and Esc leave it open.
//
// Threads: the user-interface thread only.
#ifndef KVT_APP_UI_PLEASE_WAIT_DLG_H_
#define KVT_APP_UI_PLEASE_WAIT_DLG_H_

#include <QDialog>
#include <QPointer>
#include <string>

#include "platform/thread_checker.h"

class QLabel;
class QWidget;

namespace kvt {

class CPleaseWaitDlg : public QDialog {
 public:
  // The usual size, in pixels.
  static constexpr int kMinimumWidth = 280;
  static constexpr int kMinimumHeight = 100;

  explicit CPleaseWaitDlg(QWidget* owner = nullptr);
  // Enables the owner again when this box disabled it.
  ~CPleaseWaitDlg() override;

  // Disables the parent's top-level window, or without a parent the active
  // window (the main window when no dialog is open), and shows the box.
  bool ShowModeless(QWidget* parent = nullptr);
  // Sets the message line; the box grows to show it whole (a short text
  // keeps the usual size).
  void SetMessage(const std::string& text);
  // Enables the owner again when this box disabled it, then hides the box.
  void DestroyWindow();

  std::string message() const;
  QLabel* message_label() const { return message_; }
  QWidget* disabled_owner() const { return owner_.data(); }

  // Enter and Esc do nothing.
  void accept() override {}
  void reject() override {}

 private:
  QLabel* message_;
  QPointer<QWidget> owner_;
  bool disabled_owner_ = false;
  platform::ThreadChecker thread_checker_;
};

}  // namespace kvt

#endif  // KVT_APP_UI_PLEASE_WAIT_DLG_H_
