/*
 * Draws the keyboard focus as a solid ring, shrinks fonts until captions fit, and supplies the
 * fonts, the amplifier picture and the screen rectangle. FocusRingStyle leaves the drawing to its
 * base style and steps in where focus is shown; useFocusRing puts one shared instance on a window
 * and its present children. fitLabelText works out a label's usable width and leaves the search
 * for a size to fittedFont. amplifierIcon gets each of its sizes from amplifierPixmap.
 */
#include "windows/WindowKit.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>

#include "windows/Twips.hpp"

namespace velmora {
namespace {

// The application's style, with the focus drawn as a solid ring.
class FocusRingStyle : public QProxyStyle {
 public:
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_FrameFocusRect) {
      // The rectangle grows by one pixel on each side, so half of the two-pixel ring lies outside
      // the focus frame and half inside. The base style's own frame is not drawn.
      ring(option->rect.adjusted(-1, -1, 1, 1), option->palette, painter);
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    // The ring comes after the frame, which would otherwise paint over it.
    if (element == PE_FrameLineEdit && (option->state & State_HasFocus)) ring(option->rect, option->palette, painter);
  }
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_PushButton && (option->state & State_HasFocus)) {
      // The button as without focus, then the ring along its edge.
      if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
        // The option is const, so focus is cleared in a copy; the original still supplies the
        // rectangle and palette.
        QStyleOptionButton plain = *button;
        plain.state &= ~State_HasFocus;
        QProxyStyle::drawControl(element, &plain, painter, widget);
        ring(option->rect, option->palette, painter);
        return;
      }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    if (control == CC_ToolButton && (option->state & State_HasFocus)) {
      if (const auto* button = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
        QStyleOptionToolButton plain = *button;
        plain.state &= ~State_HasFocus;
        QProxyStyle::drawComplexControl(control, &plain, painter, widget);
        ring(option->rect, option->palette, painter);
        return;
      }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
  }

 private:
  static void ring(const QRect& rect, const QPalette& palette, QPainter* painter) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    // The Active group keeps the ring's colour the same when the window is inactive.
    QPen pen(palette.color(QPalette::Active, QPalette::Highlight), kFocusRingWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // The pen's two pixels lie inside the rectangle.
    painter->drawRect(QRectF(rect).adjusted(kFocusRingWidth / 2.0, kFocusRingWidth / 2.0, -kFocusRingWidth / 2.0,
                                            -kFocusRingWidth / 2.0));
    painter->restore();
  }
};

}  // namespace

QFont fittedFont(const QString& text, int room, const QFont& designed) {
  QFont font = designed;
  const double smallest = designed.pointSizeF() * 0.4;
  // The next size is tested before it is taken, so a 10 point font stops at 4 points even if the
  // text is still too wide. A font set in pixels reports -1 points and comes back unchanged.
  while (font.pointSizeF() - 0.25 >= smallest && QFontMetrics(font).horizontalAdvance(text) > room) {
    font.setPointSizeF(font.pointSizeF() - 0.25);
  }
  return font;
}

void fitLabelText(QLabel* label, const QFont& designed) {
  // The margin takes room on both sides, the indent on one. QLabel's default indent is negative
  // and counts as 0 here.
  const int room = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
  const QFont font = fittedFont(label->text(), room, designed);
  if (label->font() != font) label->setFont(font);
}

void useFocusRing(QWidget* window) {
  // One style for every window, owned by the application.
  static QPointer<FocusRingStyle> style;
  // The application deletes the style with its other children and the QPointer then turns null, so
  // a later application gets a new one. setStyle does not take ownership, hence the parent.
  if (style.isNull()) {
    style = new FocusRingStyle;
    style->setParent(QApplication::instance());
  }
  const auto apply = [](QWidget* w) {
    // Setting a style polishes the widget again, so repeated calls skip those that already have
    // it.
    if (w->style() != style) w->setStyle(style);
  };
  apply(window);
  for (QWidget* child : window->findChildren<QWidget*>()) apply(child);
}

QFont sansFont(double pointSize, bool bold) {
  QFont f;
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
  // Coordinates are on a 32-unit grid: at size 64 the triangle's tip (25, 16) lands on (50, 32).
  // Pen widths scale too, but stay at least one pixel.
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
  // Without any screen the result is a null rectangle, so callers must expect zero width and
  // height.
  if (screen == nullptr) return {};
  const QRect g = screen->geometry();
  return {toTwips(g.x()), toTwips(g.y()), toTwips(g.width()), toTwips(g.height())};
}

}  // namespace velmora
