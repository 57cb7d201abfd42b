// Shows the trend window fed from the simulated instrument, for a look, a
// screenshot or a measurement, without the rest of the program:
//   velmora_show_trend [--history SECONDS] [--fill] [--span 0..3] [--linear] [--clock] [--zoom NOTCHES]
//                      [--cursors A,B] [--limits LOW,HIGH] [--size W,H] [--picture FILE] [--shot FILE]
//                      [--note SECONDS,TEXT]... [--print PDF] [--check-labels] [--quit-after SECONDS]
// --zoom zooms in about the middle; --cursors sets the cursors that many
// seconds before the newest reading; --limits sets the current plot's limit
// lines (uA); --picture writes what Save Picture writes, --shot the window;
// --note puts a note that many seconds before the newest reading; --print
// prints the picture to a PDF file through the printer's PDF output;
// --check-labels looks at the drawn axes after the first second and ends: 0
// when every decade of both log axes has its label, each whole (a number,
// not cut short) and wholly inside its plot's view, else 1 with what is amiss.
// --history first runs that many seconds of the poll cycle at once (the
// built-in scene on a clock of its own), so that the plots have a past;
// --fill adds readings of the same kind until the window's buffer is full.
// Then the poll cycle runs in real time, one panel per 100 ms tick.
#include <QApplication>
#include <QElapsedTimer>
#include <QPrinter>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus/I2CM.hpp"
#include "channels/IGrpM.hpp"
#include "channels/VGrpM.hpp"
#include "frontend/Readings.hpp"
#include "gain/PgrpM.hpp"
#include "gain/PotM.hpp"
#include "sim/SimDriver.hpp"
#include "trend/TrendF.hpp"
#include "trend/TrendPlot.hpp"
#include "usb/Sleeper.hpp"
#include "usb/USBPortM.hpp"

namespace {

using namespace velmora;

// The instrument as the program builds it, polled as the program polls it.
struct Instrument {
  explicit Instrument(SimDriver::Clock clock)
      : driver(Scene::builtIn(), std::move(clock)),
        port(driver, setup, sleeper),
        bus(port),
        igrp(bus, port.UsbOk(), setup, control, currentPanel),
        vgrp(bus, port.UsbOk(), setup, control, peakPanel),
        pot(port),
        pgrp(pot, control, setup, vgrp.PeakVolts(), gainPanel, peakPanel.GainCaption) {
    control.IGrpSel = control.VGrpSel = 5;  // automatic ranging
    control.GnFctr = 50;
    port.sbrInitUsb();
    igrp.sbrInitIGrp();
    vgrp.sbrInitVGrp();
    pgrp.sbrInitPGrp();
  }

  Reading channelReading(Panel panel, const ChannelEngine& engine, double seconds) const {
    Reading r;
    r.Source = panel;
    r.Seconds = seconds;
    r.Counts = engine.counts();
    r.GainCode = engine.gainRead();
    r.Range = engine.range();
    r.RangeText = std::string(engine.table().Ranges[static_cast<std::size_t>(engine.range())].Option);
    r.Readout = engine.panel().Readout.Caption;
    r.Unit = engine.panel().Unit.Caption;
    r.Value = engine.reading();
    r.DeviceUsable = port.UsbOk() != 0;
    return r;
  }

  // One tick: serves the next panel and publishes what it read.
  void tick(ReadingsFeed& feed, double seconds) {
    step = step % 3 + 1;
    if (step == 1) {
      igrp.sbrPollIGrp();
      feed.publish(channelReading(Panel::Current, igrp.engine(), seconds));
    } else if (step == 2) {
      vgrp.sbrPollVGrp();
      feed.publish(channelReading(Panel::Peak, vgrp.engine(), seconds));
    } else {
      pgrp.sbrPollPGrp();
      Reading r;
      r.Source = Panel::Gain;
      r.Seconds = seconds;
      r.Readout = gainPanel.Gain.Caption;
      r.Unit = gainPanel.OverallGain.Caption;
      r.Value = control.GnFctr / 100.0;
      r.DeviceUsable = port.UsbOk() != 0;
      feed.publish(r);
    }
  }

  RecordingSleeper sleeper;  // the simulated chip drains at once
  SetupValues setup;
  ControlState control;
  ChannelPanelModel currentPanel = ChannelPanelModel::currentDesign();
  ChannelPanelModel peakPanel = ChannelPanelModel::peakDesign();
  GainPanelModel gainPanel;
  SimDriver driver;
  USBPortM port;
  I2CM bus;
  IGrpM igrp;
  VGrpM vgrp;
  PotM pot;
  PgrpM pgrp;
  int step = 0;
};

}  // namespace

int main(int argc, char** argv) {
  double historySeconds = 0, quitAfter = -1;
  bool fill = false, linear = false, clock = false, checkLabels = false;
  int span = -1, zoom = 0, width = 0, height = 0;
  std::string shot, picture, printed;
  std::vector<std::pair<double, std::string>> notes;
  double cursorA = -1, cursorB = -1, low = NAN, high = NAN;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool hasValue = i + 1 < argc;
    if (word == "--history" && hasValue) {
      historySeconds = std::atof(argv[++i]);
    } else if (word == "--fill") {
      fill = true;
    } else if (word == "--linear") {
      linear = true;
    } else if (word == "--span" && hasValue) {
      span = std::atoi(argv[++i]);
    } else if (word == "--shot" && hasValue) {
      shot = argv[++i];
    } else if (word == "--picture" && hasValue) {
      picture = argv[++i];
    } else if (word == "--size" && hasValue) {
      std::sscanf(argv[++i], "%d,%d", &width, &height);
    } else if (word == "--clock") {
      clock = true;
    } else if (word == "--zoom" && hasValue) {
      zoom = std::atoi(argv[++i]);
    } else if (word == "--cursors" && hasValue) {
      std::sscanf(argv[++i], "%lf,%lf", &cursorA, &cursorB);
    } else if (word == "--limits" && hasValue) {
      std::sscanf(argv[++i], "%lf,%lf", &low, &high);
    } else if (word == "--note" && hasValue) {
      const std::string note = argv[++i];
      const std::size_t comma = note.find(',');
      notes.emplace_back(std::atof(note.c_str()), comma == std::string::npos ? note : note.substr(comma + 1));
    } else if (word == "--check-labels") {
      checkLabels = true;
    } else if (word == "--print" && hasValue) {
      printed = argv[++i];
    } else if (word == "--quit-after" && hasValue) {
      quitAfter = std::atof(argv[++i]);
    } else {
      std::fprintf(
          stderr,
          "usage: %s [--history SECONDS] [--fill] [--span 0..3] [--linear] [--clock] [--zoom NOTCHES] [--cursors A,B]\n"
          "          [--limits LOW,HIGH] [--size W,H] [--picture FILE] [--shot FILE] [--note SECONDS,TEXT]...\n"
          "          [--print PDF] [--check-labels] [--quit-after SECONDS]\n",
          argv[0]);
      return 2;
    }
  }
  QApplication app(argc, argv);
  // The scene's clock: virtual while the history runs, then the real time after it.
  double clockSeconds = 0;
  Instrument instrument([&clockSeconds] { return clockSeconds; });
  ReadingsFeed feed;
  TrendHistory history(feed);
  TrendF window(history, true, {});
  if (span >= 0 && span < kTrendSpanCount) window.setSpan(static_cast<TrendSpan>(span));
  if (linear) window.setLogAxes(false);
  if (clock) window.setClockAxis(true);
  if (!std::isnan(low) || !std::isnan(high)) {
    window.setLimits(TrendChannelId::Current, std::isnan(low) ? std::nullopt : std::optional<double>(low),
                     std::isnan(high) ? std::nullopt : std::optional<double>(high));
  }

  // Each panel is served every third 100 ms tick, a little slower with the bus time.
  constexpr double kTick = 0.1;
  for (; clockSeconds < historySeconds; clockSeconds += kTick) instrument.tick(feed, clockSeconds);
  if (fill) {
    // Readings of the same shape as the cycle's, at the same rate, until the rings are full.
    const std::size_t capacity = window.store().channel(TrendChannelId::Current).capacity();
    Reading current = instrument.channelReading(Panel::Current, instrument.igrp.engine(), 0);
    Reading peak = instrument.channelReading(Panel::Peak, instrument.vgrp.engine(), 0);
    const double start = clockSeconds - 3 * kTick * static_cast<double>(capacity);
    for (std::size_t i = 0; i < capacity; ++i) {
      const double t = start + 3 * kTick * static_cast<double>(i);
      current.Seconds = t;
      current.Value = 1 + 0.5 * std::sin(t / 600);
      peak.Seconds = t + kTick;
      peak.Value = 0.2 + 0.1 * std::cos(t / 900);
      feed.publish(current);
      feed.publish(peak);
    }
  }
  const double offset = clockSeconds;
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer poll;
  poll.setSingleShot(true);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    clockSeconds = offset + static_cast<double>(elapsed.elapsed()) / 1000;
    instrument.tick(feed, clockSeconds);
    poll.start(100);  // 100 ms from the end of one tick to the start of the next
  });
  poll.start(100);
  window.open();
  if (width > 0 && height > 0) window.resize(width, height);
  QTimer::singleShot(1000, &window, [&] {
    if (zoom != 0) window.zoomAt(0.5, zoom);
    const double end = window.viewEnd();
    if (cursorA >= 0) window.setCursor(0, end - cursorA);
    if (cursorB >= 0) window.setCursor(1, end - cursorB);
    for (const auto& [before, text] : notes) window.addNote(end - before, QString::fromStdString(text));
  });
  if (!shot.empty()) {
    // Half a second after the cursors, so that the window has laid their lines out.
    QTimer::singleShot(1500, &window, [&] {
      window.redraw();
      if (!picture.empty()) {
        const QString error = window.savePicture(QString::fromStdString(picture));
        if (!error.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(error));
      }
      if (!printed.empty()) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(printed));
        printer.setPageOrientation(QPageLayout::Landscape);
        const QString failed = window.printPicture(printer);
        if (!failed.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(failed));
      }
      const QString error =
          window.grab().save(QString::fromStdString(shot), "PNG") ? QString() : QStringLiteral("cannot write");
      if (!error.isEmpty()) std::fprintf(stderr, "%s %s\n", qPrintable(error), shot.c_str());
    });
  }
  int result = 0;
  if (checkLabels) {
    QTimer::singleShot(1500, &window, [&] {
      window.redraw();
      QApplication::processEvents();
      for (const auto id : {TrendChannelId::Current, TrendChannelId::Peak}) {
        const std::string faults = window.plot(id)->valueLabelFaults().toStdString();
        std::printf("%s plot, %g to %g:%s\n", id == TrendChannelId::Current ? "current" : "peak level",
                    window.shownRange(id).Min, window.shownRange(id).Max,
                    faults.empty() ? " every label whole" : faults.c_str());
        if (!faults.empty()) result = 1;
      }
      std::fflush(stdout);
      QApplication::quit();
    });
  }
  if (quitAfter >= 0) QTimer::singleShot(static_cast<int>(quitAfter * 1000), &app, &QApplication::quit);
  const int code = app.exec();
  return checkLabels ? result : code;
}
