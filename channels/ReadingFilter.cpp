/*
 * Turns a channel service into the averaged and nulled reading that is shown. filterReading first
 * rejects what is no usable measurement, then records the raw value in the caller's ChannelMath,
 * applies the moving or repeating mean, subtracts the null and rewrites value, read-out and
 * caption together. History and Offset are kept in SI units, while Block and Held stay in the
 * channel's base unit, so siPerUnit converts between them.
 */
#include "channels/ReadingFilter.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "channels/ChannelTable.hpp"

namespace velmora {

namespace {

const ChannelTable& tableOf(Panel panel) { return panel == Panel::Peak ? kPeakChannel : kCurrentChannel; }

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// A value below zero (a null) in the pattern its size would have above zero,
// with a minus sign unless it shows as zero.
std::string readoutOf(const RangeEntry& range, double value) {
  if (value >= 0) return formatReadout(range, value);
  std::string text = formatReadout(range, -value);
  if (text.find_first_not_of("0.") != std::string::npos) text.insert(0, "-");
  return text;
}

}  // namespace

double siPerUnit(Panel panel) { return panel == Panel::Peak ? 1.0 : 1e-6; }

double rawValue(const Reading& reading) { return reading.Filtered ? reading.RawValue : std::max(0.0, reading.Value); }

// Strict comparison: a value exactly at full scale is not over range. The index is checked before
// the table is read.
bool overRange(const Reading& r) {
  const ChannelTable& table = tableOf(r.Source);
  if (!r.DeviceUsable || !r.Answered || r.Range < 0 || r.Range >= static_cast<std::int16_t>(table.Ranges.size()))
    return false;
  return rawValue(r) > table.Ranges[static_cast<std::size_t>(r.Range)].FullScale;
}

bool filterReading(Reading& r, ChannelMath& m) {
  // The Filtered test keeps one service from entering the history twice.
  if (r.Kind != ReadingKind::Service || r.Source == Panel::Gain || r.Filtered) return false;
  if (!r.DeviceUsable || !r.Answered || overRange(r)) return false;
  const double si = siPerUnit(r.Source);
  const double raw = std::max(0.0, r.Value);
  // Recorded even with filter and null off, so a moving average switched on later has values at
  // once.
  m.History.push_back(raw * si);
  while (m.History.size() > static_cast<std::size_t>(ChannelMath::kMaxAverage)) m.History.pop_front();
  if (!m.Averaging || m.Moving) {
    m.Block.clear();
    m.Held.reset();
  }
  if (!m.Averaging && !m.Null) return false;
  double value = raw;
  if (m.Averaging && m.Moving) {
    const std::size_t n = std::min(m.History.size(), static_cast<std::size_t>(m.AverageCount));
    double sum = 0;
    for (std::size_t i = m.History.size() - n; i < m.History.size(); ++i) sum += m.History[i];
    value = sum / static_cast<double>(n) / si;
  } else if (m.Averaging) {
    // Until the first block is whole, the mean of the block so far.
    m.Block.push_back(raw);
    value = mean(m.Block);
    // With a count of 3, readings 1, 2, 3 show 1, 1.5, 2; the 2 is then held until three more have
    // arrived. The >= also ends a block when the count is lowered midway.
    if (m.Block.size() >= static_cast<std::size_t>(m.AverageCount)) {
      m.Held = value;
      m.Block.clear();
    } else if (m.Held) {
      value = *m.Held;
    }
  }
  r.Filtered = true;
  r.RawValue = raw;
  r.NullOffset = m.Null ? m.Offset / si : 0;
  r.Value = value - r.NullOffset;
  r.Readout = readoutOf(tableOf(r.Source).Ranges[static_cast<std::size_t>(r.Range)], r.Value);
  if (r.Channel) {
    // The panel model is shared, so the caption is changed in a copy and other holders keep
    // theirs.
    auto panel = std::make_shared<ChannelPanelModel>(*r.Channel);
    panel->Readout.Caption = r.Readout;
    r.Channel = std::move(panel);
  }
  return true;
}

}  // namespace velmora
