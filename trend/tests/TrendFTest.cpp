#include "trend/TrendF.hpp"

#include <gtest/gtest.h>

#include <QAbstractAxis>
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QMimeData>
#include <QMouseEvent>
#include <QPrinter>
#include <QScreen>
#include <QSet>
#include <QValueAxis>
#include <QWheelEvent>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "config/ConfigM.hpp"
#include "trend/TrendPlot.hpp"
#include "velmora/Version.hpp"
#include "windows/tests/QtTestApp.hpp"

namespace velmora {
namespace {

Reading service(Panel panel, double seconds, double value) {
  Reading r;
  r.Source = panel;
  r.Seconds = seconds;
  r.Value = value;
  r.Counts = 100;
  r.GainCode = 2;
  r.Range = 3;
  r.RangeText = panel == Panel::Current ? "10 uA" : " 1 V";
  r.Unit = panel == Panel::Current ? "uA" : "V";
  r.Readout = "1.00";
  r.DeviceUsable = true;
  return r;
}

// The grid lines and the axis labels as the chart draws them, in the view's
// pixels: what a reader takes values from. Each grid line must cross the plot
// area from edge to edge; the lines that do not are counted.
struct DrawnAxes {
  int GridLines = 0;
  int StrayLines = 0;
  QRectF Labels;  // the union of every visible label and axis title
};
DrawnAxes drawnAxes(const TrendPlot& plot) {
  DrawnAxes drawn;
  const QRectF area = plot.plotArea();
  const auto near = [](double a, double b) { return std::abs(a - b) <= 1.5; };
  for (QGraphicsItem* item : plot.scene()->items()) {
    if (!item->isVisible()) continue;
    const QRectF rect = plot.mapFromScene(item->sceneBoundingRect()).boundingRect();
    if (const auto* line = qgraphicsitem_cast<QGraphicsLineItem*>(item); line != nullptr) {
      if (line->line().length() < 20) continue;  // a tick beside the axis
      ++drawn.GridLines;
      const bool horizontal = rect.height() <= 3, vertical = rect.width() <= 3;
      const bool spans = (horizontal && near(rect.left() + 1, area.left()) && near(rect.right() - 1, area.right())) ||
                         (vertical && near(rect.top() + 1, area.top()) && near(rect.bottom() - 1, area.bottom())) ||
                         (!horizontal && !vertical);  // the axis line's own shape
      if (!spans) ++drawn.StrayLines;
    } else if (qgraphicsitem_cast<QGraphicsTextItem*>(item) != nullptr ||
               qgraphicsitem_cast<QGraphicsSimpleTextItem*>(item) != nullptr) {
      if (!rect.isEmpty()) drawn.Labels = drawn.Labels.isNull() ? rect : drawn.Labels.united(rect);
    }
  }
  return drawn;
}

class TrendFTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folderTemplate[] = "/tmp/velmora-trendf-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    folder_ = folderTemplate;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A shown window of a known size, with a small buffer.
  std::unique_ptr<TrendF> window(std::string settings = {}) {
    auto w = std::make_unique<TrendF>(history_, false, std::move(settings));
    w->resize(800, 520);
    w->open();
    return w;
  }
  static QString text(const TrendF& w, TrendChannelId id, TrendFigure f) { return w.figureText(id, f); }

  ReadingsFeed feed_;
  TrendHistory history_{feed_, 4096};
  std::filesystem::path folder_;
};

TEST_F(TrendFTest, AnOrdinaryResizableWindowWhoseCaptionTellsOfTheSimulator) {
  TrendF real(history_, false, {});
  EXPECT_EQ(real.windowTitle(), "Trend Chart");
  TrendF simulated(history_, true, {});
  EXPECT_EQ(simulated.windowTitle(), "Trend Chart - simulated instrument");
  EXPECT_TRUE(simulated.isWindow());
  EXPECT_FALSE(simulated.isModal());
  EXPECT_LT(simulated.minimumSize().width(), simulated.maximumSize().width());
}

TEST_F(TrendFTest, FiguresAndThePeakHoldLineComeFromTheReadingsInView) {
  auto w = window();
  for (int i = 0; i < 3; ++i) feed_.publish(service(Panel::Current, 10 + i, 1 + i));
  feed_.publish(service(Panel::Peak, 12, 0.25));
  w->setSpan(TrendSpan::OneMinute);
  const auto c = TrendChannelId::Current;
  EXPECT_EQ(text(*w, c, TrendFigure::Last), "3");
  EXPECT_EQ(text(*w, c, TrendFigure::Min), "1");
  EXPECT_EQ(text(*w, c, TrendFigure::Max), "3");
  EXPECT_EQ(text(*w, c, TrendFigure::Mean), "2");
  EXPECT_EQ(text(*w, c, TrendFigure::StdDev), "1");
  EXPECT_EQ(text(*w, c, TrendFigure::PeakHold), "3");
  EXPECT_EQ(text(*w, c, TrendFigure::Count), "3");
  EXPECT_EQ(text(*w, TrendChannelId::Peak, TrendFigure::Mean), "0.25");
  EXPECT_EQ(text(*w, TrendChannelId::Peak, TrendFigure::StdDev), "0");

  TrendPlot* plot = w->plot(c);
  ASSERT_EQ(plot->series()->count(), 3);
  // The newest reading is at the right edge, 0 on the time axis.
  EXPECT_EQ(plot->series()->at(2), QPointF(0, 3));
  EXPECT_EQ(plot->series()->at(0), QPointF(-2, 1));
  ASSERT_EQ(plot->peakSeries()->count(), 2);
  EXPECT_EQ(plot->peakSeries()->at(0).y(), 3);
  EXPECT_EQ(plot->timeAxis()->min(), -60);  // seconds
}

TEST_F(TrendFTest, PauseFreezesTheViewWhileReadingsAreStillCollected) {
  auto w = window();
  feed_.publish(service(Panel::Current, 1, 1));
  w->setPaused(true);
  feed_.publish(service(Panel::Current, 2, 5));
  w->redraw();
  EXPECT_EQ(w->store().channel(TrendChannelId::Current).size(), 2u);
  EXPECT_EQ(text(*w, TrendChannelId::Current, TrendFigure::Last), "1");
  EXPECT_EQ(w->plot(TrendChannelId::Current)->series()->count(), 1);
  // The peak hold too: the paused view holds what was shown when it paused.
  EXPECT_EQ(text(*w, TrendChannelId::Current, TrendFigure::PeakHold), "1");
  ASSERT_EQ(w->plot(TrendChannelId::Current)->peakSeries()->count(), 2);
  EXPECT_EQ(w->plot(TrendChannelId::Current)->peakSeries()->at(0).y(), 1);
  w->setPaused(false);
  EXPECT_EQ(text(*w, TrendChannelId::Current, TrendFigure::PeakHold), "5");
  EXPECT_EQ(text(*w, TrendChannelId::Current, TrendFigure::Last), "5");
  EXPECT_EQ(text(*w, TrendChannelId::Current, TrendFigure::Count), "2");
}

TEST_F(TrendFTest, ResetClearsTheFiguresAndThePeakButNotThePlot) {
  auto w = window();
  feed_.publish(service(Panel::Current, 1, 7));
  w->resetStatistics();
  EXPECT_EQ(text(*w, TrendChannelId::Current, TrendFigure::Max), "-");
  EXPECT_EQ(text(*w, TrendChannelId::Current, TrendFigure::PeakHold), "-");
  EXPECT_EQ(text(*w, TrendChannelId::Current, TrendFigure::Count), "0");
  EXPECT_EQ(w->plot(TrendChannelId::Current)->peakSeries()->count(), 0);
  EXPECT_EQ(w->plot(TrendChannelId::Current)->series()->count(), 1);
  feed_.publish(service(Panel::Current, 2, 2));
  w->redraw();
  EXPECT_EQ(text(*w, TrendChannelId::Current, TrendFigure::PeakHold), "2");
  EXPECT_EQ(text(*w, TrendChannelId::Current, TrendFigure::Count), "1");
}

TEST_F(TrendFTest, LogAxesFitTheDecadesInViewAndTheSwitchGoesLinear) {
  auto w = window();
  feed_.publish(service(Panel::Current, 1, 0.03));
  feed_.publish(service(Panel::Current, 2, 12));
  feed_.publish(service(Panel::Current, 3, 0));  // a zero reading: drawn on the axis floor
  w->redraw();
  TrendPlot* plot = w->plot(TrendChannelId::Current);
  auto* log = qobject_cast<QLogValueAxis*>(plot->valueAxis());
  ASSERT_NE(log, nullptr);
  EXPECT_NEAR(log->min(), 0.01, 1e-6);
  EXPECT_NEAR(log->max(), 100, 1e-6);
  EXPECT_DOUBLE_EQ(plot->series()->at(2).y(), 0.01);

  w->setLogAxes(false);
  auto* linear = qobject_cast<QValueAxis*>(plot->valueAxis());
  ASSERT_NE(linear, nullptr);
  EXPECT_EQ(plot->chart()->axes(Qt::Vertical).size(), 1);
  // Fitted on round steps with headroom: the zero reading is not on the frame.
  EXPECT_DOUBLE_EQ(linear->min(), -5);
  EXPECT_DOUBLE_EQ(linear->max(), 15);
  EXPECT_DOUBLE_EQ(linear->tickInterval(), 5);
  EXPECT_DOUBLE_EQ(plot->series()->at(2).y(), 0);
  w->setLogAxes(true);
  EXPECT_EQ(plot->chart()->axes(Qt::Vertical).size(), 1);
  EXPECT_NE(qobject_cast<QLogValueAxis*>(plot->valueAxis()), nullptr);
}

TEST_F(TrendFTest, TheSpanChoosesTheReadingsInViewAndAllShowsEveryOne) {
  auto w = window();
  feed_.publish(service(Panel::Current, 0, 9));
  feed_.publish(service(Panel::Current, 200, 1));
  feed_.publish(service(Panel::Current, 230, 2));
  w->setSpan(TrendSpan::OneMinute);
  EXPECT_EQ(text(*w, TrendChannelId::Current, TrendFigure::Count), "2");
  EXPECT_EQ(text(*w, TrendChannelId::Current, TrendFigure::Max), "2");
  EXPECT_EQ(w->plot(TrendChannelId::Peak)->timeAxis()->min(), -60);
  w->setSpan(TrendSpan::All);
  EXPECT_EQ(text(*w, TrendChannelId::Current, TrendFigure::Count), "3");
  EXPECT_EQ(w->plot(TrendChannelId::Peak)->timeAxis()->min(), -230 / 60.0);  // minutes
}

TEST_F(TrendFTest, FeedEventsAreMarkedOnThePlotsTheyConcern) {
  auto w = window();
  feed_.publish(service(Panel::Current, 1, 1));
  Reading range = service(Panel::Current, 2, 20);
  range.RangeText = "30 uA";
  range.Range = 4;
  feed_.publish(range);  // the feed marks the change against the service before
  Reading lost;
  lost.Kind = ReadingKind::DeviceLost;
  lost.Seconds = 3;
  feed_.publish(lost);
  // A converter's silence is marked on its own plot, drawn as the device's loss and return are.
  Reading silent;
  silent.Kind = ReadingKind::NoAnswer;
  silent.Source = Panel::Peak;
  silent.Seconds = 4;
  feed_.publish(silent);
  silent.Kind = ReadingKind::Answering;
  silent.Seconds = 5;
  feed_.publish(silent);
  w->redraw();
  const auto& current = w->plot(TrendChannelId::Current)->marks();
  ASSERT_EQ(current.size(), 2u);
  EXPECT_EQ(current[0].Label, "30 uA");
  EXPECT_DOUBLE_EQ(current[0].X, -3 / 60.0);  // minutes, in the default span of 10 min
  EXPECT_FALSE(current[0].FullHeight);
  EXPECT_EQ(current[1].Label, "lost");
  const auto& peak = w->plot(TrendChannelId::Peak)->marks();
  ASSERT_EQ(peak.size(), 3u);
  EXPECT_EQ(peak[0].Label, "lost");
  EXPECT_EQ(peak[1].Label, "no answer");
  EXPECT_EQ(peak[2].Label, "answers");
  EXPECT_TRUE(peak[1].FullHeight && peak[2].FullHeight);
  EXPECT_EQ(peak[1].Color, peak[0].Color);
  EXPECT_NE(peak[2].Color, peak[1].Color);
}

// Made, shown with its charts laid out, and destroyed: every chart object goes
// with the window. The sanitizer build's leak check at the binary's exit also
// finds any chart that none of them owns (a chart view made without its chart
// makes a default one).
// The plot area, the grid and the labels stay one picture after every resize
// and span change: values read off the axes are the values drawn.
Reading event(ReadingKind kind, double seconds, Panel source = Panel::Current) {
  Reading r;
  r.Kind = kind;
  r.Seconds = seconds;
  r.Source = source;
  return r;
}

// Markers that fall on one pixel column: a range tick never hides an event
// line, the more important event wins and its label counts them; every
// label, the newest's included, lies inside the plot.
TEST_F(TrendFTest, MarkersOfEachKindAreKeptAndTheMoreImportantWinsAColumn) {
  auto w = window();
  feed_.publish(service(Panel::Current, 0, 1));
  // A 2 s outage with a range change inside it, and two separate losses later.
  feed_.publish(event(ReadingKind::DeviceLost, 1000));
  Reading range = service(Panel::Current, 1000.5, 20);
  range.RangeText = "30 uA";
  range.Range = 4;
  feed_.publish(range);
  feed_.publish(event(ReadingKind::DeviceBack, 1002));
  for (const double t : {3100.0, 3120.0}) {
    feed_.publish(event(ReadingKind::DeviceLost, t));
    feed_.publish(event(ReadingKind::DeviceBack, t + 1));
  }
  range.Seconds = 3599;
  feed_.publish(range);                                   // the same range: no marker
  feed_.publish(event(ReadingKind::DeviceLost, 3599.5));  // at the right edge
  w->setSpan(TrendSpan::OneHour);
  w->repaint();
  QApplication::processEvents();
  const TrendPlot& plot = *w->plot(TrendChannelId::Current);
  std::vector<std::string> labels;
  for (const PlotMark& m : plot.marks()) labels.push_back(m.Label.toStdString());
  // At 1 h a pixel column is about 5 s: each loss and its return share one.
  EXPECT_EQ(labels, (std::vector<std::string>{"lost (2)", "30 uA", "lost (2)", "lost (2)", "lost"}));
  EXPECT_FALSE(plot.marks()[1].FullHeight);
  EXPECT_NE(plot.marks()[1].Color, QColor(25, 90, 190));  // not the current trace's colour

  // At 10 min the same events each have a column of their own.
  w->setSpan(TrendSpan::TenMinutes);
  w->repaint();
  QApplication::processEvents();
  labels.clear();
  for (const PlotMark& m : plot.marks()) labels.push_back(m.Label.toStdString());
  EXPECT_EQ(labels, (std::vector<std::string>{"lost", "back", "lost", "back", "lost"}));
  ASSERT_FALSE(plot.labelRects().empty());
  const QRectF area = plot.plotArea();
  bool newestLabelled = false;
  for (const QRectF& r : plot.labelRects()) {
    EXPECT_GE(r.left(), area.left());
    EXPECT_LE(r.right(), area.right());
    newestLabelled = newestLabelled || r.right() > area.right() - 40;
  }
  EXPECT_TRUE(newestLabelled);
  EXPECT_NE(plot.peakSeries()->pen().color(), plot.marks().back().Color);  // the peak hold is not a loss
}

TEST_F(TrendFTest, AxesGridAndLabelsFollowEveryResizeAndSpanChange) {
  auto w = window();
  for (int i = 0; i < 100; ++i) {
    feed_.publish(service(Panel::Current, i, 1 + i % 7));
    feed_.publish(service(Panel::Peak, i + 0.1, 0.01 + i % 5 * 0.1));
  }
  struct Step {
    int Width, Height;
    TrendSpan Span;
    bool Log;
  };
  for (const Step& step : {Step{1000, 700, TrendSpan::TenMinutes, true}, Step{620, 420, TrendSpan::OneMinute, true},
                           Step{1200, 900, TrendSpan::OneMinute, false}, Step{700, 460, TrendSpan::OneHour, false},
                           Step{900, 600, TrendSpan::All, true}}) {
    SCOPED_TRACE(::testing::Message() << step.Width << "x" << step.Height << " span " << static_cast<int>(step.Span));
    w->resize(step.Width, step.Height);
    w->setSpan(step.Span);
    w->setLogAxes(step.Log);
    QApplication::processEvents();
    w->redraw();
    // The items of the value axis taken off the chart go with the event loop's deferred deletes.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    for (const auto id : {TrendChannelId::Current, TrendChannelId::Peak}) {
      const TrendPlot& plot = *w->plot(id);
      const QRectF area = plot.plotArea();
      const DrawnAxes drawn = drawnAxes(plot);
      EXPECT_GT(drawn.GridLines, 4);
      EXPECT_EQ(drawn.StrayLines, 0) << "plot area " << area.x() << "," << area.y() << " " << area.width() << "x"
                                     << area.height();
      // Every label inside the view: none cut off at any edge.
      const QRectF view = plot.viewport()->rect();
      EXPECT_GE(drawn.Labels.left(), view.left());
      EXPECT_LE(drawn.Labels.right(), view.right() + 1);
      EXPECT_GE(drawn.Labels.top(), view.top());
      EXPECT_LE(drawn.Labels.bottom(), view.bottom() + 1);
      // Both plots share one time scale on screen.
      EXPECT_EQ(area.left(), w->plot(TrendChannelId::Current)->plotArea().left());
      EXPECT_EQ(area.width(), w->plot(TrendChannelId::Current)->plotArea().width());
    }
  }
}

// Value labels of a linear axis chosen before the window opens are whole.
TEST_F(TrendFTest, LinearLabelsChosenBeforeTheWindowOpensAreWhole) {
  for (int i = 0; i < 60; ++i) feed_.publish(service(Panel::Current, i, 0.03 + 28 * std::exp(-i / 10.0)));
  TrendF w(history_, false, {});
  w.setSpan(TrendSpan::OneMinute);
  w.setLogAxes(false);
  w.resize(800, 480);
  w.open();
  QApplication::processEvents();
  w.redraw();
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  int labels = 0;
  for (QGraphicsItem* item : w.plot(TrendChannelId::Current)->scene()->items()) {
    if (auto* text = qgraphicsitem_cast<QGraphicsTextItem*>(item); text != nullptr && text->isVisible()) {
      const QString label = text->toPlainText();
      if (label.isEmpty()) continue;
      ++labels;
      EXPECT_FALSE(label.contains(QChar(0x2026)) || label.contains(QStringLiteral("..."))) << label.toStdString();
    }
  }
  EXPECT_GT(labels, 3);
}

// The plots are redrawn once the time axis moves by a pixel column (at most
// four times a second), the figures once a second.
TEST_F(TrendFTest, PlotsRedrawOncePerPixelColumnAndTheFiguresOnceASecond) {
  auto w = window();
  struct Case {
    TrendSpan Span;
    double Seconds;  // of the span
  };
  for (const Case& c :
       {Case{TrendSpan::OneHour, 3600}, Case{TrendSpan::TenMinutes, 600}, Case{TrendSpan::OneMinute, 60}}) {
    SCOPED_TRACE(c.Seconds);
    w->setSpan(c.Span);
    feed_.publish(service(Panel::Current, 1, 1));
    const double columns = w->plot(TrendChannelId::Current)->plotArea().width();
    ASSERT_TRUE(w->plotTimer().isActive());
    EXPECT_NEAR(w->plotTimer().interval(), std::max(250.0, c.Seconds * 1000 / columns), 1);
    ASSERT_TRUE(w->figuresTimer().isActive());
    EXPECT_EQ(w->figuresTimer().interval(), 1000);
    // A reading before then does not restart it.
    const int interval = w->plotTimer().interval();
    feed_.publish(service(Panel::Current, 1.3, 1));
    EXPECT_TRUE(w->plotTimer().isActive());
    EXPECT_EQ(w->plotTimer().interval(), interval);
  }
  w->setPaused(true);
  w->redraw();
  feed_.publish(service(Panel::Current, 2, 1));
  EXPECT_FALSE(w->plotTimer().isActive());
  EXPECT_FALSE(w->figuresTimer().isActive());
}

// The wheel zooms about the time under the mouse and stops following the
// newest reading; a drag pans; End follows again, Home shows the oldest.
TEST_F(TrendFTest, ZoomAndPanWithFollowTheNewest) {
  auto w = window();
  // A history shorter than the span pans nowhere, an empty one too.
  w->panBy(-0.5);
  feed_.publish(service(Panel::Current, 0, 1));
  w->panBy(-0.5);
  EXPECT_EQ(w->viewEnd(), 0);
  for (int i = 0; i <= 1200; ++i) feed_.publish(service(Panel::Current, i, 1 + i % 10));
  w->setSpan(TrendSpan::TenMinutes);
  EXPECT_TRUE(w->following());
  EXPECT_EQ(w->viewSpan(), 600);
  w->zoomAt(0.5, 1);  // one notch closer, about the middle (900 s)
  EXPECT_FALSE(w->following());
  EXPECT_DOUBLE_EQ(w->viewSpan(), 480);
  EXPECT_DOUBLE_EQ(w->viewEnd() - w->viewSpan() / 2, 900);
  EXPECT_TRUE(w->plot(TrendChannelId::Peak)->timeAxis()->titleText().startsWith("Time (min) before"));
  // A new reading does not move a zoomed view.
  feed_.publish(service(Panel::Current, 1201, 1));
  w->redraw();
  EXPECT_DOUBLE_EQ(w->viewEnd(), 1140);
  EXPECT_EQ(text(*w, TrendChannelId::Current, TrendFigure::Count), "481");
  w->panBy(-0.25);
  EXPECT_DOUBLE_EQ(w->viewEnd(), 1020);
  w->panBy(10);  // never past the newest reading
  EXPECT_DOUBLE_EQ(w->viewEnd(), 1201);
  w->showOldest();
  EXPECT_DOUBLE_EQ(w->viewEnd(), 480);
  w->followNewest();
  EXPECT_TRUE(w->following());
  EXPECT_DOUBLE_EQ(w->viewEnd(), 1201);
  EXPECT_DOUBLE_EQ(w->viewSpan(), 480);  // the zoom stays
  w->setSpan(TrendSpan::OneMinute);
  EXPECT_EQ(w->viewSpan(), 60);

  // The same from the mouse: a wheel notch over the plot, a drag.
  TrendPlot* plot = w->plot(TrendChannelId::Current);
  const QRectF area = plot->plotArea();
  const QPointF middle = area.center();
  QWheelEvent wheel(middle, plot->mapToGlobal(middle), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(plot->viewport(), &wheel);
  EXPECT_FALSE(w->following());
  EXPECT_DOUBLE_EQ(w->viewSpan(), 48);
  const double end = w->viewEnd();
  const auto mouse = [plot](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, plot->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(plot->viewport(), &e);
  };
  mouse(QEvent::MouseButtonPress, middle, Qt::LeftButton);
  mouse(QEvent::MouseMove, middle + QPointF(area.width() / 4, 0), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, middle + QPointF(area.width() / 4, 0), Qt::NoButton);
  EXPECT_NEAR(w->viewEnd(), end - 12, 1e-9);  // dragged right: earlier readings come into view
}

// A click sets cursor A, Shift+click B: their times, values, the difference
// and the statistics between them; the read-out tells what is under the mouse.
TEST_F(TrendFTest, CursorsAndTheReadOutUnderTheMouse) {
  setenv("TZ", "UTC0", 1);
  tzset();
  history_.store().setWallClock([] { return 1798200000.0; });
  auto w = window();
  for (int i = 0; i <= 60; ++i) {
    feed_.publish(service(Panel::Current, i, i));
    feed_.publish(service(Panel::Peak, i + 0.1, 0.5));
  }
  w->setSpan(TrendSpan::OneMinute);
  TrendPlot* plot = w->plot(TrendChannelId::Current);
  const QRectF area = plot->plotArea();
  const auto click = [plot](QPointF at, Qt::KeyboardModifiers modifiers) {
    QMouseEvent press(QEvent::MouseButtonPress, at, plot->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, modifiers);
    QApplication::sendEvent(plot->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, plot->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, modifiers);
    QApplication::sendEvent(plot->viewport(), &release);
  };
  // 10 s and 40 s after the start: a sixth and two thirds of the 1 min span.
  click(QPointF(area.left() + area.width() / 6, area.center().y()), Qt::NoModifier);
  click(QPointF(area.left() + area.width() * 2 / 3, area.center().y()), Qt::ShiftModifier);
  ASSERT_EQ(plot->cursors().size(), 2u);
  EXPECT_EQ(w->plot(TrendChannelId::Peak)->cursors().size(), 2u);
  EXPECT_NEAR(plot->cursors()[0].X, -50, 0.2);  // seconds before the newest reading
  EXPECT_NEAR(plot->cursors()[1].X, -20, 0.2);
  // Exactly on readings, so that both ends count.
  w->setCursor(0, 10);
  w->setCursor(1, 40);
  const QString between = w->cursorText();
  const QStringList lines = between.split('\n');
  ASSERT_EQ(lines.size(), 3) << between.toStdString();
  EXPECT_EQ(lines[0].toStdString(), "A at 12:00:10, 10 uA, 0.5 V.   B at 12:00:40, 40 uA, 0.5 V.   B - A: 30 s.");
  EXPECT_EQ(lines[1].toStdString(),
            "Current: B - A 30 uA; between A and B: mean 25, min 10, max 40, std. dev. 9.092 (31 readings).");
  EXPECT_TRUE(lines[2].startsWith("Peak level: B - A 0 V; between A and B: mean 0.5")) << between.toStdString();

  QMouseEvent move(QEvent::MouseMove, area.center(), plot->mapToGlobal(area.center()), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(plot->viewport(), &move);
  EXPECT_TRUE(w->readoutText().startsWith("12:00:30  mouse ")) << w->readoutText().toStdString();
  EXPECT_TRUE(w->readoutText().endsWith("reading 30 uA at 12:00:30")) << w->readoutText().toStdString();
  w->setCursor(0, std::nullopt);
  w->setCursor(1, std::nullopt);
  EXPECT_EQ(w->cursorText(), "");
  EXPECT_TRUE(plot->cursors().empty());
  unsetenv("TZ");
  tzset();
}

// Time of day on the axis, a locked range and limit lines with their colour
// cue, all kept in the settings file.
TEST_F(TrendFTest, TimeOfDayLockedRangeAndLimitsAreKeptInTheFile) {
  setenv("TZ", "UTC0", 1);
  tzset();
  history_.store().setWallClock([] { return 1798200000.0; });
  const std::string path = (folder_ / "VelmoraTrend.cfg").string();
  for (int i = 0; i <= 60; ++i) feed_.publish(service(Panel::Current, i, 1 + i % 3));
  {
    auto w = window(path);
    w->setSpan(TrendSpan::OneMinute);
    w->setClockAxis(true);
    const auto& ticks = w->plot(TrendChannelId::Peak)->clockTicks();
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front().Label, "12:00:00");
    EXPECT_EQ(ticks.back().Label, "12:01:00");
    EXPECT_DOUBLE_EQ(ticks.back().X, 0);
    EXPECT_FALSE(w->plot(TrendChannelId::Peak)->timeAxis()->isGridLineVisible());

    w->setLogAxes(false);
    w->setLockedRange(TrendChannelId::Current, -1, 9);
    auto* axis = qobject_cast<QValueAxis*>(w->plot(TrendChannelId::Current)->valueAxis());
    ASSERT_NE(axis, nullptr);
    EXPECT_DOUBLE_EQ(axis->min(), -1);
    EXPECT_DOUBLE_EQ(axis->max(), 9);
    w->setLimits(TrendChannelId::Current, 0.5, 2.5);
    EXPECT_FALSE(w->outsideLimits(TrendChannelId::Current));  // the newest is 2
    ASSERT_EQ(w->plot(TrendChannelId::Current)->levels().size(), 2u);
    const QColor calm = w->plot(TrendChannelId::Current)->levels()[0].Color;
    feed_.publish(service(Panel::Current, 61, 3));
    w->redraw();
    EXPECT_TRUE(w->outsideLimits(TrendChannelId::Current));
    EXPECT_NE(w->plot(TrendChannelId::Current)->levels()[1].Color, calm);
    EXPECT_FALSE(w->figuresWidget()->findChildren<QLabel*>().isEmpty());
    w->close();
  }
  TrendF again(history_, false, path);
  EXPECT_TRUE(again.clockAxis());
  EXPECT_EQ(again.settings().RangeMin[0], -1);
  EXPECT_EQ(again.settings().RangeMax[0], 9);
  EXPECT_EQ(again.settings().LowLimit[0], 0.5);
  EXPECT_EQ(again.settings().HighLimit[0], 2.5);
  EXPECT_FALSE(again.settings().HighLimit[1]);
  unsetenv("TZ");
  tzset();
}

// What the range dialog's fields read: units with SI prefixes, the locale's
// decimal comma; everything else is refused with a reason, never read as none.
TEST(TrendValueEntry, ReadsUnitsPrefixesAndTheLocalesDecimalSign) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QLocale german(QLocale::German, QLocale::Germany);
  struct Row {
    const char* name;
    QString text;
    const char* unit;
    QLocale locale;
    std::optional<double> value;  // none with refused: refused
    bool refused;
  };
  const std::vector<Row> rows = {
      {"empty is no value", QStringLiteral("  "), "uA", english, std::nullopt, false},
      {"a plain number in the plot's unit", QStringLiteral("20"), "uA", english, 20, false},
      {"the plot's unit after it", QStringLiteral("25 uA"), "uA", english, 25, false},
      {"the unit without a blank", QStringLiteral("25uA"), "uA", english, 25, false},
      {"micro sign", QStringLiteral("25 \u00B5A"), "uA", english, 25, false},
      {"Greek mu", QStringLiteral("25 \u03BCA"), "uA", english, 25, false},
      {"milliamperes", QStringLiteral("0.025 mA"), "uA", english, 25, false},
      {"nanoamperes", QStringLiteral("250 nA"), "uA", english, 0.25, false},
      {"amperes with an exponent", QStringLiteral("2.5e-5 A"), "uA", english, 25, false},
      {"millivolts on the peak plot", QStringLiteral("300 mV"), "V", english, 0.3, false},
      {"volts", QStringLiteral("-1.5V"), "V", english, -1.5, false},
      {"German decimal comma", QStringLiteral("0,2"), "V", german, 0.2, false},
      {"German decimal comma with a unit", QStringLiteral("2,5 mV"), "V", german, 0.0025, false},
      {"a decimal point also in German", QStringLiteral("0.2"), "V", german, 0.2, false},
      {"a stray letter", QStringLiteral("0,2o"), "V", german, std::nullopt, true},
      {"a comma where the locale has none", QStringLiteral("0,2"), "V", english, std::nullopt, true},
      {"another unit", QStringLiteral("25 uV"), "uA", english, std::nullopt, true},
      {"an unknown prefix", QStringLiteral("25 xA"), "uA", english, std::nullopt, true},
      {"a prefix without the unit", QStringLiteral("25 u"), "uA", english, std::nullopt, true},
      {"no digits", QStringLiteral("mA"), "uA", english, std::nullopt, true},
      {"two decimal signs", QStringLiteral("1.2.3"), "V", english, std::nullopt, true},
      {"too large", QStringLiteral("1e999"), "V", english, std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TrendValueEntry entry = readTrendValue(row.text, QString::fromLatin1(row.unit), row.locale);
    EXPECT_EQ(!entry.Error.isEmpty(), row.refused) << entry.Error.toStdString();
    ASSERT_EQ(entry.Value.has_value(), row.value.has_value());
    if (row.value) EXPECT_NEAR(*entry.Value, *row.value, std::abs(*row.value) * 1e-12);
  }
  EXPECT_EQ(trendValueText(0.25, german), QStringLiteral("0,25"));
  EXPECT_EQ(readTrendValue(trendValueText(12345.6, german), QStringLiteral("V"), german).Value, 12345.6);
}

// The dialog keeps what it cannot read, says why under the field, and stays open.
TEST_F(TrendFTest, TheRangeDialogRefusesBesideTheFieldAndDropsNoValue) {
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  TrendPlotDialog dialog(QStringLiteral("Current plot"), QStringLiteral("uA"), {std::nullopt, std::nullopt, 5, 20}, [] {
    return AxisRange{0.5, 50};
  });
  using F = TrendPlotDialog;
  EXPECT_EQ(dialog.field(F::HighLimit)->text(), QStringLiteral("20"));
  struct Row {
    const char* name;
    std::array<QString, 4> texts;
    std::optional<F::Field> refused;
  };
  const std::vector<Row> rows = {
      {"a stray letter", {"", "", "5", "0,2o"}, F::HighLimit},
      {"a locked range needs both ends", {"1", "", "", ""}, F::Highest},
      {"the lower end first", {"9", "3", "", ""}, F::Highest},
      {"another unit", {"", "", "5 mV", ""}, F::LowLimit},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (int f = 0; f < 4; ++f) dialog.field(static_cast<F::Field>(f))->setText(row.texts[f]);
    dialog.setResult(QDialog::Rejected);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);  // still open
    ASSERT_TRUE(row.refused);
    EXPECT_FALSE(dialog.errorText(*row.refused).isEmpty());
    for (int f = 0; f < 4; ++f) {
      EXPECT_EQ(dialog.field(static_cast<F::Field>(f))->text(), row.texts[f]);  // kept as typed
      if (f != *row.refused) EXPECT_TRUE(dialog.errorText(static_cast<F::Field>(f)).isEmpty()) << f;
    }
  }
  // A high limit changed from 20 to "25 uA", and a range with German commas.
  for (const auto& [f, text] : {std::pair{F::Lowest, "0,5"}, std::pair{F::Highest, "0,05 mA"},
                                std::pair{F::LowLimit, ""}, std::pair{F::HighLimit, "25 uA"}}) {
    dialog.field(f)->setText(QString::fromUtf8(text));
  }
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.value(F::Lowest), 0.5);
  EXPECT_NEAR(dialog.value(F::Highest).value_or(0), 50, 1e-9);
  EXPECT_FALSE(dialog.value(F::LowLimit));
  EXPECT_EQ(dialog.value(F::HighLimit), 25);
  for (int f = 0; f < 4; ++f) EXPECT_TRUE(dialog.errorText(static_cast<F::Field>(f)).isEmpty());
  QLocale::setDefault(before);
}

// The cursors set with the keys of a focused plot: Left and Right move cursor
// A a hundredth of the view, Shift cursor B, Page Up and Down a tenth; a
// cursor starts in the middle of the view; Delete clears both.
TEST_F(TrendFTest, TheKeysOfAPlotSetAndMoveTheCursors) {
  for (int i = 0; i <= 600; ++i) feed_.publish(service(Panel::Current, i, 1));
  auto w = window();
  w->setSpan(TrendSpan::OneMinute);
  const double from = w->viewEnd() - w->viewSpan(), span = w->viewSpan();
  TrendPlot* plot = w->plot(TrendChannelId::Current);
  EXPECT_TRUE(plot->focusPolicy() & Qt::TabFocus);
  const auto press = [plot](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(plot, &event);
  };
  struct Step {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    std::optional<double> a, b;  // fractions of the view
  };
  const std::vector<Step> steps = {
      {"Right starts cursor A in the middle", Qt::Key_Right, Qt::NoModifier, 0.5, std::nullopt},
      {"Right moves it a hundredth", Qt::Key_Right, Qt::NoModifier, 0.51, std::nullopt},
      {"Page Down a tenth", Qt::Key_PageDown, Qt::NoModifier, 0.61, std::nullopt},
      {"Shift+Left starts cursor B", Qt::Key_Left, Qt::ShiftModifier, 0.61, 0.5},
      {"Shift+Page Up moves B", Qt::Key_PageUp, Qt::ShiftModifier, 0.61, 0.4},
      {"Page Down again", Qt::Key_PageDown, Qt::NoModifier, 0.71, 0.4},
      {"A puts cursor A in the middle", Qt::Key_A, Qt::NoModifier, 0.5, 0.4},
      {"Delete clears both", Qt::Key_Delete, Qt::NoModifier, std::nullopt, std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    press(step.key, step.modifiers);
    for (int c = 0; c < 2; ++c) {
      const std::optional<double> want = c == 0 ? step.a : step.b;
      ASSERT_EQ(w->cursor(c).has_value(), want.has_value()) << c;
      if (want) EXPECT_NEAR((*w->cursor(c) - from) / span, *want, 1e-9) << c;
    }
  }
  for (int i = 0; i < 10; ++i) press(Qt::Key_PageDown);  // from the middle, held at the newest end
  EXPECT_NEAR(*w->cursor(0), from + span, 1e-9);
  EXPECT_FALSE(w->cursorText().isEmpty());
}

// Ctrl+wheel zooms a value axis about the mouse, a box drawn with the right
// button zooms time and value axes to it, and Back returns view by view.
TEST_F(TrendFTest, ValueZoomBoxZoomAndBack) {
  for (int i = 0; i <= 600; ++i) feed_.publish(service(Panel::Current, i, 1 + (i % 10)));
  auto w = window();
  w->setLogAxes(false);
  w->setSpan(TrendSpan::TenMinutes);
  w->redraw();
  const AxisRange fitted = w->shownRange(TrendChannelId::Current);
  const double fittedSpan = w->viewSpan();
  TrendPlot* plot = w->plot(TrendChannelId::Current);
  const QRectF area = plot->plotArea();
  // Ctrl+wheel up one notch at the middle: the value axis 0.8 as high about the middle.
  QWheelEvent wheel(area.center(), plot->mapToGlobal(area.center()), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(plot->viewport(), &wheel);
  const AxisRange zoomed = w->shownRange(TrendChannelId::Current);
  EXPECT_TRUE(w->valueZoomed(TrendChannelId::Current));
  EXPECT_NEAR(zoomed.Max - zoomed.Min, (fitted.Max - fitted.Min) * 0.8, 1e-9);
  EXPECT_NEAR((zoomed.Max + zoomed.Min) / 2, (fitted.Max + fitted.Min) / 2, 1e-6);
  EXPECT_DOUBLE_EQ(w->viewSpan(), fittedSpan);  // the time axis as it was
  EXPECT_FALSE(w->valueZoomed(TrendChannelId::Peak));
  // A right-button box over the left half and the lower half of the values.
  const auto mouse = [plot](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, plot->viewport()->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(plot->viewport(), &event);
  };
  const QPointF from(area.left() + 1, area.center().y()), to(area.center().x(), area.bottom() - 1);
  mouse(QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton);
  mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::RightButton);
  mouse(QEvent::MouseButtonRelease, to, Qt::RightButton, Qt::NoButton);
  EXPECT_NEAR(w->viewSpan(), fittedSpan / 2, fittedSpan * 0.01);
  EXPECT_FALSE(w->following());
  const AxisRange boxed = w->shownRange(TrendChannelId::Current);
  EXPECT_NEAR(boxed.Max, (zoomed.Max + zoomed.Min) / 2, (zoomed.Max - zoomed.Min) * 0.01);
  EXPECT_NEAR(boxed.Min, zoomed.Min, (zoomed.Max - zoomed.Min) * 0.01);
  // Back: the value zoom again, then the fitted view following the newest.
  w->back();
  EXPECT_NEAR(w->shownRange(TrendChannelId::Current).Max, zoomed.Max, 1e-9);
  EXPECT_DOUBLE_EQ(w->viewSpan(), fittedSpan);
  EXPECT_TRUE(w->following());
  w->back();
  EXPECT_FALSE(w->valueZoomed(TrendChannelId::Current));
  EXPECT_DOUBLE_EQ(w->shownRange(TrendChannelId::Current).Max, fitted.Max);
  w->back();  // nothing before: the view follows the newest, fitted
  EXPECT_TRUE(w->following());
  // Not a setting: a new window shows the fitted range.
  EXPECT_FALSE(w->settings().RangeMin[0]);
}

// Every control is reached with Tab, has a mnemonic and a name a screen reader says.
TEST_F(TrendFTest, EveryControlHasTabAMnemonicAndAnAccessibleName) {
  auto w = window();
  const QList<QAbstractButton*> buttons = w->findChildren<QAbstractButton*>();
  ASSERT_GE(buttons.size(), 14);
  QSet<QChar> mnemonics;
  for (QAbstractButton* b : buttons) {
    SCOPED_TRACE(b->text().toStdString());
    EXPECT_TRUE(b->focusPolicy() & Qt::TabFocus);
    const qsizetype amp = b->text().indexOf('&');
    ASSERT_GE(amp, 0);
    const QChar m = b->text().at(amp + 1).toLower();
    EXPECT_FALSE(mnemonics.contains(m)) << "mnemonic used twice";
    mnemonics.insert(m);
    EXPECT_FALSE(b->accessibleName().isEmpty());
  }
  for (const auto id : {TrendChannelId::Current, TrendChannelId::Peak}) {
    EXPECT_FALSE(w->plot(id)->accessibleName().isEmpty());
  }
}

TEST_F(TrendFTest, MadeShownAndDestroyedItLeavesNoChartBehind) {
  int destroyed = 0, watched = 0;
  {
    auto w = window();
    feed_.publish(service(Panel::Current, 1, 4));
    QApplication::processEvents();
    // Both value axes are used: the one taken off the chart belongs to the view.
    w->setLogAxes(false);
    QApplication::processEvents();
    w->setLogAxes(true);
    QApplication::processEvents();
    for (TrendPlot* plot : {w->plot(TrendChannelId::Current), w->plot(TrendChannelId::Peak)}) {
      for (QObject* part : std::initializer_list<QObject*>{plot->chart(), plot->series(), plot->peakSeries(),
                                                           plot->timeAxis(), plot->valueAxis()}) {
        QObject::connect(part, &QObject::destroyed, [&destroyed] { ++destroyed; });
        ++watched;
      }
    }
  }
  // What the windows left for the event loop is run, so that nothing it holds hides a leak.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  EXPECT_EQ(destroyed, watched);
}

TEST_F(TrendFTest, PlaceSizeSpanAndAxesAreKeptInTheirOwnFile) {
  const std::string path = (folder_ / "VelmoraTrend.cfg").string();
  {
    auto w = window(path);
    w->setSpan(TrendSpan::OneHour);
    w->setLogAxes(false);
    w->resize(780, 480);
    w->close();
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  TrendF again(history_, false, path);
  EXPECT_EQ(again.span(), TrendSpan::OneHour);
  EXPECT_FALSE(again.logAxes());
  again.open();
  EXPECT_EQ(again.size(), QSize(780, 480));
}

// A kept place and size from a larger screen, or a damaged one, opens the
// window whole on this screen, and so is written back.
TEST_F(TrendFTest, PlaceAndSizeAreLimitedToTheScreenAtLoadAndAtSave) {
  const std::string path = (folder_ / "VelmoraTrend.cfg").string();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  for (const char* place : {"Place = 9999999, 9999999, 9999999, 9999999", "Place = -9999999, -9999999, 32400, 57600"}) {
    SCOPED_TRACE(place);
    ASSERT_EQ(replaceFile(path, std::string("[TrendF]\r\n") + place + "\r\n"), 0);
    {
      TrendF w(history_, false, path);
      EXPECT_LE(w.width(), screen.width());
      EXPECT_LE(w.height(), screen.height());
      w.open();
      QApplication::processEvents();
      EXPECT_LE(w.width(), screen.width());
      EXPECT_LE(w.height(), screen.height());
      EXPECT_TRUE(screen.contains(w.frameGeometry().topLeft()));
      w.resize(5000, 5000);  // as a window manager may allow
      w.close();
    }
    const TrendSettings saved = loadTrendSettings(path);
    ASSERT_TRUE(saved.Top && saved.Left);
    EXPECT_LE(saved.Width, screen.width() * 15);
    EXPECT_LE(saved.Height, screen.height() * 15);
    EXPECT_GE(*saved.Left, screen.left() * 15);
    EXPECT_LE(*saved.Left + saved.Width, (screen.right() + 1) * 15);
    EXPECT_LE(*saved.Top + saved.Height, (screen.bottom() + 1) * 15);
  }
}

TEST_F(TrendFTest, SavesThePictureWithItsCaptionAndTableAndTheReadingsWithTimeAndValue) {
  setenv("TZ", "UTC0", 1);
  tzset();
  history_.store().setWallClock([] { return 1798200001.5; });  // 2026-12-25 12:00:01.5 UTC at the first reading
  auto w = window();
  feed_.publish(service(Panel::Current, 1.5, 2));
  feed_.publish(service(Panel::Peak, 1.6, 0.5));
  w->setSpan(TrendSpan::OneMinute);
  EXPECT_EQ(w->pictureCaption().toStdString(), "Instrument   2026-12-25   11:59:01 to 12:00:01 (1 min)");
  w->setInstrumentSerial(QStringLiteral("VM1234"));
  EXPECT_EQ(w->pictureCaption().toStdString(), "Serial VM1234   2026-12-25   11:59:01 to 12:00:01 (1 min)");
  TrendF simulated(history_, true, {});
  simulated.open();
  simulated.setSpan(TrendSpan::TenMinutes);
  EXPECT_EQ(simulated.pictureCaption().toStdString(), "SIMULATED   2026-12-25   11:50:01 to 12:00:01 (10 min)");
  simulated.close();

  const QString png = QString::fromStdString((folder_ / "trend.png").string());
  EXPECT_EQ(w->savePicture(png), "");
  const QImage image(png);
  const qreal ratio = w->plotsWidget()->devicePixelRatio();
  // The caption above the plots, the table below them.
  EXPECT_EQ(image.width(), w->plotsWidget()->width() * ratio);
  EXPECT_GT(image.height(), (w->plotsWidget()->height() + w->figuresWidget()->height()) * ratio);

  const std::string csv = (folder_ / "trend.csv").string();
  // The first row names the program and the instrument, as the log's run marker does.
  w->setInstrumentSerial("12345678");
  const std::string want =
      "seconds,panel,counts,gain_code,range,readout,unit,time,value,value_unit\r\n"
      "1.500,event,,,,trend data; Velmora " VELMORA_VERSION
      "; instrument 12345678,,2026-12-25T12:00:01.500+00:00,,\r\n"
      "1.500,current,100,2,10 uA,1.00,uA,2026-12-25T12:00:01.500+00:00,2e-06,A\r\n"
      "1.600,peak,100,2,1 V,1.00,V,2026-12-25T12:00:01.600+00:00,0.5,V\r\n";
  EXPECT_EQ(w->saveData(QString::fromStdString(csv)), "");
  QFile file(QString::fromStdString(csv));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), want);
  file.close();

  // In the background: what was stored when Save was asked for, while readings go on.
  std::filesystem::remove(csv);
  std::optional<QString> result;
  w->saveDataInBackground(QString::fromStdString(csv), [&result](const QString& error) { result = error; });
  feed_.publish(service(Panel::Current, 2.5, 3));
  for (int i = 0; i < 500 && !result; ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), want);
  unsetenv("TZ");
  tzset();

  const QString missing = QString::fromStdString((folder_ / "no" / "t.csv").string());
  EXPECT_EQ(w->saveData(missing), "Cannot write the data file " + missing + ": No such file or directory");
  const QString missingPng = QString::fromStdString((folder_ / "no" / "t.png").string());
  EXPECT_EQ(w->savePicture(missingPng), "Cannot write the picture " + missingPng);
}

TEST(TrendAxes, ValueAxesTakeTheSiPrefixThatSuitsTheirRange) {
  struct Row {
    double largest, unitInBase;
    const char* base;
    double scale;
    const char* unit;
  };
  for (const Row& row : std::vector<Row>{{0.004883, 1, "V", 1000, "mV"},
                                         {2.5, 1, "V", 1, "V"},
                                         {999, 1, "V", 1, "V"},
                                         {1000, 1, "V", 1e-3, "kV"},
                                         {0.3, 1e-6, "A", 1e3, "nA"},
                                         {30, 1e-6, "A", 1, "uA"},
                                         {2000, 1e-6, "A", 1e-3, "mA"},
                                         {0.0005, 1e-6, "A", 1e6, "pA"},
                                         {1e-9, 1e-6, "A", 1e6, "pA"},  // pico at the least
                                         {0, 1e-6, "A", 1, "uA"}}) {
    const PrefixedUnit u = prefixedUnit(row.largest, row.unitInBase, QString::fromLatin1(row.base));
    EXPECT_EQ(u.Unit.toStdString(), row.unit) << row.largest;
    EXPECT_NEAR(u.Scale / row.scale, 1, 1e-9) << row.largest;
  }
}

// A peak level of a few millivolts reads in mV on its axis, not 0.004883 V.
TEST_F(TrendFTest, AValueAxisShowsItsRangeWithAnSiPrefix) {
  for (int i = 0; i <= 60; ++i) {
    feed_.publish(service(Panel::Peak, i, 0.004883 + 0.001 * (i % 3)));
    feed_.publish(service(Panel::Current, i + 0.5, 0.25));
  }
  auto w = window();
  w->setSpan(TrendSpan::OneMinute);
  for (const bool log : {false, true}) {
    SCOPED_TRACE(log ? "log" : "linear");
    w->setLogAxes(log);
    w->redraw();
    TrendPlot* peak = w->plot(TrendChannelId::Peak);
    EXPECT_EQ(peak->axisUnit().Unit, QStringLiteral("mV"));
    EXPECT_EQ(peak->valueAxis()->titleText(), QStringLiteral("Peak level (mV)"));
    TrendPlot* current = w->plot(TrendChannelId::Current);
    EXPECT_EQ(current->valueAxis()->titleText(), QStringLiteral("Current (%1)").arg(current->axisUnit().Unit));
    const AxisRange shown = w->shownRange(TrendChannelId::Peak);
    const double axisMax = log ? qobject_cast<QLogValueAxis*>(peak->valueAxis())->max()
                               : qobject_cast<QValueAxis*>(peak->valueAxis())->max();
    EXPECT_NEAR(axisMax, shown.Max * 1000, shown.Max * 1000 * 1e-6);
    // The mouse's value is told in the readings' own unit still.
    const QRectF area = peak->plotArea();
    EXPECT_NEAR(peak->valueAt(area.top()), shown.Max, shown.Max * 1e-3);
  }
}

TEST(TrendPicture, TheCaptionNamesTheSpanInView) {
  struct Row {
    double seconds;
    const char* text;
  };
  for (const Row& row : std::vector<Row>{{0, "0 s"},
                                         {2.46, "2.5 s"},
                                         {45, "45 s"},
                                         {60, "1 min"},
                                         {307, "5 min 7 s"},
                                         {600, "10 min"},
                                         {3600, "1 h"},
                                         {7380, "2 h 3 min"},
                                         {90000, "25 h"}}) {
    EXPECT_EQ(viewSpanText(row.seconds).toStdString(), row.text) << row.seconds;
  }
}

// The picture after a zoom names the span in view; the PNG is tagged with the
// screen's density, the PDF holds vectors, and Copy puts both picture and
// readings on the clipboard.
TEST_F(TrendFTest, PicturesNameTheViewAndGoToPngPdfAndTheClipboard) {
  setenv("TZ", "UTC0", 1);
  tzset();
  history_.store().setWallClock([] { return 1798200000.0; });
  for (int i = 0; i <= 600; ++i) {
    feed_.publish(service(Panel::Current, i, 1 + (i % 7) * 0.1));
    feed_.publish(service(Panel::Peak, i + 0.5, 0.2));
  }
  auto w = window();
  w->setSpan(TrendSpan::TenMinutes);
  w->redraw();
  EXPECT_NE(w->pictureCaption().indexOf(QStringLiteral("(10 min)")), -1) << w->pictureCaption().toStdString();
  // A zoom about the newest end: the caption names what is in view, not the span setting.
  while (w->viewSpan() > 320) w->zoomAt(1, 1);
  w->redraw();
  const QString span = viewSpanText(w->viewSpan());
  EXPECT_NE(w->pictureCaption().indexOf(QStringLiteral("(") + span + QStringLiteral(")")), -1)
      << w->pictureCaption().toStdString();
  EXPECT_EQ(w->pictureCaption().indexOf(QStringLiteral("10 min")), -1);

  const QString png = QString::fromStdString((folder_ / "t.png").string());
  ASSERT_EQ(w->savePicture(png), "");
  const QImage image(png);
  const qreal ratio = w->plotsWidget()->devicePixelRatio();
  EXPECT_NEAR(image.dotsPerMeterX() * 0.0254, 96 * ratio, 0.5);
  EXPECT_EQ(image.width(), w->plotsWidget()->width() * ratio);

  const QString pdf = QString::fromStdString((folder_ / "t.pdf").string());
  ASSERT_EQ(w->savePicture(pdf), "");
  QFile file(pdf);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF-")) << bytes.left(8).toStdString();
  EXPECT_GT(bytes.size(), 2000);
  EXPECT_FALSE(bytes.contains("/Subtype /Image"));  // lines and text, not a picture of them
  EXPECT_EQ(w->savePicture(QString::fromStdString((folder_ / "no" / "t.pdf").string())).left(24),
            QStringLiteral("Cannot write the picture"));

  QGuiApplication::clipboard()->clear();
  w->copyToClipboard();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->hasImage());
  const QStringList lines = data->text().split('\n', Qt::SkipEmptyParts);
  ASSERT_GT(lines.size(), 1);
  EXPECT_EQ(lines.front(), QStringLiteral("time\tchannel\tvalue\tunit"));
  // Only the readings in view: about as many of each channel as seconds in view.
  const auto count = [&lines](const char* channel) {
    return std::count_if(lines.begin(), lines.end(),
                         [channel](const QString& l) { return l.section('\t', 1, 1) == QLatin1String(channel); });
  };
  EXPECT_NEAR(static_cast<double>(count("current")), w->viewSpan(), 2);
  EXPECT_NEAR(static_cast<double>(count("peak")), w->viewSpan(), 2);
  EXPECT_TRUE(lines.back().endsWith(QStringLiteral("\tpeak\t0.2\tV"))) << lines.back().toStdString();
  unsetenv("TZ");
  tzset();
}

// SVG and a print to PDF hold the readings' line as vectors, not as a
// picture of it; a file that cannot be written is said.
TEST_F(TrendFTest, SvgAndPrintHoldTheLinesAsVectors) {
  for (int i = 0; i <= 120; ++i) {
    feed_.publish(service(Panel::Current, i, 1 + (i % 7) * 0.1));
    feed_.publish(service(Panel::Peak, i + 0.5, 0.2 + (i % 5) * 0.01));
  }
  auto w = window();
  w->setSpan(TrendSpan::OneMinute);
  w->redraw();

  const QString svg = QString::fromStdString((folder_ / "t.svg").string());
  ASSERT_EQ(w->savePicture(svg), "");
  QFile svgFile(svg);
  ASSERT_TRUE(svgFile.open(QIODevice::ReadOnly));
  const QByteArray drawing = svgFile.readAll();
  EXPECT_TRUE(drawing.startsWith("<?xml")) << drawing.left(40).toStdString();
  EXPECT_TRUE(drawing.contains("<svg")) << drawing.left(200).toStdString();
  EXPECT_FALSE(drawing.contains("<image"));  // lines and text, not a picture of them
  // The readings' line: a polyline or path with about one point per reading in view.
  const QList<QByteArray> shapes = drawing.split('<');
  const auto longest = std::max_element(shapes.begin(), shapes.end(), [](const QByteArray& a, const QByteArray& b) {
    const auto points = [](const QByteArray& e) {
      return e.startsWith("polyline") || e.startsWith("path") ? e.count(',') : 0;
    };
    return points(a) < points(b);
  });
  ASSERT_NE(longest, shapes.end());
  EXPECT_GE(longest->count(','), 50) << longest->left(80).toStdString();
  EXPECT_TRUE(drawing.contains(w->pictureCaption().toUtf8()));
  EXPECT_EQ(w->savePicture(QString::fromStdString((folder_ / "no" / "t.svg").string())).left(24),
            QStringLiteral("Cannot write the picture"));

  // The print goes to a PDF file through the printer's own PDF output.
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  const QString printed = QString::fromStdString((folder_ / "printed.pdf").string());
  printer.setOutputFileName(printed);
  printer.setPageOrientation(QPageLayout::Landscape);
  ASSERT_EQ(w->printPicture(printer), "");
  QFile pdfFile(printed);
  ASSERT_TRUE(pdfFile.open(QIODevice::ReadOnly));
  const QByteArray pdf = pdfFile.readAll();
  EXPECT_TRUE(pdf.startsWith("%PDF-")) << pdf.left(8).toStdString();
  EXPECT_EQ(pdf.count("/Type /Page\n") + pdf.count("/Type /Page\r"), 1) << "one page";
  EXPECT_FALSE(pdf.contains("/Subtype /Image"));
  EXPECT_GT(pdf.size(), 2000);
  QPrinter nowhere(QPrinter::HighResolution);
  nowhere.setOutputFormat(QPrinter::PdfFormat);
  nowhere.setOutputFileName(QString::fromStdString((folder_ / "no" / "p.pdf").string()));
  EXPECT_EQ(w->printPicture(nowhere), QStringLiteral("Cannot print the picture"));
}

// A note goes at cursor A (else at the newest reading), is drawn on both
// plots, kept in the settings file at once by its wall-clock time, back in a
// new window, and saved with the data among the readings.
TEST_F(TrendFTest, NotesAreDrawnKeptAndSavedWithTheData) {
  history_.store().setWallClock([] { return 1798200000.0; });
  const std::string settings = (folder_ / "VelmoraTrend.cfg").string();
  auto w = window(settings);
  EXPECT_FALSE(w->addNote(0, QStringLiteral("before any reading")));
  for (int i = 0; i <= 60; ++i) feed_.publish(service(Panel::Current, i, 1));
  w->setSpan(TrendSpan::OneMinute);
  EXPECT_DOUBLE_EQ(w->noteTime(), 60);
  w->setCursor(0, 30);
  EXPECT_DOUBLE_EQ(w->noteTime(), 30);
  EXPECT_FALSE(w->addNote(30, QStringLiteral("  \n ")));
  ASSERT_TRUE(w->addNote(w->noteTime(), QStringLiteral("lamp on, shutter open")));
  ASSERT_TRUE(w->addNote(10, QStringLiteral("dark reading")));
  ASSERT_EQ(w->notes().size(), 2u);
  EXPECT_EQ(w->notes()[0], (TrendNote{1798200010.0, "dark reading"}));  // oldest first
  const auto noteMarks = [](const TrendF& window, TrendChannelId id) {
    std::vector<std::pair<double, QString>> found;
    for (const PlotMark& m : window.plot(id)->marks()) {
      if (m.Label == "dark reading" || m.Label == "lamp on, shutter open") found.emplace_back(m.X, m.Label);
    }
    return found;
  };
  for (const auto id : {TrendChannelId::Current, TrendChannelId::Peak}) {
    const auto marks = noteMarks(*w, id);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_DOUBLE_EQ(marks[0].first, -50);  // seconds before the newest reading
    EXPECT_DOUBLE_EQ(marks[1].first, -30);
  }
  // Kept at once: the file holds both before the window closes.
  EXPECT_EQ(loadTrendSettings(settings).Notes, w->notes());

  const QString csv = QString::fromStdString((folder_ / "d.csv").string());
  ASSERT_EQ(w->saveData(csv), "");
  QFile file(csv);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString data = QString::fromUtf8(file.readAll());
  const qsizetype lamp = data.indexOf(QStringLiteral("30.000,event,,,,\"note: lamp on, shutter open\""));
  EXPECT_NE(lamp, -1) << data.left(400).toStdString();
  EXPECT_GT(lamp, data.indexOf(QStringLiteral("\r\n30.000,current")));
  EXPECT_LT(lamp, data.indexOf(QStringLiteral("\r\n31.000,current")));
  EXPECT_NE(data.indexOf(QStringLiteral("10.000,event,,,,note: dark reading")), -1);

  w->removeNote(1);
  w->removeNote(5);  // none there
  w.reset();
  auto again = window(settings);
  again->setSpan(TrendSpan::OneMinute);
  ASSERT_EQ(again->notes().size(), 1u);
  EXPECT_EQ(noteMarks(*again, TrendChannelId::Peak).size(), 1u);
}

TEST_F(TrendFTest, ResetIsMarkedAndTheLineUnderTheTableSaysWhatTheFiguresCover) {
  setenv("TZ", "UTC0", 1);
  tzset();
  history_.store().setWallClock([] { return 1798200000.0; });
  auto w = window();
  w->setSpan(TrendSpan::OneMinute);
  feed_.publish(service(Panel::Current, 0, 1));
  w->redraw();
  EXPECT_EQ(w->coverageText().toStdString(),
            "Statistics: the readings in view since the start. Peak hold: the highest reading since the start, in "
            "view or not.");
  feed_.publish(service(Panel::Current, 5, 2));
  w->resetStatistics();
  feed_.publish(service(Panel::Current, 9, 3));
  w->setPaused(true);
  EXPECT_EQ(w->coverageText().toStdString(),
            "Paused at 12:00:09. Statistics: the readings in view since Reset at 12:00:05. Peak hold: the highest "
            "reading since Reset at 12:00:05, in view or not.");
  for (const auto id : {TrendChannelId::Current, TrendChannelId::Peak}) {
    const auto& marks = w->plot(id)->marks();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].Label, "reset");
    EXPECT_DOUBLE_EQ(marks[0].X, -4);  // seconds before the newest reading
  }
  unsetenv("TZ");
  tzset();
}

TEST_F(TrendFTest, ReadingsAreCollectedBeforeTheWindowIsMadeAndWhileItIsClosed) {
  feed_.publish(service(Panel::Current, 1, 4));
  auto w = window();
  EXPECT_EQ(text(*w, TrendChannelId::Current, TrendFigure::Last), "4");
  w->close();
  feed_.publish(service(Panel::Current, 2, 5));
  EXPECT_EQ(w->store().channel(TrendChannelId::Current).size(), 2u);
  w.reset();
  feed_.publish(service(Panel::Current, 3, 6));  // must not reach the destroyed window
  EXPECT_EQ(history_.store().channel(TrendChannelId::Current).size(), 3u);
  w = window();
  EXPECT_EQ(text(*w, TrendChannelId::Current, TrendFigure::Count), "3");
}

}  // namespace
}  // namespace velmora
