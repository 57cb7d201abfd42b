// The trend window's costs with a full buffer (25.6 hours of both readings at
// one per panel every 300 ms): the pure part of one update at the 1-hour span
// and over all readings (min/max decimation into 800 columns and the span
// statistics, both channels), one whole redraw of the window at the 1-hour
// span with the paint of the whole window (offscreen platform, or xcb under
// Xvfb), the plots' and the figures' timed redraws with the paint of what
// changed, and the memory a full buffer
// takes (resident set growth while filling it).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frontend/Readings.hpp"
#include "trend/TrendF.hpp"
#include "trend/TrendHistory.hpp"
#include "trend/TrendStore.hpp"

namespace velmora {
namespace {

constexpr double kPollSeconds = 0.3;  // each panel is served every third 100 ms tick

Reading reading(Panel panel, double seconds, double value) {
  Reading r;
  r.Source = panel;
  r.Seconds = seconds;
  r.Value = value;
  r.Counts = 12345;
  r.GainCode = 3;
  r.Range = 3;
  r.RangeText = panel == Panel::Current ? "10 uA" : " 1 V";
  r.Unit = panel == Panel::Current ? "uA" : "V";
  r.Readout = panel == Panel::Current ? "2.34" : "0.567";
  r.DeviceUsable = true;
  return r;
}

// Fills both rings to the top with readings that wander over two decades with noise.
void fill(ReadingsFeed& feed, std::size_t perChannel) {
  std::uint32_t x = 1;
  for (std::size_t i = 0; i < perChannel; ++i) {
    x = x * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) * kPollSeconds;
    const double noise = 1 + 0.05 * ((x >> 8) / double(1u << 24) - 0.5);
    feed.publish(reading(Panel::Current, t, std::pow(10.0, std::sin(t / 900)) * noise));
    feed.publish(reading(Panel::Peak, t + 0.1, 0.1 * std::pow(10.0, std::cos(t / 1300)) * noise));
  }
}

struct FullStore {
  FullStore() : history(feed) { fill(feed, TrendStore::kDefaultCapacity); }
  ReadingsFeed feed;
  TrendHistory history;
};
FullStore& fullStore() {
  static FullStore store;
  return store;
}

void updateAtSpan(benchmark::State& state, double spanSeconds) {
  const TrendStore& store = fullStore().history.store();
  const double end = store.newestSeconds();
  const double from = spanSeconds > 0 ? end - spanSeconds : store.oldestSeconds();
  std::vector<PlotPoint> points;
  for (auto _ : state) {
    for (const auto id : {TrendChannelId::Current, TrendChannelId::Peak}) {
      decimate(store.channel(id), from, end, 800, points);
      benchmark::DoNotOptimize(points.data());
      benchmark::DoNotOptimize(store.stats(id, from, end));
    }
  }
  state.counters["points_drawn"] = static_cast<double>(points.size());
}
void updateOneHour(benchmark::State& state) { updateAtSpan(state, 3600); }
void updateAll(benchmark::State& state) { updateAtSpan(state, 0); }
BENCHMARK(updateOneHour)->Unit(benchmark::kMicrosecond);
BENCHMARK(updateAll)->Unit(benchmark::kMicrosecond);

// The window over the full store at the 1-hour span, shown and laid out.
std::unique_ptr<TrendF> windowAtOneHour() {
  auto window = std::make_unique<TrendF>(fullStore().history, true, std::string());
  window->resize(800, 520);
  window->open();
  window->setSpan(TrendSpan::OneHour);
  QApplication::processEvents();
  return window;
}

// One update of the shown window at the 1-hour span: decimation, series,
// axes, figures and the paint of both plots.
void redrawOneHour(benchmark::State& state) {
  const std::unique_ptr<TrendF> shown = windowAtOneHour();
  TrendF& window = *shown;
  for (auto _ : state) {
    window.redraw();
    window.repaint();
  }
}
BENCHMARK(redrawOneHour)->Unit(benchmark::kMillisecond);

// What the window's timers do at the 1-hour span: the plots once a pixel
// column of time has passed, the figures once a second, each followed by the
// paint of what changed (not of the whole window).
void timedRedrawOneHour(benchmark::State& state, bool plots) {
  const std::unique_ptr<TrendF> shown = windowAtOneHour();
  TrendF& window = *shown;
  for (auto _ : state) {
    if (plots) {
      window.redrawPlots();
    } else {
      window.updateFigures();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QApplication::processEvents();
  }
}
void plotsOneHour(benchmark::State& state) { timedRedrawOneHour(state, true); }
void figuresOneHour(benchmark::State& state) { timedRedrawOneHour(state, false); }
BENCHMARK(plotsOneHour)->Unit(benchmark::kMillisecond);
BENCHMARK(figuresOneHour)->Unit(benchmark::kMillisecond);

// What Save Data costs the window's thread (and so the instrument cycle):
// the snapshot of a full store; the text and the file are a thread's own.
void snapshotFull(benchmark::State& state) {
  const TrendStore& store = fullStore().history.store();
  for (auto _ : state) {
    const TrendStore copy(store);
    benchmark::DoNotOptimize(copy.channel(TrendChannelId::Peak).size());
  }
}
BENCHMARK(snapshotFull)->Unit(benchmark::kMillisecond);

// The whole text of a full store's saved data, as the saving thread builds it.
void csvFull(benchmark::State& state) {
  const TrendStore& store = fullStore().history.store();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = store.csvText().size();
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(csvFull)->Unit(benchmark::kMillisecond)->Iterations(2);

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// The resident memory a full buffer adds, against the budget the store states.
void fullBufferMemory(benchmark::State& state) {
  for (auto _ : state) {
    const long before = residentKiB();
    auto feed = std::make_unique<ReadingsFeed>();
    auto history = std::make_unique<TrendHistory>(*feed);
    const long empty = residentKiB();
    fill(*feed, TrendStore::kDefaultCapacity);
    const long full = residentKiB();
    state.counters["empty_MB"] = (empty - before) / 1024.0;
    state.counters["full_MB"] = (full - before) / 1024.0;
    state.counters["budget_MB"] = static_cast<double>(history->store().budgetBytes()) / (1024.0 * 1024.0);
  }
}
BENCHMARK(fullBufferMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  // The window is drawn offscreen, so that the benchmark needs no display.
  qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen").toUtf8());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
