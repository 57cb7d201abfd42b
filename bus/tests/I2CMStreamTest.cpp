// The bus engine's port-byte streams and echo decoding, as pure values.
#include "bus/I2CM.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Cuts the 128-byte buffer to the part in use. The builder returns the last index, not the length,
// hence the + 1.
Bytes readStream(std::uint8_t address) {
  std::array<std::uint8_t, 128> buf{};
  const std::int16_t last = I2CM::buildReadStream(address, buf);
  return Bytes(buf.begin(), buf.begin() + last + 1);
}

Bytes writeStream(std::uint8_t address, const Bytes& data) {
  return I2CM::buildWriteStream(address, data, static_cast<std::int32_t>(data.size()));
}

Bytes repeat(const Bytes& group, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), group.begin(), group.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The groups are written out as literals, so that they check the builder without sharing its line
// masks. Here all lines are high, then data falls (0xFF less 0x02 is 0xFD), then the clock (less
// 0x04 is 0xF9).
const Bytes kStart{0xFF, 0xFD, 0xF9};
const Bytes kOne{0xFB, 0xFF, 0xFB};
const Bytes kZero{0xF9, 0xFD, 0xF9};
// The same bytes as a written one: the master releases the data line and pulses the clock. It also
// stands for the missing acknowledge after the last byte read.
const Bytes kSlot{0xFB, 0xFF, 0xFB};
// The middle byte raises the clock and clears the marker: 0xFB with 0x04 set and 0x08 cleared is
// 0xF7.
const Bytes kReadBit{0xFB, 0xF7, 0xFB};
const Bytes kMasterAck{0xF9, 0xFD, 0xF9};
// Data rises while the clock is high, which is the stop condition; the last 0xFF repeats the idle
// level.
const Bytes kStop{0xF9, 0xFD, 0xFF, 0xFF};

// The bits of a byte, most significant first, as written-bit groups.
Bytes bitsOf(std::uint8_t value) {
  Bytes out;
  for (int b = 7; b >= 0; --b) {
    const Bytes& g = ((value >> b) & 1) ? kOne : kZero;
    out.insert(out.end(), g.begin(), g.end());
  }
  return out;
}

// Address 144 is 1001 0000 and the data byte 2 is 0000 0010, which gives the groups below: 3 + 27
// + 27 + 4 = 61 bytes.
TEST(I2CMStream, GoldenWriteOfOneByte) {
  const Bytes want = concat({kStart, kOne, kZero, kZero, kOne, kZero, kZero, kZero, kZero, kSlot, repeat(kZero, 6),
                             kOne, kZero, kSlot, kStop});
  ASSERT_EQ(want.size(), 61u);
  EXPECT_EQ(writeStream(144, {2}), want);
}

TEST(I2CMStream, GoldenReadOfThreeBytes) {
  const Bytes want = concat({kStart, bitsOf(0x91), kSlot, repeat(kReadBit, 8), kMasterAck, repeat(kReadBit, 8),
                             kMasterAck, repeat(kReadBit, 8), kSlot, kStop});
  ASSERT_EQ(want.size(), 115u);
  const Bytes got = readStream(144);
  EXPECT_EQ(got, want);
  // The decoder takes one data bit for each byte with the marker low, so three bytes read need
  // exactly 24 of them.
  int marked = 0;
  for (std::uint8_t b : got) marked += (b & kLineMark) == 0 ? 1 : 0;
  EXPECT_EQ(marked, 24);
}

// Shape rules that hold for every stream the engine builds.
TEST(I2CMStream, EveryStreamKeepsItsShape) {
  struct Row {
    const char* name;
    Bytes stream;
    std::size_t size;
    Bytes sameAs;  // the stream with the address's bit 0 the other way
  };
  // 1212 is the largest count whose last index fits the 16-bit index: 27 * 1212 + 34 = 32758
  // bytes, against 32785 for 1213.
  const Bytes many(1212, 0xA5);
  const Row rows[] = {
      {"read, address bit 0 clear is sent set", readStream(0x90), 115, readStream(0x91)},
      {"read of the peak converter", readStream(0x92), 115, readStream(0x93)},
      {"write without data is 34 bytes", writeStream(0x90, {}), 34, writeStream(0x91, {})},
      {"write of one byte, address bit 0 set is sent clear", writeStream(0x93, {0x03}), 61, writeStream(0x92, {0x03})},
      {"write of three bytes", writeStream(0x92, {0x00, 0xFF, 0x5A}), 27 * 3 + 34,
       writeStream(0x93, {0x00, 0xFF, 0x5A})},
      {"write of the most bytes", writeStream(0x90, many), 27 * 1212 + 34, writeStream(0x91, many)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(row.stream.size(), row.size);
    EXPECT_EQ(row.stream, row.sameAs);
    EXPECT_EQ(Bytes(row.stream.begin(), row.stream.begin() + 3), (Bytes{0xFF, 0xFD, 0xF9}));
    EXPECT_EQ(Bytes(row.stream.end() - 2, row.stream.end()), (Bytes{0xFF, 0xFF}));
    // The stream's size stands for no bad byte found, and the loop ends at the first one that
    // breaks the rule. Bit 0 must be high so that an echo that never comes reads as ones, and bits
    // 4 to 6 so that bus traffic does not move the potentiometer.
    std::size_t firstBad = row.stream.size();
    for (std::size_t i = 0; i < row.stream.size() && firstBad == row.stream.size(); ++i) {
      if ((row.stream[i] & 0xF1) != 0xF1) firstBad = i;
    }
    EXPECT_EQ(firstBad, row.stream.size()) << "bits 0, 4..7 cleared in byte " << firstBad;
  }
}

TEST(I2CMStream, RefusesCountsOutsideItsRange) {
  const Bytes two{1, 2};
  struct Row {
    const char* name;
    std::int32_t count;
  };
  const Row rows[] = {{"negative count", -1}, {"count past the data", 3}, {"count past 1212", 1213}};
  // Longer than 1213, so that this count is refused for passing the limit and not for running past
  // the data.
  const Bytes big(1300, 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes& data = row.count > 1000 ? big : two;
    EXPECT_THROW(I2CM::buildWriteStream(0x90, data, row.count), std::invalid_argument);
  }
}

TEST(I2CMStream, AddByteAppendsAndGuardsTheBuffer) {
  std::array<std::uint8_t, 2> buf{};
  // -1 means an empty buffer, since the index is raised before the byte is stored.
  std::int16_t last = -1;
  EXPECT_EQ(I2CM::fntAddByte(0xAB, buf, last), 0xAB);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(I2CM::fntAddByte(0xCD, buf, last), 0xCD);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(buf, (std::array<std::uint8_t, 2>{0xAB, 0xCD}));
  EXPECT_THROW(I2CM::fntAddByte(0xEF, buf, last), std::out_of_range);
  // The bounds check comes before the index is changed, so a refused byte leaves it at the last
  // one stored.
  EXPECT_EQ(last, 1);
}

// An echo as the chip returns it: one byte behind, with the given data bits at
// the sample markers.
Bytes echoOf(const Bytes& stream, std::uint32_t bits24) {
  // This leading byte shifts the echo, so that echo[k + 1] answers stream[k]. The decoder skips
  // index 0 for that reason, and the loop leaves out the stream's last byte to keep the length
  // equal.
  Bytes echo{0xFF};
  // Counts down from the top bit, one step per marker, so the stream may hold no more than 24
  // markers.
  int next = 23;
  for (std::size_t k = 0; k + 1 < stream.size(); ++k) {
    std::uint8_t b = stream[k];
    if ((b & kLineMark) == 0) b = static_cast<std::uint8_t>((b & ~kLineSdaIn) | ((bits24 >> next--) & 1));
    echo.push_back(b);
  }
  return echo;
}

TEST(I2CMStream, DecodesTheEcho) {
  const Bytes stream = readStream(0x90);
  struct Row {
    const char* name;
    Bytes echo;
    std::uint32_t bits;
  };
  Bytes shortEcho = echoOf(stream, 0x000000);
  // The echo's markers sit at 32, 35 and so on to 53 for the first byte, then from 59 for the
  // second. The first 60 bytes therefore hold 9 zero samples, and the stream's remaining 15
  // markers read as ones, which gives 0x007FFF.
  shortEcho.resize(60);
  shortEcho.insert(shortEcho.end(), stream.begin() + 60, stream.end());  // the rest keeps the stream
  const Row rows[] = {
      {"a full echo", echoOf(stream, 0x8000'03), 0x800003},
      {"all zeros", echoOf(stream, 0), 0},
      {"the stream itself reads all ones", stream, 0xFFFFFF},
      {"a short echo reads ones beyond it", shortEcho, 0x007FFF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(I2CM::decodeEcho(row.echo, 114), row.bits);
  }
}

}  // namespace
}  // namespace velmora
