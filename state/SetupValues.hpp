// The constants of one instrument, read from the setup file: which USB device
// to open, the reading offsets and the amplifier chain. Plain data; the reader
// lives in app/SetupM.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace velmora {

struct SetupValues {
  std::int16_t UsbIndex = 0;  // 0: open by serial number
  std::string UsbSerial = "12345678";
  double UaOffset = 0.01;    // added to the photodiode current, uA
  double VoltsOffset = 0.0;  // added to the peak level, V
  // Transimpedance in ohms, then the gains of the three amplifier stages.
  std::array<double, 4> GainChain{1000000.0, 10.0, 10.0, 10.0};

  bool operator==(const SetupValues&) const = default;
};

}  // namespace velmora
