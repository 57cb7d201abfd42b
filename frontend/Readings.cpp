#include "frontend/Readings.hpp"

#include <algorithm>

namespace velmora {

ReadingsFeed::Handle ReadingsFeed::subscribe(Sink sink) {
  const Handle handle = next_++;
  sinks_.emplace_back(handle, std::move(sink));
  return handle;
}

void ReadingsFeed::unsubscribe(Handle handle) {
  std::erase_if(sinks_, [handle](const auto& entry) { return entry.first == handle; });
}

void ReadingsFeed::publish(Reading reading) {
  if (reading.Kind == ReadingKind::Service) {
    const std::size_t i = slot(reading.Source);
    if (const auto& last = latest_[i]) {
      reading.RangeChanged = reading.Range != last->Range;
      reading.GainChanged = reading.Source == Panel::Gain && reading.Value != last->Value;
    }
    latest_[i] = reading;
    ++served_[i];
  }
  // Delivered by handle, so that a sink may change the list while it runs.
  std::vector<Handle> handles;
  handles.reserve(sinks_.size());
  for (const auto& entry : sinks_) handles.push_back(entry.first);
  for (const Handle handle : handles) {
    const auto it = std::find_if(sinks_.begin(), sinks_.end(), [handle](const auto& e) { return e.first == handle; });
    if (it == sinks_.end()) continue;
    const Sink sink = it->second;  // a copy: the sink may unsubscribe itself
    sink(reading);
  }
}

const std::optional<Reading>& ReadingsFeed::latest(Panel panel) const { return latest_[slot(panel)]; }

std::uint64_t ReadingsFeed::serviceCount(Panel panel) const { return served_[slot(panel)]; }

}  // namespace velmora
