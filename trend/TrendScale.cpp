#include "trend/TrendScale.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velmora {

std::string_view spanCaption(TrendSpan span) {
  switch (span) {
    case TrendSpan::OneMinute: return "1 min";
    case TrendSpan::TenMinutes: return "10 min";
    case TrendSpan::OneHour: return "1 h";
    case TrendSpan::All: break;
  }
  return "All";
}

double secondsOfSpan(TrendSpan span, double storedSeconds) {
  switch (span) {
    case TrendSpan::OneMinute: return 60;
    case TrendSpan::TenMinutes: return 600;
    case TrendSpan::OneHour: return 3600;
    case TrendSpan::All: break;
  }
  return std::max(storedSeconds, 60.0);
}

TimeScale timeScale(double spanSeconds) {
  if (spanSeconds <= 120) return {1, "s", spanSeconds <= 60 ? 10.0 : 20.0};
  if (spanSeconds <= 2 * 3600) {
    const double minutes = spanSeconds / 60;
    return {60, "min", minutes <= 10 ? 1.0 : minutes <= 30 ? 5.0 : 10.0};
  }
  const double hours = spanSeconds / 3600;
  return {3600, "h", hours <= 6 ? 1.0 : hours <= 12 ? 2.0 : hours <= 24 ? 4.0 : 6.0};
}

AxisRange decadeRange(double minPositive, double max, AxisRange fallback) {
  if (!(minPositive > 0) || !std::isfinite(minPositive)) return fallback;
  max = std::isfinite(max) ? std::max(max, minPositive) : minPositive;
  const double lo = std::floor(std::log10(minPositive));
  double hi = std::ceil(std::log10(max));
  // A value on a decade (1, 10) stays inside, not on the edge of an empty decade.
  if (hi <= lo) hi = lo + 1;
  return {std::pow(10.0, lo), std::pow(10.0, hi)};
}

namespace {
// The smallest 1, 2 or 5 times a power of ten at or above x > 0.
double roundUp(double x) {
  const double decade = std::pow(10.0, std::floor(std::log10(x)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * decade >= x * (1 - 1e-12)) return m * decade;
  }
  return 10 * decade;
}
}  // namespace

AxisRange linearRange(double min, double max) {
  const double top = max > 0 && std::isfinite(max) ? roundUp(max) : 1;
  const double bottom = min < 0 && std::isfinite(min) ? -roundUp(-min) : 0;
  return {bottom, top};
}

std::string statText(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 4);
  return std::string(text, result.ptr);
}

}  // namespace velmora
