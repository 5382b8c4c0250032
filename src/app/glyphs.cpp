/*
 * Paints six small button pictures from fixed pixel coordinates. Each public function takes a
 * fresh transparent canvas, paints on it from back to front and returns it; nothing is cached, so
 * a second call paints again. The chip and the arrow are shared helpers that set their own pen and
 * brush and leave them set on the caller's painter. QPixmap requires the GUI application object to
 * exist before the first call.
 */
#include "app/glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

namespace tunedeck {

namespace {

constexpr int kWidth = 24;
constexpr int kHeight = 16;

const QColor kOutline(40, 40, 40);
const QColor kGreen(0, 160, 0);
const QColor kDarkGreen(0, 96, 0);
const QColor kRed(208, 0, 0);
const QColor kDarkRed(128, 0, 0);

QPixmap Canvas() {
  QPixmap pixmap(kWidth, kHeight);
  // A new QPixmap holds undefined pixels, so this must come before any painting.
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// A chip seen from above: a dark body with three pins on each long side.
void DrawChip(QPainter& p, int left, int top) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(150, 150, 150));
  for (int i = 0; i < 3; ++i) {
    p.drawRect(left + 2 + i * 3, top, 2, 2);
    p.drawRect(left + 2 + i * 3, top + 10, 2, 2);
  }
  p.setPen(kOutline);
  p.setBrush(QColor(60, 60, 60));
  // A one-pixel pen makes drawRect cover one pixel more each way: 11 by 8 here, rows top + 2 to
  // top + 9, which closes up to both pin rows. The pins have no pen and keep their exact size.
  p.drawRect(left, top + 2, 10, 7);
  p.setPen(QColor(200, 200, 200));
  p.drawPoint(left + 2, top + 4);
}

// A horizontal arrow with a shaft, pointing right (or left), tip at `tip_x`.
void DrawArrow(QPainter& p, int tip_x, int mid_y, bool right) {
  // Mirrors every x offset from the tip: a tip at 23 pointing right puts the tail at 15, a tip at
  // 1 pointing left puts it at 9.
  const int dir = right ? 1 : -1;
  QPolygon arrow;
  arrow << QPoint(tip_x, mid_y) << QPoint(tip_x - dir * 4, mid_y - 4)
        << QPoint(tip_x - dir * 4, mid_y - 2) << QPoint(tip_x - dir * 8, mid_y - 2)
        << QPoint(tip_x - dir * 8, mid_y + 2) << QPoint(tip_x - dir * 4, mid_y + 2)
        << QPoint(tip_x - dir * 4, mid_y + 4);
  p.setPen(kDarkGreen);
  p.setBrush(kGreen);
  p.drawPolygon(arrow);
}

}  // namespace

QPixmap ProgramGlyph() {
  QPixmap pixmap = Canvas();
  QPainter p(&pixmap);
  // Monitor with a blue screen, a neck and a foot.
  p.setPen(kOutline);
  p.setBrush(QColor(210, 210, 210));
  p.drawRect(0, 1, 12, 9);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 90, 200));
  p.drawRect(2, 3, 9, 6);
  p.setBrush(QColor(120, 120, 120));
  p.drawRect(5, 11, 3, 2);
  p.setPen(kOutline);
  p.setBrush(QColor(210, 210, 210));
  p.drawRect(2, 13, 8, 2);
  DrawArrow(p, 23, 7, true);
  return pixmap;
}

QPixmap ReadGlyph() {
  QPixmap pixmap = Canvas();
  QPainter p(&pixmap);
  DrawArrow(p, 1, 8, false);
  DrawChip(p, 12, 2);
  return pixmap;
}

QPixmap ResetGlyph() {
  QPixmap pixmap = Canvas();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Speech bubble with its tail at the lower left.
  QPainterPath bubble;
  // The half-pixel offsets centre the one-pixel outline on whole pixels, which keeps it sharp
  // under antialiasing.
  bubble.addRoundedRect(QRectF(0.5, 0.5, 11, 11), 4, 4);
  QPolygonF tail;
  tail << QPointF(2.5, 9) << QPointF(1, 15) << QPointF(7, 10.5);
  bubble.addPolygon(tail);
  // Merges bubble and tail into one outline. Otherwise the pen would draw the seam between them,
  // and the odd-even fill would leave their overlap empty.
  bubble = bubble.simplified();
  p.setPen(QPen(kOutline, 1));
  p.setBrush(QColor(255, 255, 210));
  p.drawPath(bubble);
  // The mark and the chip lie on whole pixels; smoothing would blur the chip's outline.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::NoPen);
  p.setBrush(kRed);
  p.drawRect(5, 2, 2, 5);
  p.drawRect(5, 8, 2, 2);
  DrawChip(p, 13, 3);
  return pixmap;
}

QPixmap OpenGlyph() {
  QPixmap pixmap = Canvas();
  QPainter p(&pixmap);
  const QColor dark(160, 120, 0);
  // The back of the folder with its tab.
  QPolygon back;
  back << QPoint(3, 2) << QPoint(8, 2) << QPoint(10, 4) << QPoint(18, 4) << QPoint(18, 14)
       << QPoint(3, 14);
  p.setPen(dark);
  p.setBrush(QColor(230, 190, 40));
  p.drawPolygon(back);
  // A sheet sticking out.
  p.setPen(QColor(150, 150, 150));
  p.setBrush(Qt::white);
  // Covers rows 5 to 10; the flap painted later hides it from row 8 down.
  p.drawRect(6, 5, 10, 5);
  // The open front flap, tilted.
  QPolygon front;
  front << QPoint(6, 8) << QPoint(22, 8) << QPoint(18, 14) << QPoint(3, 14);
  p.setPen(dark);
  p.setBrush(QColor(255, 220, 70));
  p.drawPolygon(front);
  return pixmap;
}

QPixmap SaveGlyph() {
  QPixmap pixmap = Canvas();
  QPainter p(&pixmap);
  // Red arrowhead pointing right, toward the diskette.
  QPolygon head;
  head << QPoint(2, 3) << QPoint(8, 8) << QPoint(2, 13);
  p.setPen(kDarkRed);
  p.setBrush(kRed);
  p.drawPolygon(head);
  // Diskette: body, metal shutter, label.
  p.setPen(QColor(10, 10, 60));
  p.setBrush(QColor(40, 60, 150));
  p.drawRect(10, 1, 13, 14);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(200, 200, 210));
  p.drawRect(13, 2, 7, 4);
  // The body colour again, so this reads as a hole in the shutter.
  p.setBrush(QColor(40, 60, 150));
  p.drawRect(17, 3, 2, 2);
  p.setBrush(Qt::white);
  p.drawRect(12, 9, 10, 5);
  p.setPen(QColor(160, 160, 160));
  p.drawLine(13, 11, 20, 11);
  return pixmap;
}

QPixmap ExitGlyph() {
  QPixmap pixmap = Canvas();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kDarkRed, 1));
  p.setBrush(kRed);
  p.drawEllipse(QRectF(4.5, 0.5, 15, 15));
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // Columns 7 to 16, centred in the disc, whose middle is x = 12.
  p.drawRect(7, 7, 10, 3);
  return pixmap;
}

}  // namespace tunedeck
