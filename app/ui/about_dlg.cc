/*
 * Builds the whole About box in the constructor, with the dialog as parent and so owner of its
 * widgets, and runs it from a stack object, so everything is freed when the box closes.
 */
#include "app/ui/about_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/pictures.h"
#include "core/constants.h"

namespace kvt {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), version_(new QLabel(this)) {
  setWindowTitle("About");
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, QColor(0, 0, 255));
  setPalette(white);
  setAutoFillBackground(true);

  auto* logo = new QLabel(this);
  logo->setPixmap(AboutLogoPicture());
  auto* card = new QLabel(this);
  card->setPixmap(AboutCardPicture());
  version_->setObjectName("VersionLabel");
  // The size is passed along with the pointer, so the label's text need not end in a null
  // character.
  version_->setText(
      QString::fromLatin1(kVersionLabel.data(), static_cast<qsizetype>(kVersionLabel.size())));
  version_->setStyleSheet("color: rgb(0, 0, 255); background: transparent;");
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  // Has no parent yet; addLayout below hands it to the dialog's main layout, which then owns it.
  auto* pictures = new QHBoxLayout;
  pictures->addWidget(card);
  pictures->addWidget(logo);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(pictures);
  layout->addWidget(version_, 0, Qt::AlignHCenter);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  resize(352, 322);
}

void OnAppAbout(QWidget* parent) {
  CAboutDlg box(parent);
  box.exec();
}

}  // namespace kvt
