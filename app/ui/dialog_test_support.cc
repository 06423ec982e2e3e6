/*
 * Flattens the texts of an object tree into one list that a test can search: the root first, then
 * its descendants, with the contents of item models added for combo boxes and item views.
 */
#include "app/ui/dialog_test_support.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QComboBox>
#include <QMetaProperty>
#include <QObject>
#include <QVariant>

namespace testing_support {
namespace {

void AddModelTexts(const QAbstractItemModel* model, std::vector<std::string>* texts) {
  // An item view may have no model set.
  if (model == nullptr) return;
  for (int column = 0; column < model->columnCount(); ++column) {
    texts->push_back(model->headerData(column, Qt::Horizontal).toString().toStdString());
  }
  // Covers top-level rows; children of tree items are not visited.
  for (int row = 0; row < model->rowCount(); ++row) {
    for (int column = 0; column < model->columnCount(); ++column) {
      texts->push_back(model->index(row, column).data().toString().toStdString());
    }
  }
}

void AddTexts(const QObject* object, std::vector<std::string>* texts) {
  const QMetaObject* meta = object->metaObject();
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    // Other types are skipped here, while dynamic properties below are converted whatever their
    // type.
    if (property.metaType().id() != QMetaType::QString) continue;
    texts->push_back(property.read(object).toString().toStdString());
  }
  for (const QByteArray& name : object->dynamicPropertyNames()) {
    texts->push_back(object->property(name.constData()).toString().toStdString());
  }
  if (const auto* combo = qobject_cast<const QComboBox*>(object)) {
    AddModelTexts(combo->model(), texts);
  }
  if (const auto* view = qobject_cast<const QAbstractItemView*>(object)) {
    AddModelTexts(view->model(), texts);
  }
}

}  // namespace

std::vector<std::string> WidgetTreeTexts(const QObject* root) {
  std::vector<std::string> texts;
  AddTexts(root, &texts);
  // findChildren searches recursively but leaves out the root, which is why the root is added
  // separately. Texts may repeat.
  for (const QObject* child : root->findChildren<const QObject*>()) AddTexts(child, &texts);
  return texts;
}

}  // namespace testing_support
