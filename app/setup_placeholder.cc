/*
 * Shows a modal box with a single Close button and returns false however the box is closed.
 */
#include "app/setup_placeholder.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kvt {

bool RunSetupPlaceholder(QWidget* parent) {
  QDialog box(parent);
  box.setObjectName("SetupInformation");
  box.setWindowTitle("Setup Information");
  // Everything made with new here ends up parented to box, so it is deleted when box leaves scope.
  auto* layout = new QVBoxLayout(&box);
  layout->addWidget(new QLabel("The setup dialog is not part of this build yet.", &box));
  auto* close = new QPushButton("Close", &box);
  close->setDefault(true);
  QObject::connect(close, &QPushButton::clicked, &box, &QDialog::reject);
  layout->addWidget(close, 0, Qt::AlignHCenter);
  box.exec();
  return false;
}

}  // namespace kvt
