/*
 * Builds the fonts, the drawn symbol and the screen rectangle that windows ask for, each made anew
 * on every call with nothing kept. The icon is assembled from the same drawing code as the single
 * picture, so a change to the symbol shows in both.
 */
#include "windows/WindowKit.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>

#include "windows/Twips.hpp"

namespace velmora {

QFont sansFont(double pointSize, bool bold) {
  QFont f;
  // Qt tries the families in this order; the style hint guides its choice when none is installed.
  f.setFamilies({"Liberation Sans", "Arial", "DejaVu Sans"});
  f.setStyleHint(QFont::SansSerif);
  f.setPointSizeF(pointSize);
  f.setBold(bold);
  return f;
}

QFont monoFont(double pointSize, bool bold) {
  QFont f;
  f.setFamilies({"Liberation Mono", "DejaVu Sans Mono", "Courier New"});
  f.setStyleHint(QFont::Monospace);
  f.setFixedPitch(true);
  f.setPointSizeF(pointSize);
  f.setBold(bold);
  return f;
}

QPixmap amplifierPixmap(int size) {
  QPixmap pix(size, size);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing, size > 32);
  // All coordinates below are on a 32 unit grid: size 16 gives s = 0.5, size 64 gives 2. The pens
  // never go thinner than 1 pixel.
  const double s = size / 32.0;
  // Input and output lines in red, drawn first so the triangle sits on them.
  p.setPen(QPen(QColor(220, 0, 0), std::max(1.0, 2 * s)));
  p.drawLine(QPointF(1 * s, 16 * s), QPointF(9 * s, 16 * s));
  p.drawLine(QPointF(24 * s, 16 * s), QPointF(31 * s, 16 * s));
  QPainterPath tri;
  tri.moveTo(8 * s, 4 * s);
  tri.lineTo(25 * s, 16 * s);
  tri.lineTo(8 * s, 28 * s);
  tri.closeSubpath();
  p.setPen(QPen(QColor(0, 0, 128), std::max(1.0, s)));
  p.setBrush(QColor(0, 64, 224));
  p.drawPath(tri);
  return pix;
}

QIcon amplifierIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64}) icon.addPixmap(amplifierPixmap(size));
  return icon;
}

QRect screenTwips(const QWidget* widget) {
  const QScreen* screen = widget != nullptr ? widget->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  // With no screen at all the result is an empty rectangle, so callers see width and height 0.
  if (screen == nullptr) return {};
  const QRect g = screen->geometry();
  return {toTwips(g.x()), toTwips(g.y()), toTwips(g.width()), toTwips(g.height())};
}

}  // namespace velmora
