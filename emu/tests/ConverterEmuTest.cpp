// The converters behind the emulated chip, read and written by the bus engine
// over the real libftdi1: the resolution of the rate in force, and a replug
// that is a power-up (register 0x8C, 16-bit codes), with and without the
// converters' own timing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <vector>

#include "bus/I2CM.hpp"
#include "channels/tests/ChannelWiring.hpp"
#include "emu/UsbEmu.hpp"
#include "emu/tests/EmuFixture.hpp"
#include "state/SetupValues.hpp"
#include "usb/LibFtdiDriver.hpp"
#include "usb/Sleeper.hpp"
#include "usb/USBPortM.hpp"

namespace velmora {
namespace {

using ConverterEmu = testing::EmuTest;

struct Read {
  std::int32_t counts = 0;
  std::uint8_t status = 0;
  bool operator==(const Read&) const = default;
};

void PrintTo(const Read& r, std::ostream* os) {
  *os << "{" << r.counts << ", 0x" << std::hex << static_cast<int>(r.status) << std::dec << "}";
}

// The bus engine on the USB port over libftdi, opening serial 12345678.
struct Bus {
  Bus() { port.sbrInitUsb(); }
  Read read() {
    Read r;
    r.status = bus.fntRead(0x92, r.counts);
    return r;
  }
  void write(std::uint8_t config) {
    const std::uint8_t data[] = {config};
    bus.sbrWrite(0x92, data, 1);
  }
  // Reads until the read `want` comes, for at most two seconds; every read on
  // the way is kept.
  std::vector<Read> readUntil(Read want) {
    std::vector<Read> reads;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    do {
      reads.push_back(read());
    } while (!(reads.back() == want) && std::chrono::steady_clock::now() < until);
    return reads;
  }

  LibFtdiDriver driver;
  SetupValues setup;
  RecordingSleeper sleeper;
  USBPortM port{driver, setup, sleeper};
  I2CM bus{port};
};

emu::ChipSettings peakAt(double volts, bool timed) {
  emu::ChipSettings settings;
  settings.PeakVolts = volts;
  settings.Timed = timed;
  return settings;
}

// Without timing every read is a new conversion, at the resolution of the rate in force.
TEST_F(ConverterEmu, AReplugIsAPowerUp) {
  emu::setDevices({peakAt(1.0, false)});
  Bus b;
  ASSERT_EQ(b.port.UsbOk(), kTrue) << b.driver.lastErrorText();
  EXPECT_EQ(emu::instrument(0).converter(0x92).configRegister(), 0x8C);
  EXPECT_EQ(b.read(), (Read{6554, 0x0C}));  // 6553.6: gain code 0 at 16 bits

  b.write(0x02);  // 240/s at 12 bits, gain code 2
  EXPECT_EQ(emu::instrument(0).converter(0x92).resolutionBits(), 12);
  EXPECT_EQ(b.read(), (Read{1638, 0x02}));  // 1638.4

  emu::unplug(0);
  emu::replug(0);
  const SimConverter& converter = emu::instrument(0).converter(0x92);
  EXPECT_EQ(converter.configRegister(), 0x8C);
  EXPECT_EQ(converter.gainCode(), 0);
  EXPECT_EQ(converter.resolutionBits(), 16);
  b.port.sbrInitUsb();
  ASSERT_EQ(b.port.UsbOk(), kTrue) << b.driver.lastErrorText();
  EXPECT_EQ(b.read(), (Read{6554, 0x0C}));
}

// With the chip's timing the converters convert on the wall clock: a replug
// clears the result register, and its first result, one period later, is a
// 16-bit code at gain code 0.
TEST_F(ConverterEmu, AReplugIsAPowerUpWithTheConvertersTiming) {
  emu::setDevices({peakAt(1.0, true)});
  Bus b;
  ASSERT_EQ(b.port.UsbOk(), kTrue) << b.driver.lastErrorText();
  b.write(0x02);  // 240/s at 12 bits, gain code 2
  std::vector<Read> reads = b.readUntil({1638, 0x02});
  EXPECT_EQ(reads.back(), (Read{1638, 0x02}));
  // On the way only a 16-bit result made before the write can come.
  for (const Read& r : reads) EXPECT_EQ(r.status & 0x1F, 0x02);

  emu::unplug(0);
  emu::replug(0);
  b.port.sbrInitUsb();
  ASSERT_EQ(b.port.UsbOk(), kTrue) << b.driver.lastErrorText();
  reads = b.readUntil({6554, 0x0C});
  // Reads before the first conversion answer the cleared register as read before.
  for (std::size_t i = 0; i + 1 < reads.size(); ++i) EXPECT_EQ(reads[i], (Read{0, 0x8C})) << "read " << i;
  EXPECT_EQ(reads.back(), (Read{6554, 0x0C}));
}

// The real libftdi1 and a sleeper, before the channels that open the device.
struct Libftdi {
  LibFtdiDriver driver;
  RecordingSleeper sleeper;
};

// Both channels over the real libftdi1, served as the normal cycle does.
struct Channels : Libftdi, testing::ChannelWiring {
  Channels() : ChannelWiring(driver, sleeper) {}
  static double step(const ChannelEngine& e) { return twelveBitStep(e); }
};

// Inputs in band at 16 bits, above the band at gain code 0 and below it, at
// each of the converters' four rates: the read-out is the 12-bit one.
TEST_F(ConverterEmu, EveryRateGivesTheTwelveBitReadoutThroughLibftdi) {
  const std::pair<double, double> inputs[] = {{1.2, 0.15}, {5.0, 0.61}, {0.18, 0.004}};
  for (const auto& [microamps, volts] : inputs) {
    for (int rate = 0; rate < 4; ++rate) {
      SCOPED_TRACE(std::to_string(microamps) + " uA at rate code " + std::to_string(rate));
      emu::ChipSettings settings;
      settings.CurrentMicroamps = microamps;
      settings.PeakVolts = volts;
      emu::setDevices({settings});
      for (const std::uint8_t address : {0x90, 0x92}) emu::instrument(0).converter(address).setRateCode(rate);
      Channels c;
      ASSERT_EQ(c.port.UsbOk(), kTrue) << c.driver.lastErrorText();
      c.serve(12);
      EXPECT_NEAR(c.igrp.IGrpMicroamps(), microamps, Channels::step(c.igrp.engine()));
      EXPECT_NEAR(c.vgrp.PeakVolts(), volts, Channels::step(c.vgrp.engine()));
    }
  }
}

// A replug in the middle of a run: the converters come back at 16 bits and
// gain code 0, and the readings are right from the first one after it.
TEST_F(ConverterEmu, AReplugInTheMiddleOfARunKeepsTheReadingsRight) {
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "normal");
    emu::ChipSettings settings;
    settings.CurrentMicroamps = 0.18;
    settings.PeakVolts = 0.02;
    emu::setDevices({settings});
    Channels c;
    if (fast) {
      c.igrp.setRate(kRate240);
      c.vgrp.setRate(kRate240);
    }
    c.serve(12);
    ASSERT_EQ(c.igrp.engine().gainRead(), 3);
    EXPECT_NEAR(c.igrp.IGrpMicroamps(), 0.18, Channels::step(c.igrp.engine()));
    emu::unplug(0);
    emu::replug(0);
    c.port.sbrInitUsb();
    ASSERT_EQ(c.port.UsbOk(), kTrue) << c.driver.lastErrorText();
    for (int k = 0; k < 12; ++k) {
      c.serve(1);
      // At gain code 0 and 16 bits, and then on the way back up: within one
      // count of the gain read, never 16 times off.
      EXPECT_NEAR(c.igrp.IGrpMicroamps(), 0.18, Channels::step(c.igrp.engine())) << k;
      EXPECT_NEAR(c.vgrp.PeakVolts(), 0.02, Channels::step(c.vgrp.engine())) << k;
    }
    EXPECT_EQ(c.igrp.engine().gainRead(), 3);
    EXPECT_EQ(c.igrp.engine().rateRead(), kRate240);  // the gain steps, and fast mode, wrote 12 bits
  }
}

// Fast mode with the chip's and the converters' timing: each result the
// program counts is new, and it counts none twice.
TEST_F(ConverterEmu, FastModeCountsEveryNewResultOnce) {
  emu::ChipSettings settings;
  settings.CurrentMicroamps = 1.2;
  settings.PeakVolts = 0.15;
  settings.Timed = true;
  emu::setDevices({settings});
  Channels c;
  ASSERT_EQ(c.port.UsbOk(), kTrue) << c.driver.lastErrorText();
  c.bus.setLean(true);
  c.igrp.setRate(kRate240);
  const SimConverter& converter = emu::instrument(0).converter(0x90);
  int taken = 0;
  const std::uint64_t before = converter.resultsRead();
  for (int k = 0; k < 400; ++k) {
    if (c.igrp.pollNew()) {
      ++taken;
      if (taken > 3) {
        EXPECT_EQ(c.igrp.engine().rateRead(), kRate240);
        EXPECT_NEAR(c.igrp.IGrpMicroamps(), 1.2, Channels::step(c.igrp.engine()));
      }
    }
  }
  // Every counted reading was a result the converter delivered as new; the
  // ones left out are the first after each write.
  const std::uint64_t delivered = converter.resultsRead() - before;
  EXPECT_LE(static_cast<std::uint64_t>(taken), delivered);
  EXPECT_GE(static_cast<std::uint64_t>(taken) + 6, delivered);
  EXPECT_GT(taken, 10);
}

}  // namespace
}  // namespace velmora
