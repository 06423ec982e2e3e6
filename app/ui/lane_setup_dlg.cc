/*
 * Shows the configured lanes in a table and edits their descriptions. The ids come from the
 * settings store and the descriptions from the lane file, and FillLaneList joins them by id.
 * OnEditLane takes the texts of the selected row, runs CLaneEditDlg on them, writes the changed
 * map to the file and fills the table again, so the file and not the table is the source of the
 * descriptions. The constructor does the first fill, so parameter 16 has to be stored before the
 * dialog is built.
 */
#include "app/ui/lane_setup_dlg.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/shell/message_box.h"
#include "app/ui/lane_edit_dlg.h"
#include "app/ui/qt_text.h"
#include "core/params.h"
#include "core/settings_store.h"

namespace kvt {

CLaneSetupDlg::CLaneSetupDlg(std::string lane_file, QWidget* parent)
    : QDialog(parent),
      file_(std::move(lane_file)),
      list_(new QTableWidget(this)),
      edit_(new QPushButton("Edit", this)) {
  setObjectName("LaneSetupDialog");
  setWindowTitle("Lane Setup");
  list_->setObjectName("LaneList");
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->verticalHeader()->setVisible(false);
  list_->setWordWrap(false);
  // Tab leaves the list for the buttons; the arrows move in it.
  list_->setTabKeyNavigation(false);

  auto* add = new QPushButton("Add", this);
  add->setObjectName("Add");
  add->setEnabled(false);
  auto* remove = new QPushButton("Delete", this);
  remove->setObjectName("Delete");
  remove->setEnabled(false);
  edit_->setObjectName("Edit");
  connect(edit_, &QPushButton::clicked, this, [this] { OnEditLane(); });
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("OK");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("Cancel");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* side = new QVBoxLayout;
  side->addWidget(add);
  side->addWidget(remove);
  side->addWidget(edit_);
  side->addStretch();
  side->addWidget(ok);
  side->addWidget(cancel);
  auto* top = new QHBoxLayout;
  top->addWidget(list_, 1);
  top->addLayout(side);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(new QLabel("Add and Delete Functionality Now Handled Via QRNS Website.", this));
  resize(489, 224);

  // Comes last because it fills the table; a message about bad lane ids therefore appears before
  // the dialog itself is shown.
  OnInitDialog();
}

void CLaneSetupDlg::OnInitDialog() {
  list_->setShowGrid(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The columns must exist before the header items and widths are set, because the table ignores
  // settings for columns it does not have.
  list_->setColumnCount(2);
  auto* id_column = new QTableWidgetItem("QRNS Lane ID");
  id_column->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  list_->setHorizontalHeaderItem(0, id_column);
  auto* description_column = new QTableWidgetItem("Description");
  description_column->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list_->setHorizontalHeaderItem(1, description_column);
  list_->setColumnWidth(0, 150);
  list_->setColumnWidth(1, 200);
  FillLaneList();
}

void CLaneSetupDlg::FillLaneList() {
  std::vector<std::string> ids;
  const std::string refusal =
      SplitLaneIds(g_SettingsStore.GetParams().GetParamValue(kParamLaneIds), &ids);
  // Returning before the table is touched keeps the old rows, and also means that updates are not
  // left switched off.
  if (!refusal.empty()) {
    AfxMessageBox(refusal, kMbOk, 0);
    return;
  }
  list_->setUpdatesEnabled(false);
  list_->clearContents();
  // Dropping the rows clears the selection too, so after an edit the operator has to select a lane
  // again.
  list_->setRowCount(0);
  LaneDescriptionMap descriptions;
  LoadLaneDescriptions(&descriptions);
  list_->setRowCount(static_cast<int>(ids.size()));
  for (int row = 0; row < static_cast<int>(ids.size()); ++row) {
    const std::string& id = ids[static_cast<size_t>(row)];
    auto* id_item = new QTableWidgetItem(ToQt(id));
    id_item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    id_item->setData(Qt::UserRole, row);
    list_->setItem(row, 0, id_item);
    // Looked up by id, so the order in the file does not matter. With ids "7$12345678" and a file
    // holding 7 and 9, row 0 gets the text of 7, row 1 stays blank and 9 is not shown.
    const auto found = descriptions.find(id);
    list_->setItem(
        row, 1,
        new QTableWidgetItem(found == descriptions.end() ? QString() : ToQt(found->second)));
  }
  list_->setUpdatesEnabled(true);
}

void CLaneSetupDlg::OnEditLane() {
  QModelIndexList selected = list_->selectionModel()->selectedRows();
  if (selected.isEmpty()) {
    AfxMessageBox(kSelectLaneText, kMbOk, 0);
    return;
  }
  // Takes the topmost selected row; in single selection mode there is just the one.
  const int row =
      std::min_element(selected.begin(), selected.end(),
                       [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); })
          ->row();
  auto text = [this, row](int column) {
    const QTableWidgetItem* item = list_->item(row, column);
    return item == nullptr ? std::string() : FromQt(item->text());
  };
  CLaneEditDlg dialog(this);
  dialog.set_lane_id(text(0));
  dialog.set_description(text(1));
  if (dialog.exec() != QDialog::Accepted) return;

  // The map is read again from the file rather than built from the table, because saving writes
  // the whole map and the table lacks entries whose lanes are no longer configured. With lanes 1
  // and 2 and a file holding 2 and 9, editing lane 2 keeps the entry for 9.
  LaneDescriptionMap descriptions;
  LoadLaneDescriptions(&descriptions);
  descriptions[dialog.lane_id()] = dialog.description();
  SaveLaneDescriptions(descriptions);
  // Reads the file back, so the table shows what was stored.
  FillLaneList();
}

}  // namespace kvt
