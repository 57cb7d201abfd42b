// The averaging filter and the null (relative) reading of the two measurement
// channels, as one stage between a panel's service and the readings feed:
// the value, the read-out and the panel's read-out caption of a service are
// the filtered and nulled ones while either is on, so that the window, the
// readings log, the trend and remote control all show the same reading. With
// both off a service passes unchanged. Depends on channels/ChannelTable and
// frontend/Readings.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "frontend/Readings.hpp"

namespace velmora {

// A channel's averaging filter and null: moving (the mean of the last Count
// services) or repeating (the mean of each block of Count services, held
// until the next block is complete).
struct ChannelMath {
  static constexpr int kMaxAverage = 100;
  bool Averaging = false;
  int AverageCount = 10;
  bool Moving = true;
  std::deque<double> History;  // the latest usable values, newest last (SI)
  bool Null = false;
  double Offset = 0;  // subtracted while Null is on (SI)
  // The repeating filter's block so far and the mean of its last whole block
  // (the channel's base unit).
  std::vector<double> Block;
  std::optional<double> Held;
};

// The channel's base unit (uA or V) in SI units (A or V).
double siPerUnit(Panel panel);
// A service over the full scale of the range it was read at (the value read,
// before any filter).
bool overRange(const Reading& reading);
// The value read, before the filter and the null, in the channel's base unit.
double rawValue(const Reading& reading);

// Takes a service of the current or the peak-level channel into math's
// history and, while its filter or null is on, makes Value, Readout and the
// panel's read-out caption the filtered and nulled value (Filtered set,
// RawValue and NullOffset kept). A reading that is no usable measurement (no
// device, no answer, over range) and every other reading pass unchanged.
// True when the reading was changed.
bool filterReading(Reading& reading, ChannelMath& math);

}  // namespace velmora
