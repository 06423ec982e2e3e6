// The Lane Edit dialog: one lane's id (shown, not editable) and its
// description, which the operator edits. OK checks the two texts and keeps the
// dialog open, with a message, while they may not be taken.
//
// Threads: the user-interface thread only.
#ifndef KVT_APP_UI_LANE_EDIT_DLG_H_
#define KVT_APP_UI_LANE_EDIT_DLG_H_

#include <QDialog>
#include <string>

class QLineEdit;

namespace kvt {

class CLaneEditDlg : public QDialog {
 public:
  explicit CLaneEditDlg(QWidget* parent = nullptr);

  // Set before the modal run; the description is read after an OK.
  void set_lane_id(const std::string& id) { lane_id_ = id; }
  void set_description(const std::string& text) { description_ = text; }
  const std::string& lane_id() const { return lane_id_; }
  const std::string& description() const { return description_; }

  int exec() override;
  // OK: takes the texts from the edits and closes only when they pass.
  void accept() override;

  QLineEdit* lane_id_edit() const { return lane_id_edit_; }
  QLineEdit* description_edit() const { return description_edit_; }

 private:
  // The dialog data exchange: members into the edits, or back.
  void TransferToControls();
  void TransferFromControls();

  QLineEdit* lane_id_edit_;
  QLineEdit* description_edit_;
  std::string lane_id_;
  std::string description_;
};

}  // namespace kvt

#endif  // KVT_APP_UI_LANE_EDIT_DLG_H_
