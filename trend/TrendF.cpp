/*
 * Shows the current and the peak level over time in a window of their own, with statistics,
 * cursors and notes, and writes them out as picture, print, clipboard or CSV. A reading reaches
 * the listener, which starts two timers; these end in redrawPlots and updateFigures, and both work
 * from currentView, which combines span, zoom, pause and following. The controls change that state
 * and then call redraw. redrawPlots leaves the ranges and times it drew in shown_, viewFrom_ and
 * viewEnd_, from which the value zooms, the caption and the copied text start. settings_ holds
 * what outlasts the window, and a save in the background works on a copy of the store.
 */
#include "trend/TrendF.hpp"

#include <QAbstractAxis>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPicture>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStringList>
#include <QSvgGenerator>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>

#include "config/ConfigM.hpp"
#include "trend/TrendPlot.hpp"
#include "velmora/Version.hpp"
#include "windows/Twips.hpp"
#include "windows/WindowKit.hpp"

namespace velmora {

namespace {

// The trend window is a window of its own to a screen reader, not a part of
// one, and each plot a chart.
QAccessibleInterface* trendAccessible(const QString& /*key*/, QObject* object) {
  if (auto* window = dynamic_cast<TrendF*>(object)) return new QAccessibleWidget(window, QAccessible::Window);
  if (auto* plot = dynamic_cast<TrendPlot*>(object)) return new QAccessibleWidget(plot, QAccessible::Chart);
  // With null Qt goes on to its other factories, so other widgets keep the interface they would
  // have anyway.
  return nullptr;
}

// The constructor places these titles by column number, while updateFigures picks a label by the
// value of TrendFigure. The order here and the order of the enumeration have to agree, or figures
// appear under the wrong title.
const char* const kFigureTitles[kTrendFigureCount] = {"Last",           "Minimum",   "Maximum", "Mean",
                                                      "Std. deviation", "Peak hold", "Readings"};

// The value axis before any positive reading is in view.
constexpr AxisRange kEmptyDecades{0.001, 1};

bool markerOnPlot(MarkerKind kind, TrendChannelId id) {
  // The device's markers and the gain concern both plots; a range change or a silence belongs to
  // the plot of its own converter.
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
  // Only the order of the numbers matters. redrawPlots compares them with >=, so of two markers of
  // equal rank the later one is shown.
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

// Decides two things: which of the two layers in redrawPlots a marker is merged in, and, negated
// in markOf, the last field of its mark.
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
  // The position counts from the right edge of the view in units of the time scale, so it is zero
  // or negative: a marker 30 s before the end with 60 seconds to the unit stands at -0.5.
  return {(m.Seconds - end) / time.SecondsPerUnit, markerColor(m.Kind), label, !rangeMarker(m.Kind)};
}

}  // namespace

// Loads the settings first, then builds the controls from them, and sets the listener last, once
// everything it leads to exists. The history is held by reference and has to outlive the window,
// since the destructor still calls it.
TrendF::TrendF(TrendHistory& history, bool simulated, std::string settingsPath, QWidget* parent)
    : QWidget(parent, Qt::Window),
      history_(history),
      store_(history.store()),
      settingsPath_(std::move(settingsPath)),
      simulated_(simulated) {
  // A static value is set up once, so the factory is installed a single time however many trend
  // windows are made.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(trendAccessible);
    return true;
  }();
  (void)factoryInstalled;
  setFastReadings(false);
  setAccessibleDescription(QStringLiteral(
      "The current and the peak level over time, with their statistics; Tab reaches each plot, whose keys set "
      "the cursors"));
  // An empty path means that no settings are kept: the defaults stay, and saveSettings does
  // nothing.
  if (!settingsPath_.empty()) settings_ = loadTrendSettings(settingsPath_);

  auto* controls = new QHBoxLayout;
  auto* spanTitle = new QLabel(QStringLiteral("Span:"));
  controls->addWidget(spanTitle);
  spans_ = new QButtonGroup(this);
  // Each control has a mnemonic (Alt + the underlined letter) and a name a screen reader says.
  const char* const spanTexts[kTrendSpanCount] = {"&1 min", "1&0 min", "1 &h", "&All"};
  // These names are keys as well: kDescriptions at the end of the constructor finds a widget by
  // its accessible name. Whoever changes a name has to change it there too, or the widget loses
  // its description.
  const char* const spanNames[kTrendSpanCount] = {"Span 1 minute", "Span 10 minutes", "Span 1 hour",
                                                  "Span all readings"};
  for (int i = 0; i < kTrendSpanCount; ++i) {
    auto* button = new QToolButton;
    button->setText(QString::fromUtf8(spanTexts[i]));
    button->setAccessibleName(QString::fromUtf8(spanNames[i]));
    button->setCheckable(true);
    button->setFocusPolicy(Qt::StrongFocus);
    // The button's id is the value of TrendSpan, cast back and forth here and in setSpan, so the
    // buttons must stay in the order of the enumeration.
    spans_->addButton(button, i);
    controls->addWidget(button);
  }
  spans_->button(static_cast<int>(settings_.Span))->setChecked(true);
  // idClicked comes from a click and not from setChecked, so setSpan can check the button without
  // being called again.
  connect(spans_, &QButtonGroup::idClicked, this, [this](int id) { setSpan(static_cast<TrendSpan>(id)); });
  controls->addSpacing(12);
  logBox_ = new QCheckBox(QStringLiteral("&Logarithmic axes"));
  logBox_->setAccessibleName(QStringLiteral("Logarithmic axes"));
  // Set before the connection is made: toggled would call setLogAxes, which uses plots that are
  // not built yet. The time of day box below follows the same order.
  logBox_->setChecked(settings_.LogAxes);
  connect(logBox_, &QCheckBox::toggled, this, [this](bool on) { setLogAxes(on); });
  controls->addWidget(logBox_);
  pauseButton_ = new QPushButton(QStringLiteral("Pau&se"));
  pauseButton_->setAccessibleName(QStringLiteral("Pause the view"));
  pauseButton_->setCheckable(true);
  connect(pauseButton_, &QPushButton::toggled, this, [this](bool on) { setPaused(on); });
  controls->addWidget(pauseButton_);
  auto* reset = new QPushButton(QStringLiteral("&Reset"));
  reset->setAccessibleName(QStringLiteral("Reset the statistics and the peak hold"));
  reset->setToolTip(QStringLiteral("Clears the statistics and the peak hold"));
  connect(reset, &QPushButton::clicked, this, [this] { resetStatistics(); });
  controls->addWidget(reset);
  controls->addStretch(1);
  auto* picture = new QPushButton(QStringLiteral("Save P&icture..."));
  picture->setAccessibleName(QStringLiteral("Save the picture"));
  connect(picture, &QPushButton::clicked, this, [this] { askSavePicture(); });
  controls->addWidget(picture);
  saveDataButton_ = new QPushButton(QStringLiteral("Save &Data..."));
  saveDataButton_->setAccessibleName(QStringLiteral("Save the data"));
  connect(saveDataButton_, &QPushButton::clicked, this, [this] { askSaveData(); });
  controls->addWidget(saveDataButton_);

  // The second row: the time axis, the plots' ranges and limits, the cursors.
  auto* view = new QHBoxLayout;
  followButton_ = new QPushButton(QStringLiteral("Follow &newest"));
  followButton_->setAccessibleName(QStringLiteral("Follow the newest reading"));
  followButton_->setToolTip(QStringLiteral("End; wheel over a plot zooms, a drag pans, Home shows the oldest"));
  followButton_->setCheckable(true);
  followButton_->setChecked(true);
  // clicked and not toggled: zooming and panning change this button with setChecked, which must
  // not be taken for the user's wish.
  connect(followButton_, &QPushButton::clicked, this, [this](bool on) {
    if (on) {
      followNewest();
    } else {
      // Stays where it is.
      fixedEnd_ = currentView().End;
      // Cleared only after fixedEnd_ has been taken, because currentView gives the newest time as
      // the end only while follow_ is still set.
      follow_ = false;
    }
  });
  view->addWidget(followButton_);
  clockBox_ = new QCheckBox(QStringLiteral("&Time of day"));
  clockBox_->setAccessibleName(QStringLiteral("Time of day on the time axis"));
  clockBox_->setChecked(settings_.ClockAxis);
  connect(clockBox_, &QCheckBox::toggled, this, [this](bool on) { setClockAxis(on); });
  view->addWidget(clockBox_);
  auto* currentRange = new QPushButton(QStringLiteral("&Current range..."));
  currentRange->setAccessibleName(QStringLiteral("Range and limits of the current plot"));
  connect(currentRange, &QPushButton::clicked, this, [this] { askPlotSettings(TrendChannelId::Current); });
  view->addWidget(currentRange);
  auto* peakRange = new QPushButton(QStringLiteral("P&eak range..."));
  peakRange->setAccessibleName(QStringLiteral("Range and limits of the peak level plot"));
  connect(peakRange, &QPushButton::clicked, this, [this] { askPlotSettings(TrendChannelId::Peak); });
  view->addWidget(peakRange);
  auto* clearCursors = new QPushButton(QStringLiteral("Clear c&ursors"));
  clearCursors->setAccessibleName(QStringLiteral("Clear the cursors"));
  clearCursors->setToolTip(QStringLiteral("A click on a plot sets cursor A, Shift+click cursor B"));
  connect(clearCursors, &QPushButton::clicked, this, [this] {
    setCursor(0, std::nullopt);
    setCursor(1, std::nullopt);
  });
  view->addWidget(clearCursors);
  auto* print = new QPushButton(QStringLiteral("&Print..."));
  print->setAccessibleName(QStringLiteral("Print the picture"));
  connect(print, &QPushButton::clicked, this, [this] { askPrint(); });
  view->addWidget(print);
  auto* notes = new QPushButton(QStringLiteral("N&otes..."));
  notes->setAccessibleName(QStringLiteral("Notes on the chart"));
  connect(notes, &QPushButton::clicked, this, [this] { askNotes(); });
  view->addWidget(notes);
  readoutLabel_ = new QLabel;
  readoutLabel_->setAccessibleName(QStringLiteral("Value under the mouse"));
  readoutLabel_->setMinimumWidth(80);
  view->addWidget(readoutLabel_, 1);

  // Keys of the time axis, wherever the focus is in the window.
  const auto key = [this](const QKeySequence& sequence, auto action) {
    auto* shortcut = new QShortcut(sequence, this);
    connect(shortcut, &QShortcut::activated, this, action);
  };
  key(QKeySequence::Copy, [this] { copyToClipboard(); });
  key(QKeySequence::Print, [this] { askPrint(); });
  key(QKeySequence(Qt::Key_End), [this] { followNewest(); });
  key(QKeySequence(Qt::Key_Backspace), [this] { back(); });
  key(QKeySequence(Qt::Key_Home), [this] { showOldest(); });
  // The 1 pins the right edge of the view, so the keys zoom around the end that is on show and not
  // around the mouse.
  key(QKeySequence(Qt::Key_Plus), [this] { zoomAt(1, 1); });
  key(QKeySequence(Qt::Key_Minus), [this] { zoomAt(1, -1); });
  // A pan is given as a part of the view's width, here a tenth, so it feels the same at each zoom.
  key(QKeySequence(Qt::CTRL | Qt::Key_Left), [this] { panBy(-0.1); });
  key(QKeySequence(Qt::CTRL | Qt::Key_Right), [this] { panBy(0.1); });

  plotsWidget_ = new QWidget;
  auto* plotsLayout = new QVBoxLayout(plotsWidget_);
  plotsLayout->setContentsMargins(0, 0, 0, 0);
  plotsLayout->setSpacing(0);
  // The index is the value of TrendChannelId, 0 for the current and 1 for the peak level. The
  // loops cast between the two, and the arrays for ranges and limits use the same index.
  plots_[0] = new TrendPlot(QStringLiteral("Current"), QStringLiteral("A"), 1e-6, QColor(25, 90, 190), false);
  plots_[1] = new TrendPlot(QStringLiteral("Peak level"), QStringLiteral("V"), 1, QColor(20, 130, 60), true);
  // At the smallest size each plot area is still as tall as its value axis title.
  plots_[0]->setMinimumHeight(130);
  plots_[1]->setMinimumHeight(170);
  for (std::size_t c = 0; c < 2; ++c) {
    TrendPlot* plot = plots_[c];
    const auto id = static_cast<TrendChannelId>(c);
    plot->setLogScale(settings_.LogAxes);
    plot->setAccessibleName(c == 0 ? QStringLiteral("Current plot") : QStringLiteral("Peak level plot"));
    plot->setMouseTracking(true);
    // The plot reports places as parts of its own width or height, from 0 to 1, and knows nothing
    // of the history's seconds. The functions below turn them into times and values.
    PlotMouse mouse;
    mouse.Wheel = [this](double at, int steps) { zoomAt(at, steps); };
    // The sign is turned because the curve follows the hand: dragging it one way moves the view's
    // end the other way.
    mouse.Drag = [this](double by) { panBy(-by); };
    mouse.Click = [this](double at, bool second) {
      // The view is asked for at the click and not kept, since new readings move it all the time.
      const View v = currentView();
      setCursor(second ? 1 : 0, v.From + at * v.Span);
    };
    mouse.Hover = [this, id](double at, double value) { hoverAt(id, at, value); };
    mouse.Key = [this](int key, Qt::KeyboardModifiers modifiers) { return cursorKey(key, modifiers); };
    mouse.ValueWheel = [this, id](double at, int steps) { zoomValueAt(id, at, steps); };
    mouse.Box = [this, id](const QRectF& box) { boxZoom(id, box); };
    plot->setMouse(std::move(mouse));
    plot->setFocusPolicy(Qt::StrongFocus);
    plot->setAccessibleDescription(QStringLiteral(
        "Left and Right move cursor A, Shift with them cursor B, Page Up and Page Down in larger steps; "
        "A or B puts a cursor in the middle, Delete clears them; Plus and Minus zoom, Ctrl with Left and "
        "Right pans, Home shows the oldest readings, End follows the newest; Ctrl+wheel zooms the value axis, "
        "a drag with the right button zooms to its box, Backspace goes back to the view before"));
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
    // Column 0 is taken by the row titles and row 0 by these titles, so a figure stands one row
    // and one column further than its indexes say.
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
      label->setAccessibleName(QString::fromUtf8(rowTitles[c]) + QStringLiteral(", ") +
                               QString::fromUtf8(kFigureTitles[f]));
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
  cursorLabel_ = new QLabel;
  cursorLabel_->setAccessibleName(QStringLiteral("Between the cursors"));
  cursorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Stays hidden until updateFigures has a text for it, so that without cursors it takes no room.
  cursorLabel_->hide();
  figuresBox->addWidget(cursorLabel_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(controls);
  layout->addLayout(view);
  layout->addWidget(plotsWidget_, 1);
  layout->addWidget(figuresWidget_);

  // A size kept from a larger screen, or a damaged one, never makes a window larger than this screen.
  settings_ = fitToScreen(settings_, screenArea());
  resize(toPx(settings_.Width), toPx(settings_.Height));
  // Single-shot, and started only while not running, so any number of readings within the wait
  // lead to one redraw.
  plotTimer_.setSingleShot(true);
  connect(&plotTimer_, &QTimer::timeout, this, [this] { redrawPlots(); });
  figuresTimer_.setSingleShot(true);
  connect(&figuresTimer_, &QTimer::timeout, this, [this] { updateFigures(); });
  // The function holds this, so it must not outlive the window; the destructor replaces it with an
  // empty one.
  history_.setListener([this](const Reading& reading) { onReading(reading); });
  // What each control does, as a screen reader and its tooltip tell it.
  static const std::array<std::pair<const char*, const char*>, 17> kDescriptions{{
      {"Span 1 minute", "Shows the last minute of readings"},
      {"Span 10 minutes", "Shows the last 10 minutes of readings"},
      {"Span 1 hour", "Shows the last hour of readings"},
      {"Span all readings", "Shows every reading kept"},
      {"Logarithmic axes", "Value axes in decades, or linear when off"},
      {"Pause the view", "Holds the plots still while the readings are still collected"},
      {"Reset the statistics and the peak hold", "Clears the statistics and the peak hold"},
      {"Save the picture",
       "Writes the plots, the caption and the statistics as PNG, SVG or PDF; Ctrl+C puts the picture and the "
       "readings in view on the clipboard"},
      {"Notes on the chart",
       "Notes at a time on the chart: a new one at cursor A, else at the newest reading; kept, and saved with "
       "the data"},
      {"Print the picture", "Prints the plots, the caption and the statistics on one page (Ctrl+P)"},
      {"Save the data", "Writes the readings kept as CSV"},
      {"Follow the newest reading", "End; wheel over a plot zooms, a drag pans, Home shows the oldest"},
      {"Time of day on the time axis", "Labels the time axis with the clock time"},
      {"Range and limits of the current plot", "A locked value range and limit lines for the current plot"},
      {"Range and limits of the peak level plot", "A locked value range and limit lines for the peak level plot"},
      {"Clear the cursors", "A click on a plot sets cursor A, Shift+click cursor B; or the keys of a plot"},
      {"Value under the mouse", "The time and value under the mouse, and the nearest reading"},
  }};
  // Visits the widgets in this window and matches them by accessible name; a widget without a row
  // in the table is left as it is.
  for (QWidget* w : findChildren<QWidget*>()) {
    for (const auto& [name, description] : kDescriptions) {
      if (w->accessibleName() != QLatin1String(name)) continue;
      w->setAccessibleDescription(QString::fromUtf8(description));
      // Only a missing tooltip is filled in. The ones set above, such as that of Reset, stay.
      if (w->toolTip().isEmpty()) w->setToolTip(w->accessibleDescription());
    }
  }
  useFocusRing(this);
}

TrendF::~TrendF() {
  // Waits for a running save first, because its thread still uses this object to report back. A
  // report already queued is dropped by Qt together with the object.
  if (saver_.joinable()) saver_.join();
  // The history lives on and would otherwise call into a window that is gone.
  history_.setListener({});
  // A hidden window was saved by hideEvent. One still visible has to be saved here, since by the
  // time QWidget's destructor hides it, hideEvent of this class can no longer run.
  if (isVisible()) {
    captureGeometry();
    saveSettings();
  }
}

void TrendF::setFastReadings(bool fast, bool highResolution) {
  // If both flags are set, the note for fast readings wins and the other is not shown.
  setWindowTitle(QString(kTrendCaption) + (simulated_ ? kTrendSimulatedNote : "") +
                 (fast             ? kTrendFastNote
                  : highResolution ? kTrendHighResolutionNote
                                   : ""));
}

void TrendF::open() {
  // The kept place is applied at the first opening only; after that the window stays wherever the
  // user has put it.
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
  // Without a screen the result is empty, and applySettings tells by the zero width that there is
  // nothing to centre in.
  if (screen == nullptr) return {};
  const QRect area = screen->availableGeometry();
  // The frame as the window manager drew it last, else a usual title bar and border.
  QSize frame = frameGeometry().size() - size();
  // Before the window is first shown its frame and its contents have the same size, so the
  // difference is 0 and these usual sizes stand in.
  if (frame.width() <= 0 && frame.height() <= 0) frame = QSize(8, 32);
  return {toTwips(area.left()),
          toTwips(area.top()),
          toTwips(area.width()),
          toTwips(area.height()),
          toTwips(frame.width()),
          toTwips(frame.height()),
          toTwips(screen->geometry().width()),
          toTwips(screen->geometry().height())};
}

void TrendF::applySettings() {
  const TrendScreen screen = screenArea();
  // The place kept for a screen of this size, if the window was on one before.
  settings_ = fitToScreen(placeForScreen(settings_, screen.ScreenWidth, screen.ScreenHeight), screen);
  // Size first, since the centring below works with the same width and height.
  resize(toPx(settings_.Width), toPx(settings_.Height));
  // Only a place with both coordinates counts. Otherwise the space left over is halved: with a
  // screen 20000 wide, a window of 9000 and a frame of 1000, the left edge comes 5000 from the
  // screen's.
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
  // The place is that of the outer frame while width and height are those of the contents;
  // applySettings puts back the same pair, so the window does not creep by the height of its title
  // bar.
  const QRect frame = placer_.outer();
  settings_.Top = toTwips(frame.top());
  settings_.Left = toTwips(frame.left());
  // A size below the minimum is never stored, whatever the window has at the moment.
  settings_.Height = std::max(toTwips(height()), kTrendMinHeight);
  settings_.Width = std::max(toTwips(width()), kTrendMinWidth);
  // A window dragged past the screen's edge opens on it next time.
  const TrendScreen screen = screenArea();
  settings_ = fitToScreen(settings_, screen);
  // Comes after the fitting, so that the place remembered for this screen size is the corrected
  // one.
  keepPlaceForScreen(settings_, screen.ScreenWidth, screen.ScreenHeight);
}

int TrendF::saveSettings() {
  // Without a path this counts as success, so callers need not know whether settings are kept.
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
  // Choosing a span ends a zoom of the time axis and goes back to the newest reading. A zoomed
  // value axis is left alone.
  zoomSpan_.reset();
  follow_ = true;
  followButton_->setChecked(true);
  // A zoom may have unchecked the whole row, so the button is checked here even if this span was
  // chosen before.
  if (QAbstractButton* button = spans_->button(static_cast<int>(span)); button && !button->isChecked()) {
    button->setChecked(true);
  }
  redraw();
}

void TrendF::setLogAxes(bool log) {
  settings_.LogAxes = log;
  // setChecked sends toggled, which calls this method again. The second call finds box and value
  // equal and goes no further, so the comparison is what ends the loop.
  if (logBox_->isChecked() != log) logBox_->setChecked(log);
  for (TrendPlot* plot : plots_) plot->setLogScale(log);
  redraw();
}

void TrendF::setPaused(bool paused) {
  // Also ends the call that comes back from the button: paused_ is already changed when setChecked
  // sends toggled below.
  if (paused == paused_) return;
  paused_ = paused;
  // From now on currentView takes this time for the newest reading. The store goes on filling, so
  // resuming shows what came in meanwhile.
  pausedAt_ = store_.newestSeconds();
  // The peak hold is frozen with the rest of the view.
  for (std::size_t c = 0; c < 2; ++c) pausedPeak_[c] = store_.peak(static_cast<TrendChannelId>(c));
  if (pauseButton_->isChecked() != paused) pauseButton_->setChecked(paused);
  redraw();
}

void TrendF::resetStatistics() {
  store_.resetStatistics();
  // The frozen copy goes too, or a paused view would still show the peak hold that was just
  // cleared.
  pausedPeak_ = {};
  redraw();
}

void TrendF::onReading(const Reading& /*reading*/) {
  // The reading itself is not needed, since the redraw takes everything from the store. Nothing is
  // lost while hidden or paused: showEvent and setPaused draw afresh.
  if (isVisible() && !paused_) scheduleRedraw();
}

void TrendF::scheduleRedraw() {
  // The plots once the time axis has moved by a pixel column (never more than
  // four times a second); the figures once a second.
  if (!plotTimer_.isActive()) {
    const double end = store_.newestSeconds();
    const double span = secondsOfSpan(settings_.Span, end - store_.oldestSeconds());
    // At least 1, because a plot that has no size yet would lead to a division by zero below.
    const double columns = std::max(1.0, plots_[0]->plotArea().width());
    // The wait is the time one pixel column stands for, but at least 250 ms. A span of 600 s on
    // 800 columns gives 750 ms; 60 s would give 75 ms and is raised to 250.
    plotTimer_.start(static_cast<int>(std::max(span * 1000 / columns, 250.0)));
  }
  // A running timer is not started again. Otherwise readings that come faster than once a second
  // would put the figures off without end.
  if (!figuresTimer_.isActive()) figuresTimer_.start(1000);
}

TrendF::View TrendF::currentView() const {
  View v;
  // While paused, the moment of pausing plays the part of the newest reading in everything that
  // follows.
  const double newest = paused_ ? pausedAt_ : store_.newestSeconds();
  // A zoom wins over the span button. The length of the history is passed on for the span that
  // shows all of it.
  v.Span = zoomSpan_ ? *zoomSpan_ : secondsOfSpan(settings_.Span, newest - store_.oldestSeconds());
  // A fixed end never lies after the newest reading. With a span of 600 and the newest at 5000,
  // following shows 4400 to 5000, and a fixed end of 3000 shows 2400 to 3000.
  v.End = follow_ ? newest : std::min(fixedEnd_, newest);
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
  // This redraw makes a pending one needless; the next reading starts the timer again.
  plotTimer_.stop();
  const View view = currentView();
  const double end = view.End, span = view.Span, from = view.From;
  const TimeScale& time = view.Time;
  for (std::size_t c = 0; c < 2; ++c) {
    const auto id = static_cast<TrendChannelId>(c);
    TrendPlot* plot = plots_[c];
    // The plot's width decides how far the readings are thinned out, and the same number places
    // the markers in columns further down.
    const int columns = std::max(1, static_cast<int>(plot->plotArea().width()));
    // Reduces the readings between from and end for this many columns. scratch_ holds the points
    // of this plot until the next round of the loop.
    decimate(store_.channel(id), from, end, columns, scratch_);

    const std::optional<double> peak = shownPeak(id);
    // If nothing is in view these stay at plus and minus infinity and go to the range functions
    // like that. The smallest positive value is tracked apart because a logarithmic axis has no
    // place for zero or less.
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
    // First of three sources, each overriding the one before: the range fitted to the readings,
    // the locked one, the zoomed one. A plot 300 pixels high would get 300 / 45 = 6 intervals and
    // is held to 5.
    AxisRange y = logAxes() ? decadeRange(minPositive, max, kEmptyDecades) : linearRange(min, max, intervals);
    // A locked range stands whatever the readings (on a log axis only a positive one).
    if (const auto& lo = settings_.RangeMin[c], &hi = settings_.RangeMax[c]; lo && hi && *lo < *hi) {
      // The step of the labels is worked out here and not stored with the lock, since it depends
      // on how high the plot is now.
      if (!logAxes()) {
        y = {*lo, *hi, niceStep((*hi - *lo) / intervals)};
      } else if (*lo > 0) {
        y = {*lo, *hi, 0};
      }
    }
    // A zoomed value axis stands over both (on a log axis only a positive one).
    if (const auto& zoom = valueZoom_[c]; zoom && (!logAxes() || zoom->Min > 0)) {
      // valueZoom_ carries a step of 0; the real one is filled in at each redraw for the same
      // reason as with a locked range.
      y = {zoom->Min, zoom->Max, logAxes() ? 0 : niceStep((zoom->Max - zoom->Min) / intervals)};
    }
    // zoomValueAt and boxZoom start from this range, so they continue from what is on the screen,
    // whichever source it came from.
    shown_[c] = y;

    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(scratch_.size()));
    for (const PlotPoint& p : scratch_) {
      // Zero has no place on a log axis: it is drawn on the axis floor.
      points.append({(p.Seconds - end) / time.SecondsPerUnit, logAxes() ? std::max(p.Value, y.Min) : p.Value});
    }
    // Away from the newest reading the axis says where its 0 is.
    QString title;
    // The two texts exclude each other: on a clock axis the labels themselves tell the time, so no
    // reference time is needed in the title.
    if (settings_.ClockAxis) {
      title = QStringLiteral("Time of day");
    } else if (!follow_ && !paused_) {
      title = QStringLiteral("Time (%1) before %2")
                  .arg(QString::fromUtf8(time.Unit.data(), qsizetype(time.Unit.size())), clockText(end, "HH:mm:ss"));
    }
    plot->setView(points, span, time, y, peak, title);
    std::vector<PlotLevel> levels;
    // Judged by the newest reading in the store, not by the curve in view: the limit lines turn
    // red even while an older stretch is shown.
    const bool outside = outsideLimits(id);
    const QColor limitColor = outside ? QColor(210, 0, 0) : QColor(120, 80, 160);
    if (settings_.LowLimit[c]) levels.push_back({*settings_.LowLimit[c], limitColor, QStringLiteral("low limit")});
    if (settings_.HighLimit[c]) levels.push_back({*settings_.HighLimit[c], limitColor, QStringLiteral("high limit")});
    plot->setLevels(std::move(levels));
    std::vector<PlotMark> cursorMarks;
    for (int k = 0; k < 2; ++k) {
      // A cursor outside the view is just not drawn. It stays set and comes back when the view
      // reaches it again.
      if (cursors_[k] && *cursors_[k] >= from && *cursors_[k] <= end) {
        cursorMarks.push_back({(*cursors_[k] - end) / time.SecondsPerUnit, QColor(0, 0, 0),
                               k == 0 ? QStringLiteral("A") : QStringLiteral("B"), true});
      }
    }
    plot->setCursors(std::move(cursorMarks));
    std::vector<PlotTick> ticks;
    if (settings_.ClockAxis) {
      // Without a known time of day, as before the first reading, there are no round times to
      // label.
      if (const std::optional<double> wallEnd = store_.wallTime(end)) {
        // Round times of day, about eight across the span.
        static constexpr double kSteps[] = {1,   2,    5,    10,   15,    30,    60,    120,   300,   600,
                                            900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800};
        // The largest step is the fallback for spans over 8 * 172800 s, which is 16 days.
        double step = kSteps[std::size(kSteps) - 1];
        for (const double k : kSteps) {
          // Takes the smallest step with at most eight intervals. For 600 s a step of 60 would
          // give ten, so 120 is chosen, which gives five.
          if (span / k <= 8) {
            step = k;
            break;
          }
        }
        const auto wallEndSeconds = static_cast<std::time_t>(*wallEnd);
        std::tm local{};
        localtime_r(&wallEndSeconds, &local);
        // The offset from UTC in seconds, positive to the east. The one valid at the view's end is
        // used for the whole view.
        const double zone = static_cast<double>(local.tm_gmtoff);
        const double wallFrom = *wallEnd - span;
        // The steps are rounded in local time and then shifted back. With an offset of 3600, a
        // step of 7200 and a start at 1000: 4600 / 7200 rounds up to 1, and 7200 - 3600 = 3600 is
        // 02:00 local time. Without the offset the tick would fall on an odd hour.
        for (double t = std::ceil((wallFrom + zone) / step) * step - zone; t <= *wallEnd; t += step) {
          // clockText expects seconds of the history, so the wall time is first taken back to that
          // scale.
          const QString label = clockText(t - *wallEnd + end, step < 60 ? "HH:mm:ss" : "HH:mm");
          ticks.push_back({(t - *wallEnd) / time.SecondsPerUnit, label});
        }
      }
    }
    // Handed over even when empty, so that the ticks go when the clock axis is switched off.
    plot->setClockTicks(std::move(ticks));

    // One marker per pixel column and layer is all that can be seen: range
    // ticks along the top edge and event lines are separate layers, so that a
    // range change never hides a loss; within a layer the more important
    // marker wins and the label counts them all.
    struct Shown {
      // Points into the store's own list, which does not change while this method runs.
      const TrendMarker* Marker;
      double Column;
      int Count;
    };
    std::vector<Shown> shown[2];
    for (const TrendMarker& m : store_.markers()) {
      if (m.Seconds < from || m.Seconds > end || !markerOnPlot(m.Kind, id)) continue;
      // A marker exactly at the end would fall one column too far: with 800 columns it gets 800
      // and is held to 799, the last one.
      const double column = std::min(std::floor((m.Seconds - from) / span * columns), columns - 1.0);
      std::vector<Shown>& layer = shown[rangeMarker(m.Kind) ? 0 : 1];
      // Only the latest entry of the layer is compared, which relies on the markers coming in the
      // order of their time.
      if (!layer.empty() && layer.back().Column == column) {
        Shown& last = layer.back();
        ++last.Count;
        // A loss followed by two gain changes in the same column stays a loss, and its label says
        // (3).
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
    // The user's notes, on both plots.
    for (const TrendNote& note : settings_.Notes) {
      // A note keeps the time of day and not the history's seconds, so it survives a restart. One
      // whose time cannot be placed in this history is not drawn.
      const std::optional<double> at = store_.feedTime(note.Wall);
      if (!at || *at < from || *at > end) continue;
      QString label = QString::fromStdString(note.Text);
      // Over 30 characters the label keeps 29 and an ellipsis, which makes 30 again. The stored
      // note is not shortened.
      if (label.size() > 30) label = label.left(29) + QChar(0x2026);
      marks.push_back({(*at - end) / time.SecondsPerUnit, QColor(190, 100, 0), label, true});
    }
    // Time order, so that the labels are placed from the oldest to the newest.
    std::stable_sort(marks.begin(), marks.end(), [](const PlotMark& a, const PlotMark& b) { return a.X < b.X; });
    plot->setMarks(std::move(marks));
  }
  // Kept for the caption and the copied text, which have to describe the picture on the screen and
  // not the view a later reading would give.
  viewFrom_ = from;
  viewEnd_ = end;
}

void TrendF::updateFigures() {
  // The figures are brought up to date now, so a waiting update has nothing left to do.
  figuresTimer_.stop();
  const View view = currentView();
  for (std::size_t c = 0; c < 2; ++c) {
    const auto id = static_cast<TrendChannelId>(c);
    const std::optional<double> peak = shownPeak(id);
    // The store is asked and not the bare channel, because the time of the last Reset is kept
    // there; cursorText takes the channel to leave Reset out of account.
    const SpanStats s = store_.stats(id, view.From, view.End);
    auto& labels = figures_[c];
    const auto set = [&labels](TrendFigure f, const QString& text) {
      // An unchanged text is not set again: each change lays the table out anew.
      QLabel* label = labels[static_cast<std::size_t>(f)];
      if (label->text() != text) label->setText(text);
    };
    const auto figure = [&s](double v) {
      // Without a reading in view the values mean nothing, so a dash stands in each column but the
      // count, which shows 0.
      return s.Count == 0 ? QStringLiteral("-") : QString::fromStdString(statText(v));
    };
    set(TrendFigure::Last, figure(s.Last));
    set(TrendFigure::Min, figure(s.Min));
    set(TrendFigure::Max, figure(s.Max));
    set(TrendFigure::Mean, figure(s.Mean));
    set(TrendFigure::StdDev, figure(s.StdDev));
    set(TrendFigure::PeakHold, peak ? QString::fromStdString(statText(*peak)) : QStringLiteral("-"));
    set(TrendFigure::Count, QString::number(s.Count));
    // The colour cue of a reading outside the limits.
    QLabel* last = labels[static_cast<std::size_t>(TrendFigure::Last)];
    // Follows the newest reading like the limit lines, so an old stretch in view may show a red
    // figure that is itself within the limits.
    const QString style = outsideLimits(id) ? QStringLiteral("color: rgb(210, 0, 0)") : QString();
    if (last->styleSheet() != style) last->setStyleSheet(style);
  }
  if (const QString text = cursorText(); cursorLabel_->text() != text) {
    cursorLabel_->setText(text);
    // The label gives its room back as soon as both cursors are cleared.
    cursorLabel_->setVisible(!text.isEmpty());
  }
  if (const QString note = coverageNote(); coverage_->text() != note) coverage_->setText(note);
}

void TrendF::uncheckSpans() {
  // An exclusive group does not let its checked button be unchecked, so that rule is lifted while
  // no span is to be shown as chosen.
  spans_->setExclusive(false);
  for (QAbstractButton* button : spans_->buttons()) button->setChecked(false);
  spans_->setExclusive(true);
}

void TrendF::pushView() {
  // Called before a change, so that it keeps the view as it was. Zooms and the jump to the oldest
  // reading do this; panBy does not, so going back skips over pans.
  backStack_.push_back({zoomSpan_, fixedEnd_, follow_, valueZoom_});
  // A hundred views are kept, and beyond that the oldest is dropped.
  if (backStack_.size() > 100) backStack_.erase(backStack_.begin());
}

void TrendF::back() {
  // With nothing left to go back to, Backspace ends the zooms on both axes and follows the newest
  // reading.
  if (backStack_.empty()) {
    zoomSpan_.reset();
    valueZoom_ = {};
    followNewest();
    return;
  }
  // A copy and not a reference, as the entry is removed on the next line.
  const ViewState state = backStack_.back();
  backStack_.pop_back();
  zoomSpan_ = state.ZoomSpan;
  fixedEnd_ = state.FixedEnd;
  valueZoom_ = state.ValueZoom;
  follow_ = state.Follow;
  followButton_->setChecked(follow_);
  redraw();
}

void TrendF::zoomValueAt(TrendChannelId id, double at, int steps) {
  const auto c = static_cast<std::size_t>(id);
  const AxisRange y = shown_[c];
  // Written so that a NaN is refused as well as an empty range. It comes before pushView, so a
  // refused zoom leaves no step to go back to.
  if (!(y.Max > y.Min)) return;
  pushView();
  at = std::clamp(at, 0.0, 1.0);
  // A positive step zooms in to 0.8 of the range, a negative one widens it to 1.25 times.
  const double factor = std::pow(0.8, steps);
  if (logAxes() && y.Min > 0) {
    // On a logarithmic axis the work is done in decades, so the value under the mouse keeps its
    // place. For 0.001 to 1 with the mouse in the middle, one step turns the exponents -3 and 0
    // into -2.7 and -0.3.
    const double lo = std::log10(y.Min), hi = std::log10(y.Max), pinned = lo + at * (hi - lo);
    // Never narrower than a twentieth of a decade.
    const double span = std::max((hi - lo) * factor, 0.05);
    valueZoom_[c] = AxisRange{std::pow(10.0, pinned - at * span), std::pow(10.0, pinned + (1 - at) * span), 0};
  } else {
    const double pinned = y.Min + at * (y.Max - y.Min);
    // The lower bound keeps both ends apart as doubles: a tiny range around a large value would
    // otherwise collapse to a single number.
    const double span = std::max((y.Max - y.Min) * factor, std::abs(pinned) * 1e-9 + 1e-12);
    // With 0 to 10 shown and the mouse a quarter up, one step gives a width of 8 around 2.5, so
    // 0.5 to 8.5: the value 2.5 is again a quarter of the way up.
    valueZoom_[c] = AxisRange{pinned - at * span, pinned + (1 - at) * span, 0};
  }
  redraw();
}

void TrendF::boxZoom(TrendChannelId id, const QRectF& box) {
  const auto c = static_cast<std::size_t>(id);
  const View v = currentView();
  const AxisRange y = shown_[c];
  // The box may be drawn in any direction and past the plot's edge, so its sides are sorted and
  // held to the plot. For the vertical sides the smaller number is the lower value.
  const double left = std::clamp(std::min(box.left(), box.right()), 0.0, 1.0);
  const double right = std::clamp(std::max(box.left(), box.right()), 0.0, 1.0);
  const double bottom = std::clamp(std::min(box.top(), box.bottom()), 0.0, 1.0);
  const double top = std::clamp(std::max(box.top(), box.bottom()), 0.0, 1.0);
  // A box without area, or one wholly outside the plot, changes nothing and leaves no step to go
  // back to.
  if (right <= left || top <= bottom || !(y.Max > y.Min)) return;
  pushView();
  zoomSpan_ = std::max(v.Span * (right - left), 1.0);
  // With 0 to 600 s shown and a box from 0.25 to 0.5, the span becomes 150 and the end 300. If the
  // span had to be raised to one second, the extra time is added on the left.
  fixedEnd_ = v.From + right * v.Span;
  follow_ = false;
  followButton_->setChecked(false);
  // No span button describes this view any longer.
  uncheckSpans();
  if (logAxes() && y.Min > 0) {
    const double lo = std::log10(y.Min), hi = std::log10(y.Max);
    // The parts of the height are parts of the exponents here, as the plot spaces its decades
    // evenly.
    valueZoom_[c] = AxisRange{std::pow(10.0, lo + bottom * (hi - lo)), std::pow(10.0, lo + top * (hi - lo)), 0};
  } else {
    valueZoom_[c] = AxisRange{y.Min + bottom * (y.Max - y.Min), y.Min + top * (y.Max - y.Min), 0};
  }
  redraw();
}

void TrendF::zoomAt(double at, int steps) {
  // Kept even if the span turns out to be at its limit already, so the step back may then show the
  // same view.
  pushView();
  const View v = currentView();
  const double newest = paused_ ? pausedAt_ : store_.newestSeconds();
  // From ten seconds to the whole history (at least a day).
  const double longest = std::max(newest - store_.oldestSeconds(), 86400.0);
  // One step in turns 600 s into 480, one step out into 750.
  const double span = std::clamp(v.Span * std::pow(0.8, steps), 10.0, longest);
  at = std::clamp(at, 0.0, 1.0);
  // The time under the mouse stays where it is.
  const double pinned = v.From + at * v.Span;
  zoomSpan_ = span;
  // With 1000 to 1600 shown and the mouse in the middle, one step in gives 1060 to 1540, and 1300
  // stays in the middle. Close to the newest reading the end is held there instead, and the time
  // under the mouse gives way.
  fixedEnd_ = std::min(pinned + (1 - at) * span, newest);
  follow_ = false;
  followButton_->setChecked(false);
  uncheckSpans();
  redraw();
}

void TrendF::panBy(double fraction) {
  const View v = currentView();
  const double newest = paused_ ? pausedAt_ : store_.newestSeconds();
  // The width is fixed as a zoom, or a view of all readings would go on growing while it is being
  // moved.
  zoomSpan_ = v.Span;
  // A tenth of the view keeps readings in it; a history shorter than that stays at the newest.
  const double earliest = std::min(store_.oldestSeconds() + v.Span * 0.1, newest);
  // A negative part moves to earlier times. The bounds need earliest not above newest, which the
  // minimum in the line before ensures.
  fixedEnd_ = std::clamp(v.End + fraction * v.Span, earliest, newest);
  follow_ = false;
  followButton_->setChecked(false);
  redraw();
}

void TrendF::showOldest() {
  pushView();
  const View v = currentView();
  zoomSpan_ = v.Span;
  // May lie after the newest reading when the history is shorter than the span; currentView then
  // limits it.
  fixedEnd_ = store_.oldestSeconds() + v.Span;
  follow_ = false;
  followButton_->setChecked(false);
  redraw();
}

void TrendF::followNewest() {
  // The zoom is left as it is, so a narrow view moves along with the newest reading. setSpan is
  // what ends the zoom.
  follow_ = true;
  followButton_->setChecked(true);
  redraw();
}

void TrendF::setCursor(int which, std::optional<double> seconds) {
  // Cursors are kept in seconds of the history and not as places on the plot, so they stay on
  // their readings when the view moves. An empty value clears one.
  cursors_[which == 0 ? 0 : 1] = seconds;
  redraw();
}

bool TrendF::cursorKey(int key, Qt::KeyboardModifiers modifiers) {
  // False hands the key back, so that Ctrl with an arrow reaches the window's shortcuts and pans.
  if (modifiers & (Qt::ControlModifier | Qt::AltModifier)) return false;  // the window's keys
  const View v = currentView();
  const int which = (modifiers & Qt::ShiftModifier) ? 1 : 0;
  const auto middle = v.From + v.Span / 2;
  const auto inView = [&v](std::optional<double> t) { return t && *t >= v.From && *t <= v.End; };
  // Parts of the view's width: with 600 s shown, an arrow moves a cursor by 6 s and a page key by
  // 60 s.
  double step = 0;
  switch (key) {
    case Qt::Key_Left: step = -0.01; break;
    case Qt::Key_Right: step = 0.01; break;
    case Qt::Key_PageUp: step = -0.1; break;
    case Qt::Key_PageDown: step = 0.1; break;
    case Qt::Key_A: setCursor(0, middle); return true;
    case Qt::Key_B: setCursor(1, middle); return true;
    case Qt::Key_Delete:
      // Cleared directly, so that the call for the other cursor does the one redraw for both.
      cursors_[0].reset();
      setCursor(1, std::nullopt);
      return true;
    default: return false;
  }
  const std::optional<double> now = cursors_[which];
  // A cursor that is not set or out of view is put in the middle first, without the step; only the
  // next key press moves it. It cannot leave the view by the keys.
  setCursor(which, inView(now) ? std::clamp(*now + step * v.Span, v.From, v.End) : middle);
  return true;
}

namespace {
// The kept reading nearest to a time, if any.
std::optional<std::size_t> nearest(const TrendChannel& channel, double seconds) {
  if (channel.size() == 0) return std::nullopt;
  // The reading not before the time and the one ahead of it are compared. With readings at 10 and
  // 20, the time 14 gives the first, and 15, just between, gives the later one.
  const std::size_t i = channel.lowerBound(seconds);
  // The time is after the last reading. The list is not empty here, so there is one to step back
  // to.
  if (i == channel.size()) return i - 1;
  if (i > 0 && seconds - channel.seconds(i - 1) < channel.seconds(i) - seconds) return i - 1;
  return i;
}

const char* unitOf(TrendChannelId id) { return id == TrendChannelId::Current ? "uA" : "V"; }
const char* nameOf(TrendChannelId id) { return id == TrendChannelId::Current ? "Current" : "Peak level"; }
QString figureOf(double v) { return QString::fromStdString(statText(v)); }
}  // namespace

QString TrendF::cursorText() const {
  if (!cursors_[0] && !cursors_[1]) return {};
  // One line for the cursors, one per channel for what lies between them.
  QStringList lines;
  QString first;
  for (int k = 0; k < 2; ++k) {
    if (!cursors_[k]) continue;
    first += QStringLiteral("%1 at %2").arg(k == 0 ? "A" : "B", clockText(*cursors_[k], "HH:mm:ss"));
    for (const auto id : {TrendChannelId::Current, TrendChannelId::Peak}) {
      const TrendChannel& channel = store_.channel(id);
      // The nearest reading may be some way off the cursor, as nothing limits the distance.
      if (const auto i = nearest(channel, *cursors_[k])) {
        first += QStringLiteral(", %1 %2").arg(figureOf(channel.value(*i)), unitOf(id));
      }
    }
    first += QStringLiteral(".   ");
  }
  // Keeps its sign: it is negative when B stands before A.
  if (cursors_[0] && cursors_[1]) first += QStringLiteral("B - A: %1 s.").arg(figureOf(*cursors_[1] - *cursors_[0]));
  lines.append(first.trimmed());
  if (cursors_[0] && cursors_[1]) {
    // The statistics need the earlier time first, whichever cursor it is; the differences stay B
    // minus A.
    const double a = std::min(*cursors_[0], *cursors_[1]), b = std::max(*cursors_[0], *cursors_[1]);
    for (const auto id : {TrendChannelId::Current, TrendChannelId::Peak}) {
      const TrendChannel& channel = store_.channel(id);
      const auto ia = nearest(channel, *cursors_[0]), ib = nearest(channel, *cursors_[1]);
      // A channel without readings gets no line, while the other one still has its own.
      if (!ia || !ib) continue;
      // Every reading between the cursors, Reset or not.
      const SpanStats s = spanStats(channel, a, b);
      // There may be no reading between the cursors although each has a nearest one. The trailing
      // underscore is needed because or is an operator in C++.
      const auto or_ = [&s](double v) { return s.Count ? figureOf(v) : QStringLiteral("-"); };
      // The seven texts are filled in by one call, and the count takes the last place in a second
      // one.
      lines.append(
          QStringLiteral("%1: B - A %2 %3; between A and B: mean %4, min %5, max %6, std. dev. %7 (%8 readings).")
              .arg(nameOf(id), figureOf(channel.value(*ib) - channel.value(*ia)), unitOf(id), or_(s.Mean), or_(s.Min),
                   or_(s.Max), or_(s.StdDev))
              .arg(s.Count));
    }
  }
  return lines.join('\n');
}

QString TrendF::readoutText() const { return readout_; }

void TrendF::hoverAt(TrendChannelId id, double at, double value) {
  // A negative place is the sign that the mouse has left the plot.
  if (at < 0) {
    readout_.clear();
  } else {
    const View v = currentView();
    const double t = v.From + std::clamp(at, 0.0, 1.0) * v.Span;
    readout_ = QStringLiteral("%1  mouse %2 %3").arg(clockText(t, "HH:mm:ss"), figureOf(value), unitOf(id));
    const TrendChannel& channel = store_.channel(id);
    // The nearest reading is named only if it is in view, so the readout never speaks of a point
    // that cannot be seen.
    if (const auto i = nearest(channel, t); i && channel.seconds(*i) >= v.From && channel.seconds(*i) <= v.End) {
      readout_ += QStringLiteral(", reading %1 %2 at %3")
                      .arg(figureOf(channel.value(*i)), unitOf(id), clockText(channel.seconds(*i), "HH:mm:ss"));
    }
  }
  readoutLabel_->setText(readout_);
}

// Cursor A comes first, then the moment of pausing, then the newest reading, so that a note in a
// paused view lands on what is shown.
double TrendF::noteTime() const { return cursors_[0] ? *cursors_[0] : (paused_ ? pausedAt_ : store_.newestSeconds()); }

bool TrendF::addNote(double seconds, const QString& text) {
  const std::optional<double> wall = store_.wallTime(seconds);
  TrendNote note{wall.value_or(0), trendNoteText(text.toStdString())};
  if (!wall || note.Text.empty()) return false;
  auto& notes = settings_.Notes;
  // Keeps the notes in order of time, which the list in askNotes and its row numbers rely on.
  // Among equal times the new note comes last.
  notes.insert(
      std::upper_bound(notes.begin(), notes.end(), note.Wall, [](double w, const TrendNote& n) { return w < n.Wall; }),
      std::move(note));
  // Over the limit the earliest note goes, as the list is sorted.
  if (notes.size() > kMaxTrendNotes) notes.erase(notes.begin());
  // A note is the user's own words: kept at once, not only when the window closes.
  if (isVisible()) captureGeometry();
  saveSettings();
  redraw();
  return true;
}

void TrendF::removeNote(std::size_t index) {
  // Checked here too, so a stale row number does nothing.
  if (index >= settings_.Notes.size()) return;
  settings_.Notes.erase(settings_.Notes.begin() + static_cast<std::ptrdiff_t>(index));
  // The file is written as a whole, so the place of an open window is brought up to date first;
  // otherwise an older one would be stored with the notes.
  if (isVisible()) captureGeometry();
  saveSettings();
  redraw();
}

void TrendF::askNotes() {
  QDialog dialog(this);
  dialog.setWindowTitle(QStringLiteral("Notes"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* list = new QListWidget(&dialog);
  list->setAccessibleName(QStringLiteral("Notes, oldest first"));
  // The rows are in the same order as settings_.Notes, so a row's number is the index removeNote
  // expects. That is why the list is filled again after each change.
  const auto fill = [this, list] {
    list->clear();
    for (const TrendNote& note : settings_.Notes) {
      const QString when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(note.Wall * 1000)))
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
      list->addItem(when + QStringLiteral("   ") + QString::fromStdString(note.Text));
    }
  };
  fill();
  layout->addWidget(list);
  auto* row = new QHBoxLayout;
  const QString at = clockText(noteTime(), "HH:mm:ss");
  auto* text = new QLineEdit(&dialog);
  text->setMaxLength(static_cast<int>(kMaxTrendNoteBytes));
  text->setAccessibleName(QStringLiteral("Text of a new note"));
  text->setPlaceholderText(at.isEmpty() ? QStringLiteral("no reading yet") : QStringLiteral("A note at ") + at);
  auto* add = new QPushButton(QStringLiteral("&Add"), &dialog);
  add->setAccessibleDescription(cursors_[0] ? QStringLiteral("Adds the note at cursor A")
                                            : QStringLiteral("Adds the note at the newest reading"));
  // An empty text means that no time of day is known yet, and addNote would refuse.
  add->setEnabled(!at.isEmpty());
  auto* remove = new QPushButton(QStringLiteral("&Remove"), &dialog);
  remove->setAccessibleDescription(QStringLiteral("Removes the note selected in the list"));
  row->addWidget(text, 1);
  row->addWidget(add);
  row->addWidget(remove);
  layout->addLayout(row);
  // Fixed when the dialog opens, so the note gets the time its field announces although readings
  // keep coming in while it is being typed.
  const double when = noteTime();
  connect(add, &QPushButton::clicked, &dialog, [this, text, when, fill] {
    // A refused text stays in the field for the user to change.
    if (addNote(when, text->text())) {
      text->clear();
      fill();
    }
  });
  add->setDefault(true);  // Enter in the text adds it
  connect(remove, &QPushButton::clicked, &dialog, [this, list, fill] {
    // Without a selection the row is -1, which must not be cast to an index.
    if (list->currentRow() < 0) return;
    removeNote(static_cast<std::size_t>(list->currentRow()));
    fill();
  });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  useFocusRing(&dialog);
  dialog.resize(520, 300);
  text->setFocus();
  dialog.exec();
}

void TrendF::setClockAxis(bool on) {
  settings_.ClockAxis = on;
  // The comparison ends the call that comes back through toggled, as in setLogAxes.
  if (clockBox_->isChecked() != on) clockBox_->setChecked(on);
  redraw();
}

void TrendF::setLockedRange(TrendChannelId id, std::optional<double> min, std::optional<double> max) {
  const auto c = static_cast<std::size_t>(id);
  // A lock needs both ends in the right order and finite. Anything else, such as a single end or
  // two equal ones, removes the lock and the range is fitted again. A NaN fails the comparison.
  if (min && max && *min < *max && std::isfinite(*min) && std::isfinite(*max)) {
    settings_.RangeMin[c] = min;
    settings_.RangeMax[c] = max;
  } else {
    settings_.RangeMin[c].reset();
    settings_.RangeMax[c].reset();
  }
  redraw();
}

void TrendF::setLimits(TrendChannelId id, std::optional<double> low, std::optional<double> high) {
  const auto c = static_cast<std::size_t>(id);
  // Each limit stands on its own, unlike the ends of a locked range; one that is not finite counts
  // as none.
  settings_.LowLimit[c] = low && std::isfinite(*low) ? low : std::nullopt;
  settings_.HighLimit[c] = high && std::isfinite(*high) ? high : std::nullopt;
  redraw();
}

bool TrendF::outsideLimits(TrendChannelId id) const {
  const auto c = static_cast<std::size_t>(id);
  const TrendChannel& channel = store_.channel(id);
  if (channel.size() == 0) return false;
  // The last reading in the store, also while the view is paused. A value equal to a limit is
  // still within it.
  const double newest = channel.value(channel.size() - 1);
  return (settings_.LowLimit[c] && newest < *settings_.LowLimit[c]) ||
         (settings_.HighLimit[c] && newest > *settings_.HighLimit[c]);
}

TrendValueEntry readTrendValue(const QString& text, const QString& unit, const QLocale& locale) {
  const QString t = text.trimmed();
  // An empty text is a valid answer: no value and no error, which the dialog takes as "fitted" or
  // "none".
  if (t.isEmpty()) return {};
  // The number: digits with one decimal sign (a point, or the locale's), an exponent.
  const QChar decimal = locale.decimalPoint().isEmpty() ? QChar('.') : locale.decimalPoint().front();
  qsizetype i = 0;
  QString number;
  // The typographic minus sign is accepted too, as text copied from elsewhere may carry it, and is
  // turned into a plain one.
  if (i < t.size() && (t[i] == '+' || t[i] == '-' || t[i] == QChar(0x2212))) {
    number += t[i] == '+' ? '+' : '-';
    ++i;
  }
  bool digits = false, point = false;
  for (; i < t.size(); ++i) {
    // isDigit also accepts the digits of other scripts; the second test leaves just 0 to 9.
    if (t[i].isDigit() && t[i].unicode() < 0x80) {
      number += t[i];
      digits = true;
    } else if ((t[i] == '.' || t[i] == decimal) && !point) {
      // Either decimal sign becomes a point, and only once. In "1.5.2" the second one ends the
      // number, and ".2" is then refused as a unit.
      number += '.';
      point = true;
    } else {
      break;
    }
  }
  // The e counts as an exponent only if digits follow it. Otherwise it is left in the text and
  // refused below as part of the unit.
  if (digits && i + 1 < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    qsizetype k = i + 1;
    QString exponent = QStringLiteral("e");
    if (t[k] == '+' || t[k] == '-') exponent += t[k++];
    const qsizetype first = k;
    while (k < t.size() && t[k].isDigit() && t[k].unicode() < 0x80) exponent += t[k++];
    if (k > first) {
      number += exponent;
      i = k;
    }
  }
  const QString base = unit.right(1);  // "A" or "V"
  const QString example =
      unit == QStringLiteral("uA") ? QStringLiteral("25, 25 uA, 0.025 mA") : QStringLiteral("0.3, 300 mV");
  const QString refused = QStringLiteral("Not a value in %1: \"%2\" (for example %3)").arg(unit, t, example);
  if (!digits) return {std::nullopt, refused};
  bool ok = false;
  // The text has been rewritten with a point, so it is read with the C locale whatever the user's
  // own is.
  double value = QLocale::c().toDouble(number, &ok);
  if (!ok) return {std::nullopt, refused};
  // The unit after it, if any: an SI prefix and the plot's base unit.
  const QString rest = t.mid(i).trimmed();
  if (!rest.isEmpty()) {
    // The unit has to end in the plot's own letter, so volts cannot be entered for the current.
    // Upper and lower case are told apart.
    if (!rest.endsWith(base)) return {std::nullopt, refused};
    const QString prefix = rest.chopped(1);
    static const std::array<std::pair<const char16_t*, double>, 8> kPrefixes{{{u"", 1},
                                                                              {u"p", 1e-12},
                                                                              {u"n", 1e-9},
                                                                              {u"u", 1e-6},
                                                                              {u"\u00B5", 1e-6},
                                                                              {u"\u03BC", 1e-6},
                                                                              {u"m", 1e-3},
                                                                              {u"k", 1e3}}};
    // The prefix has to match as a whole. The table has the micro sign and the Greek mu, which
    // look alike but are different characters.
    const auto found = std::find_if(kPrefixes.begin(), kPrefixes.end(),
                                    [&prefix](const auto& p) { return prefix == QString::fromUtf16(p.first); });
    if (found == kPrefixes.end()) return {std::nullopt, refused};
    const double plotScale = unit == QStringLiteral("uA") ? 1e-6 : 1.0;
    // From the entered unit to the plot's: "0.025 mA" gives 0.025 * 1e-3 / 1e-6 = 25 uA. A number
    // without a unit skips this, as it is already in the plot's unit.
    value = value * found->second / plotScale;
  }
  // A large prefix can push a valid number beyond the range of a double, as in "1e308 kV".
  if (!std::isfinite(value)) return {std::nullopt, QStringLiteral("Too large a value: \"%1\"").arg(t)};
  return {value, QString()};
}

QString trendValueText(double value, const QLocale& locale) {
  QLocale shown = locale;
  // The text goes back through readTrendValue, which knows no group separators: it would refuse
  // one, or take a point that groups thousands for the decimal sign and read 1.000 as 1.
  shown.setNumberOptions(QLocale::OmitGroupSeparator);
  return shown.toString(value, 'g', 6);
}

// The four values, fields and messages share one order, that of Field: lowest, highest, low limit,
// high limit. The caller hands its values over in the same order.
TrendPlotDialog::TrendPlotDialog(const QString& title, const QString& unit,
                                 const std::array<std::optional<double>, 4>& values,
                                 std::function<AxisRange()> shownRange, QWidget* parent)
    : QDialog(parent), unit_(unit), values_(values) {
  setWindowTitle(title);
  auto* form = new QFormLayout(this);
  const std::array<QString, 4> labels{
      QStringLiteral("&Lowest (%1), empty: fitted:"), QStringLiteral("&Highest (%1), empty: fitted:"),
      QStringLiteral("Lo&w limit (%1), empty: none:"), QStringLiteral("Hi&gh limit (%1), empty: none:")};
  const std::array<QString, 4> names{QStringLiteral("Lowest value shown"), QStringLiteral("Highest value shown"),
                                     QStringLiteral("Low limit"), QStringLiteral("High limit")};
  for (std::size_t f = 0; f < fields_.size(); ++f) {
    fields_[f] = new QLineEdit(this);
    // A missing value leaves the field empty, which check reads back as no value.
    if (values[f]) fields_[f]->setText(trendValueText(*values[f]));
    fields_[f]->setAccessibleName(QStringLiteral("%1 in %2").arg(names[f], unit));
    fields_[f]->setToolTip(QStringLiteral("A number in %1, or with its unit: %2")
                               .arg(unit, unit == QStringLiteral("uA") ? QStringLiteral("25 uA, 0.025 mA, 250 nA")
                                                                       : QStringLiteral("300 mV")));
    errors_[f] = new QLabel(this);
    errors_[f]->setStyleSheet(QStringLiteral("color: #b00000"));
    errors_[f]->setWordWrap(true);
    errors_[f]->setAccessibleName(QStringLiteral("Refused"));
    errors_[f]->hide();
    form->addRow(labels[f].arg(unit), fields_[f]);
    form->addRow(QString(), errors_[f]);
    // The refusal goes as soon as the text is changed; OK reads it again.
    connect(fields_[f], &QLineEdit::textEdited, this, [this, f] {
      errors_[f]->hide();
      fields_[f]->setStyleSheet(QString());
    });
    // True once in the loop, which places the button under the two fields it fills and lets
    // shownRange be moved out of the parameter.
    if (f == Highest) {
      auto* asShown = new QPushButton(QStringLiteral("Lock the range in &view"), this);
      asShown->setAccessibleDescription(QStringLiteral("Puts the range the plot shows now into Lowest and Highest"));
      connect(asShown, &QPushButton::clicked, this, [this, shownRange = std::move(shownRange)] {
        // Asked for at the click, so it is the range in view at that moment and not the one from
        // when the dialog opened.
        const AxisRange r = shownRange();
        fields_[Lowest]->setText(trendValueText(r.Min));
        fields_[Highest]->setText(trendValueText(r.Max));
        // textEdited comes only from the user's typing and not from setText, so the refusals of
        // these two fields are taken down by hand.
        for (const Field g : {Lowest, Highest}) {
          errors_[g]->hide();
          fields_[g]->setStyleSheet(QString());
        }
      });
      form->addRow(QString(), asShown);
    }
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // Leads to this class's own accept, which closes the dialog only if the values pass.
  connect(buttons, &QDialogButtonBox::accepted, this, &TrendPlotDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  form->addRow(buttons);
  useFocusRing(this);
}

// isHidden tells whether the label itself was hidden. isVisible would also be false for as long as
// the dialog is not on the screen.
QString TrendPlotDialog::errorText(Field f) const { return errors_[f]->isHidden() ? QString() : errors_[f]->text(); }

bool TrendPlotDialog::check() {
  std::array<QString, 4> why;
  std::array<std::optional<double>, 4> read;
  // All four fields are read before anything is judged, so that the user sees each refusal at
  // once.
  for (std::size_t f = 0; f < fields_.size(); ++f) {
    const TrendValueEntry entry = readTrendValue(fields_[f]->text(), unit_);
    read[f] = entry.Value;
    why[f] = entry.Error;
  }
  // The two ends are compared only if both could be read; otherwise the message about the text
  // itself stays.
  if (why[Lowest].isEmpty() && why[Highest].isEmpty()) {
    if (read[Lowest].has_value() != read[Highest].has_value()) {
      // The message goes to the end that is empty, the one still to be filled in.
      why[read[Lowest] ? Highest : Lowest] =
          QStringLiteral("A locked range needs both ends; leave both empty to fit the range to the readings");
    } else if (read[Lowest] && *read[Lowest] >= *read[Highest]) {
      why[Highest] = QStringLiteral("Highest must be above Lowest");
    }
  }
  bool all = true;
  for (std::size_t f = 0; f < fields_.size(); ++f) {
    const bool refused = !why[f].isEmpty();
    // Also clears the message of a field that has become valid since the last try.
    errors_[f]->setText(why[f]);
    errors_[f]->setVisible(refused);
    fields_[f]->setStyleSheet(refused ? QStringLiteral("QLineEdit { border: 2px solid #b00000; }") : QString());
    // all is still true at the first refused field only, so the focus goes there and later ones do
    // not take it away.
    if (refused && all) fields_[f]->setFocus();
    all = all && !refused;
  }
  // Taken over as a whole or not at all: after a refusal the earlier values stand.
  if (all) values_ = read;
  return all;
}

void TrendPlotDialog::accept() {
  // A refusal leaves the dialog open with its messages.
  if (check()) QDialog::accept();
}

void TrendF::askPlotSettings(TrendChannelId id) {
  const auto c = static_cast<std::size_t>(id);
  TrendPlotDialog dialog(
      QStringLiteral("%1 plot").arg(nameOf(id)), QString::fromLatin1(unitOf(id)),
      {settings_.RangeMin[c], settings_.RangeMax[c], settings_.LowLimit[c], settings_.HighLimit[c]},
      [this, id] { return shownRange(id); }, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // Two empty fields arrive as no values, which makes setLockedRange remove the lock.
  setLockedRange(id, dialog.value(TrendPlotDialog::Lowest), dialog.value(TrendPlotDialog::Highest));
  setLimits(id, dialog.value(TrendPlotDialog::LowLimit), dialog.value(TrendPlotDialog::HighLimit));
}

QString TrendF::clockText(double seconds, const char* format) const {
  const std::optional<double> wall = store_.wallTime(seconds);
  // An empty text means that the time of day is not known; askNotes and viewText test for it.
  if (!wall) return {};
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(*wall * 1000)))
      .toString(QString::fromLatin1(format));
}

QString TrendF::coverageNote() const {
  const std::optional<double> reset = store_.resetSeconds();
  const QString since = reset ? QStringLiteral("since Reset at %1").arg(clockText(*reset, "HH:mm:ss"))
                              : QStringLiteral("since the start");
  // The same text goes into both places marked %1, so one argument is enough.
  QString note =
      QStringLiteral("Statistics: the readings in view %1. Peak hold: the highest reading %1, in view or not.")
          .arg(since);
  if (paused_) note = QStringLiteral("Paused at %1. ").arg(clockText(pausedAt_, "HH:mm:ss")) + note;
  return note;
}

QString viewSpanText(double seconds) {
  // Written so that a NaN becomes 0 as well as a negative span.
  if (!(seconds >= 0)) seconds = 0;
  // The bound is 9.95 because from there one decimal would round to 10.0: 9.94 shows as 9.9 s, and
  // 9.95 goes on to the whole seconds below as 10 s.
  if (seconds < 9.95) return QStringLiteral("%1 s").arg(QLocale::c().toString(std::round(seconds * 10) / 10, 'g', 2));
  // Rounded before the bounds are tested, so 59.6 s becomes 1 min and never 60 s.
  const auto whole = static_cast<long long>(std::llround(seconds));
  if (whole < 60) return QStringLiteral("%1 s").arg(whole);
  if (whole < 3600) {
    // 150 s gives 2 min 30 s; at a full minute the seconds are left out.
    const long long m = whole / 60, s = whole % 60;
    return s == 0 ? QStringLiteral("%1 min").arg(m) : QStringLiteral("%1 min %2 s").arg(m).arg(s);
  }
  // From an hour on the seconds are rounded into the minutes: 5430 s gives (5430 + 30) / 60 = 91
  // minutes, so 1 h 31 min.
  const long long minutes = (whole + 30) / 60;
  const long long h = minutes / 60, m = minutes % 60;
  return m == 0 ? QStringLiteral("%1 h").arg(h) : QStringLiteral("%1 h %2 min").arg(h).arg(m);
}

QString TrendF::pictureCaption() const {
  // Simulated readings are marked as such even if a serial number is set.
  const QString who = simulated_          ? QStringLiteral("SIMULATED")
                      : serial_.isEmpty() ? QStringLiteral("Instrument")
                                          : QStringLiteral("Serial ") + serial_;
  // The times are those of the last redraw, so the caption fits the curves beside it.
  QString span = viewSpanText(viewEnd_ - viewFrom_);
  // The word is used only while the whole history is shown: a zoom or a moved view shows just a
  // part of it, though the setting still says all.
  if (settings_.Span == TrendSpan::All && follow_ && !zoomSpan_) span = QStringLiteral("All, ") + span;
  return QStringLiteral("%1   %2   %3 to %4 (%5)")
      .arg(who, clockText(viewEnd_, "yyyy-MM-dd"), clockText(viewFrom_, "HH:mm:ss"), clockText(viewEnd_, "HH:mm:ss"),
           span);
}

QString TrendF::figureText(TrendChannelId id, TrendFigure figure) const {
  return figures_[static_cast<std::size_t>(id)][static_cast<std::size_t>(figure)]->text();
}

QSize TrendF::pictureSize() const {
  QFont font = this->font();
  font.setBold(true);
  // paintPicture and pictureImage work out the same height for the caption line. The three have to
  // agree, or parts overlap or are cut off.
  const int captionHeight = QFontMetrics(font).height() + 8;
  const QSize plotsSize = plotsWidget_->size(), tableSize = figuresWidget_->size();
  return {std::max(plotsSize.width(), tableSize.width()), captionHeight + plotsSize.height() + tableSize.height()};
}

void TrendF::paintPicture(QPainter& painter) const {
  QFont font = this->font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  const int captionHeight = metrics.height() + 8;
  painter.setFont(font);
  painter.setPen(palette().windowText().color());
  // The text is placed by its baseline, so the ascent is added to the margin of 4.
  painter.drawText(QPointF(8, 4 + metrics.ascent()), pictureCaption());
  // The widgets paint themselves: lines and text stay vectors on a vector device.
  plotsWidget_->render(&painter, QPoint(0, captionHeight), QRegion(), QWidget::DrawChildren);
  // Drawing the children alone leaves out the background of the window; savePicture fills it in
  // for SVG before it calls this method.
  figuresWidget_->render(&painter, QPoint(0, captionHeight + plotsWidget_->height()), QRegion(), QWidget::DrawChildren);
}

QString TrendF::savePicture(const QString& path) {
  const QSize size = pictureSize();
  const QString failed = QStringLiteral("Cannot write the picture ") + path;
  // The ending of the name chooses the format, and whatever is neither PDF nor SVG is written as
  // PNG. An empty result means success.
  if (path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
    // One pixel a point at 96 dpi, the page the picture's size.
    QPdfWriter writer(path);
    writer.setResolution(96);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // A point is 1/72 inch, so 960 pixels become 720 points. ExactMatch keeps Qt from taking a
    // standard paper size that is nearly as large.
    writer.setPageSize(QPageSize(QSizeF(size) * 72.0 / 96.0, QPageSize::Point, QString(), QPageSize::ExactMatch));
    writer.setTitle(pictureCaption());
    writer.setCreator(QStringLiteral("Velmora"));
    QPainter painter;
    if (!painter.begin(&writer)) return failed;
    paintPicture(painter);
    if (!painter.end()) return failed;
    // The painter may end without a complaint though nothing reached the disk, so the size of the
    // file is looked at as well.
    return QFileInfo(path).size() > 0 ? QString() : failed;
  }
  if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
    // The generator writes the file as the painter ends; a file that cannot be
    // opened is told by the painter's begin.
    QSvgGenerator generator;
    generator.setFileName(path);
    generator.setSize(size);
    generator.setViewBox(QRect(QPoint(0, 0), size));
    generator.setResolution(96);
    generator.setTitle(pictureCaption());
    generator.setDescription(QStringLiteral("Velmora trend chart"));
    QPainter painter;
    if (!painter.begin(&generator)) return failed;
    painter.fillRect(QRect(QPoint(0, 0), size), palette().window());
    paintPicture(painter);
    if (!painter.end()) return failed;
    return QFileInfo(path).size() > 0 ? QString() : failed;
  }
  const QImage picture = pictureImage();
  // The format is named, so the picture is PNG whatever the path ends in.
  if (picture.isNull() || !picture.save(path, "PNG")) return failed;
  return {};
}

QString TrendF::printPicture(QPrinter& printer) {
  const QSize size = pictureSize();
  printer.setDocName(pictureCaption());
  printer.setCreator(QStringLiteral("Velmora"));
  // Widgets render themselves on a printer as a picture of pixels; recorded
  // first, their lines and text reach the page as vectors.
  QPicture recorded;
  QPainter recorder(&recorded);
  paintPicture(recorder);
  // Ended before the recording is played, as it is complete only then.
  recorder.end();
  QPainter painter;
  if (!painter.begin(&printer)) return QStringLiteral("Cannot print the picture");
  // The whole picture on the page, as large as the page allows, in the middle of its top.
  const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
  // The smaller of the two ratios fits both width and height.
  const double scale = std::min(page.width() / size.width(), page.height() / size.height());
  painter.translate((page.width() - size.width() * scale) / 2, 0);
  painter.scale(scale, scale);
  // A picture plays at its own size in inches; the scale above already makes it fit.
  const double played = static_cast<double>(printer.logicalDpiX()) / recorded.logicalDpiX();
  // The recording would be enlarged by the ratio of the two resolutions: from 96 to 1200 dpi by
  // 12.5. This takes that factor out again.
  painter.scale(1 / played, 1 / played);
  painter.drawPicture(0, 0, recorded);
  if (!painter.end()) return QStringLiteral("Cannot print the picture");
  return {};
}

void TrendF::askPrint() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(QPageLayout::Landscape);
  QPrintDialog dialog(&printer, this);
  dialog.setWindowTitle(QStringLiteral("Print"));
  // A cancelled dialog prints nothing and reports nothing.
  if (dialog.exec() != QDialog::Accepted) return;
  const QString error = printPicture(printer);
  if (!error.isEmpty()) QMessageBox::warning(this, QString(kTrendCaption), error);
}

QImage TrendF::pictureImage() const {
  const QPixmap plots = plotsWidget_->grab();
  const QPixmap table = figuresWidget_->grab();
  // Pixels on the screen for each unit of the layout, 2 for instance on a dense display.
  const qreal ratio = plots.devicePixelRatio();
  QFont font = this->font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  const int captionHeight = metrics.height() + 8;
  // Sizes in units of the layout, in which everything below is placed.
  const QSize plotsSize = plots.deviceIndependentSize().toSize(), tableSize = table.deviceIndependentSize().toSize();
  const QSize size(std::max(plotsSize.width(), tableSize.width()),
                   captionHeight + plotsSize.height() + tableSize.height());
  // Without the plots there is no picture; savePicture reports this as a failure.
  if (plots.isNull()) return {};
  // The image gets its real pixels and then the ratio, so the painter below can use layout units:
  // at a ratio of 2, a width of 800 is 1600 pixels.
  QImage picture(size * ratio, QImage::Format_RGB32);
  picture.setDevicePixelRatio(ratio);
  // Tagged with the screen's density: 96 dpi at scale 1, 192 at scale 2.
  const int dotsPerMeter = static_cast<int>(std::lround(96.0 * ratio / 0.0254));
  // At a ratio of 1 the value is 96 / 0.0254, rounded to 3780 dots per metre.
  picture.setDotsPerMeterX(dotsPerMeter);
  picture.setDotsPerMeterY(dotsPerMeter);
  picture.fill(palette().window().color());
  QPainter painter(&picture);
  painter.setFont(font);
  painter.setPen(palette().windowText().color());
  painter.drawText(QPointF(8, 4 + metrics.ascent()), pictureCaption());
  painter.drawPixmap(0, captionHeight, plots);
  painter.drawPixmap(0, captionHeight + plotsSize.height(), table);
  painter.end();
  return picture;
}

QString TrendF::viewText() const {
  QString text = QStringLiteral("time\tchannel\tvalue\tunit\n");
  for (const auto id : {TrendChannelId::Current, TrendChannelId::Peak}) {
    const TrendChannel& channel = store_.channel(id);
    const QString name = id == TrendChannelId::Current ? QStringLiteral("current") : QStringLiteral("peak");
    // Goes through all the readings kept between the two times of the last redraw, not the points
    // thinned out for the plot.
    for (std::size_t i = channel.lowerBound(viewFrom_); i < channel.size() && channel.seconds(i) <= viewEnd_; ++i) {
      const QString when = clockText(channel.seconds(i), "yyyy-MM-ddTHH:mm:ss.zzz");
      // Without a known time of day the history's own seconds are written, so the column is never
      // empty.
      text += QStringLiteral("%1\t%2\t%3\t%4\n")
                  .arg(when.isEmpty() ? QString::number(channel.seconds(i), 'f', 3) : when, name,
                       QString::number(channel.value(i), 'g', 7), QString::fromLatin1(unitOf(id)));
    }
  }
  return text;
}

void TrendF::copyToClipboard() {
  auto* data = new QMimeData;
  // Picture and table go onto the clipboard together, and the program that pastes takes the one it
  // can use.
  data->setImageData(pictureImage());
  data->setText(viewText());
  // The clipboard becomes the owner of the data, so it is not deleted here.
  QGuiApplication::clipboard()->setMimeData(data);
}

namespace {
QString writeData(const QString& path, const TrendStore& snapshot, const std::string& about,
                  const std::vector<TrendNote>& notes) {
  // Uses its arguments alone and no member of the window, so the same function serves the direct
  // save and the thread.
  const int err = replaceFile(QFile::encodeName(path).toStdString(), snapshot.csvText(about, notes));
  if (err == 0) return {};
  return QStringLiteral("Cannot write the data file %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err)));
}
}  // namespace

// Writes the live store and returns only when the file is done, unlike saveDataInBackground.
QString TrendF::saveData(const QString& path) { return writeData(path, store_, dataAbout(), settings_.Notes); }

std::string TrendF::dataAbout() const {
  // As the readings log's run marker names them: the program and the instrument.
  return "Velmora " VELMORA_VERSION "; instrument " + (simulated_          ? std::string("simulated")
                                                       : serial_.isEmpty() ? std::string("unknown")
                                                                           : serial_.toStdString());
}

void TrendF::saveDataInBackground(const QString& path, std::function<void(const QString&)> done) {
  // An earlier save is waited for, because assigning to a thread object that is still joinable
  // ends the program.
  if (saver_.joinable()) saver_.join();
  // The copy takes a few milliseconds; the text and the disk, which take long, are the thread's.
  auto snapshot = std::make_shared<const TrendStore>(store_);
  saveDataButton_->setEnabled(false);
  // What the thread needs is copied now, notes and description included, so changes made while it
  // writes do not reach the file.
  saver_ = std::thread(
      [this, path, snapshot, about = dataAbout(), notes = settings_.Notes, done = std::move(done)]() mutable {
        const QString error = writeData(path, *snapshot, about, notes);
        // Widgets may be used on the main thread only, so the rest is queued to run there.
        QMetaObject::invokeMethod(
            this,
            [this, error, done = std::move(done)] {
              // The thread has nothing left to do but return, so this hardly waits. It leaves
              // saver_ free for the next save.
              if (saver_.joinable()) saver_.join();
              saveDataButton_->setEnabled(true);
              if (done) done(error);
            },
            Qt::QueuedConnection);
      });
}

namespace {
// The endings savePicture tells apart. A name with another ending gets one added, so "trend.jpg"
// becomes "trend.jpg.png".
const char* const kPictureEndings[] = {".png", ".svg", ".pdf"};
}  // namespace

void TrendF::askSavePicture() {
  QString filter;
  QString path = QFileDialog::getSaveFileName(
      this, QStringLiteral("Save Picture"), QStringLiteral("trend.png"),
      QStringLiteral("PNG pictures (*.png);;SVG drawings (*.svg);;PDF documents (*.pdf)"), &filter);
  if (path.isEmpty()) return;
  // A name's own ending chooses the format; else the filter chosen adds its ending.
  const bool named = std::any_of(std::begin(kPictureEndings), std::end(kPictureEndings), [&path](const char* e) {
    return path.endsWith(QLatin1String(e), Qt::CaseInsensitive);
  });
  if (!named) {
    // filter holds the whole text of the entry chosen, so the words tested here have to match the
    // beginnings of the entries in the dialog above.
    path += filter.startsWith(QStringLiteral("PDF"))   ? QStringLiteral(".pdf")
            : filter.startsWith(QStringLiteral("SVG")) ? QStringLiteral(".svg")
                                                       : QStringLiteral(".png");
  }
  const QString error = savePicture(path);
  if (!error.isEmpty()) QMessageBox::warning(this, QString(kTrendCaption), error);
}

void TrendF::askSaveData() {
  QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Data"), QStringLiteral("trend.csv"),
                                              QStringLiteral("CSV files (*.csv)"));
  if (path.isEmpty()) return;
  if (!path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) path += QStringLiteral(".csv");
  // Returns at once; the function given here runs later on the main thread, when the file is
  // written or has failed.
  saveDataInBackground(path, [this](const QString& error) {
    if (!error.isEmpty()) QMessageBox::warning(this, QString(kTrendCaption), error);
  });
}

void TrendF::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Readings that came in while the window was hidden did not schedule anything, so the view is
  // brought up to date here.
  redraw();
}

void TrendF::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Both timers would otherwise draw once more into a hidden window.
  plotTimer_.stop();
  figuresTimer_.stop();
  // A spontaneous event comes from the window system, as when the window is minimised. Only a
  // hiding by the program itself or by closing the window stores the place.
  if (!event->spontaneous()) {
    captureGeometry();
    saveSettings();
  }
}

void TrendF::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Goes through the timer, so dragging the window's edge does not thin out the readings anew for
  // each pixel of the way.
  if (isVisible()) scheduleRedraw();
}

}  // namespace velmora
