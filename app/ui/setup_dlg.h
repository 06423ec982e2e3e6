// The setup dialog: shows the merchant parameter set, every parameter in a
// disabled control (the secret key and the client/server password only as one
// '*' per character; their values never reach a widget), and offers Lane
// Setup and Load New Parameters. Nothing in it changes a parameter: a new set
// comes only from the deployment service, and is stored as soon as it has
// downloaded. When the dialog closes with OK, or after Load New Parameters was
// pressed, the view restarts the interfaces so that they run with the current
// set.
//
// Load New Parameters runs the shell's download loop (app/shell/param_download.h);
// the Please-Wait box keeps the dialog disabled meanwhile.
//
// Threads: the user-interface thread only.
#ifndef KVT_APP_UI_SETUP_DLG_H_
#define KVT_APP_UI_SETUP_DLG_H_

#include <QDialog>
#include <QFont>
#include <string>

#include "app/shell/param_download.h"
#include "platform/host_config.h"
#include "platform/thread_checker.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kvt {

inline constexpr int kConnectTimeoutLowest = 3;
inline constexpr int kConnectTimeoutHighest = 40;

// The control selections for the stored texts (decimal numbers read as atoi
// reads them). Category: 0 "Retail/QSR", 1 "Restaurant - ...", 3 "Moto",
// 4 "eCommerce", anything else "Retail/QSR". EMV support: 1 "Credit Only",
// 2 "Credit and Swiped PIN Debit", anything else "None". CVM: 1 "Signature",
// 2 "None", anything else "All".
int MerchantCategoryIndex(const std::string& value);
int EmvSupportIndex(const std::string& value);
int EmvCvmIndex(const std::string& value);

class CSetupDlg : public QDialog {
 public:
  // The download's client, worker and lane description file.
  using Options = CParamDownload::Options;

  explicit CSetupDlg(Options options, QWidget* parent = nullptr);
  ~CSetupDlg() override;

  // Fills the members from a copy of the current parameter set. Always true.
  bool LoadFromParams();
  // Lane Setup: the lane dialog, modally.
  void OnLaneSetup();
  // Load New Parameters: notes the press, then downloads.
  void OnLoadNewParameters();
  // The download with its Please-Wait box and the Try Again loop.
  void LoadNewParameters();
  // Set by every press of Load New Parameters, whatever came of it.
  bool load_pressed() const { return load_pressed_; }

  // OK: takes the controls into the members and closes; stores nothing.
  void accept() override;

  // The controls, for the tests.
  QLineEdit* merchant_id_edit() const { return merchant_id_edit_; }
  QLineEdit* secret_key_edit() const { return secret_key_edit_; }
  QComboBox* category_list() const { return category_list_; }
  QCheckBox* use_password_check() const { return use_password_check_; }
  QLineEdit* password_edit() const { return password_edit_; }
  QCheckBox* tray_check() const { return tray_check_; }
  QCheckBox* no_connect_check() const { return no_connect_check_; }
  QCheckBox* verify_ssl_check() const { return verify_ssl_check_; }
  QCheckBox* duplicate_check() const { return duplicate_check_; }
  QLabel* timeout_label() const { return timeout_label_; }
  QLineEdit* timeout_edit() const { return timeout_edit_; }
  QSpinBox* timeout_spin() const { return timeout_spin_; }
  QLabel* seconds_label() const { return seconds_label_; }
  QLineEdit* lanes_edit() const { return lanes_edit_; }
  QPushButton* lane_setup_button() const { return lane_setup_button_; }
  QPushButton* ok_button() const { return ok_button_; }
  QPushButton* load_button() const { return load_button_; }
  QButtonGroup* emv_support_group() const { return emv_support_group_; }
  QButtonGroup* cvm_group() const { return cvm_group_; }

 private:
  void BuildControls();
  void OnInitDialog();
  // The dialog data exchange: members into the controls, or back.
  void TransferToControls();
  void TransferFromControls();

  const Options options_;
  CParamDownload download_;
  platform::ThreadChecker thread_checker_;
  QFont display_font_;

  QLineEdit* merchant_id_edit_;
  QLineEdit* secret_key_edit_;
  QComboBox* category_list_;
  QCheckBox* use_password_check_;
  QLineEdit* password_edit_;
  QCheckBox* tray_check_;
  QCheckBox* no_connect_check_;
  QCheckBox* verify_ssl_check_;
  QCheckBox* duplicate_check_;
  QLabel* timeout_label_;
  QLineEdit* timeout_edit_;
  QSpinBox* timeout_spin_;
  QLabel* seconds_label_;
  QLineEdit* lanes_edit_;
  QPushButton* lane_setup_button_;
  QPushButton* ok_button_;
  QPushButton* load_button_;
  QButtonGroup* emv_support_group_;
  QButtonGroup* cvm_group_;

  int use_password_ = 0;
  std::string password_text_;
  std::string merchant_id_;
  int category_index_ = -1;
  std::string timeout_text_;
  int no_connect_ = 0;
  int tray_ = 0;
  int duplicate_check_state_ = 0;
  int verify_ssl_ = 0;
  std::string lanes_text_;
  std::string secret_key_text_;
  int emv_support_index_ = -1;
  int cvm_index_ = -1;
  bool load_pressed_ = false;
};

// What the program's dialog downloads with: the deployment servers and port of
// the host configuration, the installation's DEVID from the data directory,
// the machine id, and the security package's shared credential.
CSetupDlg::Options SetupOptionsFromConfig(const platform::HostConfig& config,
                                          const std::string& data_dir);

// Setup > Setup Information: runs the dialog modally; true when the
// interfaces must restart (closed with OK, or Load New Parameters pressed).
bool RunSetupDialog(QWidget* parent, const CSetupDlg::Options& options);

}  // namespace kvt

#endif  // KVT_APP_UI_SETUP_DLG_H_
