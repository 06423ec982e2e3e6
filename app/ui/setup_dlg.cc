/*
 * Displays the stored host parameters in a dialog and lets the operator open the lane setup or
 * download new parameters. Values travel from the settings store into plain members, then from the
 * members into the controls; OK copies the controls back into the members, not into the store. A
 * download repeats the first two steps when its refresh callback runs. The functions at the end
 * build the client factory the download uses and run the dialog, telling the caller whether
 * parameters may have changed.
 */
#include "app/ui/setup_dlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <utility>

#include "app/shell/message_box.h"
#include "app/ui/lane_setup_dlg.h"
#include "app/ui/please_wait_dlg.h"
#include "app/ui/qt_text.h"
#include "core/number_text.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "net/sspi_provider.h"
#include "platform/installation_id.h"
#include "provisioning/provision_client.h"
#include "provisioning/provision_ssl_client.h"
#include "provisioning/text_format.h"

namespace kvt {
namespace {

// Keeps the length and hides the content: "abcd" becomes "****", and an empty value stays empty.
std::string Mask(const std::string& value) { return std::string(value.size(), '*'); }

// The match is exact, so "y", "Yes" and an empty value all count as no.
bool IsYes(const CParamSettings& params, uint32_t number) {
  return params.GetParamValue(number) == "Y";
}

// Made disabled, so the text can be shown but not edited by the operator.
QLineEdit* DisplayEdit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setEnabled(false);
  return edit;
}

QCheckBox* DisplayCheck(const char* name, const char* caption, QWidget* parent) {
  auto* check = new QCheckBox(caption, parent);
  check->setObjectName(name);
  check->setEnabled(false);
  return check;
}

QPushButton* Button(const char* name, const char* caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  return button;
}

// Buttons get the ids 0, 1, 2 in caption order, and the id is appended to the object name, as in
// "EmvSupport0". The ids are the indexes that SelectRadio() and checkedId() use, so reordering the
// captions changes what a stored value selects.
QButtonGroup* RadioGroup(const char* name, std::initializer_list<const char*> captions,
                         QWidget* parent, QLayout* layout) {
  auto* group = new QButtonGroup(parent);
  group->setObjectName(name);
  int id = 0;
  for (const char* caption : captions) {
    auto* radio = new QRadioButton(caption, parent);
    radio->setObjectName(QString(name) + QString::number(id));
    radio->setEnabled(false);
    group->addButton(radio, id++);
    layout->addWidget(radio);
  }
  return group;
}

// An index without a button leaves the selection as it was.
void SelectRadio(QButtonGroup* group, int index) {
  if (QAbstractButton* button = group->button(index)) button->setChecked(true);
}

}  // namespace

// Turns the stored category number into a row of the category list. The numbers skip 2, so they
// are not the row numbers: 3 gives row 2 (Moto) and 4 gives row 3 (eCommerce). Other numbers, 2
// included, fall back to row 0 (Retail/QSR).
int MerchantCategoryIndex(const std::string& value) {
  switch (AtoiValue(value)) {
    case 1: return 1;
    case 3: return 2;
    case 4: return 3;
    default: return 0;
  }
}

// The numbers 1 and 2 are button ids as they stand; others, such as 3 or -1, select button 0,
// "None".
int EmvSupportIndex(const std::string& value) {
  const int64_t number = AtoiValue(value);
  return number == 1 || number == 2 ? static_cast<int>(number) : 0;
}

// Works like EmvSupportIndex(), but here the fallback button 0 means "All", not "None".
int EmvCvmIndex(const std::string& value) {
  const int64_t number = AtoiValue(value);
  return number == 1 || number == 2 ? static_cast<int>(number) : 0;
}

// The parameter has been moved from by the time download_ is built, so download_ reads the member;
// options_ must therefore be declared before it. The controls must exist before OnInitDialog()
// fills them.
CSetupDlg::CSetupDlg(Options options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)), download_(options_) {
  setObjectName("SetupDialog");
  setWindowTitle("Setup Halvora Parameters");
  BuildControls();
  OnInitDialog();
}

CSetupDlg::~CSetupDlg() = default;

// Creates the controls, connects their signals and lays them out, but loads no values. Each group
// box or the dialog itself is the Qt parent of its controls and deletes them, so the member
// pointers need no cleanup.
void CSetupDlg::BuildControls() {
  // Merchant Information.
  auto* merchant = new QGroupBox("Merchant Information", this);
  merchant_id_edit_ = DisplayEdit("MerchantId", merchant);
  secret_key_edit_ = DisplayEdit("SecretKey", merchant);
  category_list_ = new QComboBox(merchant);
  category_list_->setObjectName("MerchantCategory");
  // The row order must match the indexes returned by MerchantCategoryIndex().
  category_list_->addItems(
      {"Retail/QSR", "Restaurant - Merchant Close REQUIRED", "Moto", "eCommerce"});
  category_list_->setEnabled(false);
  auto* merchant_grid = new QGridLayout(merchant);
  merchant_grid->addWidget(new QLabel("Merchant ID", merchant), 0, 0);
  merchant_grid->addWidget(merchant_id_edit_, 0, 1);
  merchant_grid->addWidget(new QLabel("Secret Key", merchant), 1, 0);
  merchant_grid->addWidget(secret_key_edit_, 1, 1);
  merchant_grid->addWidget(new QLabel("Merchant Category", merchant), 2, 0);
  merchant_grid->addWidget(category_list_, 2, 1);

  // Vorn Information.
  auto* vorn = new QGroupBox("Vorn Information", this);
  use_password_check_ =
      DisplayCheck("UseClientServerPassword", "Use Client / Server Password", vorn);
  password_edit_ = DisplayEdit("ClientServerPassword", vorn);
  tray_check_ = DisplayCheck("SystemTray", "Go To System Tray when Minimized.", vorn);
  no_connect_check_ = DisplayCheck("DoNotConnect", "Do Not Connect To BluePay on Startup", vorn);
  verify_ssl_check_ = DisplayCheck("VerifySsl", "Verify SSL Certificate", vorn);
  duplicate_check_ = DisplayCheck("LocalDuplicateChecking", "Local Duplicate Checking", vorn);
  auto* vorn_grid = new QGridLayout(vorn);
  vorn_grid->addWidget(use_password_check_, 0, 0);
  vorn_grid->addWidget(password_edit_, 0, 1);
  // Spans one row and both columns, since no edit stands beside this check box.
  vorn_grid->addWidget(tray_check_, 1, 0, 1, 2);
  vorn_grid->addWidget(no_connect_check_, 2, 0, 1, 2);
  vorn_grid->addWidget(verify_ssl_check_, 3, 0, 1, 2);
  vorn_grid->addWidget(duplicate_check_, 4, 0, 1, 2);

  // IP Connection Information: the time-out edit with its spin arrows.
  auto* ip = new QGroupBox("IP Connection  Information", this);
  timeout_label_ = new QLabel("Connect Timeout to BluePay", ip);
  timeout_label_->setObjectName("ConnectTimeoutLabel");
  timeout_label_->setEnabled(false);
  timeout_edit_ = DisplayEdit("ConnectTimeout", ip);
  timeout_spin_ = new QSpinBox(ip);
  timeout_spin_->setObjectName("ConnectTimeoutSpin");
  timeout_spin_->setEnabled(false);
  // Narrow enough to leave little but the arrows; the number itself is shown in the edit beside
  // it.
  timeout_spin_->setFixedWidth(22);
  // The edit is the context object, so Qt drops the connection when the edit is destroyed.
  connect(timeout_spin_, &QSpinBox::valueChanged, timeout_edit_,
          [this](int value) { timeout_edit_->setText(QString::number(value)); });
  seconds_label_ = new QLabel("Seconds.", ip);
  seconds_label_->setObjectName("SecondsLabel");
  seconds_label_->setEnabled(false);
  lanes_edit_ = DisplayEdit("MaxLanes", ip);
  lane_setup_button_ = Button("LaneSetup", "Lane Setup", ip);
  // Enter is OK wherever the focus is.
  lane_setup_button_->setAutoDefault(false);
  connect(lane_setup_button_, &QPushButton::clicked, this, [this] { OnLaneSetup(); });
  auto* ip_grid = new QGridLayout(ip);
  ip_grid->addWidget(timeout_label_, 0, 0);
  auto* timeout_row = new QHBoxLayout;
  timeout_row->setSpacing(0);
  timeout_row->addWidget(timeout_edit_);
  timeout_row->addWidget(timeout_spin_);
  ip_grid->addLayout(timeout_row, 0, 1);
  ip_grid->addWidget(seconds_label_, 0, 2);
  ip_grid->addWidget(new QLabel("Max Lanes", ip), 1, 0);
  ip_grid->addWidget(lanes_edit_, 1, 1);
  ip_grid->addWidget(lane_setup_button_, 1, 2);

  // EMV Support.
  auto* emv = new QGroupBox("EMV Support", this);
  auto* transactions = new QGroupBox("Transaction Support", emv);
  auto* transactions_column = new QVBoxLayout(transactions);
  // Caption order follows EmvSupportIndex(): a stored 2 selects "Credit and Swiped PIN Debit".
  emv_support_group_ =
      RadioGroup("EmvSupport", {"None", "Credit Only", "Credit and Swiped PIN Debit"}, transactions,
                 transactions_column);
  auto* cvm = new QGroupBox("CVM Support", emv);
  auto* cvm_column = new QVBoxLayout(cvm);
  // Caption order follows EmvCvmIndex(): a stored 1 selects "Signature".
  cvm_group_ = RadioGroup("CvmSupport", {"All", "Signature", "None"}, cvm, cvm_column);
  auto* emv_row = new QHBoxLayout(emv);
  emv_row->addWidget(transactions);
  emv_row->addWidget(cvm);

  ok_button_ = Button("OK", "OK", this);
  ok_button_->setDefault(true);
  connect(ok_button_, &QPushButton::clicked, this, &CSetupDlg::accept);
  load_button_ = Button("LoadNewParameters", "Load New Parameters", this);
  // Keeps Enter from starting a download when this button has the focus.
  load_button_->setAutoDefault(false);
  connect(load_button_, &QPushButton::clicked, this, [this] { OnLoadNewParameters(); });

  auto* left = new QVBoxLayout;
  left->addWidget(merchant);
  left->addWidget(ip);
  left->addStretch();
  auto* right = new QVBoxLayout;
  right->addWidget(vorn);
  right->addWidget(emv);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(load_button_);
  buttons->addWidget(ok_button_);
  right->addLayout(buttons);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left);
  layout->addLayout(right);
  resize(669, 392);
}

void CSetupDlg::OnInitDialog() {
  display_font_ = QFont("MS Sans Serif");
  display_font_.setPixelSize(18);
  for (QWidget* widget : std::initializer_list<QWidget*>{category_list_, merchant_id_edit_,
                                                         secret_key_edit_, timeout_edit_}) {
    widget->setFont(display_font_);
  }
  // The range comes before the stored value, because a QSpinBox starts with 0 to 99 and would
  // clamp a larger time-out. Setting it can itself change the spin value and so write into the
  // edit; TransferToControls() then replaces that text.
  timeout_spin_->setRange(kConnectTimeoutLowest, kConnectTimeoutHighest);
  LoadFromParams();
  TransferToControls();
}

// Fills the members and touches no control, so TransferToControls() must follow for the change to
// be seen. All values are read from one local copy of the parameters, so they belong to the same
// state of the store.
bool CSetupDlg::LoadFromParams() {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  const CParamSettings params = g_SettingsStore.GetParams();
  merchant_id_ = params.GetParamValue(kParamMerchantId);
  // Masked as it is read, so the members and the edit hold asterisks and not the key.
  secret_key_text_ = Mask(params.GetParamValue(kParamSecretKey));
  duplicate_check_state_ = IsYes(params, kParamLocalDuplicateCheck) ? 1 : 0;
  use_password_ = IsYes(params, kParamUseClientServerPassword) ? 1 : 0;
  if (use_password_ != 0) password_text_ = Mask(params.GetParamValue(kParamClientServerPassword));
  category_index_ = MerchantCategoryIndex(params.GetParamValue(kParamMerchantCategory));
  timeout_text_ = params.GetParamValue(kParamIpConnectTimeout);
  no_connect_ = IsYes(params, kParamDoNotConnectOnStartup) ? 1 : 0;
  verify_ssl_ = IsYes(params, kParamVerifySslCertificate) ? 1 : 0;
  tray_ = IsYes(params, kParamSystemTrayWhenMinimized) ? 1 : 0;
  lanes_text_ = params.GetParamValue(kParamNumberOfLanes);
  emv_support_index_ = EmvSupportIndex(params.GetParamValue(kParamEmvSupport));
  cvm_index_ = EmvCvmIndex(params.GetParamValue(kParamEmvCvm));
  return true;
}

// Copies the members into the controls. It runs once at the start and again after a download
// refreshes the members.
void CSetupDlg::TransferToControls() {
  use_password_check_->setChecked(use_password_ != 0);
  password_edit_->setText(ToQt(password_text_));
  merchant_id_edit_->setText(ToQt(merchant_id_));
  category_list_->setCurrentIndex(category_index_);
  // The edit shows the stored text as it is, even outside the spin range.
  {
    // setValue() clamps a number outside the range and would signal the clamped one to the edit.
    // With signals blocked the arrows move silently, and the edit gets the raw text after this
    // block.
    const QSignalBlocker quiet(timeout_spin_);
    timeout_spin_->setValue(static_cast<int>(AtoiValue(timeout_text_)));
  }
  timeout_edit_->setText(ToQt(timeout_text_));
  no_connect_check_->setChecked(no_connect_ != 0);
  tray_check_->setChecked(tray_ != 0);
  duplicate_check_->setChecked(duplicate_check_state_ != 0);
  verify_ssl_check_->setChecked(verify_ssl_ != 0);
  lanes_edit_->setText(ToQt(lanes_text_));
  secret_key_edit_->setText(ToQt(secret_key_text_));
  SelectRadio(emv_support_group_, emv_support_index_);
  SelectRadio(cvm_group_, cvm_index_);
}

// The reverse of TransferToControls(), run when the dialog is accepted. The key and password
// members receive the masks back, so they must not be saved as parameter values.
void CSetupDlg::TransferFromControls() {
  use_password_ = use_password_check_->isChecked() ? 1 : 0;
  password_text_ = FromQt(password_edit_->text());
  merchant_id_ = FromQt(merchant_id_edit_->text());
  category_index_ = category_list_->currentIndex();
  timeout_text_ = FromQt(timeout_edit_->text());
  no_connect_ = no_connect_check_->isChecked() ? 1 : 0;
  tray_ = tray_check_->isChecked() ? 1 : 0;
  duplicate_check_state_ = duplicate_check_->isChecked() ? 1 : 0;
  verify_ssl_ = verify_ssl_check_->isChecked() ? 1 : 0;
  lanes_text_ = FromQt(lanes_edit_->text());
  secret_key_text_ = FromQt(secret_key_edit_->text());
  // checkedId() is -1 when no button is checked; the initial transfer has already selected one, as
  // the index functions return 0 to 2.
  emv_support_index_ = emv_support_group_->checkedId();
  cvm_index_ = cvm_group_->checkedId();
}

// The controls are read before the base class ends exec(), so the caller finds the members up to
// date.
void CSetupDlg::accept() {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  TransferFromControls();
  QDialog::accept();
}

void CSetupDlg::OnLaneSetup() {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // The lane dialog works on the lane file named in the options; its result is not used here.
  CLaneSetupDlg lanes(options_.lane_file, this);
  lanes.exec();
}

void CSetupDlg::OnLoadNewParameters() {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  // Set before the download starts and kept whatever its outcome, so RunSetupDialog() reports the
  // press even if the download fails. Calling LoadNewParameters() directly does not set it.
  load_pressed_ = true;
  LoadNewParameters();
}

// Runs the download with the wait box up and the wait cursor on. Showing the box disables this
// dialog's window, so the operator cannot press Load or OK again until DestroyWindow() enables it.
void CSetupDlg::LoadNewParameters() {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  CPleaseWaitDlg wait;
  wait.ShowModeless(this);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The first callback puts progress text into the box, the second reloads and redisplays the
  // parameters. The first refers to the local box, so neither may be kept for use after this
  // function returns.
  download_.Run({[&wait](const std::string& text) { wait.SetMessage(text); },
                 [this] {
                   LoadFromParams();
                   TransferToControls();
                 }});
  // Qt stacks override cursors, so each one set needs exactly one restore.
  QApplication::restoreOverrideCursor();
  wait.DestroyWindow();
}

CSetupDlg::Options SetupOptionsFromConfig(const platform::HostConfig& config,
                                          const std::string& data_dir) {
  CSetupDlg::Options options;
  // The configuration and directory are captured by copy, because the factory is called after this
  // function has returned and its arguments may be gone. The credential is fetched on each call of
  // the factory, not when the options are built.
  options.make_client = [config, data_dir](const platform::Event& cancel, std::string* error) {
    std::unique_ptr<CProvisionClient> client;
    std::string dev_id;
    // Without a device id no client can be built: the result is a null pointer, which the caller
    // must check, and the error pointer has been handed to the failed call.
    if (!platform::LoadOrCreateDevId(data_dir, &dev_id, error)) return client;
    client = std::make_unique<CProvisionClient>(
        std::make_unique<CProvisionSslClient>(g_SspiProvider.GetCredential(), cancel),
        CProvisionClient::OptionsFromConfig(config, dev_id, platform::MachineId(dev_id)));
    return client;
  };
  return options;
}

// Returns true when the dialog was accepted or a download was started from its button. Pressing
// Load and then closing without OK therefore still gives true; closing with neither gives false.
bool RunSetupDialog(QWidget* parent, const CSetupDlg::Options& options) {
  CSetupDlg dialog(options, parent);
  const bool ok = dialog.exec() == QDialog::Accepted;
  return ok || dialog.load_pressed();
}

}  // namespace kvt
