// The peak signal+noise panel (" Peak Signal+Noise Level "): the peak-level
// converter at address byte 146, ranges 30 mV to 3 V or Auto, read-out in mV
// or V. Publishes PeakVolts for the output gain panel. Thin entries over the
// channel engine; no routine reports an error (see channels/ChannelEngine.hpp).
// Depends on channels/ChannelEngine.
#pragma once

#include <array>
#include <cstdint>

#include "channels/ChannelEngine.hpp"
#include "state/ControlState.hpp"

namespace velmora {

class VGrpM {
 public:
  // usbOk is USBPortM::UsbOk(); control.VGrpSel is the shared range choice.
  VGrpM(I2CM& bus, const Flag& usbOk, const SetupValues& setup, ControlState& control, ChannelPanelModel& panel)
      : engine_(kPeakChannel, bus, usbOk, setup, control.VGrpSel, panel) {}

  // Start-up, once the panel's Box.InnerHeight and Box.Top are set.
  void sbrInitVGrp() { engine_.init(); }
  // The poll tick's peak-level service.
  void sbrPollVGrp() { engine_.poll(); }
  void sbrReadVGrpAdc() { engine_.readAdc(); }
  void sbrSetVGrpScale(std::int16_t range) { engine_.setScale(range); }
  void sbrShowVGrp(double normCounts, std::int16_t range) { engine_.show(normCounts, range); }

  double VGrpCountsPerV() const { return engine_.countsPerUnit(); }
  const std::array<double, 4>& VGrpUpLimit() const { return engine_.upLimit(); }
  const std::array<double, 5>& VGrpHoldLimit() const { return engine_.holdLimit(); }
  const std::array<double, 5>& VGrpPctFactor() const { return engine_.pctFactor(); }
  // Indexed [zone 0..2][series 0..1].
  const ZoneTable& VGrpZoneBottom() const { return engine_.zoneBottom(); }
  const ZoneTable& VGrpZoneTop() const { return engine_.zoneTop(); }
  std::int16_t VGrpRange() const { return engine_.range(); }
  std::int32_t VGrpCounts() const { return engine_.counts(); }
  std::uint8_t VGrpGainRead() const { return engine_.gainRead(); }
  const AdcState& VGrpAdcState() const { return engine_.adcState(); }
  // The last peak level in volts, offset added, floored at 0; 0 while UsbOk
  // is false and before the first service. The reference stays valid for the
  // life of this object, so the gain panel may keep it.
  const double& PeakVolts() const { return engine_.reading(); }

  const ChannelEngine& engine() const { return engine_; }

 private:
  ChannelEngine engine_;
};

}  // namespace velmora
