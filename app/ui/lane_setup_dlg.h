// The Lane Setup dialog: the lane ids of parameter 16 with the operator's
// description of each, from the lane description file. Lanes themselves come
// with the parameter set (Add and Delete stay disabled); Edit changes the
// selected lane's description and saves the file at once, so OK and Cancel
// only close.
//
// Threads: the user-interface thread only.
#ifndef KVT_APP_UI_LANE_SETUP_DLG_H_
#define KVT_APP_UI_LANE_SETUP_DLG_H_

#include <QDialog>
#include <string>

#include "provisioning/lane_descriptions.h"

class QPushButton;
class QTableWidget;

namespace kvt {

class CLaneSetupDlg : public QDialog {
 public:
  // Sets up and fills the list (a message when parameter 16 holds no valid
  // lane ids). lane_file is the description file's path.
  explicit CLaneSetupDlg(std::string lane_file = kLaneDescriptionFileName,
                         QWidget* parent = nullptr);

  // Fills the list from parameter 16 and the description file; with no lane
  // ids or a malformed one it shows why and leaves the list as it was.
  void FillLaneList();
  // Edit: the selected lane's description through the edit dialog.
  void OnEditLane();

  // The description file; a failure is logged and no caller needs the result.
  bool LoadLaneDescriptions(LaneDescriptionMap* map) const { return file_.Load(map); }
  bool SaveLaneDescriptions(const LaneDescriptionMap& map) const { return file_.Save(map); }
  bool ClearLaneDescriptions() const { return file_.Clear(); }

  QTableWidget* list() const { return list_; }
  QPushButton* edit_button() const { return edit_; }

 private:
  void OnInitDialog();

  const CLaneDescriptionFile file_;
  QTableWidget* list_;
  QPushButton* edit_;
};

}  // namespace kvt

#endif  // KVT_APP_UI_LANE_SETUP_DLG_H_
