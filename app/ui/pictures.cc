/*
 * Paints small pixmaps with QPainter and wraps some of them as icons, so the program needs no
 * image files for them. Card pictures share one routine that scales its shapes from the size asked
 * for, while the toolbar icons and the logo use fixed pixel coordinates. Each call paints afresh
 * and keeps nothing.
 */
#include "app/ui/pictures.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPen>

namespace kvt {
namespace {

// A card with a stripe: the payment host's mark.
QPixmap DrawCard(int width, int height) {
  // A new QPixmap holds undefined pixels, so it is filled before painting starts.
  QPixmap pixmap(width, height);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0, 0, 128), 1));
  p.setBrush(QColor(0, 90, 200));
  // The pen is centred on the outline: at width 16 the sides lie at x 0.5 and 15.5, so the
  // one-pixel stroke stays inside the pixmap.
  const QRectF card(0.5, height * 0.15, width - 1.0, height * 0.7);
  p.drawRoundedRect(card, width * 0.12, width * 0.12);
  p.fillRect(QRectF(1, height * 0.3, width - 2, height * 0.14), QColor(20, 20, 20));
  p.fillRect(QRectF(width * 0.15, height * 0.58, width * 0.3, height * 0.12), QColor(240, 200, 60));
  return pixmap;
}

}  // namespace

QIcon HostIcon() {
  QIcon icon;
  // Two drawn sizes let Qt pick the nearer one instead of scaling a single picture.
  icon.addPixmap(DrawCard(16, 16));
  icon.addPixmap(DrawCard(32, 32));
  return icon;
}

QIcon SetupButtonIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(60, 60, 60), 2));
  p.setBrush(QColor(200, 200, 200));
  p.drawEllipse(QRectF(3, 3, 10, 10));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(6, 6, 4, 4));
  return QIcon(pixmap);
}

QIcon AboutButtonIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 255));
  p.drawEllipse(QRectF(1, 1, 14, 14));
  // Text is drawn with the pen, which was off for the disc.
  p.setPen(Qt::white);
  QFont font;
  font.setBold(true);
  font.setPixelSize(11);
  p.setFont(font);
  p.drawText(QRectF(1, 1, 14, 14), Qt::AlignCenter, "?");
  return QIcon(pixmap);
}

QPixmap AboutLogoPicture() {
  QPixmap pixmap(96, 40);
  pixmap.fill(Qt::white);
  QPainter p(&pixmap);
  p.setPen(QColor(0, 0, 255));
  QFont font;
  font.setBold(true);
  font.setPixelSize(22);
  p.setFont(font);
  p.drawText(pixmap.rect(), Qt::AlignCenter, "Halvora");
  return pixmap;
}

QPixmap AboutCardPicture() { return DrawCard(48, 48); }

}  // namespace kvt
