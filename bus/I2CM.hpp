// Master of the two-wire bus emulated on the bit-bang port: each transaction
// is one stream of port bytes (three per bus bit), written in one USB write;
// a read takes its data bits from the echoed samples. Its one piece of state
// is the bit accumulator I2CBits_, which every read clears before it fills it
// anew. The stream builders and the echo decoder are pure functions.
// Depends on usb/USBPortM.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "usb/USBPortM.hpp"

namespace velmora {

// Port lines (bit masks).
inline constexpr std::uint8_t kLineSdaIn = 0x01;    // bus data, read back
inline constexpr std::uint8_t kLineSdaOut = 0x02;   // bus data, driven (1 = released)
inline constexpr std::uint8_t kLineScl = 0x04;      // bus clock
inline constexpr std::uint8_t kLineMark = 0x08;     // 0 on bytes that raise the clock for a read bit
inline constexpr std::uint8_t kLinePotDir = 0x10;   // potentiometer direction, 1 = up
inline constexpr std::uint8_t kLinePotStep = 0x20;  // potentiometer step
inline constexpr std::uint8_t kLinePotSel = 0x40;   // potentiometer select, active low
inline constexpr std::uint8_t kLineSpare = 0x80;

// One converter read decoded from its echo.
struct BusRead {
  std::int32_t Value = -1;    // the first two bytes as a signed 16-bit number
  std::uint8_t Status = 255;  // the third byte, the converter's status
  bool Answered = false;      // the converter acknowledged its address
};

class I2CM {
 public:
  explicit I2CM(USBPortM& port);

  // Increments lastIndex, stores value there and returns value. An index
  // outside buf throws std::out_of_range and leaves lastIndex unchanged.
  static std::uint8_t fntAddByte(std::uint8_t value, std::span<std::uint8_t> buf, std::int16_t& lastIndex);

  // Reads three bytes: value = first two as a signed 16-bit number, result =
  // the third (the converter's status byte). Reports no error itself; port
  // statuses are not looked at, and whether the converter acknowledged its
  // address is kept for lastReadAnswered(). With no device open, or a bus
  // that reads all ones, value is -1 and the result 255.
  std::uint8_t fntRead(std::uint8_t addressByte, std::int32_t& value);
  // Writes data[0..count-1]; count 0 to 1212. A count outside that range or
  // beyond data throws std::invalid_argument before anything is sent.
  void sbrWrite(std::uint8_t addressByte, std::span<const std::uint8_t> data, std::int32_t count);

  // The 115-byte read stream; returns its last index (114).
  static std::int16_t buildReadStream(std::uint8_t addressByte, std::array<std::uint8_t, 128>& buf);
  // The 27 x count + 34 byte write stream; std::invalid_argument as sbrWrite.
  static std::vector<std::uint8_t> buildWriteStream(std::uint8_t addressByte, std::span<const std::uint8_t> data,
                                                    std::int32_t count);
  // Shifts the bit 0 of every byte 1..lastIndex whose bit 3 is 0 into the
  // accumulator and returns it (of a complete read: 24 bits).
  static std::uint32_t decodeEcho(std::span<const std::uint8_t> buf, std::int16_t lastIndex);
  // The read of a read stream's echo (bytes that did not arrive keep their
  // stream value): the data bits as decodeEcho takes them, and whether the
  // sample of the address byte's acknowledge slot shows the data line pulled
  // low. A short or empty echo is not answered.
  static BusRead decodeRead(std::span<const std::uint8_t> echo, std::int16_t lastIndex);
  // Whether the last fntRead was acknowledged.
  bool lastReadAnswered() const { return answered_; }

  // Fast mode: the same streams as lean transactions (USBPortM::fntTransactLean):
  // one write, its echoes read as they are owed, no pauses, a
  // purge only when the receive queue is out of step. The bytes on the pins
  // are those of the normal transactions. Off at the start. The port's
  // latency timer follows (USBPortM::setFastLatency).
  void setLean(bool lean) {
    lean_ = lean;
    port_.setFastLatency(lean);
  }
  bool lean() const { return lean_; }

 private:
  USBPortM& port_;
  std::uint32_t I2CBits_ = 0;
  bool answered_ = false;
  bool lean_ = false;
};

}  // namespace velmora
