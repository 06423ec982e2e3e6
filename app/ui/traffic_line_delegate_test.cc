// The traffic lines painted from their kept shaped text look as the stock
// delegate paints them: the same list grabbed with each, pixel for pixel,
// with lines that fit, a selected line, and a column too narrow for a line.
#include "app/ui/traffic_line_delegate.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include "app/ui/qt_test_support.h"

namespace kvt {
namespace {

QImage Grab(QTreeWidget* list, QAbstractItemDelegate* delegate) {
  list->setItemDelegate(delegate);
  return list->grab().toImage();
}

TEST(TrafficLineDelegateTest, PaintsAsTheStockDelegate) {
  testing_support::EnsureQtApplication();
  struct Case {
    const char* name;
    int width;
    bool select;
  } cases[] = {{"lines that fit", 640, false},
               {"a selected line", 640, true},
               {"too narrow: elided", 160, false}};
  for (const Case& c : cases) {
    QTreeWidget list;
    list.setColumnCount(1);
    list.setHeaderLabels({"Internet Traffic"});
    list.setRootIsDecorated(false);
    list.setUniformRowHeights(true);
    list.header()->setStretchLastSection(true);
    list.resize(c.width, 300);
    for (const char* text : {"[12/18/26 23:10:49] Sending Auth Request (IP) to BluePay.",
                             "[12/18/26 23:10:50] Auth Response Received (IP) from BluePay."}) {
      list.insertTopLevelItem(0, new QTreeWidgetItem(QStringList{text}));
    }
    if (c.select) list.setCurrentItem(list.topLevelItem(1));
    QStyledItemDelegate stock;
    CTrafficLineDelegate kept;
    const QImage expected = Grab(&list, &stock);
    EXPECT_EQ(Grab(&list, &kept), expected) << c.name;
    // Painted a second time from the kept text.
    EXPECT_EQ(Grab(&list, &kept), expected) << c.name;
    list.setItemDelegate(nullptr);
  }
}

}  // namespace
}  // namespace kvt
