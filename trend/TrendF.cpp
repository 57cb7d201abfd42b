#include "trend/TrendF.hpp"

#include <QAbstractAxis>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "config/ConfigM.hpp"
#include "trend/TrendPlot.hpp"
#include "windows/Twips.hpp"
#include "windows/WindowKit.hpp"

namespace velmora {

namespace {

const char* const kFigureTitles[kTrendFigureCount] = {"Last",           "Minimum",   "Maximum", "Mean",
                                                      "Std. deviation", "Peak hold", "Readings"};

// The value axis before any positive reading is in view.
constexpr AxisRange kEmptyDecades{0.001, 1};

bool markerOnPlot(MarkerKind kind, TrendChannelId id) {
  switch (kind) {
    case MarkerKind::CurrentRange:
    case MarkerKind::CurrentNoAnswer:
    case MarkerKind::CurrentAnswers: return id == TrendChannelId::Current;
    case MarkerKind::PeakRange:
    case MarkerKind::PeakNoAnswer:
    case MarkerKind::PeakAnswers: return id == TrendChannelId::Peak;
    case MarkerKind::Gain:
    case MarkerKind::DeviceLost:
    case MarkerKind::DeviceBack: return true;
  }
  return true;
}

// How much a marker matters when several fall on one pixel column: the
// device's loss first, then a converter's silence, the returns, the gain.
int markerRank(MarkerKind kind) {
  switch (kind) {
    case MarkerKind::DeviceLost: return 6;
    case MarkerKind::CurrentNoAnswer:
    case MarkerKind::PeakNoAnswer: return 5;
    case MarkerKind::DeviceBack: return 4;
    case MarkerKind::CurrentAnswers:
    case MarkerKind::PeakAnswers: return 3;
    case MarkerKind::Gain: return 2;
    case MarkerKind::CurrentRange:
    case MarkerKind::PeakRange: return 1;
  }
  return 0;
}

bool rangeMarker(MarkerKind kind) { return kind == MarkerKind::CurrentRange || kind == MarkerKind::PeakRange; }

QColor markerColor(MarkerKind kind) {
  switch (kind) {
    // Neither trace's colour, so that a tick is never taken for the curve.
    case MarkerKind::CurrentRange:
    case MarkerKind::PeakRange: return QColor(110, 110, 110);
    case MarkerKind::Gain: return QColor(130, 60, 160);
    case MarkerKind::DeviceLost:
    case MarkerKind::CurrentNoAnswer:
    case MarkerKind::PeakNoAnswer: return QColor(200, 30, 30);
    case MarkerKind::DeviceBack:
    case MarkerKind::CurrentAnswers:
    case MarkerKind::PeakAnswers: return QColor(30, 130, 50);
  }
  return Qt::black;
}

QString markerLabel(const TrendMarker& marker) {
  const QString label = QString::fromStdString(marker.Label);
  return marker.Kind == MarkerKind::Gain ? QStringLiteral("gain ") + label : label;
}

PlotMark markOf(const TrendMarker& m, double end, const TimeScale& time, int count) {
  QString label = markerLabel(m);
  // The markers that share its pixel column are counted in its label.
  if (count > 1) label += QStringLiteral(" (%1)").arg(count);
  return {(m.Seconds - end) / time.SecondsPerUnit, markerColor(m.Kind), label, !rangeMarker(m.Kind)};
}

}  // namespace

TrendF::TrendF(TrendHistory& history, bool simulated, std::string settingsPath, QWidget* parent)
    : QWidget(parent, Qt::Window),
      history_(history),
      store_(history.store()),
      settingsPath_(std::move(settingsPath)),
      simulated_(simulated) {
  setWindowTitle(QString(kTrendCaption) + (simulated ? kTrendSimulatedNote : ""));
  if (!settingsPath_.empty()) settings_ = loadTrendSettings(settingsPath_);

  auto* controls = new QHBoxLayout;
  controls->addWidget(new QLabel(QStringLiteral("Span:")));
  spans_ = new QButtonGroup(this);
  for (int i = 0; i < kTrendSpanCount; ++i) {
    const std::string_view caption = spanCaption(static_cast<TrendSpan>(i));
    auto* button = new QToolButton;
    button->setText(QString::fromUtf8(caption.data(), qsizetype(caption.size())));
    button->setCheckable(true);
    spans_->addButton(button, i);
    controls->addWidget(button);
  }
  spans_->button(static_cast<int>(settings_.Span))->setChecked(true);
  connect(spans_, &QButtonGroup::idClicked, this, [this](int id) { setSpan(static_cast<TrendSpan>(id)); });
  controls->addSpacing(12);
  logBox_ = new QCheckBox(QStringLiteral("Logarithmic axes"));
  logBox_->setChecked(settings_.LogAxes);
  connect(logBox_, &QCheckBox::toggled, this, [this](bool on) { setLogAxes(on); });
  controls->addWidget(logBox_);
  pauseButton_ = new QPushButton(QStringLiteral("Pause"));
  pauseButton_->setCheckable(true);
  connect(pauseButton_, &QPushButton::toggled, this, [this](bool on) { setPaused(on); });
  controls->addWidget(pauseButton_);
  auto* reset = new QPushButton(QStringLiteral("Reset"));
  reset->setToolTip(QStringLiteral("Clears the statistics and the peak hold"));
  connect(reset, &QPushButton::clicked, this, [this] { resetStatistics(); });
  controls->addWidget(reset);
  controls->addStretch(1);
  auto* picture = new QPushButton(QStringLiteral("Save Picture..."));
  connect(picture, &QPushButton::clicked, this, [this] { askSavePicture(); });
  controls->addWidget(picture);
  saveDataButton_ = new QPushButton(QStringLiteral("Save Data..."));
  connect(saveDataButton_, &QPushButton::clicked, this, [this] { askSaveData(); });
  controls->addWidget(saveDataButton_);

  plotsWidget_ = new QWidget;
  auto* plotsLayout = new QVBoxLayout(plotsWidget_);
  plotsLayout->setContentsMargins(0, 0, 0, 0);
  plotsLayout->setSpacing(0);
  plots_[0] = new TrendPlot(QStringLiteral("Current (uA)"), QColor(25, 90, 190), false);
  plots_[1] = new TrendPlot(QStringLiteral("Peak level (V)"), QColor(20, 130, 60), true);
  // At the smallest size each plot area is still as tall as its value axis title.
  plots_[0]->setMinimumHeight(130);
  plots_[1]->setMinimumHeight(170);
  for (TrendPlot* plot : plots_) {
    plot->setLogScale(settings_.LogAxes);
    plotsLayout->addWidget(plot, 1);
  }
  // The lower plot also carries the time axis labels; give both the same plot height.
  plotsLayout->setStretch(0, 100);
  plotsLayout->setStretch(1, 116);

  figuresWidget_ = new QWidget;
  auto* figuresBox = new QVBoxLayout(figuresWidget_);
  figuresBox->setContentsMargins(0, 4, 0, 0);
  auto* figures = new QGridLayout;
  figures->setHorizontalSpacing(14);
  for (int f = 0; f < kTrendFigureCount; ++f) {
    auto* title = new QLabel(QString::fromUtf8(kFigureTitles[f]));
    title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    figures->addWidget(title, 0, f + 1);
  }
  const char* const rowTitles[2] = {"Current (uA)", "Peak level (V)"};
  for (int c = 0; c < 2; ++c) {
    figures->addWidget(new QLabel(QString::fromUtf8(rowTitles[c])), c + 1, 0);
    for (int f = 0; f < kTrendFigureCount; ++f) {
      auto* label = new QLabel(QStringLiteral("-"));
      label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      label->setTextInteractionFlags(Qt::TextSelectableByMouse);
      label->setFont(monoFont(9, false));
      figures_[static_cast<std::size_t>(c)][static_cast<std::size_t>(f)] = label;
      figures->addWidget(label, c + 1, f + 1);
    }
  }
  figures->setColumnStretch(0, 1);
  figuresBox->addLayout(figures);
  coverage_ = new QLabel;
  coverage_->setWordWrap(true);
  QFont small = coverage_->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  coverage_->setFont(small);
  figuresBox->addWidget(coverage_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(controls);
  layout->addWidget(plotsWidget_, 1);
  layout->addWidget(figuresWidget_);

  // A size kept from a larger screen, or a damaged one, never makes a window larger than this screen.
  settings_ = fitToScreen(settings_, screenArea());
  resize(toPx(settings_.Width), toPx(settings_.Height));
  plotTimer_.setSingleShot(true);
  connect(&plotTimer_, &QTimer::timeout, this, [this] { redrawPlots(); });
  figuresTimer_.setSingleShot(true);
  connect(&figuresTimer_, &QTimer::timeout, this, [this] { updateFigures(); });
  history_.setListener([this](const Reading& reading) { onReading(reading); });
}

TrendF::~TrendF() {
  if (saver_.joinable()) saver_.join();
  history_.setListener({});
  if (isVisible()) {
    captureGeometry();
    saveSettings();
  }
}

void TrendF::open() {
  if (!placed_) {
    applySettings();
    placed_ = true;
  }
  show();
  raise();
  activateWindow();
}

TrendScreen TrendF::screenArea() const {
  const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  const QRect area = screen->availableGeometry();
  // The frame as the window manager drew it last, else a usual title bar and border.
  QSize frame = frameGeometry().size() - size();
  if (frame.width() <= 0 && frame.height() <= 0) frame = QSize(8, 32);
  return {toTwips(area.left()),   toTwips(area.top()),    toTwips(area.width()),
          toTwips(area.height()), toTwips(frame.width()), toTwips(frame.height())};
}

void TrendF::applySettings() {
  const TrendScreen screen = screenArea();
  settings_ = fitToScreen(settings_, screen);
  resize(toPx(settings_.Width), toPx(settings_.Height));
  if (settings_.Top && settings_.Left) {
    placer_.setLeft(toPx(*settings_.Left));
    placer_.setTop(toPx(*settings_.Top));
  } else if (screen.Width > 0) {
    // Without a kept place the window opens in the middle of the screen, all of it on it.
    placer_.setLeft(toPx(screen.Left + (screen.Width - settings_.Width - screen.FrameWidth) / 2));
    placer_.setTop(toPx(screen.Top + (screen.Height - settings_.Height - screen.FrameHeight) / 2));
  }
}

void TrendF::captureGeometry() {
  const QRect frame = placer_.outer();
  settings_.Top = toTwips(frame.top());
  settings_.Left = toTwips(frame.left());
  settings_.Height = std::max(toTwips(height()), kTrendMinHeight);
  settings_.Width = std::max(toTwips(width()), kTrendMinWidth);
  // A window dragged past the screen's edge opens on it next time.
  settings_ = fitToScreen(settings_, screenArea());
}

int TrendF::saveSettings() {
  if (settingsPath_.empty()) return 0;
  const int err = saveTrendSettings(settingsPath_, settings_);
  // The window's place is a convenience: a failure is told once, on the terminal, and changes nothing else.
  if (err != 0) {
    std::fprintf(stderr, "Velmora: cannot save the trend window settings %s: %s\n", settingsPath_.c_str(),
                 std::strerror(err));
  }
  return err;
}

void TrendF::setSpan(TrendSpan span) {
  settings_.Span = span;
  if (QAbstractButton* button = spans_->button(static_cast<int>(span)); button && !button->isChecked()) {
    button->setChecked(true);
  }
  redraw();
}

void TrendF::setLogAxes(bool log) {
  settings_.LogAxes = log;
  if (logBox_->isChecked() != log) logBox_->setChecked(log);
  for (TrendPlot* plot : plots_) plot->setLogScale(log);
  redraw();
}

void TrendF::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  pausedAt_ = store_.newestSeconds();
  // The peak hold is frozen with the rest of the view.
  for (std::size_t c = 0; c < 2; ++c) pausedPeak_[c] = store_.peak(static_cast<TrendChannelId>(c));
  if (pauseButton_->isChecked() != paused) pauseButton_->setChecked(paused);
  redraw();
}

void TrendF::resetStatistics() {
  store_.resetStatistics();
  pausedPeak_ = {};
  redraw();
}

void TrendF::onReading(const Reading& /*reading*/) {
  if (isVisible() && !paused_) scheduleRedraw();
}

void TrendF::scheduleRedraw() {
  // The plots once the time axis has moved by a pixel column (never more than
  // four times a second); the figures once a second.
  if (!plotTimer_.isActive()) {
    const double end = store_.newestSeconds();
    const double span = secondsOfSpan(settings_.Span, end - store_.oldestSeconds());
    const double columns = std::max(1.0, plots_[0]->plotArea().width());
    plotTimer_.start(static_cast<int>(std::max(span * 1000 / columns, 250.0)));
  }
  if (!figuresTimer_.isActive()) figuresTimer_.start(1000);
}

TrendF::View TrendF::currentView() const {
  View v;
  v.End = paused_ ? pausedAt_ : store_.newestSeconds();
  v.Span = secondsOfSpan(settings_.Span, v.End - store_.oldestSeconds());
  v.From = v.End - v.Span;
  v.Time = timeScale(v.Span);
  return v;
}

std::optional<double> TrendF::shownPeak(TrendChannelId id) const {
  return paused_ ? pausedPeak_[static_cast<std::size_t>(id)] : store_.peak(id);
}

void TrendF::redraw() {
  redrawPlots();
  updateFigures();
}

void TrendF::redrawPlots() {
  plotTimer_.stop();
  const View view = currentView();
  const double end = view.End, span = view.Span, from = view.From;
  const TimeScale& time = view.Time;
  for (std::size_t c = 0; c < 2; ++c) {
    const auto id = static_cast<TrendChannelId>(c);
    TrendPlot* plot = plots_[c];
    const int columns = std::max(1, static_cast<int>(plot->plotArea().width()));
    decimate(store_.channel(id), from, end, columns, scratch_);

    const std::optional<double> peak = shownPeak(id);
    double minPositive = INFINITY, min = INFINITY, max = -INFINITY;
    const auto include = [&](double v) {
      if (v > 0) minPositive = std::min(minPositive, v);
      min = std::min(min, v);
      max = std::max(max, v);
    };
    for (const PlotPoint& p : scratch_) include(p.Value);
    // The peak hold line stays in view even when its reading has scrolled out.
    if (peak) include(*peak);
    // About one value label per 45 pixels of the plot's height, so that none is crowded out.
    const int intervals = std::clamp(static_cast<int>(plot->plotArea().height() / 45), 2, 5);
    const AxisRange y = logAxes() ? decadeRange(minPositive, max, kEmptyDecades) : linearRange(min, max, intervals);

    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(scratch_.size()));
    for (const PlotPoint& p : scratch_) {
      // Zero has no place on a log axis: it is drawn on the axis floor.
      points.append({(p.Seconds - end) / time.SecondsPerUnit, logAxes() ? std::max(p.Value, y.Min) : p.Value});
    }
    plot->setView(points, span, time, y, peak);

    // One marker per pixel column and layer is all that can be seen: range
    // ticks along the top edge and event lines are separate layers, so that a
    // range change never hides a loss; within a layer the more important
    // marker wins and the label counts them all.
    struct Shown {
      const TrendMarker* Marker;
      double Column;
      int Count;
    };
    std::vector<Shown> shown[2];
    for (const TrendMarker& m : store_.markers()) {
      if (m.Seconds < from || m.Seconds > end || !markerOnPlot(m.Kind, id)) continue;
      const double column = std::min(std::floor((m.Seconds - from) / span * columns), columns - 1.0);
      std::vector<Shown>& layer = shown[rangeMarker(m.Kind) ? 0 : 1];
      if (!layer.empty() && layer.back().Column == column) {
        Shown& last = layer.back();
        ++last.Count;
        if (markerRank(m.Kind) >= markerRank(last.Marker->Kind)) last.Marker = &m;
        continue;
      }
      layer.push_back({&m, column, 1});
    }
    std::vector<PlotMark> marks;
    for (const auto& layer : shown) {
      for (const Shown& one : layer) marks.push_back(markOf(*one.Marker, end, time, one.Count));
    }
    // Where Reset was pressed: the statistics and the peak hold start there.
    if (const std::optional<double> reset = store_.resetSeconds(); reset && *reset >= from && *reset <= end) {
      marks.push_back({(*reset - end) / time.SecondsPerUnit, QColor(60, 60, 60), QStringLiteral("reset"), true});
    }
    // Time order, so that the labels are placed from the oldest to the newest.
    std::stable_sort(marks.begin(), marks.end(), [](const PlotMark& a, const PlotMark& b) { return a.X < b.X; });
    plot->setMarks(std::move(marks));
  }
  viewFrom_ = from;
  viewEnd_ = end;
}

void TrendF::updateFigures() {
  figuresTimer_.stop();
  const View view = currentView();
  for (std::size_t c = 0; c < 2; ++c) {
    const auto id = static_cast<TrendChannelId>(c);
    const std::optional<double> peak = shownPeak(id);
    const SpanStats s = store_.stats(id, view.From, view.End);
    auto& labels = figures_[c];
    const auto set = [&labels](TrendFigure f, const QString& text) {
      // An unchanged text is not set again: each change lays the table out anew.
      QLabel* label = labels[static_cast<std::size_t>(f)];
      if (label->text() != text) label->setText(text);
    };
    const auto figure = [&s](double v) {
      return s.Count == 0 ? QStringLiteral("-") : QString::fromStdString(statText(v));
    };
    set(TrendFigure::Last, figure(s.Last));
    set(TrendFigure::Min, figure(s.Min));
    set(TrendFigure::Max, figure(s.Max));
    set(TrendFigure::Mean, figure(s.Mean));
    set(TrendFigure::StdDev, figure(s.StdDev));
    set(TrendFigure::PeakHold, peak ? QString::fromStdString(statText(*peak)) : QStringLiteral("-"));
    set(TrendFigure::Count, QString::number(s.Count));
  }
  if (const QString note = coverageNote(); coverage_->text() != note) coverage_->setText(note);
}

QString TrendF::clockText(double seconds, const char* format) const {
  const std::optional<double> wall = store_.wallTime(seconds);
  if (!wall) return {};
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(*wall * 1000)))
      .toString(QString::fromLatin1(format));
}

QString TrendF::coverageNote() const {
  const std::optional<double> reset = store_.resetSeconds();
  const QString since = reset ? QStringLiteral("since Reset at %1").arg(clockText(*reset, "HH:mm:ss"))
                              : QStringLiteral("since the start");
  QString note =
      QStringLiteral("Statistics: the readings in view %1. Peak hold: the highest reading %1, in view or not.")
          .arg(since);
  if (paused_) note = QStringLiteral("Paused at %1. ").arg(clockText(pausedAt_, "HH:mm:ss")) + note;
  return note;
}

QString TrendF::pictureCaption() const {
  const QString who = simulated_          ? QStringLiteral("SIMULATED")
                      : serial_.isEmpty() ? QStringLiteral("Instrument")
                                          : QStringLiteral("Serial ") + serial_;
  const std::string_view span = spanCaption(settings_.Span);
  return QStringLiteral("%1   %2   %3 to %4 (%5)")
      .arg(who, clockText(viewEnd_, "yyyy-MM-dd"), clockText(viewFrom_, "HH:mm:ss"), clockText(viewEnd_, "HH:mm:ss"),
           QString::fromUtf8(span.data(), qsizetype(span.size())));
}

QString TrendF::figureText(TrendChannelId id, TrendFigure figure) const {
  return figures_[static_cast<std::size_t>(id)][static_cast<std::size_t>(figure)]->text();
}

QString TrendF::savePicture(const QString& path) {
  const QPixmap plots = plotsWidget_->grab();
  const QPixmap table = figuresWidget_->grab();
  const qreal ratio = plots.devicePixelRatio();
  QFont font = this->font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  const int captionHeight = metrics.height() + 8;
  const QSize plotsSize = plots.deviceIndependentSize().toSize(), tableSize = table.deviceIndependentSize().toSize();
  const QSize size(std::max(plotsSize.width(), tableSize.width()),
                   captionHeight + plotsSize.height() + tableSize.height());
  QImage picture(size * ratio, QImage::Format_RGB32);
  picture.setDevicePixelRatio(ratio);
  picture.fill(palette().window().color());
  {
    QPainter painter(&picture);
    painter.setFont(font);
    painter.setPen(palette().windowText().color());
    painter.drawText(QPointF(8, 4 + metrics.ascent()), pictureCaption());
    painter.drawPixmap(0, captionHeight, plots);
    painter.drawPixmap(0, captionHeight + plotsSize.height(), table);
  }
  if (plots.isNull() || !picture.save(path, "PNG")) return QStringLiteral("Cannot write the picture ") + path;
  return {};
}

namespace {
QString writeData(const QString& path, const TrendStore& snapshot) {
  const int err = replaceFile(QFile::encodeName(path).toStdString(), snapshot.csvText());
  if (err == 0) return {};
  return QStringLiteral("Cannot write the data file %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err)));
}
}  // namespace

QString TrendF::saveData(const QString& path) { return writeData(path, store_); }

void TrendF::saveDataInBackground(const QString& path, std::function<void(const QString&)> done) {
  if (saver_.joinable()) saver_.join();
  // The copy takes a few milliseconds; the text and the disk, which take long, are the thread's.
  auto snapshot = std::make_shared<const TrendStore>(store_);
  saveDataButton_->setEnabled(false);
  saver_ = std::thread([this, path, snapshot, done = std::move(done)]() mutable {
    const QString error = writeData(path, *snapshot);
    QMetaObject::invokeMethod(
        this,
        [this, error, done = std::move(done)] {
          if (saver_.joinable()) saver_.join();
          saveDataButton_->setEnabled(true);
          if (done) done(error);
        },
        Qt::QueuedConnection);
  });
}

void TrendF::askSavePicture() {
  QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Picture"), QStringLiteral("trend.png"),
                                              QStringLiteral("PNG pictures (*.png)"));
  if (path.isEmpty()) return;
  if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) path += QStringLiteral(".png");
  const QString error = savePicture(path);
  if (!error.isEmpty()) QMessageBox::warning(this, QString(kTrendCaption), error);
}

void TrendF::askSaveData() {
  QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Data"), QStringLiteral("trend.csv"),
                                              QStringLiteral("CSV files (*.csv)"));
  if (path.isEmpty()) return;
  if (!path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) path += QStringLiteral(".csv");
  saveDataInBackground(path, [this](const QString& error) {
    if (!error.isEmpty()) QMessageBox::warning(this, QString(kTrendCaption), error);
  });
}

void TrendF::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  redraw();
}

void TrendF::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  plotTimer_.stop();
  figuresTimer_.stop();
  if (!event->spontaneous()) {
    captureGeometry();
    saveSettings();
  }
}

void TrendF::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (isVisible()) scheduleRedraw();
}

}  // namespace velmora
