// The icon: a blue tile with two file cards, the front one (Directory A) white with a
// folded corner, the one behind it (Directory B) pale blue, and an orange badge with a
// white bar for "a file without its copy". Everything scales with the size, so the
// small sizes stay legible.
#include "ui/qt/app_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace sondmark {

namespace {

// A file card with its upper right corner folded over.
QPainterPath CardPath(const QRectF& card, qreal fold) {
  QPainterPath path;
  path.moveTo(card.left(), card.top());
  path.lineTo(card.right() - fold, card.top());
  path.lineTo(card.right(), card.top() + fold);
  path.lineTo(card.right(), card.bottom());
  path.lineTo(card.left(), card.bottom());
  path.closeSubpath();
  return path;
}

}  // namespace

QImage DrawSondmarkIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const qreal s = size;

  // The tile.
  const QRectF tile(s * 0.03, s * 0.03, s * 0.94, s * 0.94);
  QLinearGradient tileFill(tile.topLeft(), tile.bottomLeft());
  tileFill.setColorAt(0.0, QColor(38, 112, 170));
  tileFill.setColorAt(1.0, QColor(20, 62, 104));
  painter.setPen(Qt::NoPen);
  painter.setBrush(tileFill);
  painter.drawRoundedRect(tile, s * 0.18, s * 0.18);

  const qreal line = s >= 64 ? s * 0.025 : (s >= 32 ? 1.0 : 0.0);
  const QPen edge = line > 0 ? QPen(QColor(16, 48, 80), line) : QPen(Qt::NoPen);

  // Directory B's card, behind.
  const QRectF back(s * 0.36, s * 0.16, s * 0.42, s * 0.54);
  painter.setPen(edge);
  painter.setBrush(QColor(170, 205, 236));
  painter.drawPath(CardPath(back, s * 0.12));

  // Directory A's card, in front, with the fold and a few text lines.
  const QRectF front(s * 0.18, s * 0.28, s * 0.42, s * 0.54);
  const qreal fold = s * 0.12;
  painter.setBrush(Qt::white);
  painter.drawPath(CardPath(front, fold));
  QPainterPath corner;
  corner.moveTo(front.right() - fold, front.top());
  corner.lineTo(front.right() - fold, front.top() + fold);
  corner.lineTo(front.right(), front.top() + fold);
  corner.closeSubpath();
  painter.setBrush(QColor(200, 214, 228));
  painter.drawPath(corner);
  if (size >= 32) {
    painter.setPen(
        QPen(QColor(120, 150, 180), qMax<qreal>(1.0, s * 0.03), Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
      const qreal y = front.top() + s * (0.22 + 0.09 * i);
      painter.drawLine(QPointF(front.left() + s * 0.07, y), QPointF(front.right() - s * 0.08, y));
    }
  }

  // The badge.
  const qreal radius = s * 0.2;
  const QPointF centre(s * 0.72, s * 0.74);
  painter.setPen(line > 0 ? QPen(Qt::white, qMax<qreal>(1.0, s * 0.035)) : QPen(Qt::NoPen));
  painter.setBrush(QColor(240, 110, 30));
  painter.drawEllipse(centre, radius, radius);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  const qreal barWidth = radius * 1.2;
  const qreal barHeight = qMax<qreal>(s >= 32 ? 2.0 : 1.5, radius * 0.34);
  painter.drawRect(
      QRectF(centre.x() - barWidth / 2, centre.y() - barHeight / 2, barWidth, barHeight));
  painter.end();
  return image;
}

QIcon SondmarkIcon() {
  QIcon icon;
  for (const int size : kIconSizes) icon.addPixmap(QPixmap::fromImage(DrawSondmarkIcon(size)));
  return icon;
}

}  // namespace sondmark
