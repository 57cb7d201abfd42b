// The control state shared by the main window's handlers, the poll tick and
// the panels. All values start at 0 when the program starts.
#pragma once

#include <cstdint>

#include "state/Flags.hpp"

namespace velmora {

struct ControlState {
  Flag TmrBusy = kFalse;       // a tick is running (set for good at shutdown)
  Flag EvtBusy = kFalse;       // a click handler is updating the selection
  Flag InitUsbReq = kFalse;    // "Initialize USB Device" was asked for
  Flag ResetGainReq = kFalse;  // "Reset Gain Factor" was asked for
  std::int16_t PollStep = 0;   // 0 none, 1 current, 2 peak level, 3 gain
  std::int16_t IGrpSel = 0;    // current range choice, 0..4 or 5 = Auto
  std::int16_t VGrpSel = 0;    // peak-level range choice, 0..4 or 5 = Auto
  std::int16_t GnFctr = 0;     // wanted gain factor in hundredths, 1..100 once set
};

}  // namespace velmora
