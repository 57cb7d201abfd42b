/*
 * Builds the window caption by appending notes to a fixed title in a set order: instrument,
 * simulation, device, log, trace, then filters. It reads only the state passed in, so equal states
 * give equal captions.
 */
#include "frontend/Caption.hpp"

#include <array>
#include <filesystem>

namespace velmora {

std::string captionOf(const InstrumentState& s) {
  std::string caption(kMainCaption);
  if (!s.NamedSerial.empty()) caption += std::string(kInstrumentNote) + s.NamedSerial;
  if (s.Simulated) caption += kSimulatedNote;
  // A missing device hides the not-answering note, which needs a device that is being read.
  if (!s.DeviceReading) {
    caption += kNoDeviceNote;
    if (s.SetupNaming == SetupUsb::NoUsbKey) caption += kNoUsbKeyNote;
    if (s.SetupNaming == SetupUsb::NoFile) caption += kNoSetupFileNote;
    if (s.SetupNaming == SetupUsb::Unusable) caption += kSetupUnusableNote;
  } else if (!s.CurrentAnswering || !s.PeakAnswering) {
    caption += kNotAnsweringNote;
  }
  if (s.Logging) {
    caption += " - logging to " + std::filesystem::path(s.LogFile).filename().string();
  } else if (s.LogStopped) {
    caption += kLogStoppedNote;
  }
  if (s.TraceStopped) caption += kTraceStoppedNote;
  const std::array<bool, 2> averaging{s.CurrentAveraging, s.PeakAveraging};
  const std::array<bool, 2> null{s.CurrentNull, s.PeakNull};
  const auto note = [&caption](std::string_view text, const std::array<bool, 2>& on) {
    if (!on[0] && !on[1]) return;
    caption += text;
    // The panel is named only when exactly one is on; both on gives the bare text.
    if (on[0] != on[1]) caption += on[0] ? " (current)" : " (peak level)";
  };
  // Both on the same panels: one note, so that the caption stays short.
  if (averaging == null && (null[0] || null[1])) {
    // substr(2) drops the leading " -" of the null note, giving " - averaging and null".
    note(std::string(kAveragingNote) + " and" + std::string(kNullNote).substr(2), null);
  } else {
    note(kAveragingNote, averaging);
    note(kNullNote, null);
  }
  return caption;
}

}  // namespace velmora
