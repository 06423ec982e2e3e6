/*
 * Carries one lane's id and description through a modal run: the caller sets the two strings,
 * exec() copies them into the edits, and accept() copies the edits back and asks CheckLaneEdit
 * whether the dialog may close. A plain show() skips the first copy and leaves the edits as they
 * are. The strings count as the operator's answer only when exec() returned Accepted, since a
 * refused OK followed by Cancel leaves the refused texts in them.
 */
#include "app/ui/lane_edit_dlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/shell/message_box.h"
#include "app/ui/qt_text.h"
#include "provisioning/lane_descriptions.h"

namespace kvt {

CLaneEditDlg::CLaneEditDlg(QWidget* parent)
    : QDialog(parent), lane_id_edit_(new QLineEdit(this)), description_edit_(new QLineEdit(this)) {
  setObjectName("LaneEditDialog");
  setWindowTitle("Lane Edit Dialog");
  lane_id_edit_->setObjectName("LaneId");
  lane_id_edit_->setAlignment(Qt::AlignRight);
  // The validator filters typing, not setText(), so the length and the empty id are left to
  // CheckLaneEdit.
  lane_id_edit_->setValidator(
      new QRegularExpressionValidator(QRegularExpression("[0-9]*"), lane_id_edit_));
  lane_id_edit_->setEnabled(false);
  description_edit_->setObjectName("Description");

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("OK");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &CLaneEditDlg::accept);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("Cancel");
  connect(cancel, &QPushButton::clicked, this, &CLaneEditDlg::reject);

  auto* fields = new QGridLayout;
  fields->addWidget(new QLabel("QRNS Lane ID", this), 0, 0);
  fields->addWidget(lane_id_edit_, 0, 1);
  fields->addWidget(new QLabel("Description", this), 1, 0);
  fields->addWidget(description_edit_, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addLayout(buttons);
  resize(279, 145);
}

int CLaneEditDlg::exec() {
  TransferToControls();
  return QDialog::exec();
}

void CLaneEditDlg::accept() {
  // The copy comes first because the check reads the members. A refusal leaves the edits
  // untouched, so the operator corrects the text already typed.
  TransferFromControls();
  const std::string refusal = CheckLaneEdit(lane_id_, description_);
  if (!refusal.empty()) {
    AfxMessageBox(refusal, kMbOk, 0);
    return;
  }
  QDialog::accept();
}

void CLaneEditDlg::TransferToControls() {
  lane_id_edit_->setText(ToQt(lane_id_));
  description_edit_->setText(ToQt(description_));
}

void CLaneEditDlg::TransferFromControls() {
  lane_id_ = FromQt(lane_id_edit_->text());
  description_ = FromQt(description_edit_->text());
}

}  // namespace kvt
