// The Lane Setup dialog: its list for the stored lane ids with the
// descriptions of the file, its messages, and Edit, which saves at once.
#include "app/ui/lane_setup_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/app_test_support.h"
#include "app/shell/message_box.h"
#include "app/ui/lane_edit_dlg.h"
#include "app/ui/qt_test_support.h"
#include "core/constants.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "platform/file_util.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/temp_dir.h"

namespace kvt {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Both cells of a row must hold an item, as FillLaneList leaves them; there is no check for null.
Rows ListRows(const QTableWidget* list) {
  Rows rows;
  for (int row = 0; row < list->rowCount(); ++row) {
    rows.emplace_back(list->item(row, 0)->text().toStdString(),
                      list->item(row, 1)->text().toStdString());
  }
  return rows;
}

// Gives each test its own directory and lane file path. The file does not exist until
// WriteLaneFile runs or the dialog saves, so tests that skip both also cover a missing file.
class LaneSetupDlgTest : public testing::Test {
 protected:
  void SetUp() override {
    testing_support::EnsureQtApplication();
    lane_file_ = dir_.path() + "/LanesInfo.dat";
  }
  // Must run before the dialog is built, since the constructor reads the ids. It changes one value
  // in a copy of the test parameters and stores the whole set back.
  void UseLaneIds(const std::string& ids) {
    testing_support::UseTestParams();
    CParamSettings set = g_SettingsStore.GetParams();
    ASSERT_TRUE(set.SetParamValue(kParamLaneIds, ids));
    ASSERT_TRUE(g_SettingsStore.StoreParams(set));
  }
  void WriteLaneFile(const std::string& contents) {
    testing_support::WriteTestFile(lane_file_, contents);
  }
  std::string ReadLaneFile() {
    std::string contents;
    EXPECT_TRUE(platform::ReadWholeFile(lane_file_, &contents).ok);
    return contents;
  }
  // Answers the edit dialog that Edit opens: `answer` runs on it once shown.
  void AnswerEditDialog(std::function<void(CLaneEditDlg*)> answer) {
    // Has to be called before the click on Edit: that click blocks in the edit dialog's own event
    // loop, and it is this loop that fires the timer. The answer must close the dialog, or the
    // click does not return.
    QTimer::singleShot(10, [answer = std::move(answer)] {
      auto* dialog = dynamic_cast<CLaneEditDlg*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      answer(dialog);
    });
  }

  testing_support::TempDir dir_;
  std::string lane_file_;
  testing_support::ScriptedOperator operator_;
};

TEST_F(LaneSetupDlgTest, ListsTheStoredLaneIdsWithTheirDescriptions) {
  struct Case {
    const char* name;
    std::string ids;
    Rows rows;
    std::string message;
  };
  const std::string bad = "Lane Id(s) are not formatted correctly -  they should be 1-8 in length.";
  // One "$" at the end is accepted and adds no row, while an empty id between two is refused. A
  // refused list gives no rows here because the new table was empty to begin with.
  const std::vector<Case> cases = {
      {"TwoIds", "7$12345678", {{"7", "front"}, {"12345678", ""}}, ""},
      {"DollarAtTheEnd", "7$12345678$", {{"7", "front"}, {"12345678", ""}}, ""},
      {"EmptyIdBetweenDollars", "7$$3", {}, bad},
      {"NineCharacters", "7$123456789", {}, bad}};
  // A line is the id, kFs, the description and CR LF. Lane 9 is in none of the cases' ids, so its
  // text must not appear in a row.
  WriteLaneFile(std::string("7") + kFs + "front\r\n9" + kFs + "gone\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseLaneIds(c.ids);
    testing_support::ScriptedOperator op;
    // The answer is queued before the dialog is built because the message comes up inside the
    // constructor.
    if (!c.message.empty()) op.Expect(kIdOk);
    CLaneSetupDlg dialog(lane_file_);
    EXPECT_EQ(ListRows(dialog.list()), c.rows);
    EXPECT_EQ(op.texts(),
              c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    for (int row = 0; row < dialog.list()->rowCount(); ++row) {
      EXPECT_EQ(dialog.list()->item(row, 0)->data(Qt::UserRole).toInt(), row);
    }
  }
}

TEST_F(LaneSetupDlgTest, ColumnsAndButtons) {
  // One valid id is enough to give the row whose alignment is checked below.
  UseLaneIds("1");
  CLaneSetupDlg dialog(lane_file_);
  QTableWidget* list = dialog.list();
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Lane Setup");
  ASSERT_EQ(list->columnCount(), 2);
  EXPECT_EQ(list->horizontalHeaderItem(0)->text().toStdString(), "QRNS Lane ID");
  EXPECT_EQ(list->horizontalHeaderItem(1)->text().toStdString(), "Description");
  EXPECT_EQ(list->columnWidth(0), 150);
  EXPECT_EQ(list->columnWidth(1), 200);
  EXPECT_TRUE(list->item(0, 0)->textAlignment() & Qt::AlignRight);
  EXPECT_TRUE(list->showGrid());
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_FALSE(dialog.findChild<QPushButton*>("Add")->isEnabled());
  EXPECT_FALSE(dialog.findChild<QPushButton*>("Delete")->isEnabled());
  EXPECT_TRUE(dialog.edit_button()->isEnabled());
  EXPECT_TRUE(dialog.findChild<QPushButton*>("OK")->isDefault());
  bool note = false;
  // The label has no object name, so it is found by its text.
  for (const QLabel* label : dialog.findChildren<QLabel*>()) {
    note |= label->text() == "Add and Delete Functionality Now Handled Via QRNS Website.";
  }
  EXPECT_TRUE(note);
}

// The dialog opens with the focus in the list; Tab and Shift+Tab leave it for
// the buttons, as in every other dialog, so Edit, OK and Cancel are reached
// without a mouse.
TEST_F(LaneSetupDlgTest, TabLeavesTheListForTheButtons) {
  UseLaneIds("1$2");
  CLaneSetupDlg dialog(lane_file_);
  dialog.show();
  // Keyboard focus is given out in the active window, so the window has to be active before
  // focusWidget() means anything.
  QApplication::setActiveWindow(&dialog);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  ASSERT_EQ(QApplication::focusWidget(), dialog.list());
  // Four key presses make a full circle back to the list, so the second case starts where the
  // first did. The disabled Add and Delete are skipped. Edit comes before OK because the tab order
  // follows the order in which the widgets were created.
  struct Case {
    const char* what;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::vector<std::string> reached;
  } cases[] = {
      {"Tab", Qt::Key_Tab, Qt::NoModifier, {"Edit", "OK", "Cancel", "LaneList"}},
      {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, {"Cancel", "OK", "Edit", "LaneList"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> reached;
    for (size_t i = 0; i < c.reached.size(); ++i) {
      // The key goes to whichever widget has the focus now, so each press continues from the one
      // before.
      QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
      reached.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    EXPECT_EQ(reached, c.reached);
  }
}

TEST_F(LaneSetupDlgTest, EditWithoutASelectionSaysSo) {
  UseLaneIds("1$2");
  CLaneSetupDlg dialog(lane_file_);
  // No answer for the edit dialog is prepared, since OnEditLane returns after the message without
  // opening it.
  operator_.Expect(kIdOk);
  dialog.edit_button()->click();
  EXPECT_EQ(operator_.texts(), std::vector<std::string>{"Select the item you wish to Edit."});
}

TEST_F(LaneSetupDlgTest, EditSavesEveryEntryAtOnceAndRefreshesTheList) {
  UseLaneIds("1$2");
  WriteLaneFile(std::string("2") + kFs + "back\r\n9" + kFs + "gone\r\n");
  CLaneSetupDlg dialog(lane_file_);
  dialog.show();
  // Row 1 is lane 2, because the rows follow the order of the ids.
  dialog.list()->selectRow(1);
  std::string shown_id, shown_description;
  // Capturing by reference works because the click below does not return until this answer has
  // run.
  AnswerEditDialog([&](CLaneEditDlg* edit) {
    shown_id = edit->lane_id_edit()->text().toStdString();
    shown_description = edit->description_edit()->text().toStdString();
    edit->description_edit()->setText("drive-thru");
    edit->accept();
  });
  dialog.edit_button()->click();
  EXPECT_EQ(shown_id, "2");
  EXPECT_EQ(shown_description, "back");
  EXPECT_EQ(ListRows(dialog.list()), (Rows{{"1", ""}, {"2", "drive-thru"}}));
  // Ids no longer configured keep their lines.
  EXPECT_EQ(ReadLaneFile(), std::string("2") + kFs + "drive-thru\r\n9" + kFs + "gone\r\n");

  // Cancel changes nothing.
  dialog.list()->selectRow(0);
  // Row 0 was selected anew because the refill after the first edit cleared the selection. This
  // time the answer rejects, so OnEditLane returns before it loads or saves.
  AnswerEditDialog([](CLaneEditDlg* edit) {
    edit->description_edit()->setText("never saved");
    edit->reject();
  });
  dialog.edit_button()->click();
  EXPECT_EQ(ListRows(dialog.list()), (Rows{{"1", ""}, {"2", "drive-thru"}}));
  EXPECT_EQ(ReadLaneFile(), std::string("2") + kFs + "drive-thru\r\n9" + kFs + "gone\r\n");
  EXPECT_TRUE(operator_.boxes().empty());
}

TEST_F(LaneSetupDlgTest, TooLongDescriptionKeepsTheEditDialogOpen) {
  UseLaneIds("1");
  CLaneSetupDlg dialog(lane_file_);
  dialog.show();
  dialog.list()->selectRow(0);
  // One answer for one refusal: the second accept() below passes without a message.
  operator_.Expect(kIdOk);
  bool still_open = false;
  // Both tries happen in one run of the dialog. 51 characters are refused and the dialog is still
  // visible; 50 are taken, which closes it and lets the click return.
  AnswerEditDialog([&](CLaneEditDlg* edit) {
    edit->description_edit()->setText(QString(51, 'x'));
    edit->accept();
    still_open = edit->isVisible();
    edit->description_edit()->setText(QString(50, 'x'));
    edit->accept();
  });
  dialog.edit_button()->click();
  EXPECT_TRUE(still_open);
  EXPECT_EQ(operator_.texts(), std::vector<std::string>{"Description is too long (50 chars max)."});
  // The text reached the list through the file, which the save had to create.
  EXPECT_EQ(ListRows(dialog.list()), (Rows{{"1", std::string(50, 'x')}}));
}

}  // namespace
}  // namespace kvt
