/*
 * Paints a level meter and a text read-out as opaque widgets, and offers the meter to assistive
 * technology as a value. The meter refers to a model that is changed elsewhere and must outlive
 * it; refresh() then asks for a paint, which reads the model as it stands at that moment. The
 * reading for assistive technology comes separately through setReading(), so neither call updates
 * the other's side. The read-out keeps a picture of its parent's background and drops it when its
 * place, size or look changes.
 */
#include "app/MeterBox.hpp"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPainter>

#include "windows/Twips.hpp"

namespace velmora {
namespace {

// A meter as a read-only value: a level bar with its reading and range.
class MeterAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit MeterAccessible(MeterBox* box) : QAccessibleWidget(box, QAccessible::ProgressBar) {}
  // The cast picks the value base inside this object; a void pointer to the object's other base
  // would be misread by Qt, which casts it straight back.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    const MeterReading& r = box().reading();
    switch (t) {
      case QAccessible::Name: return r.Name;
      case QAccessible::Description:
      case QAccessible::Value: return r.Text;
      default: return QAccessibleWidget::text(t);
    }
  }
  QVariant currentValue() const override {
    const MeterReading& r = box().reading();
    return r.Value ? QVariant(*r.Value) : QVariant();
  }
  void setCurrentValue(const QVariant& /*value*/) override {}  // a meter only shows
  QVariant maximumValue() const override { return box().reading().Max; }
  QVariant minimumValue() const override { return box().reading().Min; }
  QVariant minimumStepSize() const override { return 0.0; }

 private:
  const MeterBox& box() const { return *static_cast<const MeterBox*>(widget()); }
};

// Qt offers objects of other classes here too; null leaves them to the next factory.
QAccessibleInterface* meterAccessible(const QString& /*key*/, QObject* object) {
  auto* box = dynamic_cast<MeterBox*>(object);
  return box != nullptr ? new MeterAccessible(box) : nullptr;
}

}  // namespace

MeterBox::MeterBox(const MeterModel& model, int widthTwips, int heightTwips, QWidget* parent)
    : QWidget(parent), model_(model) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(meterAccessible);
    return true;
  }();
  (void)factoryInstalled;
  setFixedSize(toPx(widthTwips), toPx(heightTwips));
  // The border and the inner area together paint every pixel: Qt need not
  // clear the box or repaint the frame behind it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Starting equal to the model saves a needless repaint at the first refresh(), since showing the
  // box paints it anyway.
  shownTicks_ = model_.TickY;
  shownBars_ = model_.Bars;
}

void MeterBox::refresh() {
  if (model_.TickY == shownTicks_ && model_.Bars == shownBars_) return;
  shownTicks_ = model_.TickY;
  shownBars_ = model_.Bars;
  update();
}

void MeterBox::setReading(const MeterReading& reading) {
  if (reading == reading_) return;
  // Compared before reading_ is overwritten, and announced only after, because a listener may ask
  // currentValue() during the event. A new text with the same value updates the description
  // silently.
  const bool valueChanged = reading.Value != reading_.Value;
  reading_ = reading;
  setAccessibleName(reading_.Name);
  setAccessibleDescription(reading_.Text);
  setToolTip(reading_.Text);
  if (valueChanged && QAccessible::isActive()) {
    QAccessibleValueChangeEvent event(this, reading_.Value ? QVariant(*reading_.Value) : QVariant());
    QAccessible::updateAccessibility(&event);
  }
}

// Both frame edges come off: 2895 twips at 15 to the pixel are 193 px, less 4 px gives 189 px, or
// 2835 twips.
double MeterBox::innerHeightTwips() const { return toTwips(height() - 2 * kFramePx); }

void MeterBox::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  const QPalette& pal = palette();
  // The sunken 3D border: dark outside, darker inside on top and left, light below and right.
  const int w = width();
  const int h = height();
  p.setPen(pal.color(QPalette::Mid));
  p.drawLine(0, 0, w - 2, 0);
  p.drawLine(0, 0, 0, h - 2);
  p.setPen(pal.color(QPalette::Shadow));
  p.drawLine(1, 1, w - 3, 1);
  p.drawLine(1, 1, 1, h - 3);
  p.setPen(pal.color(QPalette::Light));
  p.drawLine(0, h - 1, w - 1, h - 1);
  p.drawLine(w - 1, 0, w - 1, h - 1);
  p.setPen(pal.color(QPalette::Midlight));
  p.drawLine(1, h - 2, w - 2, h - 2);
  p.drawLine(w - 2, 1, w - 2, h - 2);

  // The inner area, in twips of the model from its top left corner.
  const QRect inner(kFramePx, kFramePx, w - 2 * kFramePx, h - 2 * kFramePx);
  p.fillRect(inner, pal.color(QPalette::Window));
  // The clip is set before the origin moves, so it is in widget coordinates. It also trims the
  // bars, whose width below is that of the whole box, frame included.
  p.setClipRect(inner);
  p.translate(inner.topLeft());
  for (std::size_t i = 0; i < model_.Bars.size(); ++i) {
    const BarRect& bar = model_.Bars[i];
    if (!bar.Visible || bar.Height <= 0) continue;
    const Rgb& c = kZoneColours[i];
    const int top = toPx(bar.Top);
    // Rounding the bottom edge itself, not the height, lets a bar that ends where another starts
    // share its pixel edge, with no gap or overlap.
    const int bottom = toPx(bar.Top + bar.Height);
    p.fillRect(QRect(0, top, toPx(255), bottom - top), QColor(c.R, c.G, c.B));
  }
  p.setPen(pal.color(QPalette::WindowText));
  for (const int y : model_.TickY) {
    const int py = toPx(y);
    p.drawLine(0, py, toPx(240) - 1, py);
  }
}

Readout::Readout(const QString& text, QWidget* parent) : QLabel(text, parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void Readout::paintEvent(QPaintEvent* event) {
  const qreal ratio = devicePixelRatioF();
  // The ratio can change without a move or resize, as when the window goes to another screen, so
  // it is checked at each paint.
  if (behind_.isNull() || behind_.devicePixelRatio() != ratio) {
    behind_ = QPixmap((QSizeF(size()) * ratio).toSize());
    behind_.setDevicePixelRatio(ratio);
    behind_.fill(palette().color(QPalette::Window));
    // The parent's background and its own paint (the style's group box), without its children.
    if (QWidget* parent = parentWidget()) {
      // Drawing the children as well would paint this read-out again from within its own paint.
      parent->render(&behind_, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
    }
  }
  {
    // The inner scope ends this painter before QLabel opens its own; a widget takes only one at a
    // time.
    QPainter p(this);
    p.drawPixmap(0, 0, behind_);
  }
  QLabel::paintEvent(event);
}

void Readout::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    behind_ = QPixmap();
  }
  QLabel::changeEvent(event);
}

void Readout::moveEvent(QMoveEvent* event) {
  // The picture shows the parent at the old position, so it no longer fits what lies behind.
  behind_ = QPixmap();
  QLabel::moveEvent(event);
}

void Readout::resizeEvent(QResizeEvent* event) {
  behind_ = QPixmap();
  QLabel::resizeEvent(event);
}

}  // namespace velmora
