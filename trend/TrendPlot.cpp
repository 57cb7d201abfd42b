#include "trend/TrendPlot.hpp"

#include <QChart>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QKeyEvent>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>

namespace velmora {

namespace {
constexpr int kTopInset = 16;
constexpr int kBottomInsetWithLabels = 46;
constexpr int kBottomInset = 8;
const QColor kPeakHoldColor(215, 110, 0);
}  // namespace

PrefixedUnit prefixedUnit(double largest, double unitInBase, const QString& baseUnit) {
  static const std::array<std::pair<int, const char*>, 6> kPrefixes{
      {{-12, "p"}, {-9, "n"}, {-6, "u"}, {-3, "m"}, {0, ""}, {3, "k"}}};
  const double base = std::abs(largest) * unitInBase;
  int exponent = 0;
  if (base > 0 && std::isfinite(base)) {
    // The labels' largest value at least 1: 0.999 mV stays 999 uV.
    exponent = static_cast<int>(std::floor(std::log10(base) / 3.0 + 1e-9)) * 3;
    exponent = std::clamp(exponent, -12, 3);
  } else {
    exponent = static_cast<int>(std::lround(std::log10(unitInBase) / 3.0)) * 3;
  }
  const auto* prefix =
      std::find_if(kPrefixes.begin(), kPrefixes.end(), [exponent](const auto& p) { return p.first == exponent; });
  return {unitInBase / std::pow(10.0, exponent), QString::fromLatin1(prefix->second) + baseUnit};
}

TrendPlot::TrendPlot(const QString& name, const QString& baseUnit, double unitInBase, const QColor& lineColor,
                     bool timeLabels, QWidget* parent)
    // The chart is handed to the view's constructor: a view made without one
    // makes a default chart of its own, which setChart() would orphan.
    : QChartView(new QChart, parent),
      chart_(QChartView::chart()),
      series_(new QLineSeries(this)),
      peakSeries_(new QLineSeries(this)),
      timeAxis_(new QValueAxis),
      logAxis_(new QLogValueAxis),
      linearAxis_(new QValueAxis),
      timeLabels_(timeLabels),
      name_(name),
      baseUnit_(baseUnit),
      unitInBase_(unitInBase),
      axisUnit_(prefixedUnit(1, unitInBase, baseUnit)) {
  const QString valueTitle = QStringLiteral("%1 (%2)").arg(name_, axisUnit_.Unit);
  chart_->legend()->hide();
  chart_->setAnimationOptions(QChart::NoAnimation);
  // The view paints the ground: the chart's own background does not follow a fixed plot area.
  chart_->setBackgroundVisible(false);
  setBackgroundBrush(Qt::white);
  chart_->setMargins(QMargins(0, 0, 0, 0));
  setRenderHint(QPainter::Antialiasing, false);
  // Marker lines are drawn over the plot and must follow every repaint of it.
  setViewportUpdateMode(QGraphicsView::FullViewportUpdate);

  QPen line(lineColor);
  line.setWidth(1);
  series_->setPen(line);
  // Orange dash-dot: the red dash is the device's loss.
  QPen peak(kPeakHoldColor);
  peak.setStyle(Qt::DashDotLine);
  peak.setWidth(1);
  peakSeries_->setPen(peak);
  // The two lines are drawn by the view over the plot (drawForeground): the
  // chart's own line item strokes an outline of every line for mouse picking
  // at each change, which costs several times the drawing. The series only
  // keep the points drawn.

  timeAxis_->setLabelFormat("%g");
  timeAxis_->setTickType(QValueAxis::TicksDynamic);
  timeAxis_->setTickAnchor(0);
  timeAxis_->setLabelsVisible(timeLabels);
  timeAxis_->setRange(-60, 0);
  chart_->addAxis(timeAxis_, Qt::AlignBottom);

  logAxis_->setBase(10);
  logAxis_->setLabelFormat("%g");
  logAxis_->setMinorTickCount(8);
  labelsFont_ = logAxis_->labelsFont();
  logAxis_->setTitleText(valueTitle);
  linearAxis_->setLabelFormat("%g");
  linearAxis_->setTickType(QValueAxis::TicksDynamic);
  linearAxis_->setTickAnchor(0);
  linearAxis_->setTitleText(valueTitle);
  // Both value axes belong to the chart for good; only the one in use is attached and shown.
  chart_->addAxis(linearAxis_, Qt::AlignLeft);
  setLogScale(true);
}

QAbstractAxis* TrendPlot::valueAxis() const {
  if (log_) return logAxis_;
  return linearAxis_;
}

void TrendPlot::setLogScale(bool log) {
  if (log == log_ && !chart_->axes(Qt::Vertical).isEmpty()) return;
  QAbstractAxis* old = valueAxis();
  QAbstractAxis* next = log ? static_cast<QAbstractAxis*>(logAxis_) : linearAxis_;
  if (chart_->axes(Qt::Vertical).contains(old)) {
    chart_->removeAxis(old);  // the chart gives it back to us, we keep it
    old->setParent(this);
  }
  log_ = log;
  // The points drawn for the old axis may hold zero, which the log axis cannot;
  // the next view brings points and a range that suit the new one.
  series_->clear();
  peakSeries_->clear();
  shownRange_ = {};  // the new axis takes the next view's range
  if (log) logAxis_->setRange(0.001, 1);
  chart_->addAxis(next, Qt::AlignLeft);
  layoutPlotArea();
}

void TrendPlot::setView(const QList<QPointF>& points, double span, const TimeScale& time, const AxisRange& y,
                        std::optional<double> peak, const QString& timeTitle) {
  const double unitSpan = span / time.SecondsPerUnit;
  // Unchanged settings are not set again: each one makes the axis lay itself out anew.
  if (timeAxis_->min() != -unitSpan || timeAxis_->max() != 0) timeAxis_->setRange(-unitSpan, 0);
  if (timeAxis_->tickInterval() != time.Tick) timeAxis_->setTickInterval(time.Tick);
  if (timeLabels_) {
    const QString title =
        !timeTitle.isEmpty()
            ? timeTitle
            : QStringLiteral("Time (%1)").arg(QString::fromUtf8(time.Unit.data(), qsizetype(time.Unit.size())));
    if (timeAxis_->titleText() != title) timeAxis_->setTitleText(title);
  }
  if (!(y == shownRange_)) {
    // The axis in the prefixed unit that suits the range; the points stay in theirs.
    axisUnit_ = prefixedUnit(std::max(std::abs(y.Min), std::abs(y.Max)), unitInBase_, baseUnit_);
    const double k = axisUnit_.Scale;
    const QString title = QStringLiteral("%1 (%2)").arg(name_, axisUnit_.Unit);
    for (QAbstractAxis* axis : {static_cast<QAbstractAxis*>(logAxis_), static_cast<QAbstractAxis*>(linearAxis_)}) {
      if (axis->titleText() != title) axis->setTitleText(title);
    }
    if (log_) {
      // A hair wider, so that the decade labels on both ends are not lost to rounding.
      logAxis_->setRange(y.Min * k * (1 - 1e-9), y.Max * k * (1 + 1e-9));
    } else {
      linearAxis_->setRange(y.Min * k, y.Max * k);
      // Ticks on the multiples of the range's round step.
      if (y.Step > 0) linearAxis_->setTickInterval(y.Step * k);
    }
  }
  series_->replace(points);
  viewport()->update();
  // New value labels may need another width than the old ones had.
  if (!(y == shownRange_)) {
    shownRange_ = y;
    layoutPlotArea();
  }
  peak_ = peak;
  if (peak) {
    const double v = log_ ? std::max(*peak, y.Min) : *peak;
    peakSeries_->replace(QList<QPointF>{{-unitSpan, v}, {0, v}});
  } else {
    peakSeries_->clear();
  }
}

void TrendPlot::setMarks(std::vector<PlotMark> marks) {
  marks_ = std::move(marks);
  viewport()->update();
}

QRectF TrendPlot::plotArea() const { return chart_->plotArea(); }

void TrendPlot::setCursors(std::vector<PlotMark> cursors) {
  cursors_ = std::move(cursors);
  viewport()->update();
}

void TrendPlot::setLevels(std::vector<PlotLevel> levels) {
  levels_ = std::move(levels);
  viewport()->update();
}

void TrendPlot::setClockTicks(std::vector<PlotTick> ticks) {
  const bool clock = !ticks.empty();
  clockTicks_ = std::move(ticks);
  // The time of day replaces the axis's own labels and grid.
  if (timeAxis_->isGridLineVisible() == clock) {
    timeAxis_->setGridLineVisible(!clock);
    timeAxis_->setLabelsVisible(timeLabels_ && !clock);
    // The times of day stand alone: the axis's title would crowd them.
    timeAxis_->setTitleVisible(!clock);
  }
  viewport()->update();
}

double TrendPlot::valueAt(double y) const {
  const QRectF area = chart_->plotArea();
  const double f = (area.bottom() - y) / area.height();
  if (log_) {
    const double k = axisUnit_.Scale;
    const double lo = std::log10(logAxis_->min() / k), hi = std::log10(logAxis_->max() / k);
    return std::pow(10.0, lo + f * (hi - lo));
  }
  return shownRange_.Min + f * (shownRange_.Max - shownRange_.Min);
}

namespace {
double fractionOf(const QRectF& area, double x) { return (x - area.left()) / area.width(); }
}  // namespace

void TrendPlot::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y() / 120;
  const QRectF area = plotArea();
  if (steps != 0 && (event->modifiers() & Qt::ControlModifier) && mouse_.ValueWheel) {
    mouse_.ValueWheel((area.bottom() - event->position().y()) / area.height(), steps);
  } else if (steps != 0 && mouse_.Wheel) {
    mouse_.Wheel(fractionOf(area, event->position().x()), steps);
  }
  event->accept();
}

void TrendPlot::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton && plotArea().contains(event->position())) {
    box_ = QRectF(event->position(), event->position());
  }
  if (event->button() == Qt::LeftButton) {
    pressedAt_ = event->position();
    draggedTo_ = event->position().x();
    dragging_ = false;
  }
  event->accept();
}

void TrendPlot::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  if (box_ && (event->buttons() & Qt::RightButton)) {
    const QRectF area = plotArea();
    box_->setBottomRight(
        QPointF(std::clamp(at.x(), area.left(), area.right()), std::clamp(at.y(), area.top(), area.bottom())));
    viewport()->update();
  }
  if (pressedAt_ && (event->buttons() & Qt::LeftButton)) {
    // A move of a few pixels is still a click.
    if (!dragging_ && std::abs(at.x() - pressedAt_->x()) >= 4) dragging_ = true;
    if (dragging_ && mouse_.Drag) {
      mouse_.Drag((at.x() - draggedTo_) / plotArea().width());
      draggedTo_ = at.x();
    }
  }
  if (mouse_.Hover) {
    if (plotArea().contains(at)) {
      mouse_.Hover(fractionOf(plotArea(), at.x()), valueAt(at.y()));
    } else {
      mouse_.Hover(-1, 0);
    }
  }
  event->accept();
}

void TrendPlot::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton && box_) {
    const QRectF box = box_->normalized();
    const QRectF area = plotArea();
    box_.reset();
    viewport()->update();
    // A box of a few pixels is a click, not a zoom.
    if (box.width() >= 4 && box.height() >= 4 && mouse_.Box) {
      mouse_.Box(QRectF(QPointF(fractionOf(area, box.left()), (area.bottom() - box.bottom()) / area.height()),
                        QPointF(fractionOf(area, box.right()), (area.bottom() - box.top()) / area.height())));
    }
  }
  if (event->button() == Qt::LeftButton && pressedAt_) {
    if (!dragging_ && mouse_.Click && plotArea().contains(*pressedAt_)) {
      mouse_.Click(fractionOf(plotArea(), pressedAt_->x()), (event->modifiers() & Qt::ShiftModifier) != 0);
    }
    pressedAt_.reset();
    dragging_ = false;
  }
  event->accept();
}

void TrendPlot::keyPressEvent(QKeyEvent* event) {
  if (mouse_.Key && mouse_.Key(event->key(), event->modifiers())) {
    event->accept();
    return;
  }
  QChartView::keyPressEvent(event);
}

// The focus ring is drawn around the plot area in the foreground.
void TrendPlot::focusInEvent(QFocusEvent* event) {
  QChartView::focusInEvent(event);
  viewport()->update();
}

void TrendPlot::focusOutEvent(QFocusEvent* event) {
  QChartView::focusOutEvent(event);
  viewport()->update();
}

void TrendPlot::leaveEvent(QEvent* event) {
  QChartView::leaveEvent(event);
  if (mouse_.Hover) mouse_.Hover(-1, 0);
}

void TrendPlot::resizeEvent(QResizeEvent* event) {
  QChartView::resizeEvent(event);
  layoutPlotArea();
}

void TrendPlot::showEvent(QShowEvent* event) {
  QChartView::showEvent(event);
  // A chart lays nothing out while hidden: what was set before it showed is laid out now.
  layoutPlotArea();
}

void TrendPlot::layoutPlotArea() {
  const QSizeF size = chart_->size();
  const int bottom = timeLabels_ ? kBottomInsetWithLabels : kBottomInset;
  const QRectF area(kLeftInset, kTopInset, std::max(10.0, size.width() - kLeftInset - kRightInset),
                    std::max(10.0, size.height() - kTopInset - bottom));
  chart_->setPlotArea(area);
  // Qt Charts lays the axes, grid and labels out only in a layout pass that
  // starts with the chart already at its fixed plot area: the first pass
  // brings it there, the second lays them out for the new size.
  const auto layOut = [this] {
    for (int pass = 0; pass < 2; ++pass) {
      chart_->layout()->invalidate();
      chart_->layout()->activate();
    }
  };
  // The value labels in the window's font, or smaller where that font's line
  // height (a CJK fallback's, a large scale) would make Qt Charts cut or drop
  // a decade's label.
  QAbstractAxis* values = valueAxis();
  if (values->labelsFont() != labelsFont_) values->setLabelsFont(labelsFont_);
  layOut();
  for (int step = 0; step < 8 && !valueLabelFaults().isEmpty(); ++step) {
    QFont smaller = values->labelsFont();
    if (smaller.pointSizeF() <= 5.5) break;
    smaller.setPointSizeF(smaller.pointSizeF() - 0.5);
    values->setLabelsFont(smaller);
    layOut();
  }
}

QString TrendPlot::valueLabelFaults() const {
  QString faults;
  const QRectF view(QPointF(0, 0), QSizeF(viewport()->size()));
  const QRectF area = chart_->plotArea();
  std::vector<double> shown;
  for (QGraphicsItem* item : scene()->items()) {
    const auto* label = qgraphicsitem_cast<QGraphicsTextItem*>(item);
    if (label == nullptr || !item->isVisible()) continue;
    const QString text = label->toPlainText();
    const QRectF rect = mapFromScene(item->sceneBoundingRect()).boundingRect();
    // The value labels stand left of the plot area, level with it.
    if (text.isEmpty() || rect.right() > area.left() + 1 || rect.center().y() < area.top() - 12 ||
        rect.center().y() > area.bottom() + 12) {
      continue;
    }
    if (text.contains(QChar(0x2026)) || text.contains(QStringLiteral("..."))) {
      faults += QStringLiteral(" cut label '%1'").arg(text);
      continue;
    }
    bool number = false;
    const double v = text.toDouble(&number);
    if (!number) continue;  // the axis title
    if (!view.contains(rect.adjusted(1, 1, -1, -1))) faults += QStringLiteral(" label '%1' outside the view").arg(text);
    shown.push_back(v);
  }
  // On a log axis every decade of the range has its label.
  if (log_ && logAxis_->min() > 0 && logAxis_->max() > logAxis_->min()) {
    for (double decade = std::pow(10.0, std::ceil(std::log10(logAxis_->min()) - 1e-6));
         decade <= logAxis_->max() * (1 + 1e-6); decade *= 10) {
      const bool found =
          std::any_of(shown.begin(), shown.end(), [decade](double v) { return std::abs(v - decade) <= 1e-6 * decade; });
      if (!found) faults += QStringLiteral(" no label for %1").arg(decade);
    }
  }
  return faults;
}

QPointF TrendPlot::toPixel(const QPointF& value) const {
  const QRectF area = chart_->plotArea();
  const double xMin = timeAxis_->min(), xMax = timeAxis_->max();
  const double x = area.left() + (value.x() - xMin) / (xMax - xMin) * area.width();
  double lo = shownRange_.Min, hi = shownRange_.Max, v = value.y();
  if (log_) {
    const double k = axisUnit_.Scale;
    lo = std::log10(logAxis_->min() / k);
    hi = std::log10(logAxis_->max() / k);
    v = std::log10(std::max(v, logAxis_->min() / k));
  }
  if (!(hi > lo)) return {x, area.bottom()};
  return {x, area.bottom() - (v - lo) / (hi - lo) * area.height()};
}

void TrendPlot::drawForeground(QPainter* painter, const QRectF& rect) {
  QChartView::drawForeground(painter, rect);
  const QRectF area = chart_->plotArea();
  const double xMin = timeAxis_->min(), xMax = timeAxis_->max();
  if (!(xMax > xMin)) return;
  painter->save();
  // The readings and the peak hold, inside the plot area.
  painter->setClipRect(area.adjusted(-1, -1, 1, 1));
  const QList<QPointF>& points = series_->points();
  polygon_.resize(points.size());
  for (qsizetype i = 0; i < points.size(); ++i) polygon_[i] = toPixel(points[i]);
  painter->setPen(series_->pen());
  painter->drawPolyline(polygon_);
  if (peakSeries_->count() == 2) {
    painter->setPen(peakSeries_->pen());
    painter->drawLine(toPixel(peakSeries_->at(0)), toPixel(peakSeries_->at(1)));
  }
  for (const PlotLevel& level : levels_) {
    const double y = toPixel({0, level.Value}).y();
    if (y < area.top() - 0.5 || y > area.bottom() + 0.5) continue;
    QPen pen(level.Color);
    pen.setWidth(2);
    pen.setStyle(Qt::DotLine);
    painter->setPen(pen);
    painter->drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    painter->drawText(QPointF(area.left() + 4, y - 3), level.Label);
  }
  QPen grid(QColor(225, 225, 225));
  painter->setPen(grid);
  for (const PlotTick& tick : clockTicks_) {
    const double x = area.left() + (tick.X - xMin) / (xMax - xMin) * area.width();
    painter->drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
  }
  for (const PlotMark& cursor : cursors_) {
    const double x = area.left() + (cursor.X - xMin) / (xMax - xMin) * area.width();
    painter->setPen(QPen(cursor.Color, 1));
    painter->drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    painter->drawText(QPointF(x + 3, area.bottom() - 4), cursor.Label);
  }
  painter->setClipping(false);
  if (timeLabels_ && !clockTicks_.empty()) {
    // The time of day under the plot, where the axis's own labels were.
    painter->setPen(QColor(60, 60, 60));
    const QFontMetricsF metrics(painter->font());
    double end = -1e9;
    for (const PlotTick& tick : clockTicks_) {
      const double x = area.left() + (tick.X - xMin) / (xMax - xMin) * area.width();
      const double width = metrics.horizontalAdvance(tick.Label);
      const double left = std::clamp(x - width / 2, 0.0, viewport()->width() - width);
      if (left < end) continue;
      painter->drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + 4));
      painter->drawText(QPointF(left, area.bottom() + 6 + metrics.ascent()), tick.Label);
      end = left + width + 6;
    }
  }
  if (peak_ && peakSeries_->count() == 2) {
    const QPointF at = toPixel(peakSeries_->at(1));
    painter->setPen(peakSeries_->pen().color());
    const QString label = QStringLiteral("peak hold");
    const double width = painter->fontMetrics().horizontalAdvance(label);
    // Below the line when the marker labels along the top would cover it.
    const double y = at.y() - 3 < area.top() + 40 ? at.y() + 13 : at.y() - 3;
    painter->drawText(QPointF(area.right() - width - 4, y), label);
  }
  painter->setClipRect(area.adjusted(0, -kTopInset, 0, 0));
  QFont font = painter->font();
  font.setPointSizeF(7.5);
  painter->setFont(font);
  const QFontMetricsF metrics(font);
  labelRects_.clear();
  // The lines first, then the labels from the newest back, each to the right
  // of its line or else to its left, always inside the plot and never over
  // the label placed before it: the newest marker always gets its label.
  std::vector<double> xs;
  xs.reserve(marks_.size());
  for (const PlotMark& mark : marks_) {
    const double x = area.left() + (mark.X - xMin) / (xMax - xMin) * area.width();
    xs.push_back(x);
    QPen pen(mark.Color);
    if (mark.FullHeight) {
      pen.setStyle(Qt::DashLine);
      painter->setPen(pen);
      painter->drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    } else {
      // A tick along the top edge, so that frequent range changes do not hide the line.
      pen.setWidth(2);
      painter->setPen(pen);
      painter->drawLine(QPointF(x, area.top()), QPointF(x, area.top() + 5));
    }
  }
  // Event labels and range labels have rows of their own.
  double limit[2] = {area.right(), area.right()};
  for (std::size_t i = marks_.size(); i-- > 0;) {
    const PlotMark& mark = marks_[i];
    const double x = xs[i];
    const double width = metrics.horizontalAdvance(mark.Label);
    double& end = limit[mark.FullHeight ? 1 : 0];
    double left = x + 3;
    if (left + width > end) left = x - 3 - width;
    if (left < area.left() || left + width > end) continue;
    painter->setPen(mark.Color);
    const double baseline = area.top() + (mark.FullHeight ? 27 : 15);
    painter->drawText(QPointF(left, baseline), mark.Label);
    labelRects_.push_back({left, baseline - metrics.ascent(), width, metrics.height()});
    end = left - 4;
  }
  if (box_) {
    painter->setClipping(false);
    painter->setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 1, Qt::DashLine));
    QColor fill = palette().color(QPalette::Active, QPalette::Highlight);
    fill.setAlpha(40);
    painter->setBrush(fill);
    painter->drawRect(box_->normalized());
    painter->setBrush(Qt::NoBrush);
  }
  if (hasFocus()) {
    // The keyboard is on this plot: a ring around its area, as around a focused button.
    painter->setClipping(false);
    painter->setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(area.adjusted(-2, -2, 2, 2));
  }
  painter->restore();
}

}  // namespace velmora
