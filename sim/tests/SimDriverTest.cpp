// The simulated instrument through its FtDriver calls: the chip, the slaves'
// own decoding of the bus, the converters, the potentiometer and the faults.
// The streams here are written line by line in the test, independent of the
// bus engine.
#include "sim/SimDriver.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A port-byte stream built from line levels: data driven on bit 1, clock on
// bit 2, everything else high. Remembers which bytes hold the clock high for
// a bit, so that the echo can be read at those places.
class PinScript {
 public:
  // Data falls while the clock is high, which is the start condition: 0xFF, 0xFD, 0xF9. Called
  // inside a stream it makes a repeated start, because the acknowledge bit of byteOut() has left
  // data high and clock low, so the first byte raises the clock alone.
  void start() {
    put(true, true);
    put(false, true);
    put(false, false);
  }
  // Data is pulled low while the clock is still low, so that it can rise once the clock is high;
  // that rise is the stop condition. Without the first byte, a line left high by an unacknowledged
  // byte would have no edge to make.
  void stop() {
    put(false, false);
    put(false, true);
    put(true, true);
  }
  // One bus bit; returns the index of its clock-high byte.
  std::size_t bit(bool sda) {
    // Data is set with the clock low and held until the clock is low again. A change during the
    // clock-high byte would be decoded as a start or a stop.
    put(sda, false);
    const std::size_t high = put(sda, true);
    put(sda, false);
    bitAt_.push_back(high);
    return high;
  }
  // The most significant bit goes first: 0x91 leaves as 1, 0, 0, 1, 0, 0, 0, 1. The ninth bit is
  // written high, which releases the line so that a slave can pull it low.
  void byteOut(std::uint8_t value) {
    for (int b = 7; b >= 0; --b) bit(((value >> b) & 1) != 0);
    bit(true);  // the slave's acknowledge
  }
  // Writing ones leaves the open-drain line to the slave for eight bits. The ninth bit is the
  // master's own: an acknowledge is a low level, hence the inversion.
  void byteIn(bool ack) {
    for (int b = 0; b < 8; ++b) bit(true);
    bit(!ack);
  }
  const Bytes& bytes() const { return bytes_; }

  // The data line of every bit, as echoed one byte behind.
  std::vector<int> bitsFrom(const Bytes& echo) const {
    std::vector<int> out;
    // The level that held while byte i was on the pins is sampled with byte i + 1, so it stands at
    // echo[i + 1], in bit 0, where the chip reads the data line. A bit whose sample is missing
    // gives -1, which equals no expected level.
    for (std::size_t i : bitAt_) out.push_back(i + 1 < echo.size() ? (echo[i + 1] & 1) : -1);
    return out;
  }

 private:
  std::size_t put(bool sda, bool scl) {
    // 0xF9 has only bits 1 and 2 clear, so put(false, true) gives 0xFD. Bits 4 to 6 stay high,
    // which keeps the potentiometer deselected during bus traffic.
    bytes_.push_back(static_cast<std::uint8_t>(0xF9 | (sda ? 0x02 : 0) | (scl ? 0x04 : 0)));
    return bytes_.size() - 1;
  }
  Bytes bytes_;
  std::vector<std::size_t> bitAt_;
};

// A driver opened and configured the way the USB port does it.
class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sim.openEx("12345678", kOpenBySerialNumber, handle), kFtOk);
    ASSERT_EQ(sim.setBitMode(handle, 0xFE, 4), kFtOk);
  }
  Bytes transfer(const Bytes& out) {
    std::uint32_t written = 0;
    EXPECT_EQ(sim.purge(handle, kPurgeRx | kPurgeTx), kFtOk);
    EXPECT_EQ(sim.write(handle, out.data(), static_cast<std::uint32_t>(out.size()), written), kFtOk);
    EXPECT_EQ(written, out.size());
    std::uint32_t waiting = 0;
    EXPECT_EQ(sim.getQueueStatus(handle, waiting), kFtOk);
    Bytes echo(waiting);
    std::uint32_t got = 0;
    EXPECT_EQ(sim.read(handle, echo.data(), waiting, got), kFtOk);
    echo.resize(got);
    return echo;
  }
  // A read of count bytes from the slave at the read address: the bytes it answered.
  Bytes readFrom(std::uint8_t readAddress, int count) {
    sim.clearBusLog();
    PinScript s;
    s.start();
    s.byteOut(readAddress);
    for (int i = 1; i < count; ++i) s.byteIn(true);
    s.byteIn(false);
    s.stop();
    transfer(s.bytes());
    return sim.busLog().front().Answered;
  }
  // A write of one configuration byte to the slave at the write address.
  void writeTo(std::uint8_t writeAddress, std::uint8_t value) {
    PinScript s;
    s.start();
    s.byteOut(writeAddress);
    s.byteOut(value);
    s.stop();
    transfer(s.bytes());
  }
  static std::vector<int> byteBits(std::uint8_t value) {
    std::vector<int> bits;
    for (int b = 7; b >= 0; --b) bits.push_back((value >> b) & 1);
    return bits;
  }
  double now = 0.0;
  SimDriver sim{Scene::constant(0, 0), [this] { return now; }};
  FtHandle handle = 0;
};

// The first sample shows the pins as they were before the write, all high, and the last byte
// written is not sampled until another follows: 0x55, 0xAA, 0xAA come back as 0xFF, 0x55, 0xAA.
TEST(SimChip, SamplesOneByteBehind) {
  struct Row {
    const char* name;
    std::uint8_t mask;
    std::uint8_t mode;
    Bytes out;
    Bytes echo;
  };
  // With mask 0x0F the upper four bits are inputs and read 1, so 0x00 comes back as 0xF0. With
  // mask 0xFE, 0xFD pulls bit 1 low and bit 0 reads that same line, giving 0xFC; 0xFE clears only
  // the latch of the input bit, which does not reach the pin, and gives 0xFF.
  const Row rows[] = {
      {"all outputs echo the previous byte", 0xFF, 4, {0x55, 0xAA, 0xAA}, {0xFF, 0x55, 0xAA}},
      {"inputs read high", 0x0F, 4, {0x00, 0x00}, {0xFF, 0xF0}},
      {"bit 0 reads the open-drain data line", 0xFE, 4, {0xFD, 0xFD, 0xFF}, {0xFF, 0xFC, 0xFC}},
      {"bit 0 as input ignores its own latch", 0xFE, 4, {0xFE, 0xFE}, {0xFF, 0xFF}},
      {"no samples outside synchronous bit-bang", 0xFE, 0, {0x00, 0x00}, {}},
      {"none in asynchronous bit-bang", 0xFE, 1, {0x00, 0x00}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimDriver sim(Scene::constant(0, 0), [] { return 0.0; });
    FtHandle h = 0;
    ASSERT_EQ(sim.open(0, h), kFtOk);
    ASSERT_EQ(sim.setBitMode(h, row.mask, row.mode), kFtOk);
    std::uint32_t written = 0;
    ASSERT_EQ(sim.write(h, row.out.data(), static_cast<std::uint32_t>(row.out.size()), written), kFtOk);
    EXPECT_EQ(written, row.out.size());
    // The start value 9 differs from the expected counts, so an output that getStatus() left
    // unwritten would fail the checks.
    std::uint32_t rx = 9, tx = 9, events = 9;
    ASSERT_EQ(sim.getStatus(h, rx, tx, events), kFtOk);
    EXPECT_EQ(rx, row.echo.size());
    EXPECT_EQ(tx, 0u);
    // Room for more than a row expects, so that surplus samples would show up in got.
    Bytes echo(16);
    std::uint32_t got = 0;
    ASSERT_EQ(sim.read(h, echo.data(), 16, got), kFtOk);
    echo.resize(got);
    EXPECT_EQ(echo, row.echo);
  }
}

TEST(SimChip, OpensClosesAndChecksHandles) {
  SimDriver sim;
  FtHandle h = 0, other = 0;
  struct Row {
    const char* name;
    FtStatus got;
    FtStatus want;
  };
  // The calls sit in the initializers, which run from top to bottom, so the table is one session
  // on one driver and the order of its rows matters: with the close moved up, the calls after it
  // would find an invalid handle. The loop below only compares the stored results.
  const Row rows[] = {
      {"open by a wrong serial number", sim.openEx("87654321", kOpenBySerialNumber, other), kFtDeviceNotFound},
      {"open by index 1 of a one-device list", sim.open(1, other), kFtDeviceNotFound},
      {"call before any open", sim.purge(0, 3), kFtInvalidHandle},
      {"open by serial number", sim.openEx("12345678", kOpenBySerialNumber, h), kFtOk},
      {"second open of the same device", sim.open(0, other), kFtDeviceNotOpened},
      {"call with a made-up handle", sim.purge(h + 1, 3), kFtInvalidHandle},
      {"reset", sim.resetDevice(h), kFtOk},
      {"bit mode", sim.setBitMode(h, 0xFE, 4), kFtOk},
      {"baud rate 0", sim.setBaudRate(h, 0), kFtInvalidBaudRate},
      {"baud rate 9600", sim.setBaudRate(h, 9600), kFtOk},
      {"latency", sim.setLatencyTimer(h, 2), kFtOk},
      {"transfer size not a multiple of 64", sim.setUSBParameters(h, 500, 512), kFtInvalidParameter},
      {"transfer size 512", sim.setUSBParameters(h, 512, 512), kFtOk},
      {"flow control off", sim.setFlowControl(h, 0, 0, 0), kFtOk},
      {"close", sim.close(h), kFtOk},
      {"close again", sim.close(h), kFtInvalidHandle},
      {"open by index 0 after close", sim.open(0, other), kFtOk},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.got, row.want);
  }
  EXPECT_NE(other, h);  // a new handle for every open
  const SimDriver::ChipConfig& c = sim.chipConfig();
  // The settings made before the close are still there after the second open. Five opens were
  // tried, but only the two that succeeded are counted in Opens.
  EXPECT_EQ(c.BitMask, 0xFE);
  EXPECT_EQ(c.BitMode, 4);
  EXPECT_EQ(c.BaudRate, 9600u);
  EXPECT_EQ(c.LatencyMs, 2);
  EXPECT_EQ(c.InTransferSize, 512u);
  EXPECT_EQ(c.Resets, 1);
  EXPECT_EQ(c.Opens, 2);
}

TEST(SimChip, ListsOneDevice) {
  SimDriver sim;
  std::uint32_t count = 0;
  ASSERT_EQ(sim.createDeviceInfoList(count), kFtOk);
  EXPECT_EQ(count, 1u);
  FtHandle h = 0;
  ASSERT_EQ(sim.open(0, h), kFtOk);
  std::uint32_t flags = 9, type = 9, id = 0, locId = 0;
  std::array<char, 16> serial{};
  std::array<char, 64> description{};
  FtHandle listed = 0;
  ASSERT_EQ(sim.getDeviceInfoDetail(0, flags, type, id, locId, serial, description, listed), kFtOk);
  EXPECT_EQ(flags, 1u);  // open
  EXPECT_EQ(type, 5u);   // FT232R
  EXPECT_EQ(id, 0x04036001u);
  EXPECT_EQ(std::string(serial.data()), "12345678");
  EXPECT_EQ(std::string(description.data()), SimDriver::kDescription);
  EXPECT_EQ(listed, h);
  EXPECT_EQ(sim.getDeviceInfoDetail(1, flags, type, id, locId, serial, description, listed), kFtDeviceNotFound);
}

TEST(SimChip, UnplugFailsLikeTheRealDriver) {
  SimDriver sim;
  FtHandle h = 0;
  ASSERT_EQ(sim.open(0, h), kFtOk);
  sim.setUnplugged(true);
  std::uint32_t count = 9, rx = 0, tx = 0, ev = 0, written = 0;
  const std::uint8_t byte = 0xFF;
  // Listing does not fail while the device is unplugged; it succeeds with a count of 0. The start
  // value 9 proves that the 0 was written.
  EXPECT_EQ(sim.createDeviceInfoList(count), kFtOk);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(sim.write(h, &byte, 1, written), kFtIoError);
  EXPECT_EQ(sim.getStatus(h, rx, tx, ev), kFtIoError);
  FtHandle again = 0;
  EXPECT_EQ(sim.openEx("12345678", kOpenBySerialNumber, again), kFtDeviceNotFound);
  // To recover from an unplug a caller must close the old handle in spite of the I/O error that
  // the close returns, and then open again.
  sim.setUnplugged(false);
  EXPECT_EQ(sim.purge(h, 3), kFtIoError);  // the old handle stays dead
  EXPECT_EQ(sim.close(h), kFtIoError);     // but is released
  EXPECT_EQ(sim.close(h), kFtInvalidHandle);
  EXPECT_EQ(sim.openEx("12345678", kOpenBySerialNumber, again), kFtOk);
  EXPECT_EQ(sim.chipConfig().BitMode, 0);  // the chip came back reset
}

TEST(SimChip, SceneFileFaultsPlayOnTheClock) {
  std::string error;
  // A line starts with its time in seconds; numbers after it set the two inputs and a word
  // switches a fault. A change holds from its time on, so the device is already gone at now = 10.
  auto scene = Scene::fromText("0 1 0.1\n10 unplug\n20 replug\n30 stuck\n40 ok\n", error);
  ASSERT_TRUE(scene.has_value()) << error;
  double now = 0;
  SimDriver sim(*scene, [&now] { return now; });
  FtHandle h = 0;
  ASSERT_EQ(sim.open(0, h), kFtOk);
  ASSERT_EQ(sim.setBitMode(h, 0xFE, 4), kFtOk);
  sim.setWiperPosition(40);
  std::uint32_t count = 0, written = 0, rx = 0, tx = 0, ev = 0;
  const std::uint8_t byte = 0xFF;

  now = 10;
  EXPECT_EQ(sim.write(h, &byte, 1, written), kFtIoError);
  EXPECT_EQ(sim.createDeviceInfoList(count), kFtOk);
  EXPECT_EQ(count, 0u);
  now = 20;  // back, after a power cycle: the wiper at its stored place (none: unchanged)
  EXPECT_EQ(sim.createDeviceInfoList(count), kFtOk);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(sim.close(h), kFtIoError);
  ASSERT_EQ(sim.open(0, h), kFtOk);
  ASSERT_EQ(sim.setBitMode(h, 0xFE, 4), kFtOk);
  // While stuck, a write still succeeds but its byte stays in the transmit queue. At 40 the same
  // byte drains without another write.
  now = 30;
  ASSERT_EQ(sim.write(h, &byte, 1, written), kFtOk);
  ASSERT_EQ(sim.getStatus(h, rx, tx, ev), kFtOk);
  EXPECT_EQ(tx, 1u);
  now = 40;
  ASSERT_EQ(sim.getStatus(h, rx, tx, ev), kFtOk);
  EXPECT_EQ(tx, 0u);
  // A test's own control still works between the scene's changes.
  sim.setUnplugged(true);
  EXPECT_EQ(sim.createDeviceInfoList(count), kFtOk);
  EXPECT_EQ(count, 0u);
}

TEST(SimChip, TransmitQueueFaultsAndFifoStall) {
  SimDriver sim;
  FtHandle h = 0;
  ASSERT_EQ(sim.open(0, h), kFtOk);
  ASSERT_EQ(sim.setBitMode(h, 0xFE, 4), kFtOk);
  const Bytes out(300, 0xFF);
  std::uint32_t written = 0, rx = 0, tx = 0, ev = 0, got = 0;
  Bytes in(512);

  // The write is accepted in full, yet no byte reaches the pins, so there are no samples either.
  // Purging the transmit side is what empties the queue here.
  sim.setTxNeverDrains(true);
  ASSERT_EQ(sim.write(h, out.data(), 300, written), kFtOk);
  ASSERT_EQ(sim.getStatus(h, rx, tx, ev), kFtOk);
  EXPECT_EQ(tx, 300u);
  EXPECT_EQ(rx, 0u);
  ASSERT_EQ(sim.purge(h, kPurgeTx), kFtOk);
  ASSERT_EQ(sim.getStatus(h, rx, tx, ev), kFtOk);
  EXPECT_EQ(tx, 0u);
  sim.setTxNeverDrains(false);

  // With the stall, bytes wait until their samples have room.
  sim.setFifoStall(128);
  // Of the 300 bytes, 128 go out and fill the receive side with their samples; the other 172 stay
  // in the transmit queue.
  ASSERT_EQ(sim.write(h, out.data(), 300, written), kFtOk);
  EXPECT_EQ(written, 300u);
  ASSERT_EQ(sim.getStatus(h, rx, tx, ev), kFtOk);
  EXPECT_EQ(rx, 128u);
  EXPECT_EQ(tx, 172u);
  // Taking 100 samples lets 100 more bytes out: rx is 28 + 100 = 128 again and tx is 172 - 100 =
  // 72.
  ASSERT_EQ(sim.read(h, in.data(), 100, got), kFtOk);
  ASSERT_EQ(sim.getStatus(h, rx, tx, ev), kFtOk);
  EXPECT_EQ(rx, 128u);
  EXPECT_EQ(tx, 72u);
  // The first read takes the 128 samples held, and only then do the last 72 bytes go out, so a
  // second read is needed to collect theirs.
  ASSERT_EQ(sim.read(h, in.data(), 512, got), kFtOk);
  ASSERT_EQ(sim.read(h, in.data(), 512, got), kFtOk);
  EXPECT_EQ(got, 72u);
  sim.setFifoStall(0);

  // The queue reports bytes for the set number of status calls.
  sim.setTxDrainPolls(2);
  ASSERT_EQ(sim.write(h, out.data(), 3, written), kFtOk);
  // The reported figure is 1, not the 3 bytes written: two status calls see it and the third sees
  // an empty queue.
  std::vector<std::uint32_t> seen;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(sim.getStatus(h, rx, tx, ev), kFtOk);
    seen.push_back(tx);
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 1, 0}));
}

TEST_F(SimFixture, SlavesDecodeAndAnswer) {
  sim.setConverterGainCode(0x90, 2);
  sim.setConverterGainCode(0x92, 1);
  // From power-up the converters deliver 16-bit codes (rate code 3).
  sim.setInputs(1.5, -0.00244140625);  // 0.1825 V: 4784 counts at gain 2; -32 counts at gain 1
  struct Row {
    const char* name;
    void (*script)(PinScript&);
    std::vector<SimBusTransaction> decoded;
  };
  const Row rows[] = {
      {"read of the current converter",
       [](PinScript& s) {
         s.start();
         s.byteOut(0x91);
         s.byteIn(true);
         s.byteIn(true);
         s.byteIn(false);
         s.stop();
       },
       {{0x91, true, {}, {0x12, 0xB0, 0x0E}, {true, true, false}, 0, true}}},
      {"read of the peak converter gives a negative result",
       [](PinScript& s) {
         s.start();
         s.byteOut(0x93);
         s.byteIn(true);
         s.byteIn(true);
         s.byteIn(false);
         s.stop();
       },
       {{0x93, true, {}, {0xFF, 0xE0, 0x0D}, {true, true, false}, 0, true}}},
      {"reading past the status byte repeats it",
       [](PinScript& s) {
         s.start();
         s.byteOut(0x93);
         for (int i = 0; i < 3; ++i) s.byteIn(true);
         s.byteIn(false);
         s.stop();
       },
       {{0x93, true, {}, {0xFF, 0xE0, 0x0D, 0x0D}, {true, true, true, false}, 0, true}}},
      {"write of two bytes",
       [](PinScript& s) {
         s.start();
         s.byteOut(0x90);
         s.byteOut(0x8C);
         s.byteOut(0x03);
         s.stop();
       },
       {{0x90, false, {0x8C, 0x03}, {}, {}, 0, true}}},
      {"write without data",
       [](PinScript& s) {
         s.start();
         s.byteOut(0x92);
         s.stop();
       },
       {{0x92, false, {}, {}, {}, 0, true}}},
      {"address of no device on the bus",
       [](PinScript& s) {
         s.start();
         s.byteOut(0x94);
         s.byteOut(0x01);
         s.stop();
       },
       {}},
      {"stop in the middle of a byte",
       [](PinScript& s) {
         s.start();
         s.byteOut(0x92);
         s.bit(true);
         s.bit(false);
         s.bit(true);
         s.stop();
       },
       {{0x92, false, {}, {}, {}, 3, true}}},
      {"repeated start ends the first transaction",
       [](PinScript& s) {
         s.start();
         s.byteOut(0x92);
         s.byteOut(0x01);
         s.start();
         s.byteOut(0x91);
         s.byteIn(false);
         s.stop();
       },
       {{0x92, false, {0x01}, {}, {}, 0, false}, {0x91, true, {}, {0x12}, {false}, 0, true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim.setConverterGainCode(0x90, 2);
    sim.setConverterGainCode(0x92, 1);
    sim.setConverterRateCode(0x90, 3);
    sim.setConverterRateCode(0x92, 3);
    sim.clearBusLog();
    PinScript script;
    row.script(script);
    transfer(script.bytes());
    const std::vector<SimBusTransaction> decoded(sim.busLog().begin(), sim.busLog().end());
    ASSERT_EQ(decoded.size(), row.decoded.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(decoded[i].AddressByte, row.decoded[i].AddressByte);
      EXPECT_EQ(decoded[i].Read, row.decoded[i].Read);
      EXPECT_EQ(decoded[i].Written, row.decoded[i].Written);
      EXPECT_EQ(decoded[i].Answered, row.decoded[i].Answered);
      EXPECT_EQ(decoded[i].MasterAcks, row.decoded[i].MasterAcks);
      EXPECT_EQ(decoded[i].StrayBits, row.decoded[i].StrayBits);
      EXPECT_EQ(decoded[i].Stopped, row.decoded[i].Stopped);
    }
  }
}

// What the master sees on the data line: the acknowledges and the read bits.
TEST_F(SimFixture, EchoCarriesAcknowledgeAndData) {
  sim.setConverterGainCode(0x92, 3);
  sim.setInputs(0, 0.2);  // 10485.76 -> 10486 = 0x28F6 at gain 3 and 16 bits
  PinScript s;
  s.start();
  s.byteOut(0x93);
  s.byteIn(true);
  s.byteIn(true);
  s.byteIn(false);
  s.stop();
  const Bytes echo = transfer(s.bytes());
  EXPECT_EQ(echo.size(), s.bytes().size());
  std::vector<int> want = byteBits(0x93);
  want.push_back(0);  // the slave acknowledges its address
  // The result, then the status: a new result, rate code 3, gain code 3.
  const std::uint8_t answer[] = {0x28, 0xF6, 0x0F};
  for (std::size_t i = 0; i < 3; ++i) {
    for (int bit : byteBits(answer[i])) want.push_back(bit);
    want.push_back(i == 2 ? 1 : 0);  // the master's acknowledge, then no acknowledge
  }
  EXPECT_EQ(s.bitsFrom(echo), want);
  EXPECT_EQ(sim.pins(), 0xFF);  // the bus is idle again
}

// A written byte sets bits 4..0 of the configuration register (mode, rate and
// gain code); bit 7 stays the read state of the result.
TEST_F(SimFixture, WrittenByteSetsTheConfiguration) {
  struct Row {
    const char* name;
    std::uint8_t address;
    std::uint8_t data;
    std::uint8_t configI;
    std::uint8_t configV;
  };
  const Row rows[] = {
      {"gain 3 to the current converter: 240/s, 12 bits", 0x90, 0x03, 0x83, 0x8C},
      {"gain 2 and rate code 2 to the peak converter", 0x92, 0x0A, 0x8C, 0x8A},
      {"bits 7..5 are not written", 0x92, 0xFD, 0x8C, 0x9D},
      {"address with bit 0 set is a read, not a write", 0x91, 0x03, 0x8C, 0x8C},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim.powerCycle();
    ASSERT_EQ(sim.setBitMode(handle, 0xFE, 4), kFtOk);
    writeTo(row.address, row.data);
    EXPECT_EQ(sim.converterConfig(0x90), row.configI);
    EXPECT_EQ(sim.converterConfig(0x92), row.configV);
    EXPECT_EQ(sim.converterGainCode(0x90), row.configI & 3);
    EXPECT_EQ(sim.converterGainCode(0x92), row.configV & 3);
    EXPECT_EQ(sim.converterResolutionBits(0x92), (std::array<int, 4>{12, 14, 15, 16}[(row.configV >> 2) & 3]));
  }
}

// The rate code sets the resolution: the same input gives 2^(bits-12) times
// the 12-bit code, saturated at the code range of the resolution in force,
// and the status byte carries the rate and gain codes of the read.
TEST_F(SimFixture, ResolutionFollowsTheRateCode) {
  const double hundred = 100 * 40.0 / (16384 * 2);  // 100 counts at gain 1 and 12 bits
  struct Row {
    const char* name;
    double volts;
    std::uint8_t config;  // written before the read
    int bits;
    std::int16_t counts;
    std::uint8_t status;
  };
  const Row rows[] = {
      {"240/s: 12 bits", hundred, 0x01, 12, 100, 0x01},
      {"60/s: 14 bits", hundred, 0x05, 14, 400, 0x05},
      {"30/s: 15 bits", hundred, 0x09, 15, 800, 0x09},
      {"15/s: 16 bits", hundred, 0x0D, 16, 1600, 0x0D},
      {"12 bits saturate at 2047", 0.7, 0x03, 12, 2047, 0x03},
      {"14 bits saturate at 8191", 0.7, 0x07, 14, 8191, 0x07},
      {"15 bits saturate at 16383", 0.7, 0x0B, 15, 16383, 0x0B},
      {"16 bits saturate at 32767", 0.7, 0x0F, 16, 32767, 0x0F},
      {"12 bits saturate at -2048", -0.7, 0x03, 12, -2048, 0x03},
      {"14 bits saturate at -8192", -0.7, 0x07, 14, -8192, 0x07},
      {"15 bits saturate at -16384", -0.7, 0x0B, 15, -16384, 0x0B},
      {"16 bits saturate at -32768", -0.7, 0x0F, 16, -32768, 0x0F},
      {"rounds at the finer resolution", 0.3, 0x0D, 16, 3932, 0x0D},  // 3932.16, not 16 x 246
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim.setInputs(0, row.volts);
    writeTo(0x92, row.config);
    EXPECT_EQ(sim.converterResolutionBits(0x92), row.bits);
    const Bytes a = readFrom(0x93, 3);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(static_cast<std::int16_t>(a[0] << 8 | a[1]), row.counts);
    EXPECT_EQ(a[2], row.status);
  }
}

// From power-up (and so from every plug-in) the register is 0x8C: 15 results
// a second at 16 bits, gain code 0, no result not yet read.
TEST_F(SimFixture, PowerUpRegisterIs8C) {
  sim.setInputs(0, 1.0);  // 6553.6 counts at gain 0 and 16 bits
  EXPECT_EQ(sim.converterConfig(0x90), 0x8C);
  EXPECT_EQ(sim.converterConfig(0x92), 0x8C);
  EXPECT_EQ(sim.converterResolutionBits(0x92), 16);
  EXPECT_EQ(readFrom(0x93, 3), (Bytes{0x19, 0x9A, 0x0C}));  // without a clock every read is new
  EXPECT_EQ(sim.converterConfig(0x92), 0x8C);               // and read now

  writeTo(0x92, 0x02);                                      // 240/s, 12 bits, gain code 2
  EXPECT_EQ(readFrom(0x93, 3), (Bytes{0x06, 0x66, 0x02}));  // 1638.4
  sim.powerCycle();
  ASSERT_EQ(sim.setBitMode(handle, 0xFE, 4), kFtOk);
  EXPECT_EQ(sim.converterConfig(0x92), 0x8C);
  EXPECT_EQ(sim.converterGainCode(0x92), 0);
  EXPECT_EQ(sim.converterResolutionBits(0x92), 16);
  EXPECT_EQ(readFrom(0x93, 3), (Bytes{0x19, 0x9A, 0x0C}));
}

TEST_F(SimFixture, ConvertsTheFrontEndInputs) {
  struct Row {
    const char* name;
    double microamps;
    double volts;
    int gain;
    int rate;  // rate code: 0 gives 12 bits, 3 gives 16
    std::uint8_t address;
    std::int16_t counts;
  };
  const Row rows[] = {
      {"0.5 V at x8 is 1638.4 counts at 12 bits", 0, 0.5, 3, 0, 0x92, 1638},
      {"half as many per halving of the gain", 0, 0.5, 2, 0, 0x92, 819},
      {"4 V at x1", 0, 4.0, 0, 0, 0x92, 1638},
      {"16 times as many at 16 bits", 0, 4.0, 0, 3, 0x92, 26214},  // 26214.4
      {"30 uA give 3.65 V", 30.0, 0, 0, 3, 0x90, 23921},           // 23920.64
      {"1 uA", 1.0, 0, 3, 0, 0x90, 399},                           // 398.677
      {"rounds to the nearest count, up", 0, 1.6 / 3276.8, 3, 0, 0x92, 2},
      {"rounds to the nearest count, down", 0, 0.3 / 3276.8, 3, 0, 0x92, 0},
      {"5 V at x1 is one count past the 12-bit top", 0, 5.0, 0, 0, 0x92, 2047},
      {"-5 V at x1 is the 12-bit bottom", 0, -5.0, 0, 0, 0x92, -2048},
      {"saturates at the top", 0, 11.0, 3, 3, 0x92, 32767},
      {"saturates at the bottom", -100.0, 0, 3, 3, 0x90, -32768},
      {"negative", 0, -0.00244140625, 1, 0, 0x92, -2},
      {"the other converter's input is not seen", 0, 5.0, 3, 3, 0x90, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim.setInputs(row.microamps, row.volts);
    sim.setConverterGainCode(row.address, row.gain);
    sim.setConverterRateCode(row.address, row.rate);
    sim.clearBusLog();
    PinScript s;
    s.start();
    s.byteOut(static_cast<std::uint8_t>(row.address | 1));
    s.byteIn(true);
    s.byteIn(true);
    s.byteIn(false);
    s.stop();
    transfer(s.bytes());
    ASSERT_EQ(sim.busLog().size(), 1u);
    const Bytes& answered = sim.busLog().front().Answered;
    ASSERT_EQ(answered.size(), 3u);
    EXPECT_EQ(static_cast<std::int16_t>(answered[0] << 8 | answered[1]), row.counts);
    EXPECT_EQ(answered[2], row.rate << 2 | row.gain);
  }
}

TEST_F(SimFixture, ConverterSamplesTheSceneAtTheRead) {
  std::string error;
  auto scene = Scene::fromText("0 0 0\n10 0 1\n", error);
  ASSERT_TRUE(scene.has_value()) << error;
  sim.setScene(*scene);
  std::vector<std::int16_t> counts;
  for (double t : {0.0, 5.0, 10.0, 20.0}) {
    now = t;
    const Bytes a = readFrom(0x93, 2);
    counts.push_back(static_cast<std::int16_t>(a[0] << 8 | a[1]));
  }
  // Gain code 0 and 16 bits from power-up: 3276.8 and 6553.6 rounded.
  EXPECT_EQ(counts, (std::vector<std::int16_t>{0, 3277, 6554, 6554}));
}

struct TimedRead {
  const char* name;
  double at;
  std::int16_t counts;
  std::uint8_t status;
};

// With rates on the converters convert on the simulator's clock; the scene
// raises the peak input by 0.1 V a second.
class SimTimedFixture : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    std::string error;
    auto scene = Scene::fromText("0 0 0\n10 0 1\n", error);
    ASSERT_TRUE(scene.has_value()) << error;
    sim.setScene(*scene);
    sim.setConverterRates(true);
  }
  // Each row: the read of the peak converter at its time gives its counts and status byte.
  void expectReads(std::span<const TimedRead> rows) {
    for (const TimedRead& row : rows) {
      SCOPED_TRACE(row.name);
      now = row.at;
      const Bytes a = readFrom(0x93, 3);
      ASSERT_EQ(a.size(), 3u);
      EXPECT_EQ(static_cast<std::int16_t>(a[0] << 8 | a[1]), row.counts);
      EXPECT_EQ(a[2], row.status);
    }
  }
};

// A read between two conversions answers the same result with bit 7 set; the
// first result is due one conversion period after power-up.
TEST_F(SimTimedFixture, ConverterRateAndNewResultBit) {
  // Power-up: 15 results a second at 16 bits (rate code 3), gain code 0 (6553.6 counts a volt).
  const TimedRead slow[] = {
      {"before the first conversion: nothing new", 0.05, 0, 0x8C},
      {"the first conversion", 0.07, 46, 0x0C},       // 0.007 V
      {"the same conversion again", 0.10, 46, 0x8C},  // the next one is due at 0.1333 s
      {"the second", 0.14, 92, 0x0C},                 // 0.014 V
      {"two conversions later: the newest", 0.30, 197, 0x0C},
  };
  expectReads(slow);
  EXPECT_EQ(sim.converterResultsRead(0x92), 3u);
  EXPECT_EQ(sim.converterConversions(0x92), 4u);  // 0.30 s at 15 a second

  // A power cycle brings the power-up register back, and the first result one period on.
  now = 0.5;
  sim.powerCycle();
  ASSERT_EQ(sim.setBitMode(handle, 0xFE, 4), kFtOk);
  EXPECT_EQ(sim.converterConfig(0x92), 0x8C);
  const TimedRead afterPowerUp[] = {
      {"right after the power cycle: the result register is cleared", 0.52, 0, 0x8C},
      {"one period later", 0.57, 374, 0x0C},  // 0.057 V
  };
  expectReads(afterPowerUp);
}

// A written byte restarts the conversion at its rate; the result register keeps
// its result, and whether it was read, until the next conversion completes.
TEST_F(SimTimedFixture, WriteRestartsTheConversionAndKeepsTheResult) {
  const TimedRead before[] = {{"a result at 16 bits", 1.01, 662, 0x0C}};  // 0.101 V
  expectReads(before);

  // Right after that read, a gain byte with the rate bits clear: 240/s at 12 bits.
  now = 1.02;
  writeTo(0x92, 0x01);
  EXPECT_EQ(sim.converterGainCode(0x92), 1);
  EXPECT_EQ(sim.converterConfig(0x92), 0x81);
  const TimedRead fast[] = {
      {"the result before the write, read before", 1.022, 662, 0x81},
      {"the first conversion at the new rate", 1.0245, 84, 0x01},  // 0.10245 V at x2: 83.9
      {"read again before the next", 1.025, 84, 0x81},
  };
  expectReads(fast);

  // A conversion completed, not read, when the next byte (30/s, 15 bits) comes:
  // it stays new until read.
  now = 1.03;
  writeTo(0x92, 0x09);
  EXPECT_EQ(sim.converterConfig(0x92), 0x09);
  const TimedRead slower[] = {
      {"the result before the write, not read before", 1.04, 84, 0x09},  // 0.103 V at 12 bits
      {"then read", 1.05, 84, 0x89},
      {"the first conversion at 15 bits", 1.065, 698, 0x09},  // 0.1065 V: 697.96
  };
  expectReads(slower);
}

TEST_F(SimFixture, SilentSlaveLeavesTheLineHigh) {
  sim.setSlaveSilent(true);
  PinScript s;
  s.start();
  s.byteOut(0x91);
  s.byteIn(true);
  s.byteIn(false);
  s.stop();
  const Bytes echo = transfer(s.bytes());
  std::vector<int> want = byteBits(0x91);  // what the master drives itself
  want.push_back(1);                       // no acknowledge
  want.insert(want.end(), 8, 1);
  want.push_back(0);  // the master's acknowledge
  want.insert(want.end(), 8, 1);
  want.push_back(1);
  EXPECT_EQ(s.bitsFrom(echo), want);
  EXPECT_EQ(sim.busLog().size(), 0u);
  sim.setSlaveSilent(false);
  // The same stream now makes one log entry, which shows that the empty log above came from the
  // silence and not from the stream.
  transfer(s.bytes());
  EXPECT_EQ(sim.busLog().size(), 1u);
}

// Bit 6 low selects the potentiometer, a fall of bit 5 while selected moves the wiper one step,
// and bit 4 gives the direction, high for up. Deselecting with bit 5 high stores the position;
// with bit 5 low, as in 0x9F then 0xDF, nothing is stored.
TEST_F(SimFixture, PotentiometerFollowsItsLines) {
  struct Row {
    const char* name;
    int from;
    Bytes stream;
    int to;
    int stored;
  };
  // Each 0xBF, 0x9F pair is one rise and fall of bit 5, so one step up. A hundred of them from 95
  // must end at 99 and not wrap round.
  Bytes hundredUp{0xFF, 0xDF, 0x9F};
  for (int i = 0; i < 100; ++i) hundredUp.insert(hundredUp.end(), {0xBF, 0x9F});
  hundredUp.insert(hundredUp.end(), {0xDF, 0xFF});
  Bytes tenDown{0xFF, 0xDF, 0x8F};
  for (int i = 0; i < 10; ++i) tenDown.insert(tenDown.end(), {0xAF, 0x8F});
  tenDown.insert(tenDown.end(), {0xDF, 0xFF});
  const Row rows[] = {
      {"three steps up", 10, {0xFF, 0xDF, 0x9F, 0xBF, 0x9F, 0xBF, 0x9F, 0xBF, 0x9F, 0xDF, 0xFF}, 13, -1},
      {"two steps down", 10, {0xFF, 0xDF, 0x8F, 0xAF, 0x8F, 0xAF, 0x8F, 0xDF, 0xFF}, 8, -1},
      {"stops at the top", 95, hundredUp, 99, -1},
      {"stops at the bottom", 3, tenDown, 0, -1},
      {"steps while deselected do nothing", 10, {0xFF, 0xDF, 0xFF, 0xDF, 0xFF}, 10, -1},
      {"store sequence keeps the wiper", 42, {0xFF, 0xDF, 0x9F, 0xBF, 0xFF}, 42, 42},
      {"bus traffic leaves it alone", 42, {0xFF, 0xFD, 0xF9, 0xFB, 0xFF, 0xFB, 0xF9, 0xFD, 0xFF, 0xFF}, 42, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new driver for each row, so that the stored position starts at -1, meaning none, and the
    // store count at 0.
    SimDriver fresh(Scene::constant(0, 0), [] { return 0.0; });
    FtHandle h = 0;
    ASSERT_EQ(fresh.open(0, h), kFtOk);
    ASSERT_EQ(fresh.setBitMode(h, 0xFE, 4), kFtOk);
    fresh.setWiperPosition(row.from);
    std::uint32_t written = 0;
    ASSERT_EQ(fresh.write(h, row.stream.data(), static_cast<std::uint32_t>(row.stream.size()), written), kFtOk);
    EXPECT_EQ(fresh.wiperPosition(), row.to);
    EXPECT_EQ(fresh.storedWiperPosition(), row.stored);
    EXPECT_EQ(fresh.storeCount(), row.stored >= 0 ? 1 : 0);
  }
}

TEST_F(SimFixture, PowerCycleRecallsTheStoredWiper) {
  const Bytes store{0xFF, 0xDF, 0x9F, 0xBF, 0xFF};
  std::uint32_t written = 0;
  sim.setWiperPosition(57);
  ASSERT_EQ(sim.write(handle, store.data(), 5, written), kFtOk);
  // Moved away from 57 after the store, so that finding 57 again can only come from the stored
  // value. The recall is not itself a store: the count stays at 1.
  sim.setWiperPosition(3);
  sim.setConverterGainCode(0x90, 3);
  sim.powerCycle();
  EXPECT_EQ(sim.wiperPosition(), 57);
  EXPECT_EQ(sim.converterGainCode(0x90), 0);
  EXPECT_EQ(sim.storeCount(), 1);
}

// Whatever arrives on the pins, the parts stay within their limits.
TEST_F(SimFixture, ArbitraryPinTrafficKeepsThePartsSane) {
  // A fixed seed makes each run send the same 50 * 4096 bytes, so a failure can be repeated.
  std::uint32_t x = 12345;
  Bytes out(4096);
  for (int round = 0; round < 50; ++round) {
    for (std::uint8_t& b : out) {
      x = x * 1664525u + 1013904223u;
      // The top byte is used because the low bits of such a generator repeat after short periods.
      b = static_cast<std::uint8_t>(x >> 24);
    }
    const Bytes echo = transfer(out);
    ASSERT_EQ(echo.size(), out.size());
  }
  EXPECT_GE(sim.wiperPosition(), 0);
  EXPECT_LE(sim.wiperPosition(), 99);
  EXPECT_GE(sim.converterGainCode(0x90), 0);
  EXPECT_LE(sim.converterGainCode(0x90), 3);
  EXPECT_LE(sim.busLog().size(), SimBusLog::kCapacity);
}

TEST(SimClock, SteadyClockStartsAtConstruction) {
  SimDriver sim;
  const double t = sim.seconds();
  EXPECT_GE(t, 0.0);
  // The limit is loose enough for a slow machine but would normally catch a clock that counts from
  // some earlier point, such as the start of the system.
  EXPECT_LT(t, 60.0);
}

}  // namespace
}  // namespace velmora
