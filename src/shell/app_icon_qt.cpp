#include "shell/app_icon_qt.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>

namespace scrivlet {
namespace {

// Drawn on a 32-unit grid with flat fills, so that the shapes stay readable
// when the notification area scales the icon down to 16 or 22 pixels.
constexpr int kSize = 32;

void DrawPage(QPainter& p) {
  const QColor paper(0xF7, 0xF7, 0xF2);
  const QColor ink(0x3B, 0x4A, 0x5A);
  const QColor fold(0xC9, 0xD2, 0xDB);

  // A sheet with its top-right corner turned down.
  const QPolygonF sheet({QPointF(4.5, 2.5), QPointF(17.5, 2.5), QPointF(22.5, 7.5),
                         QPointF(22.5, 27.5), QPointF(4.5, 27.5)});
  p.setPen(QPen(ink, 1.0));
  p.setBrush(paper);
  p.drawPolygon(sheet);
  const QPolygonF corner({QPointF(17.5, 2.5), QPointF(17.5, 7.5), QPointF(22.5, 7.5)});
  p.setBrush(fold);
  p.drawPolygon(corner);

  // Captured lines: two pixels thick so that they survive the downscale.
  const QColor text(0x2F, 0x6F, 0xB5);
  p.setPen(Qt::NoPen);
  p.setBrush(text);
  p.drawRect(QRectF(7, 9, 11, 2));
  p.drawRect(QRectF(7, 13, 13, 2));
  p.drawRect(QRectF(7, 17, 8, 2));
}

void DrawConnector(QPainter& p) {
  const QColor shell(0xE0, 0x80, 0x1C);
  const QColor edge(0x5A, 0x32, 0x00);
  const QColor pin(0x3A, 0x24, 0x10);

  // A nine-pin D shell: five pins above four.
  const QPolygonF d(
      {QPointF(12.5, 19.5), QPointF(30.5, 19.5), QPointF(28.5, 29.5), QPointF(14.5, 29.5)});
  p.setPen(QPen(edge, 1.0));
  p.setBrush(shell);
  p.drawPolygon(d);

  p.setPen(Qt::NoPen);
  p.setBrush(pin);
  for (int i = 0; i < 5; ++i) p.drawRect(QRectF(15 + 3 * i, 22, 2, 2));
  for (int i = 0; i < 4; ++i) p.drawRect(QRectF(16 + 3 * i, 26, 2, 2));
}

}  // namespace

QIcon MakeAppIcon() {
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  {
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    DrawPage(p);
    DrawConnector(p);
  }
  return QIcon(pixmap);
}

}  // namespace scrivlet
