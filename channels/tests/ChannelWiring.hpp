// Both channels wired as the program wires them (setup values without
// offsets, the USB port, the bus engine, the range choices and the panels)
// over any FTDI driver: the simulator or libftdi1 on an emulated chip.
#pragma once

#include "bus/I2CM.hpp"
#include "channels/IGrpM.hpp"
#include "channels/VGrpM.hpp"
#include "usb/FtDriver.hpp"
#include "usb/Sleeper.hpp"
#include "usb/USBPortM.hpp"

namespace velmora::testing {

struct ChannelWiring {
  // Opens the device and starts both channels, as the start-up does.
  ChannelWiring(FtDriver& driver, Sleeper& sleeper) : port(driver, setup, sleeper) {
    port.sbrInitUsb();
    igrp.sbrInitIGrp();
    vgrp.sbrInitVGrp();
  }
  // Services of the current and the peak level, in turn.
  void serve(int times) {
    for (int k = 0; k < times; ++k) {
      igrp.sbrPollIGrp();
      vgrp.sbrPollVGrp();
    }
  }
  // One 12-bit count of a channel's converter at the gain it reported last, in the channel's unit.
  static double twelveBitStep(const ChannelEngine& engine) {
    return normalisedCounts(1.0, engine.gainRead()) / engine.countsPerUnit();
  }

  SetupValues setup = [] {
    SetupValues s;
    s.UaOffset = 0;
    s.VoltsOffset = 0;
    return s;
  }();
  USBPortM port;
  I2CM bus{port};
  ControlState control;
  ChannelPanelModel ipanel = ChannelPanelModel::currentDesign();
  ChannelPanelModel vpanel = ChannelPanelModel::peakDesign();
  IGrpM igrp{bus, port.UsbOk(), setup, control, ipanel};
  VGrpM vgrp{bus, port.UsbOk(), setup, control, vpanel};
};

}  // namespace velmora::testing
