/*
 * Compares a panel's service with that panel's previous one to set the change flags, stores and
 * counts it, then delivers it; other kinds go straight to the sinks.
 */
#include "frontend/Readings.hpp"

namespace velmora {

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
  // Comes last, so a sink that calls latest() or serviceCount() already finds this reading there.
  sinks_.deliver(reading);
}

const std::optional<Reading>& ReadingsFeed::latest(Panel panel) const { return latest_[slot(panel)]; }

std::uint64_t ReadingsFeed::serviceCount(Panel panel) const { return served_[slot(panel)]; }

}  // namespace velmora
