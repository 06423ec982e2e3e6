// Paints the traffic list's lines from text laid out once per line. The list
// is repainted whole about ten times a second under load, and the stock
// delegate shapes every shown line's text again each time; here a line keeps
// its shaped text until it is gone. A line wider than its cell is painted by
// the stock delegate, elided as before.
//
// Threads: the user-interface thread only.
#ifndef KVT_APP_UI_TRAFFIC_LINE_DELEGATE_H_
#define KVT_APP_UI_TRAFFIC_LINE_DELEGATE_H_

#include <QHash>
#include <QStaticText>
#include <QString>
#include <QStyledItemDelegate>

namespace kvt {

class CTrafficLineDelegate : public QStyledItemDelegate {
 public:
  // More shaped texts than this are dropped all at once (the list keeps 50).
  static constexpr qsizetype kMaxShaped = 256;

  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  const QStaticText& Shaped(const QString& text, const QFont& font) const;

  mutable QHash<QString, QStaticText> shaped_;
};

}  // namespace kvt

#endif  // KVT_APP_UI_TRAFFIC_LINE_DELEGATE_H_
