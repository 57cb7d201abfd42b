// The one readings feed: every panel service publishes what it read and
// showed (the panel's controls as data included), and the device's loss and
// return are published as events. The
// readings log, the caption, the main window's repaint, the trend window and
// the remote-control server subscribe to it. Delivery is synchronous, on the
// publisher's thread, in the order of subscription.
// Depends on frontend/MeterModel and the standard library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/MeterModel.hpp"
#include "frontend/Sinks.hpp"

namespace velmora {

// The panels, numbered as the poll cycle serves them.
enum class Panel : std::int16_t { Current = 1, Peak = 2, Gain = 3 };

enum class ReadingKind {
  Service,     // one panel service; every field below is filled
  DeviceLost,  // the device stopped answering; only Seconds is meaningful
  DeviceBack,  // a device is usable again and read; only Seconds is meaningful
  NoAnswer,    // Source's converter stopped answering on the bus; Seconds and Source
  Answering,   // Source's converter answers again; Seconds and Source
  Layout,      // a panel laid out at start-up, before its first service: only
               // Source and the panel's view (Channel or GainPanel) are filled
};

struct Reading {
  ReadingKind Kind = ReadingKind::Service;
  Panel Source = Panel::Current;
  double Seconds = 0;  // since the program's start
  // The converter's result on the 12-bit scale whatever its resolution
  // (current and peak): whole at 12 bits, in steps of 1/16 at 16 bits.
  double Counts = 0;
  std::int16_t GainCode = 0;  // the converter's gain code read (current and peak)
  std::int16_t Range = -1;    // range in force, 0..4 (current and peak); -1 for the gain panel
  std::string RangeText;      // caption of that range's option button ("10 uA")
  std::string Readout;        // the read-out exactly as the panel shows it
  std::string Unit;           // its unit; for the gain panel the overall gain caption
  // Current: uA; peak: V (offsets added, never below 0, 0 without a device);
  // gain: the factor, 0.01 to 1.
  double Value = 0;
  // The panel as the service left it, for the windows to paint: Channel for
  // the current and peak panels; GainPanel and the peak panel's output-stage
  // caption for the gain panel.
  std::shared_ptr<const ChannelPanelModel> Channel;
  std::shared_ptr<const GainPanelModel> GainPanel;
  std::string PeakGainCaption;
  bool DeviceUsable = false;  // UsbOk when the panel was served
  // Current and peak: the converter acknowledged its address. False: the bus
  // read gave no reading (supply off, a loose cable); Counts, Value and the
  // read-out are then not a measurement.
  bool Answered = true;
  // Current and peak: the averaging filter or the null made Value, Readout and
  // the panel's read-out caption; RawValue is the value read and NullOffset
  // the null subtracted from the filtered value (both in Value's unit).
  bool Filtered = false;
  double RawValue = 0;
  double NullOffset = 0;
  bool RangeChanged = false;  // the range in force differs from this panel's last service
  bool GainChanged = false;   // gain panel: the factor differs from its last service
};

// Counts as the log and the trend's CSV write them: a whole number as
// before, a finer result with the fraction digits it has ("1234.0625").
std::string countsText(double counts);

class ReadingsFeed {
 public:
  using Sink = Sinks<Reading>::Sink;
  using Handle = Sinks<Reading>::Handle;

  // Sinks may subscribe and unsubscribe while a reading is delivered; a sink
  // added then first sees the next reading.
  Handle subscribe(Sink sink) { return sinks_.subscribe(std::move(sink)); }
  void unsubscribe(Handle handle) { sinks_.unsubscribe(handle); }
  // Fills RangeChanged and GainChanged from the panel's previous service,
  // remembers the reading as the panel's latest and delivers it.
  void publish(Reading reading);
  // The latest service of a panel, if it has been served yet.
  const std::optional<Reading>& latest(Panel panel) const;
  // Times a panel has been served; lets a caller wait for a fresh reading.
  std::uint64_t serviceCount(Panel panel) const;

 private:
  static std::size_t slot(Panel panel) { return static_cast<std::size_t>(panel) - 1; }

  Sinks<Reading> sinks_;
  std::array<std::optional<Reading>, 3> latest_{};
  std::array<std::uint64_t, 3> served_{};
};

}  // namespace velmora
