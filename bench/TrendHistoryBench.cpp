// The trend history in fast mode: both channels fed 160 readings a second in
// simulated time for 1 hour and for 25 hours, then the resident size of this
// process (the store is all it holds beside the benchmark library), the bytes
// the store holds, the span it keeps, and the redraw's work at the "All" span:
// both channels decimated to 1200 pixel columns and their statistics.
//   velmora_trend_history_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "trend/TrendStore.hpp"

namespace {

using velmora::Panel;
using velmora::PlotPoint;
using velmora::Reading;
using velmora::TrendChannelId;
using velmora::TrendStore;

constexpr double kFastRate = 160.0;  // readings a second per channel, as measured in fast mode
constexpr int kColumns = 1200;       // the plot's width in pixels

// The resident size of this process, in bytes.
double residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
  }
  return 0;
}

// A store fed hours of fast-mode readings of both channels.
std::unique_ptr<TrendStore> filled(double hours) {
  auto store = std::make_unique<TrendStore>();
  Reading r;
  r.GainCode = 3;
  r.Range = 2;
  r.RangeText = " 3 uA";
  r.Unit = "uA";
  r.Readout = "1.23";
  r.DeviceUsable = true;
  const auto n = static_cast<std::uint64_t>(hours * 3600 * kFastRate);
  std::uint32_t x = 1;
  for (std::uint64_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    r.Seconds = static_cast<double>(i) / kFastRate;
    r.Value = 1.0 + (x >> 8) / double(1u << 24) + (i % 100003 == 0 ? 40.0 : 0.0);
    r.Counts = r.Value * 100;
    for (const Panel panel : {Panel::Current, Panel::Peak}) {
      r.Source = panel;
      store->add(r);
    }
  }
  return store;
}

void fillAndRedraw(benchmark::State& state, double hours) {
  const double before = residentBytes();
  const std::unique_ptr<TrendStore> store = filled(hours);
  const double after = residentBytes();
  std::vector<PlotPoint> points;
  const double from = store->oldestSeconds(), to = store->newestSeconds();
  for (auto _ : state) {
    for (const TrendChannelId id : {TrendChannelId::Current, TrendChannelId::Peak}) {
      velmora::decimate(store->channel(id), from, to, kColumns, points);
      benchmark::DoNotOptimize(points.data());
      benchmark::DoNotOptimize(store->stats(id, from, to));
    }
  }
  state.counters["resident_MB"] = after / 1e6;
  state.counters["store_resident_MB"] = (after - before) / 1e6;
  state.counters["store_held_MB"] = static_cast<double>(store->heldBytes()) / 1e6;
  state.counters["budget_MB"] = static_cast<double>(store->budgetBytes()) / 1e6;
  state.counters["kept_hours"] = (to - from) / 3600.0;
  state.counters["points"] = static_cast<double>(points.size());
}

void BM_FastHistory1h(benchmark::State& state) { fillAndRedraw(state, 1.0); }
void BM_FastHistory25h(benchmark::State& state) { fillAndRedraw(state, 25.0); }

}  // namespace

BENCHMARK(BM_FastHistory1h)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_FastHistory25h)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK_MAIN();
