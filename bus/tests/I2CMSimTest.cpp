// The bus engine through the USB port against the simulated instrument: what
// the converters decoded and answered, and what fntRead made of it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "bus/I2CM.hpp"
#include "sim/SimDriver.hpp"
#include "usb/Sleeper.hpp"
#include "usb/USBPortM.hpp"
#include "usb/tests/FinishesWithin.hpp"

namespace velmora {
namespace {

// Fixture that joins bus, port and simulated instrument: a bus call becomes a byte stream in the
// port, the simulator decodes that stream as pin changes, and the tests check the result at both
// ends. Member order matters, since the port holds the simulator, setup and sleeper, and the bus
// holds the port.
class BusOverSim : public ::testing::Test {
 protected:
  void SetUp() override {
    // The span only views the port's bytes, so each stream is copied. The observer is set before
    // the port opens, so a write made while opening would be recorded too.
    port.setWriteObserver([this](std::span<const std::uint8_t> s) { streams.emplace_back(s.begin(), s.end()); });
    port.sbrInitUsb();
    // A fatal failure here keeps the test body from running on a port that never opened.
    ASSERT_EQ(port.UsbOk(), kTrue);
  }
  // The clock is fixed at 0, so results don't depend on how long a test takes.
  SimDriver sim{Scene::constant(0, 0), [] { return 0.0; }};
  SetupValues setup;
  RecordingSleeper sleeper;
  USBPortM port{sim, setup, sleeper};
  I2CM bus{port};
  std::vector<std::vector<std::uint8_t>> streams;
};

TEST_F(BusOverSim, ReadReturnsWhatTheConverterHolds) {
  struct Row {
    const char* name;
    std::uint8_t address;
    double microamps;
    double volts;
    int gain;
    std::vector<std::uint8_t> answered;
    std::int32_t value;
    std::uint8_t status;
  };
  // Codes follow volts * 2^gain * 32768 / 5, clamped to 16 bits; for current, 30 uA counts as 3.65
  // V. So 3 uA is 0.365 V, and at gain code 3 that gives 0.365 * 8 * 32768 / 5 = 19136.5, rounded
  // to 19137 (0x4AC1). The status byte holds the gain code in bits 1..0: rate 3 and gain 3 give
  // 0x0F.
  const Row rows[] = {
      // From power-up the converters give 16-bit codes at 15 results a second:
      // the status byte carries their rate code 3 in bits 3..2.
      {"most negative result", 0x90, -100.0, 0, 3, {0x80, 0x00, 0x0F}, -32768, 0x0F},
      {"most positive result", 0x92, 0, 100.0, 0, {0x7F, 0xFF, 0x0C}, 32767, 0x0C},
      {"small negative result", 0x92, 0, -0.00244140625, 1, {0xFF, 0xE0, 0x0D}, -32, 0x0D},
      {"3 uA at gain 3", 0x90, 3.0, 0, 3, {0x4A, 0xC1, 0x0F}, 19137, 0x0F},
      {"address byte with bit 0 set", 0x93, 0, 1.0, 2, {0x66, 0x66, 0x0E}, 26214, 0x0E},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim.setInputs(row.microamps, row.volts);
    sim.setConverterGainCode(row.address, row.gain);
    sim.clearBusLog();
    // A start value that no row expects, so a read that leaves it untouched fails.
    std::int32_t value = 12345;
    const std::uint8_t status = bus.fntRead(row.address, value);
    EXPECT_EQ(value, row.value);
    EXPECT_EQ(status, row.status);
    EXPECT_TRUE(bus.lastReadAnswered());
    // Fatal, because front() on an empty log is undefined.
    ASSERT_EQ(sim.busLog().size(), 1u);
    const SimBusTransaction& t = sim.busLog().front();
    // A read goes out with address bit 0 set: 0x90 becomes 0x91, while 0x93 stays as it is.
    EXPECT_EQ(t.AddressByte, row.address | 1);
    EXPECT_EQ(t.Read, true);
    EXPECT_EQ(t.Answered, row.answered);
    // The master acknowledges the two data bytes and refuses the status byte, which ends the read.
    EXPECT_EQ(t.MasterAcks, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(t.Stopped, true);
  }
}

TEST_F(BusOverSim, WriteReachesTheGainCode) {
  struct Row {
    const char* name;
    std::uint8_t address;
    std::vector<std::uint8_t> data;
    std::uint8_t decodedAddress;
    int gainI;
    int gainV;
  };
  const Row rows[] = {
      {"gain code 3 to the current converter", 0x90, {0x03}, 0x90, 3, 0},
      {"gain code 2 to the peak converter", 0x92, {0x02}, 0x92, 0, 2},
      {"address bit 0 is cleared for a write", 0x91, {0x01}, 0x90, 1, 0},
      {"write without data changes nothing", 0x92, {}, 0x92, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both gain codes start at 0, so a nonzero code afterwards can only come from this row's
    // write, and a write to the wrong converter shows up too.
    sim.setConverterGainCode(0x90, 0);
    sim.setConverterGainCode(0x92, 0);
    sim.clearBusLog();
    streams.clear();
    bus.sbrWrite(row.address, row.data, static_cast<std::int32_t>(row.data.size()));
    ASSERT_EQ(streams.size(), 1u);
    // 34 bytes frame the transaction with its address, and each data byte adds 27: 34 for an empty
    // write, 61 for one byte.
    EXPECT_EQ(streams[0].size(), 27 * row.data.size() + 34);
    ASSERT_EQ(sim.busLog().size(), 1u);
    const SimBusTransaction& t = sim.busLog().front();
    EXPECT_EQ(t.AddressByte, row.decodedAddress);
    EXPECT_EQ(t.Read, false);
    EXPECT_EQ(t.Written, row.data);
    EXPECT_EQ(t.StrayBits, 0);
    EXPECT_EQ(sim.converterGainCode(0x90), row.gainI);
    EXPECT_EQ(sim.converterGainCode(0x92), row.gainV);
  }
}

// Whenever the data line reads all ones the result is -1 and the status 255,
// and the read is not answered.
TEST_F(BusOverSim, NoAnswerReadsAllOnes) {
  struct Row {
    const char* name;
    void (*fault)(SimDriver&, USBPortM&);
    std::uint8_t address;
  };
  const Row rows[] = {
      {"no device open", [](SimDriver&, USBPortM& p) { p.sbrCloseUsb(); }, 0x90},
      {"device unplugged", [](SimDriver& s, USBPortM&) { s.setUnplugged(true); }, 0x90},
      {"slave silent", [](SimDriver& s, USBPortM&) { s.setSlaveSilent(true); }, 0x92},
      {"no slave at the address", [](SimDriver&, USBPortM&) {}, 0x94},
      {"transmit queue never drains", [](SimDriver& s, USBPortM&) { s.setTxNeverDrains(true); }, 0x90},
  };
  for (const bool lean : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (lean ? ", lean" : ", normal"));
      // Each case gets its own simulator and port, because a fault such as a lost device would
      // carry over into the next row.
      SimDriver sim2(Scene::constant(1.0, 0.1), [] { return 0.0; });
      USBPortM port2(sim2, setup, sleeper);
      I2CM bus2(port2);
      bus2.setLean(lean);
      port2.sbrInitUsb();
      // The fault comes after opening, so it hits a port that was working.
      row.fault(sim2, port2);
      std::int32_t value = 0;
      std::uint8_t status = 0;
      // The time limit turns an endless wait, as on a queue that never drains, into a failure.
      testing::finishesWithin(std::chrono::seconds(3), [&] { status = bus2.fntRead(row.address, value); });
      EXPECT_EQ(status, 255);
      EXPECT_EQ(value, -1);
      EXPECT_FALSE(bus2.lastReadAnswered());
    }
  }
}

// The lean transactions put exactly the normal ones' bytes on the pins, and
// read the same results.
TEST_F(BusOverSim, LeanTransactionsSendTheSameBytes) {
  struct Step {
    bool read;
    std::uint8_t address;
    std::uint8_t data;
  };
  // Each converter is read before and after its gain is written, so the values and status bytes
  // also show whether the writes took effect.
  const Step steps[] = {{true, 0x90, 0},     {true, 0x92, 0}, {false, 0x92, 0x01}, {true, 0x92, 0},
                        {false, 0x90, 0x03}, {true, 0x90, 0}, {true, 0x90, 0}};
  struct Run {
    std::vector<std::vector<std::uint8_t>> streams;
    std::vector<std::int32_t> values;
    std::vector<std::uint8_t> statuses;
    std::vector<SimBusTransaction> decoded;  // what the slaves saw on the pins
  };
  const auto run = [&](bool lean) {
    SimDriver sim2(Scene::constant(12.5, 0.75), [] { return 0.0; });
    // A sleeper for each run keeps the normal run's pauses out of the lean run's count.
    RecordingSleeper sleeper2;
    USBPortM port2(sim2, setup, sleeper2);
    I2CM bus2(port2);
    bus2.setLean(lean);
    Run r;
    port2.setWriteObserver([&r](std::span<const std::uint8_t> s) { r.streams.emplace_back(s.begin(), s.end()); });
    port2.sbrInitUsb();
    for (const Step& step : steps) {
      if (step.read) {
        std::int32_t value = 0;
        r.statuses.push_back(bus2.fntRead(step.address, value));
        r.values.push_back(value);
        EXPECT_TRUE(bus2.lastReadAnswered());
      } else {
        bus2.sbrWrite(step.address, std::span(&step.data, 1), 1);
      }
    }
    // The lean transactions never pause.
    EXPECT_EQ(sleeper2.pauses.empty(), lean);
    r.decoded.assign(sim2.busLog().begin(), sim2.busLog().end());
    return r;
  };
  const Run normal = run(false);
  const Run lean = run(true);
  EXPECT_EQ(lean.streams, normal.streams);
  EXPECT_EQ(lean.values, normal.values);
  EXPECT_EQ(lean.statuses, normal.statuses);
  EXPECT_EQ(lean.decoded, normal.decoded);
  EXPECT_EQ(normal.decoded.size(), std::size(steps));
  // Fatal, since streams 0 and 2 are indexed below. One stream per step also shows that opening
  // the port sent none.
  ASSERT_EQ(normal.streams.size(), std::size(steps));
  std::array<std::uint8_t, 128> golden{};
  // The builder returns the index of the last byte, not the length, hence the + 1 below.
  const std::int16_t last = I2CM::buildReadStream(0x90, golden);
  EXPECT_EQ(normal.streams[0], std::vector<std::uint8_t>(golden.begin(), golden.begin() + last + 1));
  EXPECT_EQ(normal.streams[2], I2CM::buildWriteStream(0x92, std::vector<std::uint8_t>{0x01}, 1));
}

// A lean read that finds its echoes short waits for the queue as the normal
// write does: a queue that never drains loses the device after the same wait.
TEST_F(BusOverSim, LeanReadOfAStuckQueueLosesTheDevice) {
  bus.setLean(true);
  sim.setTxNeverDrains(true);
  // Drops pauses recorded while opening, so that the sum covers this read alone.
  sleeper.pauses.clear();
  std::int32_t value = 0;
  EXPECT_EQ(bus.fntRead(0x90, value), 255);
  EXPECT_TRUE(port.deviceLost());
  EXPECT_EQ(port.UsbOk(), kFalse);
  std::uint32_t waited = 0;
  for (std::uint32_t ms : sleeper.pauses) waited += ms;
  EXPECT_GE(waited, USBPortM::kDrainLimitMs);
}

TEST_F(BusOverSim, ReadsAfterASlowDrain) {
  sim.setTxDrainPolls(3);
  sim.setInputs(1.0, 0);
  sim.setConverterGainCode(0x90, 3);
  sleeper.pauses.clear();
  std::int32_t value = 0;
  EXPECT_EQ(bus.fntRead(0x90, value), 0x0F);
  // A third of the 19137 that 3 uA gives at the same gain.
  EXPECT_EQ(value, 6379);                                                       // 16 bits
  EXPECT_EQ(sleeper.pauses, (std::vector<std::uint32_t>{20, 20, 20, 20, 20}));  // three polls, then the two ends
}

TEST_F(BusOverSim, BusTrafficLeavesThePotentiometerAlone) {
  sim.setWiperPosition(37);
  std::int32_t value = 0;
  bus.fntRead(0x90, value);
  const std::uint8_t gain = 3;
  bus.sbrWrite(0x92, std::span(&gain, 1), 1);
  EXPECT_EQ(sim.wiperPosition(), 37);
  EXPECT_EQ(sim.storeCount(), 0);
  // All eight pins are high again once the traffic ends.
  EXPECT_EQ(sim.pins(), 0xFF);
}

TEST_F(BusOverSim, SurvivesTheFifoStall) {
  // The D2XX-shaped port reads once per transaction; a 115-byte stream fits
  // the chip's receive FIFO, so no echo is lost.
  sim.setFifoStall(128);
  sim.setInputs(0, 0.1);
  sim.setConverterGainCode(0x92, 3);
  std::int32_t value = 0;
  EXPECT_EQ(bus.fntRead(0x92, value), 0x0F);
  // 0.1 V * 8 * 32768 / 5 = 5242.88, rounded up.
  EXPECT_EQ(value, 5243);  // 16 bits
}

}  // namespace
}  // namespace velmora
