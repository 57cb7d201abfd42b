// Decodes arbitrary port bytes as the echo of a converter read: the decoder
// must stay inside the echo, answer only on a low acknowledge sample, and give
// the data bits it reports. The same bytes are also decoded as fntRead sees
// them, laid over the read stream (bytes that did not arrive keep their
// stream value). Input: the last index (two bytes, little-endian), then the echo.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bus/I2CM.hpp"

namespace {

using velmora::BusRead;
using velmora::I2CM;

constexpr std::size_t kAckSample = 29;  // the address acknowledge's sample in a read stream

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool same(const BusRead& a, const BusRead& b) {
  return a.Value == b.Value && a.Status == b.Status && a.Answered == b.Answered;
}

void checkRead(std::span<const std::uint8_t> echo, std::int16_t lastIndex) {
  const BusRead r = I2CM::decodeRead(echo, lastIndex);
  check(r.Value >= -32768 && r.Value <= 32767);
  const bool ackLow = lastIndex >= static_cast<std::int16_t>(kAckSample) && echo.size() > kAckSample &&
                      (echo[kAckSample] & velmora::kLineSdaIn) == 0;
  check(r.Answered == ackLow);
  const std::uint32_t bits = I2CM::decodeEcho(echo, lastIndex);
  check(r.Value == static_cast<std::int16_t>((bits >> 8) & 0xFFFF) && r.Status == (bits & 0xFF));
  // Bytes past the last index take no part.
  if (lastIndex >= 0 && echo.size() > static_cast<std::size_t>(lastIndex) + 1) {
    check(same(r, I2CM::decodeRead(echo.first(static_cast<std::size_t>(lastIndex) + 1), lastIndex)));
  }
}

void checkOverStream(std::uint8_t addressByte, std::span<const std::uint8_t> echo) {
  std::array<std::uint8_t, 128> buf{};
  const std::int16_t lastIndex = I2CM::buildReadStream(addressByte, buf);
  check(lastIndex == 114);
  const std::size_t arrived = std::min(echo.size(), buf.size());
  std::copy_n(echo.begin(), arrived, buf.begin());
  const BusRead r = I2CM::decodeRead(buf, lastIndex);
  checkRead(buf, lastIndex);
  // An echo that stops before the acknowledge sample is no reading; one that
  // never came reads the released bus: all ones.
  if (arrived <= kAckSample) check(!r.Answered);
  if (arrived == 0) check(r.Value == -1 && r.Status == 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto lastIndex = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[0] | (data[1] << 8)));
  // A copy of exactly the echo's size, so that a read past it is caught.
  const std::vector<std::uint8_t> echo(data + 2, data + size);
  checkRead(echo, lastIndex);
  for (const std::uint8_t address : {0x90, 0x92}) checkOverStream(address, echo);
  return 0;
}
