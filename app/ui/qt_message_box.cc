/*
 * Shows a text in a modal QMessageBox or answers it without showing one, depending on the echo and
 * answer-all flags. Show() keeps each box in a list while its exec() runs, because timers and
 * events still run in that nested loop and may call AnswerAllFromNow(). That call sets the flag
 * for later boxes and clicks a button in those already open, which lets their exec() calls return.
 */
#include "app/ui/qt_message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QString>
#include <algorithm>
#include <cstdio>

namespace kvt {
namespace {

// The type also carries other flags, such as the icon, so it is masked before the comparison.
bool IsQuestion(int type) { return (type & kMbYesNo) == kMbYesNo; }

// No is tried first, so a question is declined; a message has no such button and gets OK.
void Answer(QMessageBox* box) {
  QAbstractButton* button = box->button(QMessageBox::No);
  if (button == nullptr) button = box->button(QMessageBox::Ok);
  if (button != nullptr) button->click();
}

}  // namespace

std::string BoxDisplayText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // The LF of a pair is skipped: "a\r\nb\rc" becomes "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

CQtMessageBox::CQtMessageBox(bool echo) : echo_(echo) {}

CQtMessageBox::~CQtMessageBox() = default;

int CQtMessageBox::Show(const std::string& text, int type) {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  const std::string shown = BoxDisplayText(text);
  if (echo_ || answer_all_) std::fprintf(stderr, "%s: %s\n", kAppTitle, shown.c_str());
  if (answer_all_) return IsQuestion(type) ? kIdNo : kIdOk;
  // Without a screen nobody can press OK, and the text is on standard error.
  if (echo_ && !IsQuestion(type)) return kIdOk;

  QMessageBox box;
  box.setWindowTitle(QString::fromLatin1(kAppTitle));
  box.setText(QString::fromLatin1(shown.data(), static_cast<qsizetype>(shown.size())));
  if (IsQuestion(type)) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    box.setIcon((type & kMbIconQuestion) != 0 ? QMessageBox::Question : QMessageBox::NoIcon);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
    box.setIcon(QMessageBox::NoIcon);
  }
  open_.push_back(&box);
  const int pressed = box.exec();
  // The box is a local object, so its pointer must leave the list before Show() returns.
  open_.erase(std::remove(open_.begin(), open_.end(), &box), open_.end());
  if (!IsQuestion(type)) return kIdOk;
  // A result other than Yes counts as No.
  return pressed == QMessageBox::Yes ? kIdYes : kIdNo;
}

void CQtMessageBox::AnswerAllFromNow() {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  answer_all_ = true;
  // Copy: answering a box ends its exec, which removes it from the list.
  const std::vector<QMessageBox*> open = open_;
  for (QMessageBox* box : open) Answer(box);
}

}  // namespace kvt
