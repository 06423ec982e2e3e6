// Helpers for the dialog tests: every text a widget tree holds, and the
// top-level widget of a type that is open now.
#ifndef KVT_APP_UI_DIALOG_TEST_SUPPORT_H_
#define KVT_APP_UI_DIALOG_TEST_SUPPORT_H_

#include <QApplication>
#include <QWidget>
#include <string>
#include <vector>

class QObject;

namespace testing_support {

// Every string-valued property (text, title, tool tip, accessible name, ...),
// every item of a combo box and every cell and header of an item view, of
// root and all its children.
std::vector<std::string> WidgetTreeTexts(const QObject* root);

// The first visible top-level widget of type T, or null.
template <typename T>
T* OpenTopLevel() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* found = dynamic_cast<T*>(top); found != nullptr && found->isVisible()) return found;
  }
  return nullptr;
}

}  // namespace testing_support

#endif  // KVT_APP_UI_DIALOG_TEST_SUPPORT_H_
