// The instrument behind the FTDI chip's pins: the open-drain two-wire bus with
// the two converters (configuration register, rate and resolution: see
// SimConverter), the step-and-direction potentiometer and the front end that
// turns the scene's photocurrent and peak level into converter inputs.
// It sees only pin levels; both the simulated driver and the emulated USB chip
// put it behind their pins. Depends on sim/SimParts and sim/Scene.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/Scene.hpp"
#include "sim/SimParts.hpp"

namespace velmora {

class SimInstrument {
 public:
  // The inputs at the moment of a conversion.
  using Inputs = std::function<Scene::Inputs()>;

  // Port lines: D0 reads the data line, D1 drives it, D2 the clock, D4..D6 the
  // potentiometer's direction, step and (active low) select.
  static constexpr std::uint8_t kSdaIn = 0x01;
  static constexpr std::uint8_t kSdaOut = 0x02;
  static constexpr std::uint8_t kScl = 0x04;
  static constexpr std::uint8_t kPotDir = 0x10;
  static constexpr std::uint8_t kPotStep = 0x20;
  static constexpr std::uint8_t kPotSel = 0x40;

  explicit SimInstrument(Inputs inputs);
  SimInstrument(const SimInstrument&) = delete;
  SimInstrument& operator=(const SimInstrument&) = delete;

  // The chip's direction mask (1 = output) and output latch; each change is
  // put on the pins at once and the parts follow it.
  void setDirection(std::uint8_t mask);
  void drive(std::uint8_t latch);
  // The pins as the chip samples them: outputs as driven, inputs pulled up,
  // the data pins reading the bus.
  std::uint8_t readPins() const;
  std::uint8_t direction() const { return mask_; }

  // No slave answers on the bus.
  void setSilent(bool silent);
  // The converters convert at their own rate on this clock (seconds); empty:
  // every read is a new conversion, at the resolution of the rate in force.
  void setConverterClock(std::function<double()> seconds);
  // Power off and on: latch high, converters at their power-up register 0x8C
  // (gain code 0, 15 results a second at 16 bits), wiper recalled.
  void powerCycle();

  SimConverter& converter(std::uint8_t addressByte) { return (addressByte & 0xFE) == 0x92 ? adcPeak_ : adcCurrent_; }
  const SimConverter& converter(std::uint8_t addressByte) const {
    return (addressByte & 0xFE) == 0x92 ? adcPeak_ : adcCurrent_;
  }
  SimPotentiometer& potentiometer() { return pot_; }
  const SimPotentiometer& potentiometer() const { return pot_; }
  SimBusLog& busLog() { return log_; }
  const SimBusLog& busLog() const { return log_; }

  // The front end: 30 uA of photocurrent give 3.65 V at the current converter.
  static constexpr double kVoltsPerMicroamp = 3.65 / 30.0;

 private:
  bool driven(std::uint8_t line) const { return !(mask_ & line) || (latch_ & line); }
  bool slavesRelease() const { return adcCurrent_.releasesSda() && adcPeak_.releasesSda(); }
  void applyPins();

  Inputs inputs_;
  SimBusLog log_;
  SimConverter adcCurrent_;
  SimConverter adcPeak_;
  SimPotentiometer pot_;
  std::uint8_t mask_ = 0;
  std::uint8_t latch_ = 0xFF;
  bool scl_ = true;
  bool sda_ = true;
};

}  // namespace velmora
