#include "gain/PotM.hpp"

#include <algorithm>

#include "bus/I2CM.hpp"

namespace velmora {
namespace {

// Every other port line stays 1 in these streams, which keeps the bus idle.
constexpr std::uint8_t kIdle = 0xFF;

constexpr std::uint8_t lower(std::uint8_t b, int lines) { return static_cast<std::uint8_t>(b & ~lines); }
constexpr std::uint8_t raise(std::uint8_t b, int lines) { return static_cast<std::uint8_t>(b | lines); }

}  // namespace

PotM::PotM(USBPortM& port) : port_(port) {}

std::int16_t PotM::buildStepStream(std::int16_t steps, bool up, std::array<std::uint8_t, kStepBufSize>& buf) {
  // The fixed buffer holds 100 steps; callers cut larger counts first.
  steps = std::clamp<std::int16_t>(steps, 0, kMaxSteps);
  std::int16_t last = -1;
  std::uint8_t b = I2CM::fntAddByte(kIdle, buf, last);
  b = I2CM::fntAddByte(lower(b, kLinePotStep), buf, last);
  // Select and direction change together, while the step line is low.
  const int selMask = up ? kLinePotSel : (kLinePotSel | kLinePotDir);
  b = I2CM::fntAddByte(lower(b, selMask), buf, last);
  for (std::int16_t i = 0; i < steps; ++i) {
    b = I2CM::fntAddByte(raise(b, kLinePotStep), buf, last);
    b = I2CM::fntAddByte(lower(b, kLinePotStep), buf, last);
  }
  // Deselect while the step line is low, then raise it: no store.
  b = I2CM::fntAddByte(raise(b, kLinePotSel | kLinePotDir), buf, last);
  I2CM::fntAddByte(raise(b, kLinePotStep), buf, last);
  return last;
}

std::int16_t PotM::buildStoreStream(std::array<std::uint8_t, kStoreBufSize>& buf) {
  std::int16_t last = -1;
  std::uint8_t b = I2CM::fntAddByte(kIdle, buf, last);
  b = I2CM::fntAddByte(lower(b, kLinePotStep), buf, last);
  b = I2CM::fntAddByte(lower(b, kLinePotSel), buf, last);
  // The step line rises while selected (no wiper move), and the chip is
  // deselected with it high, which makes it store the wiper.
  b = I2CM::fntAddByte(raise(b, kLinePotStep), buf, last);
  I2CM::fntAddByte(raise(b, kLinePotSel), buf, last);
  return last;
}

void PotM::sbrStepPot(std::int16_t& steps, std::int16_t up) {
  port_.fntPurge(3);
  if (steps <= 0) return;
  if (steps > kMaxSteps) steps = kMaxSteps;
  const std::int16_t last = buildStepStream(steps, up != 0, stepBuf_);
  if (moveObserver_) moveObserver_();
  port_.fntWrite(stepBuf_, last);
}

void PotM::sbrStorePot() {
  port_.fntPurge(3);
  const std::int16_t last = buildStoreStream(storeBuf_);
  port_.fntWrite(storeBuf_, last);
  port_.sbrPause(2);
}

}  // namespace velmora
