/*
 * Shows a small frameless progress box and blocks one other window while it is up, without running
 * a modal loop of its own. ShowModeless() picks and disables the window and remembers it;
 * SetMessage() may then be called repeatedly as work proceeds; DestroyWindow() gives the window
 * back. The destructor ends the same way, so an early return in the caller cannot leave that
 * window disabled.
 */
#include "app/ui/please_wait_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>
#include <QWidget>

namespace kvt {
namespace {

// The window a box without a parent disables: the active modal window, else
// the active window, else the main window.
QWidget* ActiveWindow() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMainWindow*>(top) != nullptr && top->isVisible()) return top;
  }
  return nullptr;
}

}  // namespace

CPleaseWaitDlg::CPleaseWaitDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), message_(new QLabel(this)) {
  setObjectName("PleaseWait");
  auto* layout = new QVBoxLayout(this);
  message_->setObjectName("PleaseWaitMessage");
  message_->setAlignment(Qt::AlignCenter);
  auto* wait = new QLabel("Please Wait . . .", this);
  wait->setAlignment(Qt::AlignCenter);
  layout->addWidget(message_);
  layout->addWidget(wait);
  setStyleSheet("QDialog#PleaseWait { border: 1px solid palette(dark); }");
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  resize(kMinimumWidth, kMinimumHeight);
  setModal(false);
}

CPleaseWaitDlg::~CPleaseWaitDlg() { DestroyWindow(); }

bool CPleaseWaitDlg::ShowModeless(QWidget* parent) {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  QWidget* target = parent != nullptr ? parent->window() : ActiveWindow();
  // A window that is already disabled is left alone and not recorded, so DestroyWindow() does not
  // enable what something else disabled.
  if (target != nullptr && target != this && target->isEnabled()) {
    target->setEnabled(false);
    owner_ = target;
    disabled_owner_ = true;
  }
  show();
  raise();
  return true;
}

void CPleaseWaitDlg::SetMessage(const std::string& text) {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  message_->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
  // Sized to the text, never below the usual size; it stays where it was
  // centred.
  layout()->activate();
  // A hint of 350 by 60 gives 350 by 100, and a shorter text later shrinks the box again.
  const QSize wanted = sizeHint().expandedTo(minimumSize());
  if (wanted != size()) {
    // Resizing keeps the top left corner, so the centre is read first. A box at x 100 growing from
    // 280 to 400 wide has its centre at 239 and moves to 239 - 199 = 40.
    const QPoint centre = geometry().center();
    resize(wanted);
    if (isVisible()) move(centre - rect().center());
  }
}

std::string CPleaseWaitDlg::message() const { return message_->text().toStdString(); }

void CPleaseWaitDlg::DestroyWindow() {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // The cleared flag makes a second call, such as the destructor's, just hide the box. The pointer
  // is checked because QPointer becomes null if the window was deleted meanwhile.
  if (disabled_owner_) {
    if (owner_ != nullptr) owner_->setEnabled(true);
    disabled_owner_ = false;
  }
  hide();
}

}  // namespace kvt
