// The main window's caption, made from the published state alone: the
// standard one, the simulation note, the no-device note (or that the
// instrument does not answer), the log note (or that logging stopped), the
// note of a stopped trace, and the averaging and null notes.
// Depends on frontend/State.
#pragma once

#include <string>
#include <string_view>

#include "frontend/State.hpp"

namespace velmora {

inline constexpr std::string_view kMainCaption = "TransImpedance Amplifier Control";
inline constexpr std::string_view kSimulatedNote = " - simulated instrument";
// Before the serial number of an instrument named by --serial.
inline constexpr std::string_view kInstrumentNote = " - instrument ";
inline constexpr std::string_view kNoDeviceNote = " - no device";
// After the no-device note, when the setup file does not say which device.
inline constexpr std::string_view kNoUsbKeyNote = " (no USB key in the setup file)";
inline constexpr std::string_view kNoSetupFileNote = " (no setup file)";
inline constexpr std::string_view kSetupUnusableNote = " (setup file not used)";
inline constexpr std::string_view kNotAnsweringNote = " - instrument not answering";
inline constexpr std::string_view kLogStoppedNote = " - logging stopped";
inline constexpr std::string_view kTraceStoppedNote = " - trace stopped";
// While remote control's averaging filter or null is on: the read-outs, the
// log and SCPI show the filtered or nulled value. Either names its panel
// when only one has it ("averaging (current)", "null (peak level)"); both on
// the same panels are one note ("averaging and null (current)").
inline constexpr std::string_view kAveragingNote = " - averaging";
inline constexpr std::string_view kNullNote = " - null";

std::string captionOf(const InstrumentState& state);

}  // namespace velmora
