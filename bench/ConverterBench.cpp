// The read-outs of both channels against the true input, from converters
// fresh from power-up (15 results a second at 16 bits), on the simulated
// instrument with its converters' own rates, served as the normal cycle
// serves them (one channel every 128 ms); and the smallest step between two
// logged values of a slowly rising input at 1 % of the 10 uA range in normal
// and in high-resolution mode. Prints markdown tables (bench/converter-costs.sh).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "channels/tests/ChannelWiring.hpp"
#include "sim/SimDriver.hpp"

namespace {

using namespace velmora;

// The simulated instrument on a clock the bench moves, before the channels open it.
struct SimulatedInstrument {
  double now = 0;
  SimDriver sim{Scene::constant(0, 0), [this] { return now; }};
  RecordingSleeper sleeper;
  SimulatedInstrument() { sim.setConverterRates(true); }
};

struct Rig : SimulatedInstrument, velmora::testing::ChannelWiring {
  explicit Rig(bool highResolution) : ChannelWiring(sim, sleeper) {
#ifndef VELMORA_BENCH_BEFORE
    if (highResolution) {
      igrp.setRate(kRate15);
      vgrp.setRate(kRate15);
    }
#else
    (void)highResolution;
#endif
  }
  // One cycle: the current, the peak level and the gain panel's turn.
  void cycle() {
    now += 0.128;
    igrp.sbrPollIGrp();
    now += 0.128;
    vgrp.sbrPollVGrp();
    now += 0.128;
  }
};

std::string shown(const ChannelPanelModel& panel) { return panel.Readout.Caption + " " + panel.Unit.Caption; }

}  // namespace

int main() {
  std::printf("| input (current, peak) | first cycle | after 9 s |\n|---|---|---|\n");
  const std::pair<double, double> inputs[] = {{1.2, 0.15}, {5.0, 0.61}, {0.18, 0.02}};
  for (const auto& [microamps, volts] : inputs) {
    Rig r(false);
    r.sim.setInputs(microamps, volts);
    r.cycle();
    const std::string first = shown(r.ipanel) + ", " + shown(r.vpanel);
    while (r.now < 9.0) r.cycle();
    std::printf("| %.2f uA, %.0f mV | %s | %s |\n", microamps, volts * 1000, first.c_str(),
                (shown(r.ipanel) + ", " + shown(r.vpanel)).c_str());
  }

  std::printf("\n| mode | smallest step between logged values (uA) | counts (12-bit scale) |\n|---|---|---|\n");
  for (const bool high : {false, true}) {
#ifdef VELMORA_BENCH_BEFORE
    if (high) break;
#endif
    Rig r(high);
    r.control.IGrpSel = 3;  // 10 uA by hand: the input at 1 % of it
    double smallest = 1e9, smallestCounts = 1e9, last = -1, lastCounts = -1;
    for (int k = 0; k < 600; ++k) {
      r.sim.setInputs(0.1 + k * 1e-5, 0.01);
      r.cycle();
      const double value = r.igrp.IGrpMicroamps();
      const double counts = static_cast<double>(r.igrp.engine().counts());
      if (k > 20 && value != last) smallest = std::min(smallest, std::fabs(value - last));
      if (k > 20 && counts != lastCounts) smallestCounts = std::min(smallestCounts, std::fabs(counts - lastCounts));
      last = value;
      lastCounts = counts;
    }
    std::printf("| %s | %.6f | %g |\n", high ? "high resolution" : "normal", smallest, smallestCounts);
  }
  return 0;
}
