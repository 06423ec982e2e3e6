/*
 * Draws one-line text cells of an item view from cached QStaticText layouts, so that a repaint
 * need not lay out the same text again. Painting first sorts the cell: plain left-aligned text
 * that fits takes the quick way, where the style draws the background and the cached text goes on
 * top; other cells go to QStyledItemDelegate. The reference that the cache lookup returns holds
 * until the next lookup, which may clear or grow the cache.
 */
#include "app/ui/traffic_line_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

namespace kvt {

const QStaticText& CTrafficLineDelegate::Shaped(const QString& text, const QFont& font) const {
  auto it = shaped_.find(text);
  if (it == shaped_.end()) {
    // At the limit the whole cache is dropped, not single entries, which bounds its size and needs
    // no record of use.
    if (shaped_.size() >= kMaxShaped) shaped_.clear();
    QStaticText shaped(text);
    shaped.setTextFormat(Qt::PlainText);
    shaped.setPerformanceHint(QStaticText::AggressiveCaching);
    shaped.prepare(QTransform(), font);
    it = shaped_.insert(text, shaped);
  }
  return it.value();
}

void CTrafficLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QWidget* widget = opt.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  // The cell as the style lays out a line without icon or check box.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  const QRect text_rect = opt.rect.adjusted(margin, 0, -margin, 0);
  const bool plain = (opt.features & ~QStyleOptionViewItem::HasDisplay) == 0 &&
                     opt.displayAlignment == (Qt::AlignLeft | Qt::AlignVCenter) &&
                     !opt.text.contains(QLatin1Char('\n'));
  const QStaticText& shaped = Shaped(opt.text, opt.font);
  // The base class shortens text that is too wide. It gets the untouched option and fills in its
  // own copy.
  if (!plain || shaped.size().width() > text_rect.width()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }

  // Background, selection and focus as the style draws them, without the text.
  opt.text.clear();
  // With the text and this flag gone the style paints the rest of the cell, and the text is not
  // drawn twice.
  opt.features &= ~QStyleOptionViewItem::HasDisplay;
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

  QPalette::ColorGroup group =
      (opt.state & QStyle::State_Enabled) != 0 ? QPalette::Normal : QPalette::Disabled;
  if (group == QPalette::Normal && (opt.state & QStyle::State_Active) == 0)
    group = QPalette::Inactive;
  painter->save();
  painter->setPen(opt.palette.color(group, (opt.state & QStyle::State_Selected) != 0
                                               ? QPalette::HighlightedText
                                               : QPalette::Text));
  painter->setFont(opt.font);
  painter->setClipRect(text_rect, Qt::IntersectClip);
  const QRect at =
      QStyle::alignedRect(opt.direction, opt.displayAlignment, shaped.size().toSize(), text_rect);
  painter->drawStaticText(at.topLeft(), shaped);
  painter->restore();
}

}  // namespace kvt
