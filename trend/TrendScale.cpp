/*
 * Turns a chosen span and the extremes of the data into axis numbers: unit and tick step for time,
 * end points for a logarithmic or linear value axis, and a short text for a figure. The functions
 * hold no state, so they can be called in any order. linearRange takes its tick step from
 * niceStep.
 */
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
  constexpr double kMargin = 0.04;  // of a decade
  const double low = std::log10(minPositive), high = std::log10(max);
  double lo = std::floor(low), hi = std::ceil(high);
  // A value close to a decade's edge would sit on the frame, so that end moves out by a decade: 1
  // to 50 gives lo 0, moved to -1, and hi 2, kept, so the axis runs from 0.1 to 100.
  if (low - lo < kMargin) lo -= 1;
  if (hi - high < kMargin) hi += 1;
  return {std::pow(10.0, lo), std::pow(10.0, hi), 0};
}

double niceStep(double x) {
  const double decade = std::pow(10.0, std::floor(std::log10(x)));
  double best = decade, bestDistance = INFINITY;
  // Distance is measured as a ratio, not a difference: for 3, the 2 is a factor of 1.5 away and
  // the 5 a factor of 1.67, so 2 wins.
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    const double distance = std::abs(std::log(m * decade / x));
    if (distance < bestDistance) best = m * decade, bestDistance = distance;
  }
  return best;
}

AxisRange linearRange(double min, double max, int intervals) {
  if (!std::isfinite(min) || !std::isfinite(max)) return {0, 1, 0.2};
  if (max < min) std::swap(min, max);
  const double spread = max - min;
  const double pad = spread > 0 ? spread / 20 : (min != 0 ? std::abs(min) / 20 : 0.5);
  double lo = min - pad;
  const double hi = max + pad;
  // Positive values keep the axis at or above zero.
  if (min > 0 && lo < 0) lo = 0;
  // For 2 to 8 the pad is 0.3, 6.6 / 5 = 1.32 gives a step of 1, and the ends become 1 and 9.
  const double step = niceStep((hi - lo) / std::max(intervals, 1));
  double bottom = std::floor(lo / step) * step, top = std::ceil(hi / step) * step;
  // Rounding must not bring an end onto a value.
  if (bottom >= min) bottom -= step;
  if (top <= max) top += step;
  if (min > 0 && bottom < 0) bottom = 0;
  return {bottom, top, step};
}

std::string statText(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 4);
  return std::string(text, result.ptr);
}

}  // namespace velmora
