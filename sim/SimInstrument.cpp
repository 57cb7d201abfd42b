// The instrument behind the pins: bus, converters, potentiometer, front end.
#include "sim/SimInstrument.hpp"

#include <utility>

namespace velmora {

// Turns the chip's direction and latch bytes into line levels and lets the converters and the
// potentiometer follow them. Changes of mask, latch, silence or power end in applyPins, which
// works out the new levels and compares them with scl_ and sda_, so the parts see edges. The data
// line is a wired AND of both port pins and both converters.
SimInstrument::SimInstrument(Inputs inputs)
    : inputs_(std::move(inputs)),
      adcCurrent_(0x90, log_, [this] { return inputs_().CurrentMicroamps * kVoltsPerMicroamp; }),
      adcPeak_(0x92, log_, [this] { return inputs_().PeakVolts; }) {}

void SimInstrument::setDirection(std::uint8_t mask) {
  mask_ = mask;
  applyPins();
}

void SimInstrument::drive(std::uint8_t latch) {
  latch_ = latch;
  applyPins();
}

// Input pins start as 1 through ~mask_, then the data pins take the bus level unless they are
// outputs. With mask 0x06, latch 0xFF and a converter pulling low, the result is 0xFE.
std::uint8_t SimInstrument::readPins() const {
  std::uint8_t value = static_cast<std::uint8_t>((latch_ & mask_) | ~mask_);
  if (!(mask_ & kSdaIn)) value = static_cast<std::uint8_t>(sda_ ? value | kSdaIn : value & ~kSdaIn);
  if (!(mask_ & kSdaOut)) value = static_cast<std::uint8_t>(sda_ ? value | kSdaOut : value & ~kSdaOut);
  return value;
}

void SimInstrument::applyPins() {
  const bool masterSda = driven(kSdaOut) && driven(kSdaIn);
  const bool newScl = driven(kScl);
  bool newSda = masterSda && slavesRelease();
  bool prevScl = scl_;
  bool prevSda = sda_;
  // A slave may let go of the data line in answer to an edge; the others see
  // that change too. Settles within a few rounds.
  for (int round = 0; round < 4; ++round) {
    adcCurrent_.follow(prevScl, prevSda, newScl, newSda);
    adcPeak_.follow(prevScl, prevSda, newScl, newSda);
    const bool settled = masterSda && slavesRelease();
    // From the second round on the clock counts as unchanged, so a clock edge reaches the
    // converters once.
    prevScl = newScl;
    prevSda = newSda;
    if (settled == newSda) break;
    newSda = settled;
  }
  scl_ = newScl;
  sda_ = newSda;
  pot_.follow(driven(kPotDir), driven(kPotStep), driven(kPotSel));
}

void SimInstrument::setSilent(bool silent) {
  adcCurrent_.setSilent(silent);
  adcPeak_.setSilent(silent);
  applyPins();
}

void SimInstrument::setConverterClock(std::function<double()> seconds) {
  adcCurrent_.setClock(seconds);
  adcPeak_.setClock(std::move(seconds));
}

void SimInstrument::powerCycle() {
  latch_ = 0xFF;
  adcCurrent_.powerUp();
  adcPeak_.powerUp();
  pot_.powerUp();
  applyPins();
}

}  // namespace velmora
