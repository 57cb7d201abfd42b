#include "trend/TrendStore.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "channels/ChannelTable.hpp"
#include "text/StringM.hpp"

namespace velmora {

TrendChannel::TrendChannel(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      // Left uninitialised, so that only the pages a reading is written to are committed.
      ring_(std::make_unique_for_overwrite<TrendSample[]>(capacity_)) {}

std::uint8_t TrendChannel::textIndex(std::string_view range, std::string_view unit) {
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    if (texts_[i].Range == range && texts_[i].Unit == unit) return static_cast<std::uint8_t>(i);
  }
  // Each channel has five ranges and two units; a table of 255 pairs is never full
  // in practice, and a pair beyond it shares the last entry rather than growing.
  if (texts_.size() == 255) return 254;
  texts_.push_back({std::string(range), std::string(unit)});
  return static_cast<std::uint8_t>(texts_.size() - 1);
}

void TrendChannel::add(const Reading& reading) {
  TrendSample sample{};
  const double newest = size_ > 0 ? seconds(size_ - 1) : reading.Seconds;
  sample.Seconds = std::max(reading.Seconds, newest);
  sample.Value = reading.Value;
  sample.Counts = reading.Counts;
  sample.GainCode = static_cast<std::int8_t>(reading.GainCode);
  sample.TextIndex = textIndex(fntTrimBlanks(reading.RangeText), reading.Unit);
  const std::uint64_t number = added_;
  if (reading.Readout.size() <= sizeof sample.Readout) {
    sample.ReadoutLength = static_cast<std::uint8_t>(reading.Readout.size());
    std::memcpy(sample.Readout, reading.Readout.data(), reading.Readout.size());
  } else {
    sample.ReadoutLength = TrendSample::kReadoutAside;
    asideReadouts_[number] = reading.Readout;
  }
  if (size_ == capacity_) {
    // The oldest reading makes room; its read-out kept aside goes with it.
    asideReadouts_.erase(number - capacity_);
    ring_[head_] = sample;
    head_ = (head_ + 1) % capacity_;
  } else {
    ring_[(head_ + size_) % capacity_] = sample;
    ++size_;
  }
  ++added_;
}

std::size_t TrendChannel::lowerBound(double seconds) const {
  std::size_t lo = 0, hi = size_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (this->seconds(mid) < seconds) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

ReadingsRow TrendChannel::row(std::size_t i, std::string_view panelName) const {
  const TrendSample& s = at(i);
  ReadingsRow row;
  row.Seconds = s.Seconds;
  row.Panel = std::string(panelName);
  row.Counts = std::to_string(s.Counts);
  row.GainCode = std::to_string(s.GainCode);
  if (s.TextIndex < texts_.size()) {
    row.Range = texts_[s.TextIndex].Range;
    row.Unit = texts_[s.TextIndex].Unit;
  }
  if (s.ReadoutLength == TrendSample::kReadoutAside) {
    const std::uint64_t number = added_ - size_ + i;
    if (const auto it = asideReadouts_.find(number); it != asideReadouts_.end()) row.Readout = it->second;
  } else {
    row.Readout.assign(s.Readout, s.ReadoutLength);
  }
  return row;
}

void fntDecimate(const TrendChannel& channel, double from, double to, int columns, std::vector<PlotPoint>& out) {
  out.clear();
  if (columns <= 0 || !(to >= from)) return;
  const std::size_t begin = channel.lowerBound(from);
  const double width = to - from;
  const double perSecond = width > 0 ? columns / width : 0;
  std::size_t i = begin;
  while (i < channel.size() && channel.seconds(i) <= to) {
    const auto column = [&](std::size_t k) {
      return std::min(static_cast<int>((channel.seconds(k) - from) * perSecond), columns - 1);
    };
    const int c = column(i);
    std::size_t lo = i, hi = i;
    for (++i; i < channel.size() && channel.seconds(i) <= to && column(i) == c; ++i) {
      if (channel.value(i) < channel.value(lo)) lo = i;
      if (channel.value(i) > channel.value(hi)) hi = i;
    }
    const std::size_t first = std::min(lo, hi), second = std::max(lo, hi);
    out.push_back({channel.seconds(first), channel.value(first)});
    if (second != first) out.push_back({channel.seconds(second), channel.value(second)});
  }
}

SpanStats fntSpanStats(const TrendChannel& channel, double from, double to, std::uint64_t firstNumber) {
  SpanStats stats;
  std::size_t i = channel.lowerBound(from);
  const std::uint64_t oldestNumber = channel.added() - channel.size();
  if (firstNumber > oldestNumber) i = std::max<std::size_t>(i, static_cast<std::size_t>(firstNumber - oldestNumber));
  // Welford's running mean and sum of squared deviations, stable for long spans.
  double mean = 0, squares = 0;
  for (; i < channel.size() && channel.seconds(i) <= to; ++i) {
    const double v = channel.value(i);
    if (stats.Count == 0) {
      stats.Min = stats.Max = v;
    } else {
      stats.Min = std::min(stats.Min, v);
      stats.Max = std::max(stats.Max, v);
    }
    ++stats.Count;
    const double delta = v - mean;
    mean += delta / static_cast<double>(stats.Count);
    squares += delta * (v - mean);
    stats.Last = v;
  }
  if (stats.Count > 0) stats.Mean = mean;
  if (stats.Count > 1) stats.StdDev = std::sqrt(squares / static_cast<double>(stats.Count - 1));
  return stats;
}

TrendStore::TrendStore(std::size_t capacityPerChannel)
    : channels_{TrendChannel(capacityPerChannel), TrendChannel(capacityPerChannel)} {}

void TrendStore::add(const Reading& reading) {
  newest_ = std::max(newest_, reading.Seconds);
  switch (reading.Kind) {
    case ReadingKind::DeviceLost: addMarker({reading.Seconds, MarkerKind::DeviceLost, "lost"}); return;
    case ReadingKind::DeviceBack: addMarker({reading.Seconds, MarkerKind::DeviceBack, "back"}); return;
    case ReadingKind::Service: break;
  }
  if (reading.Source == Panel::Gain) {
    if (reading.GainChanged) addMarker({reading.Seconds, MarkerKind::Gain, reading.Readout});
    if (reading.GainChanged || gainRows_.empty()) addGainRow(reading);
    return;
  }
  const std::size_t c = reading.Source == Panel::Current ? 0 : 1;
  if (reading.RangeChanged) {
    addMarker({reading.Seconds, c == 0 ? MarkerKind::CurrentRange : MarkerKind::PeakRange,
               std::string(fntTrimBlanks(reading.RangeText))});
  }
  channels_[c].add(reading);
  if (channels_[c].added() > statsFrom_[c]) peak_[c] = std::max(peak_[c].value_or(reading.Value), reading.Value);
}

void TrendStore::addMarker(TrendMarker marker) {
  if (markers_.size() == kMaxMarkers) markers_.pop_front();
  markers_.push_back(std::move(marker));
}

void TrendStore::addGainRow(const Reading& reading) {
  if (gainRows_.size() == kMaxMarkers) gainRows_.pop_front();
  gainRows_.push_back(fntGainRow(reading.Seconds, reading.Readout, reading.Unit));
}

double TrendStore::oldestSeconds() const {
  double oldest = newest_;
  for (const TrendChannel& c : channels_) {
    if (c.size() > 0) oldest = std::min(oldest, c.seconds(0));
  }
  if (!markers_.empty()) oldest = std::min(oldest, markers_.front().Seconds);
  return oldest;
}

void TrendStore::resetStatistics() {
  for (std::size_t c = 0; c < 2; ++c) {
    statsFrom_[c] = channels_[c].added();
    peak_[c].reset();
  }
}

SpanStats TrendStore::stats(TrendChannelId id, double from, double to) const {
  const auto c = static_cast<std::size_t>(id);
  return fntSpanStats(channels_[c], from, to, statsFrom_[c]);
}

std::vector<ReadingsRow> TrendStore::rows() const {
  std::vector<ReadingsRow> rows;
  rows.reserve(channels_[0].size() + channels_[1].size() + gainRows_.size());
  // A three-way merge by time; at equal times current, then peak, then gain, as the poll serves them.
  std::size_t i = 0, j = 0, g = 0;
  const auto time = [](const TrendChannel& ch, std::size_t k) { return k < ch.size() ? ch.seconds(k) : INFINITY; };
  while (i < channels_[0].size() || j < channels_[1].size() || g < gainRows_.size()) {
    const double ti = time(channels_[0], i), tj = time(channels_[1], j);
    const double tg = g < gainRows_.size() ? gainRows_[g].Seconds : INFINITY;
    if (ti <= tj && ti <= tg) {
      rows.push_back(channels_[0].row(i++, kCurrentChannel.logName));
    } else if (tj <= tg) {
      rows.push_back(channels_[1].row(j++, kPeakChannel.logName));
    } else {
      rows.push_back(gainRows_[g++]);
    }
  }
  return rows;
}

std::string TrendStore::csvText() const {
  std::string text(kReadingsHeader);
  text += "\r\n";
  for (const ReadingsRow& row : rows()) {
    text += fntCsvLine(row);
    text += "\r\n";
  }
  return text;
}

std::size_t TrendStore::budgetBytes() const {
  return channels_[0].budgetBytes() + channels_[1].budgetBytes() +
         kMaxMarkers * (sizeof(TrendMarker) + sizeof(ReadingsRow));
}

}  // namespace velmora
