// What differs between the two measurement channels, as data: converter
// address, counts per unit, auto-range limits, and per range its option
// caption, full scale, hold limit, scale captions, unit and read-out patterns.
// Depends on channels/MeterMath and state/SetupValues.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "channels/MeterMath.hpp"
#include "state/SetupValues.hpp"

namespace velmora {

// One read-out pattern, used while the value (before scaling) is at or above atOrAbove.
struct ReadoutBand {
  double AtOrAbove;
  std::string_view Pattern;
};
inline constexpr double kBelowAll = -std::numeric_limits<double>::infinity();

struct RangeEntry {
  std::string_view Option;                   // caption of the range's option button
  double FullScale;                          // in the channel's base unit (uA or V)
  double HoldFactor;                         // a tenth of full scale, in the stated form
  std::array<std::string_view, 5> Captions;  // scale captions 0 (bottom) to 4 (top)
  std::string_view Unit;                     // unit caption and read-out unit
  double ReadoutScale;                       // base unit to shown unit (1000 for mV)
  std::array<ReadoutBand, 3> Bands;          // highest first; the last one catches all
};

struct ChannelTable {
  std::string_view LogName;  // panel name in the readings log
  std::uint8_t AddressByte;
  double CountsPerUnit;  // normalised counts per uA or per V
  UpLimits UpFactors;    // auto: next range chosen above these
  std::array<RangeEntry, kRangeCount> Ranges;
  double SetupValues::*Offset;  // added to the shown value
};

// The photodiode current in uA: 16384 normalised counts are 5.0 V at the
// converter, 30 uA give 3.65 V.
inline constexpr ChannelTable kCurrentChannel{
    "current",
    144,
    3.65 / 5.0 * 16384 / 30,
    {0.2, 0.7, 2, 7},
    {{
        {" .3 uA",
         0.3,
         0.03,
         {".003", ".01", ".03", ".1", ".3"},
         "uA",
         1,
         {{{1, "0.00"}, {0.1, "0.00"}, {kBelowAll, "0.000"}}}},
        {" 1 uA",
         1,
         0.1,
         {".01", ".03", ".1", ".3", "1"},
         "uA",
         1,
         {{{1, "0.00"}, {0.1, "0.00"}, {kBelowAll, "0.000"}}}},
        {" 3 uA", 3, 0.3, {".03", ".1", ".3", "1", "3"}, "uA", 1, {{{1, "0.0"}, {0.1, "0.00"}, {kBelowAll, "0.000"}}}},
        {"10 uA", 10, 1, {".1", ".3", "1", "3", "10"}, "uA", 1, {{{1, "0.0"}, {0.1, "0.00"}, {kBelowAll, "0.00"}}}},
        {"30 uA", 30, 3, {".3", "1", "3", "10", "30"}, "uA", 1, {{{1, "0.0"}, {0.1, "0.00"}, {kBelowAll, "0.00"}}}},
    }},
    &SetupValues::UaOffset,
};

// The peak signal+noise level in V, shown in mV on the three lower ranges.
inline constexpr ChannelTable kPeakChannel{
    "peak",
    146,
    16384 / 5.0,
    {0.02, 0.07, 0.2, 0.7},
    {{
        {"30 mV",
         0.03,
         0.003,
         {".3", "1", "3", "10", "30"},
         "mV",
         1000,
         {{{0.01, "##"}, {kBelowAll, "0.0"}, {kBelowAll, "0.0"}}}},
        {"100 mV",
         0.1,
         0.01,
         {"1", "3", "10", "30", "100"},
         "mV",
         1000,
         {{{0.01, "###"}, {kBelowAll, "0.0"}, {kBelowAll, "0.0"}}}},
        {"300 mV",
         0.3,
         0.03,
         {"3", "10", "30", "100", "300"},
         "mV",
         1000,
         {{{0.01, "###"}, {kBelowAll, "0.0"}, {kBelowAll, "0.0"}}}},
        {" 1 V",
         1,
         0.1,
         {".01", ".03", ".1", ".3", "1"},
         "V",
         1,
         {{{0.1, "0.00"}, {kBelowAll, "0.000"}, {kBelowAll, "0.000"}}}},
        {" 3 V",
         3,
         0.3,
         {".03", ".1", ".3", "1", "3"},
         "V",
         1,
         {{{0.1, "0.00"}, {kBelowAll, "0.000"}, {kBelowAll, "0.000"}}}},
    }},
    &SetupValues::VoltsOffset,
};

// The read-out text of value (base unit) in the patterns of one range.
std::string formatReadout(const RangeEntry& range, double value);

}  // namespace velmora
