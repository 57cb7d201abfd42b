// The photodiode current panel (" Photo Diode DC Current "): the current
// converter at address byte 144, ranges 0.3 to 30 uA or Auto, read-out in uA.
// Thin entries over the channel engine; no routine reports an error (see
// channels/ChannelEngine.hpp for what a missing device looks like).
// Depends on channels/ChannelEngine.
#pragma once

#include <array>
#include <cstdint>

#include "channels/ChannelEngine.hpp"
#include "state/ControlState.hpp"

namespace velmora {

class IGrpM {
 public:
  // usbOk is USBPortM::UsbOk(); control.IGrpSel is the shared range choice.
  IGrpM(I2CM& bus, const Flag& usbOk, const SetupValues& setup, ControlState& control, ChannelPanelModel& panel)
      : engine_(kCurrentChannel, bus, usbOk, setup, control.IGrpSel, panel) {}

  // Start-up, once the panel's Box.InnerHeight and Box.Top are set.
  void sbrInitIGrp() { engine_.init(); }
  // The poll tick's current-channel service.
  void sbrPollIGrp() { engine_.poll(); }
  void sbrReadIGrpAdc() { engine_.readAdc(); }
  void sbrSetIGrpScale(std::int16_t range) { engine_.setScale(range); }
  void sbrShowIGrp(double normCounts, std::int16_t range) { engine_.show(normCounts, range); }

  double IGrpCountsPerUa() const { return engine_.countsPerUnit(); }
  const std::array<double, 4>& IGrpUpLimit() const { return engine_.upLimit(); }
  const std::array<double, 5>& IGrpHoldLimit() const { return engine_.holdLimit(); }
  const std::array<double, 5>& IGrpPctFactor() const { return engine_.pctFactor(); }
  // Indexed [zone 0..2][series 0..1].
  const ZoneTable& IGrpZoneBottom() const { return engine_.zoneBottom(); }
  const ZoneTable& IGrpZoneTop() const { return engine_.zoneTop(); }
  std::int16_t IGrpRange() const { return engine_.range(); }
  std::int32_t IGrpCounts() const { return engine_.counts(); }
  std::uint8_t IGrpGainRead() const { return engine_.gainRead(); }
  const AdcState& IGrpAdcState() const { return engine_.adcState(); }
  // The current last shown, uA (offset added, floored at 0; 0 while UsbOk is false).
  const double& IGrpMicroamps() const { return engine_.reading(); }

  const ChannelEngine& engine() const { return engine_; }

 private:
  ChannelEngine engine_;
};

}  // namespace velmora
