// The About box: the host's two pictures and the version label in blue on
// white, with an OK button.
//
// Threads: the user-interface thread only.
#ifndef KVT_APP_UI_ABOUT_DLG_H_
#define KVT_APP_UI_ABOUT_DLG_H_

#include <QDialog>

class QLabel;

namespace kvt {

class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  QLabel* version_label() const { return version_; }

 private:
  QLabel* version_;
};

// Runs the About box modally.
void OnAppAbout(QWidget* parent);

}  // namespace kvt

#endif  // KVT_APP_UI_ABOUT_DLG_H_
