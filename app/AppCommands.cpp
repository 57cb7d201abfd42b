#include "app/AppCommands.hpp"

namespace velmora {

InstrumentStatus AppCommands::status() const {
  const ControlState& c = pieces_.Control;
  const SetupValues& setup = pieces_.Setup;
  InstrumentStatus s;
  s.Simulated = pieces_.Simulated;
  s.DeviceUsable = isSet(pieces_.Port.UsbOk());
  // Only a device opened by its serial number has one known without asking the bus.
  if (s.DeviceUsable && setup.UsbIndex == 0) s.Serial = setup.UsbSerial;
  s.CurrentRangeChoice = c.IGrpSel;
  s.PeakRangeChoice = c.VGrpSel;
  s.GainFactor = c.GnFctr;
  const auto& chain = setup.GainChain;
  s.ChainGain = chain[0] * chain[1] * chain[2] * chain[3] * c.GnFctr / 100.0;
  return s;
}

}  // namespace velmora
