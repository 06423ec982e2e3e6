// The Lane Edit dialog's OK: which texts it takes, and the message that keeps
// it open otherwise.
#include "app/ui/lane_edit_dlg.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <string>
#include <vector>

#include "app/shell/app_test_support.h"
#include "app/shell/message_box.h"
#include "app/ui/qt_test_support.h"

namespace kvt {
namespace {

// One pair of texts put into the edits and the outcome of OK for it.
struct EditCase {
  const char* name;
  std::string lane_id;
  std::string description;
  // Empty: the dialog closes with OK.
  std::string message;
};

TEST(LaneEditDlgTest, OkTakesTheTextsOrSaysWhyNot) {
  testing_support::EnsureQtApplication();
  // The cases sit on both sides of the limits: 50 characters pass and 51 do not, 8 digits pass and
  // 9 do not. An empty description is valid, an empty id is not. With both texts wrong the
  // description's message is the one expected, which fixes the order of the checks.
  const std::vector<EditCase> cases = {
      {"Fifty", "12", std::string(50, 'd'), ""},
      {"FiftyOne", "12", std::string(51, 'd'), "Description is too long (50 chars max)."},
      {"EmptyDescription", "12345678", "", ""},
      {"NoLaneId", "", "front", "QRNS Lane IDs must be 1-8 digits."},
      {"NineCharacterLaneId", "123456789", "front", "QRNS Lane IDs must be 1-8 digits."},
      {"BothWrongDescriptionFirst", "", std::string(51, 'd'),
       "Description is too long (50 chars max)."}};
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScriptedOperator op;
    if (!c.message.empty()) op.Expect(kIdOk);
    CLaneEditDlg dialog;
    // show() instead of exec() keeps the test out of a nested event loop, so accept() can be
    // called directly. setText() bypasses the digit validator and works on the disabled id edit.
    dialog.show();
    dialog.lane_id_edit()->setText(QString::fromStdString(c.lane_id));
    dialog.description_edit()->setText(QString::fromStdString(c.description));
    dialog.accept();
    if (c.message.empty()) {
      EXPECT_TRUE(op.boxes().empty());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(dialog.description(), c.description);
      EXPECT_EQ(dialog.lane_id(), c.lane_id);
    } else {
      ASSERT_EQ(op.texts(), std::vector<std::string>{c.message});
      EXPECT_EQ(op.boxes()[0].type, kMbOk);
      // A new dialog's result is already Rejected, so the visibility below is what proves that it
      // stayed open.
      EXPECT_NE(dialog.result(), QDialog::Accepted);
      EXPECT_TRUE(dialog.isVisible());
    }
  }
}

TEST(LaneEditDlgTest, LaneIdIsShownButNotEditable) {
  testing_support::EnsureQtApplication();
  CLaneEditDlg dialog;
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Lane Edit Dialog");
  EXPECT_FALSE(dialog.lane_id_edit()->isEnabled());
  EXPECT_TRUE(dialog.lane_id_edit()->alignment() & Qt::AlignRight);
  EXPECT_TRUE(dialog.description_edit()->isEnabled());
}

}  // namespace
}  // namespace kvt
