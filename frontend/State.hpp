// The instrument state every front end shows: each setting the core keeps,
// both as chosen and as in force, and the requests no tick has served yet.
// The core publishes it whenever it changes, whoever changed it (a click, a
// menu, SCPI, the configuration file, automatic ranging, a device that came
// back); a front end shows what the latest state says and keeps no copy of
// a setting of its own. Delivery is synchronous, on the publisher's thread.
// Depends on the standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/Sinks.hpp"

namespace velmora {

// How the converters are read: the instrument's own timing (normal), as
// fast as they convert at 12 bits (fast), or at 16 bits (high resolution).
enum class ReadingMode { Normal, Fast, HighResolution };

// Whether the setup file is there and names the device: a file without a USB
// line in its [VELMORA] section leaves the built-in choice in force.
// A file that is there but cannot be used (it cannot be read, or a line of it
// fails) is Unusable: the defaults are in force.
enum class SetupUsb { NoFile, NoUsbKey, Named, Unusable };

struct InstrumentState {
  bool Simulated = false;
  bool DeviceUsable = false;  // a device is open and answering (UsbOk)
  // The device is usable and, when it was opened again after a loss, a
  // service has gone through since (until then it is not back).
  bool DeviceReading = false;
  // Whether the setup file names the device (a real instrument; the
  // simulated one answers whatever it asks for).
  SetupUsb SetupNaming = SetupUsb::Named;
  // While the device is usable: the converters acknowledge their reads.
  bool CurrentAnswering = true;
  bool PeakAnswering = true;
  std::string Serial;                   // serial number of the open device, empty when none
  std::string NamedSerial;              // the instrument's serial number --serial names, or empty
  std::int16_t CurrentRangeChoice = 0;  // IGrpSel: 0..4, or Commands::kAutoRange
  std::int16_t CurrentRange = 0;        // the current range in force, 0..4, as last served
  std::int16_t PeakRangeChoice = 0;     // VGrpSel: 0..4, or Commands::kAutoRange
  std::int16_t PeakRange = 0;           // the peak-level range in force, 0..4, as last served
  std::int16_t GainFactor = 0;          // GnFctr, the wanted gain factor in hundredths (0 until set)
  std::int16_t GainSet = 0;             // the factor the potentiometer was last moved to
  double ChainGain = 0;                 // the chain's overall gain in V/A at the factor shown
  bool KeepOnTop = false;
  bool Logging = false;
  std::string LogFile;  // the readings log's path while logging
  // A log or bus trace that could not be written any more and was closed.
  bool LogStopped = false;
  bool TraceStopped = false;
  bool RemoteControl = false;
  // Fast mode: both channels read as their converters have new results.
  bool Fast = false;
  // High-resolution mode: the converters at 15 results a second, 16 bits.
  bool HighResolution = false;
  // Requests that the tick serving them has not run for yet: a range chosen
  // (the panel not read in since), a gain factor (the potentiometer not moved
  // since), the menu's realignment and re-initialisation.
  bool CurrentPending = false;
  bool PeakPending = false;
  bool GainPending = false;
  bool ResetGainPending = false;
  bool InitUsbPending = false;
  // Remote control's averaging filter and null (relative) reading, per
  // channel: what a script reads differs from the read-out while on.
  bool CurrentAveraging = false;
  bool PeakAveraging = false;
  bool CurrentNull = false;
  bool PeakNull = false;

  bool pending() const { return CurrentPending || PeakPending || GainPending || ResetGainPending || InitUsbPending; }
  bool operator==(const InstrumentState&) const = default;
};

class StateFeed {
 public:
  using Sink = Sinks<InstrumentState>::Sink;
  using Handle = Sinks<InstrumentState>::Handle;

  Handle subscribe(Sink sink) { return sinks_.subscribe(std::move(sink)); }
  void unsubscribe(Handle handle) { sinks_.unsubscribe(handle); }
  // Remembers and delivers state when it differs from the latest; a sink
  // may subscribe or unsubscribe while it runs.
  void publish(const InstrumentState& state);
  const InstrumentState& latest() const { return latest_; }
  // Times the state changed.
  std::uint64_t revision() const { return revision_; }

 private:
  Sinks<InstrumentState> sinks_;
  InstrumentState latest_{};
  std::uint64_t revision_ = 0;
};

}  // namespace velmora
