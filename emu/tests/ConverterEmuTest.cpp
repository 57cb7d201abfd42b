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

}  // namespace
}  // namespace velmora
