// One plot of the trend window: a Qt Charts view with a time axis (seconds,
// minutes or hours before the newest reading), a value axis that is
// logarithmic or linear, the readings' line, the peak hold line and the
// markers drawn over the plot area. The plot area has fixed insets, so that
// two plots stacked one above the other share the same time scale on screen.
// Depends on trend/TrendScale and Qt Charts.
#pragma once

#include <QChartView>
#include <QColor>
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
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

class TrendPlot : public QChartView {
 public:
  // timeLabels: the lower plot shows the time axis labels and title.
  TrendPlot(const QString& valueTitle, const QColor& lineColor, bool timeLabels, QWidget* parent = nullptr);

  void setLogScale(bool log);
  bool logScale() const { return log_; }

  // points in axis units, x from -span to 0; y the value axis range; peak the
  // peak hold value, drawn across the plot.
  void setView(const QList<QPointF>& points, double span, const TimeScale& time, const AxisRange& y,
               std::optional<double> peak);
  void setMarks(std::vector<PlotMark> marks);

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
  std::optional<double> peak_;
  AxisRange shownRange_;
  std::vector<PlotMark> marks_;
  std::vector<QRectF> labelRects_;
  QPolygonF polygon_;  // the line's pixels, kept between paints
};

}  // namespace velmora
