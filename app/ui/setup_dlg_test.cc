// The setup dialog's controls for a parameter set: what each shows, what is
// disabled, the masks, and the selections for the stored category, EMV
// support and CVM texts.
#include "app/ui/setup_dlg.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/app_test_support.h"
#include "app/ui/dialog_test_support.h"
#include "app/ui/lane_setup_dlg.h"
#include "app/ui/qt_test_support.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/temp_dir.h"

namespace kvt {
namespace {

// The mask test goes by the length: 15 characters here, so 15 asterisks are expected. sizeof also
// counts the closing NUL and gives 16, hence the "- 1" where the masks are compared.
constexpr char kSecret[] = "Qz7 s3cretKEY#1";
constexpr char kPassword[] = "pw-4711";

// Stores the default set with these values; each must be accepted.
void StoreValues(const std::map<uint32_t, std::string>& values) {
  testing_support::UseTestParams();
  CParamSettings set = g_SettingsStore.GetParams();
  for (const auto& [number, value] : values) {
    ASSERT_TRUE(set.SetParamValue(number, value)) << number << " " << value;
  }
  ASSERT_TRUE(g_SettingsStore.StoreParams(set));
}

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

// Walks the ids 0 to 2 in order, so the captions line up with the results of EmvSupportIndex and
// EmvCvmIndex. Both groups need a button under each of these ids, since QButtonGroup::button
// returns null for an unknown one.
std::vector<std::string> Captions(const QButtonGroup* group) {
  std::vector<std::string> captions;
  for (int id = 0; id < 3; ++id) captions.push_back(group->button(id)->text().toStdString());
  return captions;
}

class SetupDlgTest : public testing::Test {
 protected:
  void SetUp() override { testing_support::EnsureQtApplication(); }
  testing_support::ScriptedOperator operator_;
};

// The set is stored first because the dialog fills its controls while it is constructed; the test
// does not call LoadFromParams itself. Category "3", EMV support "2" and CVM "1" all map to an
// index other than 0, so a control left on its first choice fails.
TEST_F(SetupDlgTest, ShowsASampleSetInDisabledControlsWithTheSecretsMasked) {
  StoreValues({{kParamMerchantId, "100200300400"},
               {kParamSecretKey, kSecret},
               {kParamLocalDuplicateCheck, "Y"},
               {kParamUseClientServerPassword, "Y"},
               {kParamClientServerPassword, kPassword},
               {kParamMerchantCategory, "3"},
               {kParamDoNotConnectOnStartup, "N"},
               {kParamVerifySslCertificate, "Y"},
               {kParamSystemTrayWhenMinimized, "Y"},
               {kParamIpConnectTimeout, "15"},
               {kParamEmvSupport, "2"},
               {kParamEmvCvm, "1"},
               {kParamNumberOfLanes, "4"},
               {kParamLaneIds, "1$2"}});
  CSetupDlg dialog(CSetupDlg::Options{});

  EXPECT_EQ(dialog.windowTitle().toStdString(), "Setup Halvora Parameters");
  EXPECT_EQ(Text(dialog.merchant_id_edit()), "100200300400");
  EXPECT_EQ(Text(dialog.secret_key_edit()), std::string(sizeof(kSecret) - 1, '*'));
  EXPECT_EQ(Text(dialog.password_edit()), std::string(sizeof(kPassword) - 1, '*'));
  EXPECT_TRUE(dialog.use_password_check()->isChecked());
  EXPECT_EQ(dialog.category_list()->currentText().toStdString(), "Moto");
  EXPECT_TRUE(dialog.duplicate_check()->isChecked());
  // The one flag stored as "N": it shows that the check boxes follow their values and are not
  // simply all ticked.
  EXPECT_FALSE(dialog.no_connect_check()->isChecked());
  EXPECT_TRUE(dialog.verify_ssl_check()->isChecked());
  EXPECT_TRUE(dialog.tray_check()->isChecked());
  EXPECT_EQ(Text(dialog.timeout_edit()), "15");
  EXPECT_EQ(dialog.timeout_spin()->minimum(), 3);
  EXPECT_EQ(dialog.timeout_spin()->maximum(), 40);
  EXPECT_EQ(Text(dialog.lanes_edit()), "4");
  EXPECT_EQ(dialog.emv_support_group()->checkedId(), 2);
  EXPECT_EQ(dialog.cvm_group()->checkedId(), 1);

  // Captions.
  std::vector<std::string> items;
  for (int i = 0; i < dialog.category_list()->count(); ++i) {
    items.push_back(dialog.category_list()->itemText(i).toStdString());
  }
  EXPECT_EQ(items, (std::vector<std::string>{"Retail/QSR", "Restaurant - Merchant Close REQUIRED",
                                             "Moto", "eCommerce"}));
  EXPECT_EQ(Captions(dialog.emv_support_group()),
            (std::vector<std::string>{"None", "Credit Only", "Credit and Swiped PIN Debit"}));
  EXPECT_EQ(Captions(dialog.cvm_group()), (std::vector<std::string>{"All", "Signature", "None"}));
  EXPECT_EQ(dialog.use_password_check()->text().toStdString(), "Use Client / Server Password");
  EXPECT_EQ(dialog.tray_check()->text().toStdString(), "Go To System Tray when Minimized.");
  EXPECT_EQ(dialog.no_connect_check()->text().toStdString(),
            "Do Not Connect To BluePay on Startup");
  EXPECT_EQ(dialog.verify_ssl_check()->text().toStdString(), "Verify SSL Certificate");
  EXPECT_EQ(dialog.duplicate_check()->text().toStdString(), "Local Duplicate Checking");
  EXPECT_EQ(dialog.timeout_label()->text().toStdString(), "Connect Timeout to BluePay");
  EXPECT_EQ(dialog.seconds_label()->text().toStdString(), "Seconds.");
  std::vector<std::string> groups;
  for (const QGroupBox* group : dialog.findChildren<QGroupBox*>()) {
    groups.push_back(group->title().toStdString());
  }
  // The titles are compared to the letter, including the two spaces in the third, and in the order
  // findChildren returns them, so a moved or added group box needs a change here.
  EXPECT_EQ(groups, (std::vector<std::string>{"Merchant Information", "Vorn Information",
                                              "IP Connection  Information", "EMV Support",
                                              "Transaction Support", "CVM Support"}));
  for (const char* font_user : {"MerchantId", "SecretKey", "MerchantCategory", "ConnectTimeout"}) {
    // The strings are object names. findChild gives null for a name that no child has, so renaming
    // one of these widgets must be matched in the list.
    EXPECT_EQ(dialog.findChild<QWidget*>(font_user)->font().pixelSize(), 18) << font_user;
  }

  // Only the three buttons take input.
  std::vector<QWidget*> enabled_buttons = {dialog.lane_setup_button(), dialog.ok_button(),
                                           dialog.load_button()};
  EXPECT_EQ(dialog.lane_setup_button()->text().toStdString(), "Lane Setup");
  EXPECT_EQ(dialog.load_button()->text().toStdString(), "Load New Parameters");
  EXPECT_TRUE(dialog.ok_button()->isDefault());
  for (QWidget* widget : dialog.findChildren<QWidget*>()) {
    const bool input = qobject_cast<QLineEdit*>(widget) != nullptr ||
                       qobject_cast<QAbstractButton*>(widget) != nullptr ||
                       qobject_cast<QComboBox*>(widget) != nullptr ||
                       qobject_cast<QSpinBox*>(widget) != nullptr;
    // A spin box and a combo box hold widgets of their own, such as the spin box's line edit.
    // Direct children of these two are skipped; the spin box and the list themselves have other
    // parents and are still checked.
    if (!input || widget->parent() == dialog.timeout_spin() ||
        widget->parent() == dialog.category_list()) {
      continue;
    }
    const bool button =
        std::find(enabled_buttons.begin(), enabled_buttons.end(), widget) != enabled_buttons.end();
    // Works in both directions: the three buttons must be enabled and the other input controls
    // disabled. A new input control must therefore be disabled or be added to enabled_buttons.
    EXPECT_EQ(widget->isEnabled(), button) << widget->objectName().toStdString();
  }
  EXPECT_FALSE(dialog.timeout_label()->isEnabled());
  EXPECT_FALSE(dialog.seconds_label()->isEnabled());

  for (const std::string& text : testing_support::WidgetTreeTexts(&dialog)) {
    EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  }
}

TEST_F(SetupDlgTest, PasswordStaysEmptyUnlessItIsUsed) {
  StoreValues({{kParamMerchantId, "100200300400"},
               {kParamUseClientServerPassword, "N"},
               {kParamClientServerPassword, kPassword}});
  CSetupDlg dialog(CSetupDlg::Options{});
  EXPECT_FALSE(dialog.use_password_check()->isChecked());
  // Not even seven asterisks may appear here, as they would show that a password is stored though
  // it is not in use.
  EXPECT_EQ(Text(dialog.password_edit()), "");
}

// A QSpinBox pulls a value into its range, so 1 would become 3 there. The line edit carries the
// stored text unchanged.
TEST_F(SetupDlgTest, TimeOutOutsideTheSpinRangeIsShownAsStored) {
  StoreValues({{kParamIpConnectTimeout, "1"}});
  CSetupDlg dialog(CSetupDlg::Options{});
  EXPECT_EQ(Text(dialog.timeout_edit()), "1");
}

TEST_F(SetupDlgTest, OkAndEscCloseAndStoreNothing) {
  StoreValues({{kParamMerchantId, "100200300400"}, {kParamSecretKey, kSecret}});
  const std::string before = g_SettingsStore.GetParams().ToStorageText();
  {
    CSetupDlg dialog(CSetupDlg::Options{});
    // QDialog hands Return to its default button only when that button is visible, so the dialog
    // has to be shown before the key is sent.
    dialog.show();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &enter);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.load_pressed());
  }
  {
    CSetupDlg dialog(CSetupDlg::Options{});
    dialog.show();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &esc);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Rejected is 0, which result() also gives before a dialog has closed, so the hidden window is
    // what shows that Esc closed it.
    EXPECT_FALSE(dialog.isVisible());
  }
  EXPECT_EQ(g_SettingsStore.GetParams().ToStorageText(), before);
  EXPECT_EQ(operator_.boxes().size(), 0u);
}

TEST_F(SetupDlgTest, LaneSetupOpensTheLaneDialogOnTheLaneFile) {
  testing_support::TempDir dir;
  // The literal is split because a hex escape takes in all the hex digits that follow: in
  // "\x1Cback" the letters "bac" would be read as part of the number.
  testing_support::WriteTestFile(dir.File("LanesInfo.dat"), std::string("2\x1C") + "back\r\n");
  StoreValues({{kParamLaneIds, "1$2"}});
  CSetupDlg::Options options;
  options.lane_file = dir.File("LanesInfo.dat");
  CSetupDlg dialog(std::move(options));
  dialog.show();
  std::vector<std::string> cells;
  // The click below does not return while the modal lane dialog is open. The timer fires inside
  // that dialog's event loop, reads the table and rejects the dialog, which lets the click return;
  // the locals captured by reference are still alive then.
  QTimer::singleShot(10, [&] {
    auto* lanes = dynamic_cast<CLaneSetupDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(lanes, nullptr);
    for (int row = 0; row < lanes->list()->rowCount(); ++row) {
      for (int column = 0; column < 2; ++column) {
        cells.push_back(lanes->list()->item(row, column)->text().toStdString());
      }
    }
    lanes->reject();
  });
  dialog.lane_setup_button()->click();
  EXPECT_EQ(cells, (std::vector<std::string>{"1", "", "2", "back"}));
  EXPECT_TRUE(dialog.isVisible());
}

// One row per stored text; `stored` rows go through the settings store and
// the dialog, the others (texts the store refuses for a digits parameter)
// only through the mapping.
struct SelectionCase {
  std::string value;
  int index;
  bool stored;
};

class SelectionTest : public SetupDlgTest {
 protected:
  // For each row the free function is checked first, then, if the store takes the text, the
  // selection in a dialog built after storing it. Both must give the same index, which ties the
  // controls to the mapping.
  template <typename Mapping, typename Shown>
  void Check(uint32_t number, const std::vector<SelectionCase>& cases, Mapping mapping,
             Shown shown) {
    for (const SelectionCase& c : cases) {
      EXPECT_EQ(mapping(c.value), c.index) << "'" << c.value << "'";
      if (!c.stored) continue;
      StoreValues({{number, c.value}});
      CSetupDlg dialog(CSetupDlg::Options{});
      EXPECT_EQ(shown(dialog), c.index) << "'" << c.value << "'";
    }
  }
};

// The index is a list position, not the stored number: "3" gives 2 and "4" gives 3, while "2"
// falls back to 0. Reading as atoi does makes "03" equal to 3 and "4x" equal to 4; "12" is taken
// whole as twelve and matches no category.
TEST_F(SelectionTest, MerchantCategory) {
  Check(kParamMerchantCategory,
        {{"0", 0, true},
         {"1", 1, true},
         {"2", 0, true},
         {"3", 2, true},
         {"4", 3, true},
         {"5", 0, true},
         {"03", 2, true},
         {"12", 0, true},
         {"abc", 0, false},
         {"", 0, false},
         {"4x", 3, false}},
        MerchantCategoryIndex, [](CSetupDlg& d) { return d.category_list()->currentIndex(); });
}

TEST_F(SelectionTest, EmvSupport) {
  Check(kParamEmvSupport,
        {{"0", 0, true},
         {"1", 1, true},
         {"2", 2, true},
         {"3", 0, true},
         {"9", 0, true},
         {"Y", 0, false},
         {"", 0, false}},
        EmvSupportIndex, [](CSetupDlg& d) { return d.emv_support_group()->checkedId(); });
}

// The fallback is "All", id 0. "None" is id 2 here, whereas in the EMV support group it is id 0.
TEST_F(SelectionTest, EmvCvm) {
  Check(kParamEmvCvm,
        {{"0", 0, true}, {"1", 1, true}, {"2", 2, true}, {"3", 0, true}, {"N", 0, false}},
        EmvCvmIndex, [](CSetupDlg& d) { return d.cvm_group()->checkedId(); });
}

}  // namespace
}  // namespace kvt
