// What the two channel modules (IGrpM, VGrpM) share: one ChannelEngine over
// the channel's table, driven by the channel's range choice in the control
// state. A module derives from ChannelModule<its table, its choice> and adds
// only its named entry points. No routine reports an error (see
// channels/ChannelEngine.hpp for what a missing device looks like).
// Depends on channels/ChannelEngine and state/ControlState.
#pragma once

#include <cstdint>
#include <optional>

#include "channels/ChannelEngine.hpp"
#include "state/ControlState.hpp"

namespace velmora {

template <const ChannelTable& Table, std::int16_t ControlState::*Choice>
class ChannelModule {
 public:
  // usbOk is USBPortM::UsbOk(); control.*Choice is the shared range choice.
  ChannelModule(I2CM& bus, const Flag& usbOk, const SetupValues& setup, ControlState& control, ChannelPanelModel& panel)
      : engine_(Table, bus, usbOk, setup, control.*Choice, panel) {}

  const ChannelEngine& engine() const { return engine_; }
  // Fast mode's service of the channel: only a new result counts.
  bool pollNew() { return engine_.pollNew(); }
  // The converter rate the mode in force wants (see ChannelEngine::setRate).
  void setRate(std::optional<std::uint8_t> rateCode) { engine_.setRate(rateCode); }

 protected:
  ChannelEngine engine_;
};

}  // namespace velmora
