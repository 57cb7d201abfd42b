// The trend window ("Trend Chart"): the photodiode current and the peak
// signal+noise level over time in two plots that share one time axis, the
// newest reading at the right edge; spans of 1 min, 10 min, 1 h and all;
// logarithmic axes fitted to the data in view, or linear; pause, reset,
// statistics per channel for the span in view with the peak since the last
// reset drawn as a line; markers where a range or the gain factor changed,
// the device was lost and came back, or a converter stopped answering and
// answers again (on its own plot); gaps where no reading was a measurement;
// the plots saved as PNG and the readings as CSV in the readings log's form.
// It learns everything from the readings history it is handed (fed by the
// program's readings feed) and keeps its place, size, span and axis choice in
// its own settings file.
// Depends on trend/ (store, scales, settings), windows/ and Qt Charts.
#pragma once

#include <QDialog>
#include <QImage>
#include <QLocale>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frontend/Readings.hpp"
#include "trend/TrendHistory.hpp"
#include "trend/TrendScale.hpp"
#include "trend/TrendSettings.hpp"
#include "trend/TrendStore.hpp"
#include "windows/FramePlacer.hpp"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPrinter;
class QPushButton;

namespace velmora {

class TrendPlot;

inline constexpr const char* kTrendCaption = "Trend Chart";
inline constexpr const char* kTrendSimulatedNote = " - simulated instrument";
inline constexpr const char* kTrendFastNote = " - fast readings";
inline constexpr const char* kTrendHighResolutionNote = " - high-resolution readings";

// The columns of the statistics table.
enum class TrendFigure { Last, Min, Max, Mean, StdDev, PeakHold, Count };
inline constexpr int kTrendFigureCount = 7;

// A value typed into the range dialog, in the plot's unit ("uA" or "V"): a
// number with a decimal point or the locale's decimal sign (a comma in
// German), optionally followed by a unit with an SI prefix: "25", "25 uA",
// "25µA", "0.025 mA", "2.5e-5 A", "300 mV". An empty text is no value.
struct TrendValueEntry {
  std::optional<double> Value;  // in the plot's unit; none for an empty text
  QString Error;                // why the text was refused; empty when it was read
};
TrendValueEntry readTrendValue(const QString& text, const QString& unit, const QLocale& locale = QLocale());
// A span of time as the picture's caption names it: "45 s", "5 min 7 s",
// "10 min", "2 h 3 min"; under 10 s with tenths ("2.5 s").
QString viewSpanText(double seconds);

// A value as the dialog's fields show it: 6 digits, the locale's decimal sign.
QString trendValueText(double value, const QLocale& locale = QLocale());

// The range and limits of one plot: four fields in its unit, each refused
// beside itself when it cannot be read (OK then keeps the dialog open and
// every text as typed); a locked range needs both ends, the lower one first.
class TrendPlotDialog : public QDialog {
 public:
  enum Field { Lowest, Highest, LowLimit, HighLimit };
  TrendPlotDialog(const QString& title, const QString& unit, const std::array<std::optional<double>, 4>& values,
                  std::function<AxisRange()> shownRange, QWidget* parent = nullptr);
  QLineEdit* field(Field f) const { return fields_[f]; }
  // Why a field is refused, shown under it; empty when it is read.
  QString errorText(Field f) const;
  // The values read, once the dialog was accepted.
  std::optional<double> value(Field f) const { return values_[f]; }
  void accept() override;

 private:
  // Reads every field, shows what is refused; true when all are read.
  bool check();
  QString unit_;
  std::array<QLineEdit*, 4> fields_{};
  std::array<QLabel*, 4> errors_{};
  std::array<std::optional<double>, 4> values_{};
};

class TrendF : public QWidget {
 public:
  // Listens to history, which must outlive the window; reads the settings
  // file (a missing one gives the defaults; an empty path keeps none).
  TrendF(TrendHistory& history, bool simulated, std::string settingsPath, QWidget* parent = nullptr);
  // Stops listening; saves the settings if the window is open.
  ~TrendF() override;

  // Shows the window at its kept place, or raises it when it is open.
  void open();

  // A span button: its span, following the newest reading.
  void setSpan(TrendSpan span);
  TrendSpan span() const { return settings_.Span; }
  void setLogAxes(bool log);
  bool logAxes() const { return settings_.LogAxes; }
  void setPaused(bool paused);
  bool paused() const { return paused_; }
  void resetStatistics();

  // Zoom and pan of the time axis. The view follows the newest reading until
  // the first zoom or pan; End (followNewest) follows it again, Home shows the
  // oldest. at: a fraction of the plot's width; steps > 0 closer (wheel notches).
  void zoomAt(double at, int steps);
  void panBy(double fraction);  // > 0: later
  void showOldest();
  void followNewest();
  bool following() const { return follow_; }
  // The value axis of a plot zoomed about at (0 its bottom, 1 its top), as
  // Ctrl+wheel does; a box of a plot (fractions of its area, y from the
  // bottom) zooms the time axis and that plot's value axis to it, as a drag
  // with the right button does. Back (Backspace) returns to the view before
  // the last zoom, in the end to the view that follows the newest reading,
  // fitted. A zoomed value axis is a view, not a locked range: it is not kept.
  void zoomValueAt(TrendChannelId id, double at, int steps);
  void boxZoom(TrendChannelId id, const QRectF& box);
  void back();
  bool valueZoomed(TrendChannelId id) const { return valueZoom_[static_cast<std::size_t>(id)].has_value(); }
  // The span in view, in seconds, and its newest end in the feed's seconds.
  double viewSpan() const { return currentView().Span; }
  double viewEnd() const { return currentView().End; }

  // Cursor A (0) or B (1) at a time of the feed; nothing removes it.
  void setCursor(int which, std::optional<double> seconds);
  std::optional<double> cursor(int which) const { return cursors_[which == 0 ? 0 : 1]; }
  // The keys of a focused plot: Left and Right move cursor A by a hundredth
  // of the span in view (with Shift cursor B; with Page Up and Page Down a
  // tenth), a cursor not in view starts in its middle; A and B put that cursor
  // in the middle of the view; Delete clears both.
  // True when the key was one of them.
  bool cursorKey(int key, Qt::KeyboardModifiers modifiers);
  // The difference between the cursors and the statistics between them.
  QString cursorText() const;
  // The time and value under the mouse, as the read-out shows it.
  QString readoutText() const;
  void hoverAt(TrendChannelId id, double at, double value);

  // Notes at a time of the feed (cursor A's, else the newest reading's), kept
  // by their wall-clock time in the settings file and drawn on both plots;
  // false when no reading has come yet (no time to keep) or the text is empty.
  bool addNote(double seconds, const QString& text);
  void removeNote(std::size_t index);
  const std::vector<TrendNote>& notes() const { return settings_.Notes; }
  // Where a new note goes: cursor A, else the newest reading.
  double noteTime() const;

  // Time of day on the time axis.
  void setClockAxis(bool on);
  bool clockAxis() const { return settings_.ClockAxis; }
  // A value range kept for a plot whatever its readings (none: fitted to them).
  void setLockedRange(TrendChannelId id, std::optional<double> min, std::optional<double> max);
  // The range a plot shows now, to lock.
  AxisRange shownRange(TrendChannelId id) const { return shown_[static_cast<std::size_t>(id)]; }
  // Up to two limit lines of a plot; the newest reading outside them turns them and its figure red.
  void setLimits(TrendChannelId id, std::optional<double> low, std::optional<double> high);
  bool outsideLimits(TrendChannelId id) const;
  const TrendSettings& settings() const { return settings_; }
  // Redraws both plots and the figures from the store now.
  void redraw();
  // The plots alone, and the figures alone, as their timers do.
  void redrawPlots();
  void updateFigures();
  // The timers of the next redraw of the plots and of the figures, for tests.
  const QTimer& plotTimer() const { return plotTimer_; }
  const QTimer& figuresTimer() const { return figuresTimer_; }
  // Writes the picture as PNG (a caption line, the plots, the statistics
  // table and the line under it), the readings as CSV; an empty text, or
  //   "Cannot write the picture <path>"
  //   "Cannot write the data file <path>: <reason>"
  // The picture as PNG at the screen's device pixel ratio (tagged with it:
  // 96 dpi times the ratio), or of vectors as SVG or PDF when path ends in
  // ".svg" or ".pdf".
  QString savePicture(const QString& path);
  // Prints the picture on one page, as large as it fits; an empty text, or
  // "Cannot print the picture".
  QString printPicture(QPrinter& printer);
  // Ctrl+C: puts the picture and the readings in view (tab-separated text:
  // time, channel, value, unit) on the clipboard.
  void copyToClipboard();
  // The readings in view as that text.
  QString viewText() const;
  QString saveData(const QString& path);
  // Saves a snapshot of the readings on a thread of its own, so that the
  // instrument cycle goes on; done is told the result on the window's thread.
  void saveDataInBackground(const QString& path, std::function<void(const QString&)> done);
  // The picture's caption: the instrument's serial number (or SIMULATED), the
  // date, the times at both ends of the view and its span ("(5 min 7 s)";
  // "(All, 2 h 3 min)" while the span All follows the newest).
  QString pictureCaption() const;
  // What the statistics and the peak hold cover, the line under the table.
  QString coverageText() const { return coverage_ != nullptr ? coverageNote() : QString(); }
  // The serial number of the instrument, for the picture's caption.
  void setInstrumentSerial(const QString& serial) { serial_ = serial; }
  const QString& instrumentSerial() const { return serial_; }
  // The saved data's first row: "Velmora <version>; instrument <serial|simulated>".
  std::string dataAbout() const;
  // Fast mode in force: said in the caption, as the readings come faster;
  // so is high-resolution mode (the two exclude each other; fast wins).
  void setFastReadings(bool fast, bool highResolution = false);
  // Writes the settings file; 0 or the system's error number.
  int saveSettings();

  const TrendStore& store() const { return store_; }
  TrendStore& store() { return store_; }
  TrendPlot* plot(TrendChannelId id) const { return plots_[static_cast<std::size_t>(id)]; }
  QString figureText(TrendChannelId id, TrendFigure figure) const;
  QWidget* plotsWidget() const { return plotsWidget_; }
  QWidget* figuresWidget() const { return figuresWidget_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void onReading(const Reading& reading);
  void scheduleRedraw();
  // The span in view: its ends in the feed's seconds, its length and time axis.
  struct View {
    double From = 0, End = 0, Span = 0;
    TimeScale Time;
  };
  View currentView() const;
  std::optional<double> shownPeak(TrendChannelId id) const;
  void applySettings();
  void captureGeometry();
  TrendScreen screenArea() const;
  void askSavePicture();
  void askPrint();
  void askNotes();
  // The picture's size in the window's pixels, and the picture painted on a
  // device of that size (PDF, SVG, a page).
  QSize pictureSize() const;
  void paintPicture(QPainter& painter) const;
  // The picture as Save Picture writes it in PNG.
  QImage pictureImage() const;
  void askSaveData();
  void askPlotSettings(TrendChannelId id);
  void uncheckSpans();
  QString coverageNote() const;
  // The time of day of a time of the feed, "" before any reading.
  QString clockText(double seconds, const char* format) const;

  TrendHistory& history_;
  TrendStore& store_;
  std::string settingsPath_;
  TrendSettings settings_;
  bool paused_ = false;
  double pausedAt_ = 0;
  std::array<std::optional<double>, 2> pausedPeak_{};
  bool placed_ = false;
  FramePlacer placer_{*this, false};  // the kept corner is the frame's

  QTimer plotTimer_;
  QTimer figuresTimer_;
  QWidget* plotsWidget_ = nullptr;
  std::array<TrendPlot*, 2> plots_{};
  std::array<std::array<QLabel*, kTrendFigureCount>, 2> figures_{};
  QButtonGroup* spans_ = nullptr;
  QCheckBox* logBox_ = nullptr;
  QPushButton* pauseButton_ = nullptr;
  std::vector<PlotPoint> scratch_;
  QWidget* figuresWidget_ = nullptr;
  QLabel* coverage_ = nullptr;
  QPushButton* saveDataButton_ = nullptr;
  QString serial_;
  bool simulated_ = false;
  double viewFrom_ = 0, viewEnd_ = 0;  // the span drawn last
  std::thread saver_;
  bool follow_ = true;
  double fixedEnd_ = 0;
  std::optional<double> zoomSpan_;
  std::array<std::optional<AxisRange>, 2> valueZoom_{};
  // The views before each zoom, for Back.
  struct ViewState {
    std::optional<double> ZoomSpan;
    double FixedEnd = 0;
    bool Follow = true;
    std::array<std::optional<AxisRange>, 2> ValueZoom{};
  };
  std::vector<ViewState> backStack_;
  void pushView();
  std::optional<double> cursors_[2];
  std::array<AxisRange, 2> shown_{};
  QString readout_;
  QLabel* readoutLabel_ = nullptr;
  QLabel* cursorLabel_ = nullptr;
  QPushButton* followButton_ = nullptr;
  QCheckBox* clockBox_ = nullptr;
};

}  // namespace velmora
