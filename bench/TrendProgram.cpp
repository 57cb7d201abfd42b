// The whole program with the simulated instrument and the trend window open
// at the 1-hour span over a full buffer, for measuring its CPU: the program's
// own pieces wired as its entry point wires them, the trend history filled
// with 25.6 hours of readings before start-up, then the trend window opened
// and the event loop run. bench/trend-costs.sh measures it.
//   velmora_trend_program    (run from a folder with VelmoraCfg/ beside it)
#include <QApplication>
#include <cmath>
#include <cstdint>

#include "app/Application.hpp"
#include "app/QtShell.hpp"
#include "app/WindowWiring.hpp"
#include "sim/SimDriver.hpp"
#include "trend/TrendStore.hpp"
#include "usb/Sleeper.hpp"
#include "windows/WindowKit.hpp"

int main(int argc, char** argv) {
  using namespace velmora;
  QtShell::blockEndSignals();
  QApplication qapp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  RealSleeper sleeper;
  QtShell shell;
  AppPlatform platform = shellPlatform(shell, sleeper);
  SimDriver driver;
  int status = 0;
  {
    Application app(platform, driver, true, "");
    InstrumentLink link(app, nullptr);  // ticked on the window's thread
    shell.buildWindows(windowInputs(app, link));
    // A full buffer's worth of both readings, ending at the program's start.
    const std::size_t n = TrendStore::kDefaultCapacity;
    Reading r;
    r.Counts = 12345;
    r.GainCode = 3;
    r.Range = 3;
    r.DeviceUsable = true;
    std::uint32_t x = 1;
    for (std::size_t i = 0; i < n; ++i) {
      x = x * 1664525u + 1013904223u;
      const double t = (static_cast<double>(i) - static_cast<double>(n)) * 0.3;
      const double noise = 1 + 0.05 * ((x >> 8) / double(1u << 24) - 0.5);
      r.Source = Panel::Current;
      r.Seconds = t;
      r.RangeText = "10 uA";
      r.Unit = "uA";
      r.Readout = "2.34";
      r.Value = std::pow(10.0, std::sin(t / 900)) * noise;
      app.readings().publish(r);
      r.Source = Panel::Peak;
      r.Seconds = t + 0.1;
      r.RangeText = " 1 V";
      r.Unit = "V";
      r.Readout = "0.567";
      r.Value = 0.1 * std::pow(10.0, std::cos(t / 1300)) * noise;
      app.readings().publish(r);
    }
    shell.watchEndSignals();
    if (app.Main() == MainResult::Running) {
      link.commands().openWindow(WindowId::TrendChart);
      if (!shell.ended()) status = QApplication::exec();
      link.shutdown(true);
    }
    shell.destroyWindows();
  }
  return status;
}
