// Two-wire bus master on the bit-bang port. Every bus bit is three port
// bytes; each byte is derived from the one before by setting or clearing
// single lines, so lines a step does not name keep their level.
#include "bus/I2CM.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace velmora {

namespace {

constexpr std::int32_t kMaxWriteCount = 1212;

// Appends port bytes to a buffer, remembering the last one so that each step
// names only the lines it changes.
class StreamBuilder {
 public:
  StreamBuilder(std::span<std::uint8_t> buf, std::int16_t& lastIndex) : buf_(buf), lastIndex_(lastIndex) {}

  void start() {
    put(0xFF);
    dataLow();
    clockLow();
  }
  void writtenBit(bool one) {
    one ? dataHigh() : dataLow();
    clockHigh();
    clockLow();
  }
  void writtenByte(std::uint8_t value) {
    for (int bit = 7; bit >= 0; --bit) writtenBit(((value >> bit) & 1) != 0);
    slaveAckSlot();
  }
  // The slave's acknowledge is clocked but never sampled.
  void slaveAckSlot() {
    dataHigh();
    clockHigh();
    clockLow();
  }
  // Raising the clock of a read bit clears the sample marker in the same byte.
  void readBit() {
    dataHigh();
    put(static_cast<std::uint8_t>((last_ | kLineScl) & ~kLineMark));
    put(static_cast<std::uint8_t>((last_ & ~kLineScl) | kLineMark));
  }
  void masterAck(bool ack) {
    ack ? dataLow() : dataHigh();
    clockHigh();
    clockLow();
  }
  void stop() {
    dataLow();
    clockHigh();
    dataHigh();
    put(0xFF);
  }

 private:
  void put(std::uint8_t value) { last_ = I2CM::fntAddByte(value, buf_, lastIndex_); }
  void dataLow() { put(static_cast<std::uint8_t>(last_ & ~kLineSdaOut)); }
  void dataHigh() { put(static_cast<std::uint8_t>(last_ | kLineSdaOut)); }
  void clockLow() { put(static_cast<std::uint8_t>(last_ & ~kLineScl)); }
  void clockHigh() { put(static_cast<std::uint8_t>(last_ | kLineScl)); }

  std::span<std::uint8_t> buf_;
  std::int16_t& lastIndex_;
  std::uint8_t last_ = 0xFF;
};

}  // namespace

I2CM::I2CM(USBPortM& port) : port_(port) {}

std::uint8_t I2CM::fntAddByte(std::uint8_t value, std::span<std::uint8_t> buf, std::int16_t& lastIndex) {
  const int next = lastIndex + 1;
  if (next < 0 || static_cast<std::size_t>(next) >= buf.size()) {
    throw std::out_of_range("fntAddByte: index " + std::to_string(next) + " outside a buffer of " +
                            std::to_string(buf.size()) + " bytes");
  }
  lastIndex = static_cast<std::int16_t>(next);
  buf[static_cast<std::size_t>(next)] = value;
  return value;
}

std::int16_t I2CM::buildReadStream(std::uint8_t addressByte, std::array<std::uint8_t, 128>& buf) {
  std::int16_t lastIndex = -1;
  StreamBuilder s(buf, lastIndex);
  s.start();
  s.writtenByte(static_cast<std::uint8_t>(addressByte | 1));
  for (int byte = 0; byte < 3; ++byte) {
    for (int bit = 0; bit < 8; ++bit) s.readBit();
    s.masterAck(byte < 2);  // no acknowledge after the last byte
  }
  s.stop();
  return lastIndex;
}

std::vector<std::uint8_t> I2CM::buildWriteStream(std::uint8_t addressByte, std::span<const std::uint8_t> data,
                                                 std::int32_t count) {
  if (count < 0 || count > kMaxWriteCount || static_cast<std::size_t>(count) > data.size()) {
    throw std::invalid_argument("sbrWrite: count " + std::to_string(count) + " outside 0.." +
                                std::to_string(std::min<std::size_t>(data.size(), kMaxWriteCount)));
  }
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(27 * count + 34));
  std::int16_t lastIndex = -1;
  StreamBuilder s(buf, lastIndex);
  s.start();
  s.writtenByte(static_cast<std::uint8_t>(addressByte & 0xFE));
  for (std::int32_t k = 0; k < count; ++k) s.writtenByte(data[static_cast<std::size_t>(k)]);
  s.stop();
  return buf;
}

std::uint32_t I2CM::decodeEcho(std::span<const std::uint8_t> buf, std::int16_t lastIndex) {
  std::uint32_t bits = 0;
  const std::size_t end =
      std::min<std::size_t>(lastIndex < 0 ? 0 : static_cast<std::size_t>(lastIndex) + 1, buf.size());
  for (std::size_t i = 1; i < end; ++i) {
    if ((buf[i] & kLineMark) == 0) bits = bits * 2 + (buf[i] & kLineSdaIn);
  }
  return bits;
}

BusRead I2CM::decodeRead(std::span<const std::uint8_t> echo, std::int16_t lastIndex) {
  // The address byte's acknowledge slot is port bytes 27 (data released), 28
  // (clock high) and 29; the sample taken before byte 29 shows the data line
  // while the clock was high.
  constexpr std::size_t kAckSample = 29;
  const std::uint32_t bits = decodeEcho(echo, lastIndex);
  BusRead r;
  r.Value = static_cast<std::int16_t>(static_cast<std::uint16_t>((bits >> 8) & 0xFFFF));
  r.Status = static_cast<std::uint8_t>(bits & 0xFF);
  r.Answered = lastIndex >= static_cast<std::int16_t>(kAckSample) && echo.size() > kAckSample &&
               (echo[kAckSample] & kLineSdaIn) == 0;
  return r;
}

std::uint8_t I2CM::fntRead(std::uint8_t addressByte, std::int32_t& value) {
  std::array<std::uint8_t, 128> buf{};
  if (!lean_ || !port_.echoesInStep()) port_.fntPurge(3);
  I2CBits_ = 0;
  const std::int16_t lastIndex = buildReadStream(addressByte, buf);
  std::uint32_t bytesRead = 0;
  // The echo overwrites the stream; bytes that do not arrive keep their stream
  // value, whose bit 0 is always 1.
  if (lean_) {
    port_.fntTransactLean(buf, lastIndex, bytesRead);
  } else {
    port_.fntWrite(buf, lastIndex);
    port_.fntReadBytes(buf, 1, 128, bytesRead, 1);
  }
  I2CBits_ = decodeEcho(buf, lastIndex);
  // Echo bytes that never came keep the stream's released data line: no answer.
  answered_ = decodeRead(buf, lastIndex).Answered;
  value = static_cast<std::int16_t>(static_cast<std::uint16_t>((I2CBits_ >> 8) & 0xFFFF));
  return static_cast<std::uint8_t>(I2CBits_ & 0xFF);
}

void I2CM::sbrWrite(std::uint8_t addressByte, std::span<const std::uint8_t> data, std::int32_t count) {
  std::vector<std::uint8_t> buf = buildWriteStream(addressByte, data, count);
  if (!lean_ || !port_.echoesInStep()) port_.fntPurge(3);
  if (!lean_) {
    port_.fntWrite(buf, static_cast<std::int16_t>(buf.size() - 1));
    return;
  }
  // The echoes are taken too, so that the queue stays in step for the next read.
  std::uint32_t bytesRead = 0;
  port_.fntTransactLean(buf, static_cast<std::int16_t>(buf.size() - 1), bytesRead);
}

}  // namespace velmora
