// The pure steps of a measurement channel: the logarithm of the meters, the
// zone tables, the converter's gain stepping, normalisation, the automatic
// range decision, the scale layout, the bar segments and the read-out
// patterns. Values in, plain structs out; no bus and no state of their own.
// Coordinates are whole twips inside the meter box, Y = 0 at its top and
// Y = A at its bottom, two decades over the height A.
// Depends on channels/MeterModel and text/StringM (rounding).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/MeterModel.hpp"

namespace velmora {

// ln(x) / ln(10) in double precision; x > 0 (callers pass at least 1).
double fntLog10(double x);

// Nearest whole number, halves to the even neighbour, as an int.
int roundTwips(double x);

// Zones 0 green, 1 yellow, 2 red; indexed [zone][series].
using ZoneTable = std::array<std::array<std::int16_t, 2>, 3>;
struct ZoneTables {
  ZoneTable Bottom{};
  ZoneTable Top{};
};
// Series 0 zones end at a third, two thirds and all of full scale (on the
// thirds-of-decade scale); series 1 zones at 40 %, 70 % and 100 %.
ZoneTables zoneTables(int a);

// The converter's step counter and the gain code last chosen (0..3).
struct AdcState {
  std::int16_t StepCount = 0;
  std::uint8_t GainCode = 0;
  bool operator==(const AdcState&) const = default;
};
// Out-of-band readings: above 1500 counts one up, below 500 one down.
inline constexpr std::int32_t kBandHigh = 1500;
inline constexpr std::int32_t kBandLow = 500;
// One reading's step of the gain control: updates state and returns the
// byte to write to the converter, if any. Whether a step is possible is
// judged by the gain the converter reports (gainRead, 0..3).
// counts are on the 12-bit scale (see twelveBitCounts).
std::optional<std::uint8_t> stepGain(AdcState& state, double counts, std::uint8_t gainRead);

// The converter's rate code (bits 3..2 of its configuration byte) sets its
// resolution: 0 gives 240 results a second at 12 bits, 1 60 at 14, 2 30 at
// 15, 3 15 at 16 bits (its power-up rate). The same input gives 2^(bits-12)
// times the 12-bit code.
inline constexpr std::uint8_t kRate240 = 0;
inline constexpr std::uint8_t kRate15 = 3;
int resolutionBits(std::uint8_t rateCode);
// A code of that resolution on the 12-bit scale the band and the
// normalisation are made for, keeping the finer steps as fractions.
double twelveBitCounts(std::int32_t code, std::uint8_t rateCode);

// The count the converter would deliver at gain code 3 (x8) for the same
// input; counts on the 12-bit scale.
double normalisedCounts(double counts, std::uint8_t gainRead);

// Each channel has five ranges, 0..kRangeCount - 1, and one up-limit per
// step between neighbouring ranges. The range choice is a range index or
// Commands::kAutoRange (frontend/Commands.hpp).
inline constexpr std::size_t kRangeCount = 5;
inline constexpr std::size_t kUpLimitCount = kRangeCount - 1;
using UpLimits = std::array<double, kUpLimitCount>;
using PerRange = std::array<double, kRangeCount>;

// The range chosen by hand (sel a range index) or the automatic one with
// hysteresis (sel Commands::kAutoRange; any value that is not a range index is
// taken as Auto, so it never indexes past the tables).
// All comparisons strict: a reading exactly at a limit does not exceed it.
std::int16_t decideRange(double normCounts, std::int16_t sel, std::int16_t rangeInForce, const UpLimits& upLimit,
                         const PerRange& holdLimit);

// Tick Ys for one range and the tops of the scale captions 1..3 (captions 0
// and 4 never move). boxTop is the box's Top in its frame, rounded.
struct ScaleLayout {
  std::array<int, 17> TickY{};
  std::array<int, 3> LabelTop{};  // of captions 1, 2, 3
  bool operator==(const ScaleLayout&) const = default;
};
ScaleLayout scaleLayout(int a, int boxTop, std::int16_t range);

// The bar at percent of full scale (clamped to 1..100), in the zones of
// series. A hidden segment keeps the Top and Height it had in previous.
std::array<BarRect, 3> barSegments(double percent, int a, const ZoneTables& zones, int series,
                                   const std::array<BarRect, 3>& previous);

// Formats value with a number pattern: "0.0", "0.00", "0.000" (one digit
// before the point at least, exactly that many after it, rounded) or "##",
// "###" (a whole number without leading zeros). The point is always ".".
std::string formatPattern(double value, std::string_view pattern);

}  // namespace velmora
