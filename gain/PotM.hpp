// The digital potentiometer that sets the output gain factor: a step-and-
// direction chip on bits 4 to 6 of the bit-bang port, beside the two-wire bus.
// Each operation is one port-byte stream sent with one USB write. The chip
// reports nothing back, so the wiper position is only ever counted (PgrpM).
// Besides its two fixed stream buffers PotM keeps nothing between calls.
// Depends on bus/ (fntAddByte) and usb/.
//
// Errors: none are returned. USB statuses are ignored; while no device is
// open the streams are simply not sent.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "usb/USBPortM.hpp"

namespace velmora {

class PotM {
 public:
  static constexpr std::int16_t kMaxSteps = 100;
  static constexpr std::size_t kStepBufSize = 256;  // at most 2 x 100 + 5 bytes used
  static constexpr std::size_t kStoreBufSize = 5;

  explicit PotM(USBPortM& port);

  // Runs before every step stream is sent: the program notes that the wiper
  // has moved and is not stored yet.
  void setMoveObserver(std::function<void()> observer) { moveObserver_ = std::move(observer); }

  // Moves the wiper by steps positions, up when up is not 0. Counts above 100
  // are cut to 100 and the cut is written back into the caller's variable;
  // counts of 0 or less only purge the queues and send nothing.
  void sbrStepPot(std::int16_t& steps, std::int16_t up);
  // Selects and deselects the chip with the step line high, so that it keeps
  // its wiper while unpowered, then pauses 20 ms. The wiper does not move.
  void sbrStorePot();

  // The step stream of 2 x steps + 5 bytes for 1 <= steps <= 100; returns its
  // last index.
  static std::int16_t buildStepStream(std::int16_t steps, bool up, std::array<std::uint8_t, kStepBufSize>& buf);
  // The five-byte store stream; returns its last index (4).
  static std::int16_t buildStoreStream(std::array<std::uint8_t, kStoreBufSize>& buf);

 private:
  USBPortM& port_;
  std::function<void()> moveObserver_;
  std::array<std::uint8_t, kStepBufSize> stepBuf_{};
  std::array<std::uint8_t, kStoreBufSize> storeBuf_{};
};

}  // namespace velmora
