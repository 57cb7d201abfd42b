// One plot of the trend window: a Qt Charts view with a time axis (seconds,
// minutes or hours before the newest reading), a value axis that is
// logarithmic or linear, the readings' line, the peak hold line and the
// markers drawn over the plot area. The plot area has fixed insets, so that
// two plots stacked one above the other share the same time scale on screen.
// Depends on trend/TrendScale and Qt Charts.
#pragma once

#include <QChartView>
#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "trend/TrendScale.hpp"

class QChart;
class QLineSeries;
class QLogValueAxis;
class QValueAxis;
class QAbstractAxis;

namespace velmora {

// A marker at X (time axis units) with a short label at its top: a line over
// the whole height, or a tick along the top edge.
struct PlotMark {
  double X = 0;
  QColor Color;
  QString Label;
  bool FullHeight = true;
};

// A horizontal line across the plot at Value (limit lines).
struct PlotLevel {
  double Value = 0;
  QColor Color;
  QString Label;
};

// A label of the time axis at X (time axis units): the time of day.
struct PlotTick {
  double X = 0;
  QString Label;
};

// What the mouse does over the plot, told as fractions of the plot area's
// width (0 its left edge, 1 its right edge).
struct PlotMouse {
  std::function<void(double at, int steps)> Wheel;     // steps > 0: closer
  std::function<void(double by)> Drag;                 // moved right by a fraction of the width
  std::function<void(double at, bool second)> Click;   // a click without a drag; second: with Shift
  std::function<void(double at, double value)> Hover;  // at < 0: the mouse left the plot
  // Ctrl+wheel: the value axis zooms about the mouse (at: 0 bottom, 1 top).
  std::function<void(double at, int steps)> ValueWheel;
  // A drag with the right button: the box, x from its left to its right
  // edge, y from its bottom to its top, as fractions of the plot area.
  std::function<void(const QRectF& box)> Box;
  // A key pressed on the focused plot; true when it was used.
  std::function<bool(int key, Qt::KeyboardModifiers modifiers)> Key;
};

// The unit with an SI prefix in which a value axis shows a range: values
// times Scale read between 1 and 1000 at the range's largest end ("mV" for
// 0.3 to 30 mV, "nA" for 50 to 500 nA), from pico to kilo.
struct PrefixedUnit {
  double Scale = 1;  // axis labels = values x Scale
  QString Unit;      // "mV", "uA", "V"
};
PrefixedUnit prefixedUnit(double largest, double unitInBase, const QString& baseUnit);

class TrendPlot : public QChartView {
 public:
  // name and baseUnit make the value axis title ("Current (nA)"); the values
  // handed over are in units of unitInBase base units (1e-6 for uA).
  // timeLabels: the lower plot shows the time axis labels and title.
  TrendPlot(const QString& name, const QString& baseUnit, double unitInBase, const QColor& lineColor, bool timeLabels,
            QWidget* parent = nullptr);

  void setLogScale(bool log);
  bool logScale() const { return log_; }

  // points in axis units, x from -span to 0; y the value axis range; peak the
  // peak hold value, drawn across the plot.
  // timeTitle: the time axis title, "Time (min)" when empty.
  void setView(const QList<QPointF>& points, double span, const TimeScale& time, const AxisRange& y,
               std::optional<double> peak, const QString& timeTitle = {});
  void setMarks(std::vector<PlotMark> marks);
  // The two cursors (solid lines labelled A and B), the limit lines, and the
  // time-of-day labels that replace the time axis's own (empty: its own).
  void setCursors(std::vector<PlotMark> cursors);
  void setLevels(std::vector<PlotLevel> levels);
  void setClockTicks(std::vector<PlotTick> ticks);
  void setMouse(PlotMouse mouse) { mouse_ = std::move(mouse); }
  const std::vector<PlotLevel>& levels() const { return levels_; }
  const std::vector<PlotMark>& cursors() const { return cursors_; }
  const std::vector<PlotTick>& clockTicks() const { return clockTicks_; }
  // What is amiss with the value axis labels as last laid out: a label cut
  // short or outside the view, a decade of a log axis without its label;
  // empty when nothing is.
  QString valueLabelFaults() const;
  // A pixel of the view to a value of the value axis.
  double valueAt(double y) const;
  // The unit the value axis shows now, its labels the values times its Scale.
  const PrefixedUnit& axisUnit() const { return axisUnit_; }

  QLineSeries* series() const { return series_; }
  QLineSeries* peakSeries() const { return peakSeries_; }
  QAbstractAxis* valueAxis() const;
  QValueAxis* timeAxis() const { return timeAxis_; }
  const std::vector<PlotMark>& marks() const { return marks_; }
  // Where the last paint put the markers' labels, in the view's pixels.
  const std::vector<QRectF>& labelRects() const { return labelRects_; }
  // The plot area in the view's pixels.
  QRectF plotArea() const;

  // Left and right insets of the plot area, in pixels.
  static constexpr int kLeftInset = 78;
  static constexpr int kRightInset = 18;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void drawForeground(QPainter* painter, const QRectF& rect) override;

 private:
  void layoutPlotArea();
  // A point in axis units to the view's pixels.
  QPointF toPixel(const QPointF& value) const;

  QChart* chart_;
  QLineSeries* series_;
  QLineSeries* peakSeries_;
  QValueAxis* timeAxis_;
  QLogValueAxis* logAxis_;
  QValueAxis* linearAxis_;
  bool log_ = false;
  bool timeLabels_;
  QString name_, baseUnit_;
  double unitInBase_ = 1;
  PrefixedUnit axisUnit_;
  QFont labelsFont_;  // the value labels' font before any fitting
  std::optional<double> peak_;
  AxisRange shownRange_;
  std::vector<PlotMark> marks_;
  std::vector<QRectF> labelRects_;
  QPolygonF polygon_;  // the line's pixels, kept between paints
  std::vector<PlotMark> cursors_;
  std::vector<PlotLevel> levels_;
  std::vector<PlotTick> clockTicks_;
  PlotMouse mouse_;
  std::optional<QPointF> pressedAt_;  // where the left button went down
  std::optional<QRectF> box_;         // the box a right-button drag draws
  double draggedTo_ = 0;              // the x the last drag step reached
  bool dragging_ = false;
};

}  // namespace velmora
