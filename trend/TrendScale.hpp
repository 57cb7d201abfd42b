// The trend window's scales as plain values: the spans it offers, the time
// axis unit and tick step for a span, and the value axes fitted to the data
// in view (whole decades on a logarithmic axis, round steps on a linear one).
// Depends on the standard library only.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

enum class TrendSpan { OneMinute = 0, TenMinutes = 1, OneHour = 2, All = 3 };
inline constexpr int kTrendSpanCount = 4;

// The button caption of a span: "1 min", "10 min", "1 h", "All".
std::string_view spanCaption(TrendSpan span);
// Seconds in view: the span's length, or for All the time from the oldest to
// the newest reading (at least one minute).
double secondsOfSpan(TrendSpan span, double storedSeconds);

// The time axis runs from -span to 0 (the newest reading) in Unit.
struct TimeScale {
  double SecondsPerUnit = 1;
  std::string_view Unit;  // "s", "min", "h"
  double Tick = 10;       // tick step in Unit
};
TimeScale timeScale(double spanSeconds);

struct AxisRange {
  double Min = 0;
  double Max = 0;
  double Step = 0;  // a linear axis's tick step; 0 on a logarithmic one
  bool operator==(const AxisRange&) const = default;
};
// A logarithmic axis of whole decades holding every positive value between
// minPositive and max; at least one decade, and a decade more where a value
// would lie within a twenty-fifth of a decade of an end, so that no reading
// is drawn on the frame. Without a positive value in view (minPositive <= 0
// or not finite) the fallback.
AxisRange decadeRange(double minPositive, double max, AxisRange fallback);
// A linear axis fitted to the values with a twentieth of their spread as
// headroom at both ends (a twentieth of the value itself for a flat signal),
// ending on multiples of a step of 1, 2 or 5 times a power of ten that gives
// about the intervals asked for (fewer on a short plot, whose labels would
// crowd); it stays at or above 0 for positive values. No value is drawn on
// the frame. [0, 1] without a finite value.
AxisRange linearRange(double min, double max, int intervals = 5);
// The 1, 2 or 5 times a power of ten nearest to x > 0 (on a log scale).
double niceStep(double x);

// A statistics figure: four significant digits, "." whatever the locale,
// an exponent only for very small or large values ("0.0123", "1.5e-05").
std::string statText(double value);

}  // namespace velmora
