// The two channels end to end against the simulated instrument: SimDriver
// behind the USB port (pauses recorded, never slept) and the bus engine.
// Inputs are set in the simulator; after a few services the converter's gain
// code, the range, the bar and the read-out must be what the channel rules
// predict. Also start-up, manual ranges, saturation and a missing device.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bus/I2CM.hpp"
#include "channels/IGrpM.hpp"
#include "channels/ReadingsLog.hpp"
#include "channels/VGrpM.hpp"
#include "frontend/Commands.hpp"
#include "sim/SimDriver.hpp"
#include "usb/Sleeper.hpp"
#include "usb/USBPortM.hpp"

namespace velmora {
namespace {

// One program's worth of channel wiring over a simulated instrument.
struct Bench {
  explicit Bench(bool open = true) {
    setup.UaOffset = 0;
    setup.VoltsOffset = 0;
    port.setWriteObserver([this](std::span<const std::uint8_t> s) { streams.emplace_back(s.begin(), s.end()); });
    if (open) port.sbrInitUsb();
    igrp.sbrInitIGrp();
    vgrp.sbrInitVGrp();
    streams.clear();
  }
  void serve(int times) {
    for (int k = 0; k < times; ++k) {
      igrp.sbrPollIGrp();
      vgrp.sbrPollVGrp();
    }
  }
  // Streams of one-byte writes (27 x 1 + 34 bytes) sent so far.
  int writeCount() const {
    int n = 0;
    for (const auto& s : streams) n += s.size() == 61 ? 1 : 0;
    return n;
  }

  SimDriver sim{Scene::constant(0, 0)};
  SetupValues setup;
  RecordingSleeper sleeper;
  USBPortM port{sim, setup, sleeper};
  I2CM bus{port};
  ControlState control;
  ChannelPanelModel ipanel = ChannelPanelModel::currentDesign();
  ChannelPanelModel vpanel = ChannelPanelModel::peakDesign();
  IGrpM igrp{bus, port.UsbOk(), setup, control, ipanel};
  VGrpM vgrp{bus, port.UsbOk(), setup, control, vpanel};
  std::vector<std::vector<std::uint8_t>> streams;
};

void expectBars(const ChannelPanelModel& panel, const std::array<BarRect, 3>& bars) {
  for (std::size_t z = 0; z < 3; ++z) {
    SCOPED_TRACE("segment " + std::to_string(z));
    EXPECT_EQ(panel.Box.Bars[z].Visible, bars[z].Visible);
    if (!bars[z].Visible) continue;
    // One count of the converter moves a bar edge by less than a twip.
    EXPECT_NEAR(panel.Box.Bars[z].Top, bars[z].Top, 1);
    EXPECT_NEAR(panel.Box.Bars[z].Height, bars[z].Height, 1);
  }
}

std::array<std::string, 5> captionsOf(const ChannelPanelModel& panel) {
  std::array<std::string, 5> c;
  for (std::size_t i = 0; i < 5; ++i) c[i] = panel.ScaleLabels[i].Caption;
  return c;
}

TEST(ChannelStartUp, ConstantsZonesAndFirstLayout) {
  Bench b;
  EXPECT_EQ(b.control.IGrpSel, 5);
  EXPECT_EQ(b.control.VGrpSel, 5);
  EXPECT_EQ(b.igrp.engine().range(), 0);
  EXPECT_EQ(b.vgrp.engine().range(), 0);
  // Worked out by hand: 0.73 (3.65 V of 5 V) x 16384 = 11960.32 counts for
  // 30 uA, 398.67733 counts per uA; 16384 / 5 V = 3276.8 counts per V.
  EXPECT_NEAR(b.igrp.engine().countsPerUnit(), 398.67733, 1e-5);
  EXPECT_EQ(b.vgrp.engine().countsPerUnit(), 3276.8);
  const UpLimits up{79.73547, 279.07413, 797.35467, 2790.74133};
  const PerRange hold{11.96032, 39.86773, 119.6032, 398.67733, 1196.032};
  for (std::size_t k = 0; k < up.size(); ++k) EXPECT_NEAR(b.igrp.engine().upLimit()[k], up[k], 1e-5) << k;
  for (std::size_t r = 0; r < hold.size(); ++r) EXPECT_NEAR(b.igrp.engine().holdLimit()[r], hold[r], 1e-5) << r;
  // 100 % of the 10 uA range: 100 / 3986.7733 counts; 30 mV: 100 / 98.304 counts.
  EXPECT_NEAR(b.igrp.engine().pctFactor()[3], 0.02508294, 1e-8);
  EXPECT_NEAR(b.vgrp.engine().pctFactor()[0], 1.01725260, 1e-8);
  const ZoneTable bottom{{{2835, 2835}, {676, 564}, {250, 220}}};
  const ZoneTable top{{{676, 564}, {250, 220}, {0, 0}}};
  EXPECT_EQ(b.igrp.engine().zoneBottom(), bottom);
  EXPECT_EQ(b.igrp.engine().zoneTop(), top);
  EXPECT_EQ(b.vgrp.engine().zoneBottom(), bottom);
  EXPECT_EQ(b.vgrp.engine().zoneTop(), top);
  // Start-up lays out the range-0 scale at once and touches no bus.
  EXPECT_EQ(b.ipanel.Box.TickY[15], 676);
  EXPECT_EQ(b.ipanel.ScaleLabels[3].Top, 1531);
  EXPECT_EQ(b.ipanel.ScaleLabels[0].Top, 3735);
  EXPECT_EQ(b.ipanel.ScaleLabels[4].Top, 855);
  EXPECT_EQ(captionsOf(b.ipanel), (std::array<std::string, 5>{".003", ".01", ".03", ".1", ".3"}));
  EXPECT_EQ(b.ipanel.Unit.Caption, "uA");
  EXPECT_EQ(captionsOf(b.vpanel), (std::array<std::string, 5>{".3", "1", "3", "10", "30"}));
  EXPECT_EQ(b.vpanel.Unit.Caption, "mV");
  EXPECT_EQ(b.streams.size(), 0u);
  EXPECT_EQ(b.vgrp.PeakVolts(), 0.0);
}

TEST(ChannelSim, CurrentSettlesAtPredictedGainRangeBarAndReadout) {
  struct Row {
    const char* name;
    double microamps;
    int gainCode;
    std::int16_t range;
    const char* readout;
    std::array<BarRect, 3> bars;
  };
  const BarRect hidden{0, 0, false};
  const Row rows[] = {
      // 5 uA: 997 counts at x4; 50 % of 10 uA, h 2408 in series 1.
      {"5uA_range3", 5, 2, 3, "5.0", {{{564, 2271, true}, {427, 137, true}, hidden}}},
      // 19 uA: 947 counts at x1; 63.3 % of 30 uA, h 2554 in series 0.
      {"19uA_range4", 19, 0, 4, "19.0", {{{676, 2159, true}, {281, 395, true}, hidden}}},
      // 0.5 uA: 199 counts at x8, too low but no more gain; 50 % of 1 uA.
      {"0_5uA_range1_top_gain", 0.5, 3, 1, "0.50", {{{564, 2271, true}, {427, 137, true}, hidden}}},
      // 0.15 uA: 60 counts at x8; 50.2 % of 0.3 uA, h 2410 in series 0.
      {"0_15uA_range0", 0.15, 3, 0, "0.15", {{{676, 2159, true}, {425, 251, true}, hidden}}},
      // 40 uA, above the top range: the bar stands full.
      {"40uA_over_full_scale", 40, 0, 4, "40.0", {{{676, 2159, true}, {250, 426, true}, {0, 250, true}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    b.sim.setInputs(row.microamps, 0.5);
    b.serve(10);
    EXPECT_EQ(b.sim.converterGainCode(144), row.gainCode);
    EXPECT_EQ(b.igrp.engine().adcState().GainCode, row.gainCode);
    EXPECT_EQ(b.igrp.IGrpGainRead(), row.gainCode);
    EXPECT_EQ(b.igrp.engine().range(), row.range);
    EXPECT_EQ(b.ipanel.Readout.Caption, row.readout);
    EXPECT_EQ(b.ipanel.Unit.Caption, "uA");
    expectBars(b.ipanel, row.bars);
    // Settled: one more service reads once and writes nothing.
    b.streams.clear();
    b.igrp.sbrPollIGrp();
    EXPECT_EQ(b.streams.size(), 1u);
  }
}

TEST(ChannelSim, PeakSettlesAtPredictedGainRangeReadoutAndPeakVolts) {
  struct Row {
    const char* name;
    double volts;
    int gainCode;
    std::int16_t range;
    const char* readout;
    const char* unit;
  };
  const Row rows[] = {
      {"0_5V_range3", 0.5, 2, 3, "0.50", "V"},    // 819 counts at x4
      {"2V_range4", 2, 0, 4, "2.00", "V"},        // 819 counts at x1
      {"25mV_range1", 0.025, 3, 1, "25", "mV"},   // 82 counts at x8
      {"150mV_range2", 0.15, 3, 2, "150", "mV"},  // 492 counts at x8
      {"5mV_range0", 0.005, 3, 0, "4.9", "mV"},   // 16 counts at x8: 4.88 mV
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    const double& peak = b.vgrp.PeakVolts();
    b.sim.setInputs(1, row.volts);
    b.serve(10);
    EXPECT_EQ(b.sim.converterGainCode(146), row.gainCode);
    EXPECT_EQ(b.vgrp.engine().adcState().GainCode, row.gainCode);
    EXPECT_EQ(b.vgrp.engine().range(), row.range);
    EXPECT_EQ(b.vpanel.Readout.Caption, row.readout);
    EXPECT_EQ(b.vpanel.Unit.Caption, row.unit);
    // Within one converter count of the input at the gain in force.
    EXPECT_NEAR(peak, row.volts, 8.0 / 3276.8);
    EXPECT_EQ(peak, b.vgrp.engine().counts() * std::pow(2.0, 3 - row.gainCode) / 3276.8);
  }
}

TEST(ChannelSim, GainStepsTowardsTheBandOneCodeEveryTwoReadings) {
  Bench b;
  b.sim.setInputs(0.05, 0);  // 2.5 counts at x1, 20 at x8: too low at every gain
  std::vector<int> codes;
  for (int k = 0; k < 8; ++k) {
    b.igrp.sbrPollIGrp();
    codes.push_back(b.sim.converterGainCode(144));
  }
  EXPECT_EQ(codes, (std::vector<int>{0, 1, 1, 2, 2, 3, 3, 3}));
  EXPECT_EQ(b.writeCount(), 3);
  // The written byte carries only the gain code.
  ASSERT_GE(b.streams.size(), 3u);
  EXPECT_EQ(b.streams[2], I2CM::buildWriteStream(144, std::array<std::uint8_t, 1>{1}, 1));
}

TEST(ChannelSim, SaturatedConverterStepsDownAndThenReadsTrue) {
  Bench b;
  b.sim.setConverterGainCode(144, 3);  // while the engine's GainCode is still 0
  b.sim.setInputs(30, 0);              // 3.65 V at the converter: saturated at x8
  b.igrp.sbrPollIGrp();
  // Its top 16-bit code from power-up, a hair under 2048 on the 12-bit scale.
  EXPECT_EQ(b.igrp.engine().counts(), 32767 / 16.0);
  EXPECT_EQ(b.igrp.engine().range(), 3);
  EXPECT_EQ(b.ipanel.Readout.Caption, "5.1");  // the saturated value
  b.igrp.sbrPollIGrp();                        // second high reading: the gain steps down to code 0
  EXPECT_EQ(b.sim.converterGainCode(144), 0);
  b.serve(1);
  EXPECT_EQ(b.igrp.IGrpGainRead(), 0);
  EXPECT_EQ(b.ipanel.Readout.Caption, "30.0");
  expectBars(b.ipanel, {{{676, 2159, true}, {250, 426, true}, {0, 250, true}}});
}

TEST(ChannelSim, ManualRangesAndTheirLayout) {
  Bench b;
  b.sim.setInputs(1.234, 0.2346);
  b.control.IGrpSel = 2;
  b.control.VGrpSel = 2;
  b.serve(10);
  EXPECT_EQ(b.igrp.engine().range(), 2);
  EXPECT_EQ(b.ipanel.Readout.Caption, "1.2");
  EXPECT_EQ(captionsOf(b.ipanel), (std::array<std::string, 5>{".03", ".1", ".3", "1", "3"}));
  EXPECT_EQ(b.vpanel.Readout.Caption, "235");
  EXPECT_EQ(captionsOf(b.vpanel), (std::array<std::string, 5>{"3", "10", "30", "100", "300"}));
  // Range 3 (series 1): the tick of c = 3 at Y 2159, captions at c = 3, 10, 30.
  b.control.IGrpSel = 3;
  b.igrp.sbrPollIGrp();
  EXPECT_EQ(b.ipanel.Box.TickY[1], 2159);
  EXPECT_EQ(b.ipanel.ScaleLabels[1].Top, 3014);
  EXPECT_EQ(b.ipanel.ScaleLabels[2].Top, 2272);
  EXPECT_EQ(b.ipanel.ScaleLabels[3].Top, 1596);
  EXPECT_EQ(captionsOf(b.ipanel), (std::array<std::string, 5>{".1", ".3", "1", "3", "10"}));
  EXPECT_EQ(b.ipanel.Readout.Caption, "1.2");
}

TEST(ChannelSim, PeakUnitFollowsTheAutoRange) {
  struct Step {
    double volts;
    std::int16_t range;
    const char* unit;
    const char* readout;
  };
  // 0.05 V from range 3: at or below its hold limit 0.1 V, down to range 1.
  const Step steps[] = {{0.15, 2, "mV", "150"}, {0.5, 3, "V", "0.50"}, {0.05, 1, "mV", "50"}};
  Bench b;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.volts);
    b.sim.setInputs(1, step.volts);
    b.serve(10);
    EXPECT_EQ(b.vgrp.engine().range(), step.range);
    EXPECT_EQ(b.vpanel.Unit.Caption, step.unit);
    EXPECT_EQ(b.vpanel.Readout.Caption, step.readout);
  }
}

TEST(ChannelSim, OffsetsAreAddedToTheReadoutOnly) {
  Bench b;
  b.setup.UaOffset = 0.01;
  b.setup.VoltsOffset = -1;  // larger than any reading: floored at 0
  b.sim.setInputs(0, 0.5);
  b.serve(10);
  EXPECT_EQ(b.ipanel.Readout.Caption, "0.010");
  EXPECT_EQ(b.vpanel.Readout.Caption, "0.000");
  EXPECT_EQ(b.vgrp.PeakVolts(), 0.0);
  EXPECT_EQ(b.vgrp.engine().range(), 3);  // the range ignores the offset
}

TEST(ChannelSim, MissingDevice) {
  struct Row {
    const char* name;
    bool opened;  // the port was opened before the device went away
    std::int16_t sel;
    const char* current;
    const char* peak;
  };
  const Row rows[] = {
      // Never opened: UsbOk false, zeros in the range's pattern.
      {"never_opened_auto", false, 5, "0.000", "0.0"},
      {"never_opened_range4", false, 4, "0.00", "0.000"},
      // Unplugged while open: the first failed transaction loses the device, UsbOk false.
      {"unplugged_auto", true, 5, "0.000", "0.0"},
      {"unplugged_range3", true, 3, "0.00", "0.000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b(row.opened);
    b.sim.setInputs(20, 2);
    b.serve(4);  // in range 4 with both channels
    b.control.IGrpSel = row.sel;
    b.control.VGrpSel = row.sel;
    b.sim.setUnplugged(true);
    b.streams.clear();
    b.serve(3);
    EXPECT_EQ(b.port.UsbOk(), kFalse);
    EXPECT_EQ(b.port.deviceLost(), row.opened);
    EXPECT_EQ(b.igrp.engine().counts(), -1);
    EXPECT_EQ(b.igrp.IGrpGainRead(), 3);
    EXPECT_EQ(b.vgrp.engine().counts(), -1);
    EXPECT_EQ(b.igrp.engine().range(), row.sel == Commands::kAutoRange ? 0 : row.sel);
    EXPECT_EQ(b.ipanel.Readout.Caption, row.current);
    EXPECT_EQ(b.vpanel.Readout.Caption, row.peak);
    EXPECT_EQ(b.vgrp.PeakVolts(), 0.0);
    // The bar drops to 0; nothing is written to a converter that reports gain 3.
    EXPECT_EQ(b.ipanel.Box.Bars[0].Height, 0);
    EXPECT_EQ(b.ipanel.Box.Bars[0].Top, 2835);
    EXPECT_EQ(b.ipanel.Box.Bars[1].Visible, false);
    EXPECT_EQ(b.writeCount(), 0);
  }
}

TEST(ChannelSim, LogRowsFromTheEngines) {
  Bench b;
  b.sim.setInputs(5, 0.025);
  b.serve(10);
  EXPECT_EQ(currentRow(1.25, b.igrp),
            (ReadingsRow{1.25, "current", countsText(b.igrp.engine().counts()), "2", "10 uA", "5.0", "uA"}));
  EXPECT_EQ(peakRow(1.5, b.vgrp),
            (ReadingsRow{1.5, "peak", countsText(b.vgrp.engine().counts()), "3", "100 mV", "25", "mV"}));
}

}  // namespace
}  // namespace velmora
