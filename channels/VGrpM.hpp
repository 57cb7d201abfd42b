// The peak signal+noise panel (" Peak Signal+Noise Level "): the peak-level
// converter at address byte 146, ranges 30 mV to 3 V or Auto, read-out in mV
// or V. Publishes PeakVolts for the output gain panel. Thin entries over the
// channel engine; no routine reports an error (see channels/ChannelEngine.hpp).
// Depends on channels/ChannelModule.
#pragma once

#include "channels/ChannelModule.hpp"

namespace velmora {

class VGrpM : public ChannelModule<kPeakChannel, &ControlState::VGrpSel> {
 public:
  using ChannelModule::ChannelModule;

  // Start-up, once the panel's Box.InnerHeight and Box.Top are set.
  void sbrInitVGrp() { engine_.init(); }
  // The poll tick's peak-level service.
  void sbrPollVGrp() { engine_.poll(); }

  // The last peak level in volts, offset added, floored at 0; 0 while UsbOk
  // is false and before the first service. The reference stays valid for the
  // life of this object, so the gain panel may keep it.
  const double& PeakVolts() const { return engine_.reading(); }
};

}  // namespace velmora
