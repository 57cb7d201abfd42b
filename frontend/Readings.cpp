/*
 * Compares each panel service with that panel's previous one, stores it and passes it to the
 * sinks, and turns counts into decimal text with at most four fraction digits.
 */
#include "frontend/Readings.hpp"

#include <cmath>
#include <cstdio>

namespace velmora {

void ReadingsFeed::publish(Reading reading) {
  if (reading.Kind == ReadingKind::Service) {
    const std::size_t i = slot(reading.Source);
    if (const auto& last = latest_[i]) {
      reading.RangeChanged = reading.Range != last->Range;
      reading.GainChanged = reading.Source == Panel::Gain && reading.Value != last->Value;
    }
    // Stored before delivery, so a sink that calls latest() or serviceCount() while it runs
    // already sees this reading.
    latest_[i] = reading;
    ++served_[i];
  }
  sinks_.deliver(reading);
}

std::string countsText(double counts) {
  if (!std::isfinite(counts)) return "0";
  char text[48];
  if (counts == std::trunc(counts) && std::fabs(counts) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", counts);
  } else {
    // 1/16 steps need four digits; trailing zeros go.
    std::snprintf(text, sizeof text, "%.4f", counts);
    std::string t(text);
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    // A tiny negative such as -0.00001 prints as -0.0000 and is trimmed to -0.
    return t == "-0" ? "0" : t;
  }
  std::string t(text);
  return t == "-0" ? "0" : t;
}

const std::optional<Reading>& ReadingsFeed::latest(Panel panel) const { return latest_[slot(panel)]; }

std::uint64_t ReadingsFeed::serviceCount(Panel panel) const { return served_[slot(panel)]; }

}  // namespace velmora
