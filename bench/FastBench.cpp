// The whole program in normal or fast mode on the emulated chip with its wire
// timing (or on the simulated instrument), built as app/main.cpp builds it on
// the offscreen platform, measured from outside:
//   - new readings per second per channel, and of the converters' results
//     how many were read and how many were read again as new (never, when
//     no result is counted twice), and the chip's latency timer in force;
//   - the CPU of the whole process (user + system) in per mille of one core,
//     and of the window's thread alone; the emulated chip and its instrument
//     run in this process too, on the helper thread of the calls aside;
//   - the lateness of a 1 ms timer on the window's thread (its longest stall);
//   - with --clicks N: a click on a current range button to the window's
//     refresh of the current panel with a reading of that range, N times,
//     the two manual ranges 10 uA and 30 uA in turn: median, min, max.
//
//   velmora_fast_bench [--seconds S=20] [--fast] [--trend] [--clicks N=0] [--inputs uA,V=5,0.5] [--sim]
//                      [--serial SERIAL]
//
// --serial gives the emulated chip that serial number and starts the program
// for it as app/main.cpp does for --serial (its own files, its serial number
// in the caption), so that several copies can run side by side.
// Run it from a folder with VelmoraCfg/ beside it (bench/fast-costs.sh and
// bench/several-costs.sh do).
// Prints the figures and one line "RESULT key=value ...".
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/Application.hpp"
#include "app/CmdWords.hpp"
#include "app/Instrument.hpp"
#include "app/LaunchM.hpp"
#include "app/QtShell.hpp"
#include "app/VelmoraF.hpp"
#include "app/WindowWiring.hpp"
#include "channels/ChannelTable.hpp"
#include "emu/UsbEmu.hpp"
#include "usb/Sleeper.hpp"
#include "windows/WindowKit.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The calling thread's CPU alone (the window's thread, when called from it).
double threadCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Runs the event loop for ms milliseconds.
void runFor(double ms) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until done() says so, looking every millisecond, for
// at most ms milliseconds; whether it was done.
template <typename Done>
bool runUntil(double ms, Done done) {
  QEventLoop loop;
  QTimer look;
  look.setTimerType(Qt::PreciseTimer);
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  look.start(1);
  QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20;
  bool fast = false, trend = false, simulated = false;
  int clicks = 0;
  double microamps = 5, volts = 0.5;
  std::string serial;
  for (int i = 1; i < argc; ++i) {
    const std::string w = argv[i];
    if (w == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (w == "--clicks" && i + 1 < argc) {
      clicks = std::atoi(argv[++i]);
    } else if (w == "--fast") {
      fast = true;
    } else if (w == "--trend") {
      trend = true;
    } else if (w == "--inputs" && i + 1 < argc) {
      // uA,V: 15,2 keeps both converters in band at their power-up gain, so that
      // no gain byte changes their power-up rate.
      if (std::sscanf(argv[++i], "%lf,%lf", &microamps, &volts) != 2) {
        std::fprintf(stderr, "velmora_fast_bench: --inputs takes uA,V\n");
        return 2;
      }
    } else if (w == "--sim") {
      simulated = true;
    } else if (w == "--serial" && i + 1 < argc) {
      serial = argv[++i];
      if (!velmora::serialNumberOk(serial)) {
        std::fprintf(stderr, "velmora_fast_bench: --serial takes 1 to 15 printable characters without blanks\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "velmora_fast_bench: unknown option '%s'\n", w.c_str());
      return 2;
    }
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!simulated) {
    velmora::emu::ChipSettings chip;
    chip.Serial = serial.empty() ? "12345678" : serial;
    chip.CurrentMicroamps = microamps;
    chip.PeakVolts = volts;
    chip.Timed = true;
    velmora::emu::setDevices({chip});
  }

  velmora::Options options;
  options.Simulate = simulated;
  velmora::DriverChoice choice = velmora::chooseDriver(options);
  velmora::QtShell::blockEndSignals();
  QApplication qapp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(velmora::amplifierIcon());
  // As app/main.cpp builds the program: the instrument on its own thread.
  velmora::QtShell shell;
  velmora::FrontQueue windowsQueue;
  velmora::FrontShell frontShell(shell, windowsQueue);
  velmora::InstrumentThread instrument;
  velmora::AppPlatform platform = velmora::threadPlatform(shell, frontShell, windowsQueue, instrument);
  if (!serial.empty()) {
    platform.Serial = serial;
    platform.Paths = velmora::instrumentPaths(velmora::PathRule(),
                                              velmora::chooseInstrument(serial, simulated, velmora::PathRule()));
  }

  std::size_t current = 0, peak = 0;
  bool measuring = false;
  int status = 0;
  {
    velmora::Application app(platform, *choice.Driver, choice.Simulated, "");
    velmora::InstrumentLink link(app, &instrument);
    link.readings().subscribe([&](const velmora::Reading& r) {
      if (!measuring || r.Kind != velmora::ReadingKind::Service || !r.DeviceUsable) return;
      if (r.Source == velmora::Panel::Current) ++current;
      if (r.Source == velmora::Panel::Peak) ++peak;
    });
    shell.buildWindows(velmora::windowInputs(app, link));
    if (app.Main() != velmora::MainResult::Running) {
      std::fprintf(stderr, "velmora_fast_bench: the start-up did not complete\n");
      return 3;
    }
    if (fast) app.setFastMode(true);
    link.startInstrument();
    if (trend) link.commands().openWindow(velmora::WindowId::TrendChart);
    // The converters' gain stepping writes their fast rate within the first readings.
    runFor(3000);

    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    std::vector<double> lateness;
    Clock::time_point previous{};
    bool first = true;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const Clock::time_point now = Clock::now();
      if (!first) lateness.push_back(std::chrono::duration<double, std::milli>(now - previous).count() - 1.0);
      first = false;
      previous = now;
    });
    const auto converter = [&](std::uint8_t address) -> const velmora::SimConverter* {
      if (simulated) return nullptr;
      return &velmora::emu::instrument(0).converter(address);
    };
    const auto counts = [&](std::uint8_t address) {
      const velmora::SimConverter* c = converter(address);
      return c == nullptr ? std::pair<std::uint64_t, std::uint64_t>{0, 0}
                          : std::pair<std::uint64_t, std::uint64_t>{c->conversions(), c->resultsRead()};
    };
    const auto [convI0, readI0] = counts(0x90);
    const auto [convV0, readV0] = counts(0x92);
    const int rateI = simulated ? -1 : converter(0x90)->rateCode();
    const int rateV = simulated ? -1 : converter(0x92)->rateCode();
    const int latency = simulated ? -1 : velmora::emu::latencyMs(0);
    // The readings and the CPU first, without the yardstick timer, whose own
    // wake-ups would count; then the stalls for as long.
    const double cpu0 = cpuSeconds();
    const double windowCpu0 = threadCpuSeconds();
    const Clock::time_point start = Clock::now();
    measuring = true;
    runFor(seconds * 1000);
    measuring = false;
    const double elapsed = msSince(start) / 1000;
    const double cpu = cpuSeconds() - cpu0;
    const double windowCpu = threadCpuSeconds() - windowCpu0;
    const auto [convI1, readI1] = counts(0x90);
    const auto [convV1, readV1] = counts(0x92);
    tick.start();
    runFor(seconds * 1000);
    tick.stop();
    std::sort(lateness.begin(), lateness.end());
    const double stallMax = lateness.empty() ? 0 : lateness.back();
    const double stallP99 = lateness.empty() ? 0 : lateness[static_cast<std::size_t>(0.99 * (lateness.size() - 1))];
    const auto over5 = std::count_if(lateness.begin(), lateness.end(), [](double v) { return v > 5; });

    // Clicks on the 10 uA and 30 uA buttons in turn, each to the moment the
    // window shows that range's top scale caption (set with the read-out).
    std::vector<double> clickMs;
    velmora::VelmoraF& w = shell.velmoraF();
    for (int k = 0; k < clicks; ++k) {
      const int wanted = k % 2 == 0 ? 3 : 4;
      const std::string_view top = velmora::kCurrentChannel.Ranges[static_cast<std::size_t>(wanted)].Captions[4];
      runFor(150 + (k * 37) % 200);  // clicks at no fixed phase of the cycle
      const Clock::time_point clickAt = Clock::now();
      w.optIGrp(wanted)->click();
      if (runUntil(5000, [&] { return w.lblIGrp(4)->text().toStdString() == top; }))
        clickMs.push_back(msSince(clickAt));
    }

    link.shutdown(false);
    shell.destroyWindows();

    const double perI = static_cast<double>(current) / elapsed;
    const double perV = static_cast<double>(peak) / elapsed;
    std::printf("mode %s%s, %s, %.1f s\n", fast ? "fast" : "normal", trend ? " + trend window" : "",
                simulated ? "simulated instrument" : "emulated chip with wire timing", elapsed);
    std::printf("readings per second: current %.1f, peak %.1f\n", perI, perV);
    if (!simulated) {
      std::printf("chip: latency timer %d ms\n", latency);
      std::printf("converters: rate codes %d/%d; conversions %llu/%llu, results read as new %llu/%llu\n", rateI, rateV,
                  static_cast<unsigned long long>(convI1 - convI0), static_cast<unsigned long long>(convV1 - convV0),
                  static_cast<unsigned long long>(readI1 - readI0), static_cast<unsigned long long>(readV1 - readV0));
    }
    std::printf("CPU %.1f per mille of a core, of which the window's thread %.1f\n", cpu / elapsed * 1000,
                windowCpu / elapsed * 1000);
    std::printf("window thread, lateness of a 1 ms timer: max %.2f ms, p99 %.2f ms, over 5 ms %td of %zu\n", stallMax,
                stallP99, over5, lateness.size());
    if (!clickMs.empty()) {
      std::printf("click to read-out: median %.1f ms, min %.1f, max %.1f (%zu clicks)\n", median(clickMs),
                  *std::min_element(clickMs.begin(), clickMs.end()), *std::max_element(clickMs.begin(), clickMs.end()),
                  clickMs.size());
    }
    std::printf(
        "RESULT serial=%s mode=%s trend=%d rates=%d/%d latency_ms=%d per_s_current=%.1f per_s_peak=%.1f "
        "new_current=%llu "
        "new_peak=%llu "
        "readings_current=%zu readings_peak=%zu cpu_permille=%.1f window_cpu_permille=%.1f stall_max_ms=%.2f "
        "stall_p99_ms=%.2f "
        "click_median_ms=%.1f\n",
        serial.empty() ? "-" : serial.c_str(), fast ? "fast" : "normal", trend ? 1 : 0, rateI, rateV, latency, perI,
        perV, static_cast<unsigned long long>(readI1 - readI0), static_cast<unsigned long long>(readV1 - readV0),
        current, peak, cpu / elapsed * 1000, windowCpu / elapsed * 1000, stallMax, stallP99, median(clickMs));
  }
  return status;
}
