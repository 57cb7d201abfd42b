// The channels against converters at each of their four rates, as they come
// from power-up (15 results a second at 16 bits) or after a configuration
// byte: every read is taken at the resolution its own status byte reports,
// so a reading is the same value, within one 12-bit step, whatever the rate.
// Also the rate that fast and high-resolution modes write, the results made
// before that write, and a power cycle in the middle of a run.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channels/tests/ChannelWiring.hpp"
#include "sim/SimDriver.hpp"

namespace velmora {
namespace {

constexpr std::uint8_t kCurrentAddress = 144;
constexpr std::uint8_t kPeakAddress = 146;

// A simulated instrument on a clock the test moves; a base of its own, so
// that it exists before the channels open it.
struct SimulatedInstrument {
  double now = 0;
  SimDriver sim{Scene::constant(0, 0), [this] { return now; }};
  RecordingSleeper sleeper;
};

// The channels over it.
struct Rig : SimulatedInstrument, testing::ChannelWiring {
  Rig() : ChannelWiring(sim, sleeper) {}
  // Puts both converters at rateCode, gain code 0, as a configuration byte
  // written by somebody else would.
  void startAt(std::uint8_t rateCode) {
    const std::array<std::uint8_t, 1> byte{static_cast<std::uint8_t>(rateCode << 2)};
    for (const std::uint8_t address : {kCurrentAddress, kPeakAddress}) bus.sbrWrite(address, byte, 1);
    sim.clearBusLog();
  }
  // The configuration bytes the program wrote to one converter since the last clear.
  std::vector<std::uint8_t> written(std::uint8_t address) const {
    std::vector<std::uint8_t> bytes;
    for (const SimBusTransaction& t : sim.busLog())
      if ((t.AddressByte & 0xFE) == address && !t.Read) bytes.insert(bytes.end(), t.Written.begin(), t.Written.end());
    return bytes;
  }
};

double twelveBitStep(const ChannelEngine& engine) { return testing::ChannelWiring::twelveBitStep(engine); }

struct Input {
  const char* name;
  double microamps;
  double volts;
};
// In band at 16 bits from power-up (never written by the gain stepping),
// above the band at gain code 0, and below it.
const Input kInputs[] = {
    {"in_band", 1.2, 0.15},
    {"above_band_at_gain_0", 5.0, 0.61},
    {"below_band", 0.18, 0.004},
};

TEST(ConverterRate, EveryRateGivesTheTwelveBitReading) {
  for (const Input& input : kInputs) {
    Rig reference;
    reference.sim.setInputs(input.microamps, input.volts);
    reference.startAt(kRate240);
    reference.serve(12);
    for (std::uint8_t rate = 0; rate < 4; ++rate) {
      SCOPED_TRACE(std::string(input.name) + " at rate code " + std::to_string(rate));
      Rig r;
      r.sim.setInputs(input.microamps, input.volts);
      r.startAt(rate);
      r.serve(12);
      for (const auto& [engine, ref, truth] : {std::tuple{&r.igrp.engine(), &reference.igrp.engine(), input.microamps},
                                               std::tuple{&r.vgrp.engine(), &reference.vgrp.engine(), input.volts}}) {
        SCOPED_TRACE(std::string(engine->table().LogName));
        EXPECT_EQ(engine->range(), ref->range());
        EXPECT_NEAR(engine->reading(), ref->reading(), twelveBitStep(*ref));
        EXPECT_NEAR(engine->reading(), truth, twelveBitStep(*ref));
        EXPECT_EQ(engine->panel().Readout.Caption, ref->panel().Readout.Caption);
      }
    }
  }
}

TEST(ConverterRate, FromPowerUpTheFirstReadingIsRightAndOnlyGainStepsAreWritten) {
  // The converters as every plug-in leaves them: 16-bit codes at gain code 0.
  Rig r;
  r.sim.setInputs(1.2, 0.15);
  r.sim.clearBusLog();
  r.serve(1);
  EXPECT_NEAR(r.igrp.IGrpMicroamps(), 1.2, twelveBitStep(r.igrp.engine()));
  EXPECT_NEAR(r.vgrp.PeakVolts(), 0.15, twelveBitStep(r.vgrp.engine()));
  EXPECT_EQ(r.igrp.engine().rateRead(), kRate15);
  // The finer code is kept: a 16th of a 12-bit count is a step of its own.
  EXPECT_EQ(r.igrp.engine().counts(), r.igrp.engine().code() / 16.0);
  r.serve(8);
  // Normal mode keeps the instrument's own bytes: only the gain steps, as
  // 000000GG, which select 240 results a second at 12 bits.
  EXPECT_EQ(r.written(kCurrentAddress), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(r.igrp.engine().rateRead(), kRate240);
  EXPECT_NEAR(r.igrp.IGrpMicroamps(), 1.2, twelveBitStep(r.igrp.engine()));
}

TEST(ConverterRate, NoDeviceKeepsMinusOneCountsUnscaled) {
  Rig r;
  r.sim.setUnplugged(true);
  r.port.sbrInitUsb();
  r.serve(1);
  EXPECT_EQ(r.igrp.engine().counts(), -1.0);
  EXPECT_EQ(r.igrp.engine().gainRead(), 3);
  EXPECT_EQ(r.igrp.IGrpMicroamps(), 0.0);
}

struct ModeCase {
  const char* name;
  std::uint8_t rate;
};
const ModeCase kModes[] = {{"fast", kRate240}, {"high_resolution", kRate15}};

TEST(ConverterRate, AModeWritesItsRateWithTheGainCodeKeptBeforeItCountsAReading) {
  for (const ModeCase& mode : kModes) {
    SCOPED_TRACE(mode.name);
    Rig r;
    r.sim.setInputs(0.18, 0.004);  // below the band: the gain is stepped up
    r.serve(6);                    // normal mode: gain code written 000000GG
    const std::uint8_t gainBefore = r.igrp.engine().adcState().GainCode;
    ASSERT_GT(gainBefore, 0);
    for (const std::uint8_t byte : r.written(kCurrentAddress)) EXPECT_EQ(byte & 0x0C, 0) << int(byte);
    r.sim.clearBusLog();
    r.igrp.setRate(mode.rate);
    r.vgrp.setRate(mode.rate);
    // The service writes the rate and the gain code first; the new result it
    // then reads may have been made before that write: not counted.
    r.sim.setInputs(0.2, 0.005);
    r.serve(1);
    ASSERT_FALSE(r.sim.busLog().empty());
    EXPECT_FALSE(r.sim.busLog().front().Read);
    EXPECT_EQ(r.written(kCurrentAddress),
              std::vector<std::uint8_t>{static_cast<std::uint8_t>((mode.rate << 2) | gainBefore)});
    EXPECT_NEAR(r.igrp.IGrpMicroamps(), 0.18, twelveBitStep(r.igrp.engine()));
    r.serve(12);
    EXPECT_EQ(r.igrp.engine().rateRead(), mode.rate);
    // Every gain step after it carries the same rate bits.
    for (const std::uint8_t byte : r.written(kCurrentAddress)) EXPECT_EQ(byte & 0x0C, mode.rate << 2) << int(byte);
    EXPECT_NEAR(r.igrp.IGrpMicroamps(), 0.2, twelveBitStep(r.igrp.engine()));
    EXPECT_NEAR(r.vgrp.PeakVolts(), 0.005, twelveBitStep(r.vgrp.engine()));
  }
}

TEST(ConverterRate, HighResolutionKeepsSixteenTimesFinerSteps) {
  // A slowly rising input at the bottom of the 0.3 uA range: the values seen
  // in normal mode are whole 12-bit counts apart, in high resolution 16ths.
  for (const ModeCase& mode : {ModeCase{"normal", kRate240}, ModeCase{"high_resolution", kRate15}}) {
    SCOPED_TRACE(mode.name);
    Rig r;
    if (mode.rate == kRate15) {
      r.igrp.setRate(kRate15);
      r.vgrp.setRate(kRate15);
    }
    r.sim.setInputs(0.01, 0.001);
    r.serve(20);
    ASSERT_EQ(r.igrp.engine().gainRead(), 3);
    double smallest = 1e9;
    double last = r.igrp.engine().counts();
    for (int k = 1; k <= 400; ++k) {
      r.sim.setInputs(0.01 + k * 2e-5, 0.001);
      r.serve(1);
      const double counts = r.igrp.engine().counts();
      if (counts != last) smallest = std::min(smallest, std::fabs(counts - last));
      last = counts;
    }
    EXPECT_EQ(smallest, mode.rate == kRate15 ? 1.0 / 16 : 1.0);
  }
}

TEST(ConverterRate, FastModeTakesEveryNewResultOnceAndSurvivesAPowerCycle) {
  Rig r;
  r.sim.setConverterRates(true);
  r.sim.setInputs(1.2, 0.15);
  r.igrp.setRate(kRate240);
  r.vgrp.setRate(kRate240);
  int taken = 0;
  const auto run = [&](double seconds) {
    const double end = r.now + seconds;
    while (r.now < end) {
      r.now += 0.0005;
      if (r.igrp.pollNew()) {
        ++taken;
        // A reading counted in fast mode was made at the fast rate.
        EXPECT_EQ(r.igrp.engine().rateRead(), kRate240);
        EXPECT_NEAR(r.igrp.IGrpMicroamps(), 1.2, twelveBitStep(r.igrp.engine()));
      }
    }
  };
  run(1.0);
  const auto delivered = r.sim.converterResultsRead(kCurrentAddress);
  // Each new result is taken once; the first after the rate's write (and
  // after each gain step) is left, as it may have been made before it.
  EXPECT_LE(static_cast<std::uint64_t>(taken), delivered);
  EXPECT_GE(static_cast<std::uint64_t>(taken) + 6, delivered);
  EXPECT_GE(taken, 230);
  EXPECT_LE(taken, 240);

  // A replug: the converters come back at 15 results a second, 16 bits.
  r.sim.powerCycle();
  r.port.sbrInitUsb();
  r.sim.clearBusLog();
  taken = 0;
  run(0.02);
  // The program sees the power-up rate and writes its own again at once.
  ASSERT_FALSE(r.written(kCurrentAddress).empty());
  EXPECT_EQ(r.written(kCurrentAddress).front() & 0x0C, 0);
  run(0.48);
  EXPECT_GE(taken, 110);
}

}  // namespace
}  // namespace velmora
