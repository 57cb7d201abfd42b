// The photodiode current panel (" Photo Diode DC Current "): the current
// converter at address byte 144, ranges 0.3 to 30 uA or Auto, read-out in uA.
// Thin entries over the channel engine; no routine reports an error (see
// channels/ChannelEngine.hpp for what a missing device looks like).
// Depends on channels/ChannelModule.
#pragma once

#include <cstdint>

#include "channels/ChannelModule.hpp"

namespace velmora {

class IGrpM : public ChannelModule<kCurrentChannel, &ControlState::IGrpSel> {
 public:
  using ChannelModule::ChannelModule;

  // Start-up, once the panel's Box.InnerHeight and Box.Top are set.
  void sbrInitIGrp() { engine_.init(); }
  // The poll tick's current-channel service.
  void sbrPollIGrp() { engine_.poll(); }

  // The gain code reported by the last read, 0..3.
  std::uint8_t IGrpGainRead() const { return engine_.gainRead(); }
  // The current last shown, uA (offset added, floored at 0; 0 while UsbOk is false).
  const double& IGrpMicroamps() const { return engine_.reading(); }
};

}  // namespace velmora
