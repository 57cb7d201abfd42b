// Table tests of the channel steps that need no bus: logarithm and rounding,
// zone tables, gain stepping, normalisation, range decision, scale layout,
// bar segments and read-out patterns. A = 2835 is the inner height of the
// 2895-twip meter box with its 2-pixel frame.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "channels/ChannelTable.hpp"
#include "channels/MeterMath.hpp"

namespace velmora {
namespace {

// The height is odd, so half of it is 1417.5 and the 10 % point of the bar falls exactly on a
// rounding tie.
constexpr int kA = 2835;
constexpr int kBoxTop = 960;

// Steps to the next double, so a case can exceed a limit by the least possible amount. Paired with
// the limit itself, it pins down which side of the comparison includes equality.
double justAbove(double x) { return std::nextafter(x, std::numeric_limits<double>::infinity()); }

TEST(MeterMath, LogAndRounding) {
  struct Row {
    const char* name;
    double x;
    double log10;
  };
  const Row rows[] = {
      {"one_is_zero", 1, 0},
      {"ten", 10, 1},
      {"hundred", 100, 2},
      {"third_decade", 10.0 / 3.0, 0.5228787452803376},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NEAR(fntLog10(row.x), row.log10, 1e-15);
  }
  struct RoundRow {
    const char* name;
    double x;
    int rounded;
  };
  // Exact halves go to the even neighbour: 1417.5 becomes 1418, but 2.5 becomes 2. The values just
  // beside a half show that only true ties are treated this way.
  const RoundRow roundRows[] = {
      {"half_down_to_even", 0.5, 0}, {"half_up_to_even", 1.5, 2}, {"half_2_5", 2.5, 2},
      {"tick_half", 1417.5, 1418},   {"negative_half", -0.5, 0},  {"below_half", 2158.49, 2158},
      {"above_half", 2158.51, 2159}, {"negative_1_5", -1.5, -2},
  };
  for (const RoundRow& row : roundRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(roundTwips(row.x), row.rounded);
  }
}

TEST(MeterMath, ZoneTablesOfTheWorkedExample) {
  const ZoneTables t = zoneTables(kA);
  // [zone][series]: bottoms A, Y1, Y2 and tops Y1, Y2, Y3.
  const ZoneTable bottom{{{2835, 2835}, {676, 564}, {250, 220}}};
  // Y grows downwards, so a bottom is the larger number, and each zone's top is the bottom of the
  // next one. In series 0 the first limit is a third of full scale: 1417.5 x log10(33.33) rounds
  // to 2159, and 2835 - 2159 = 676. In series 1 it is 40 %: height 2271, Y 564.
  const ZoneTable top{{{676, 564}, {250, 220}, {0, 0}}};
  EXPECT_EQ(t.Bottom, bottom);
  EXPECT_EQ(t.Top, top);
}

// Readings above 1500 count StepCount up, those below 500 count it down, and readings in the band
// leave it alone. The second net step in one direction sets it back to 0 and moves the gain one
// code, unless the reported gain is already at that end.
TEST(MeterMath, GainStepping) {
  struct Reading {
    std::int32_t counts;
    std::uint8_t gainRead;
  };
  struct Row {
    const char* name;
    AdcState start;
    std::vector<Reading> readings;
    std::vector<std::optional<std::uint8_t>> written;  // per reading
    AdcState end;
  };
  const std::optional<std::uint8_t> none;
  // Whether to write depends on the gain reported with the reading, but the new code is worked out
  // from GainCode and kept within 0 to 3. So GainCode 3 with a reported gain of 0 writes 3 again
  // after two low readings. A failed read comes as -1 at gain 3: it counts as low, yet writes
  // nothing.
  const Row rows[] = {
      {"second_high_reading_steps_down",
       {0, 2},
       {{2000, 2}, {1000, 2}, {1000, 2}, {2000, 2}},
       {none, none, none, 1},
       {0, 1}},
      {"high_then_low_cancels", {0, 1}, {{1501, 1}, {499, 1}}, {none, none}, {0, 1}},
      {"two_low_at_reported_gain_3_write_nothing", {0, 3}, {{100, 3}, {100, 3}}, {none, none}, {0, 3}},
      {"two_low_step_up_from_0", {0, 0}, {{100, 0}, {100, 0}}, {none, 1}, {0, 1}},
      {"gain_code_3_rewritten_after_power_cycle", {0, 3}, {{100, 0}, {100, 0}}, {none, 3}, {0, 3}},
      {"two_high_at_reported_gain_0_write_nothing", {0, 2}, {{3000, 0}, {3000, 0}}, {none, none}, {0, 2}},
      {"gain_code_0_written_again_when_reported_higher", {0, 0}, {{3000, 3}, {3000, 3}}, {none, 0}, {0, 0}},
      {"band_edges_are_in_band", {0, 1}, {{500, 1}, {1500, 1}, {500, 1}, {1500, 1}}, {none, none, none, none}, {0, 1}},
      {"just_outside_band_counts", {0, 1}, {{499, 1}}, {none}, {-1, 1}},
      {"just_above_band_counts", {0, 1}, {{1501, 1}}, {none}, {1, 1}},
      {"counter_survives_in_band_readings",
       {0, 1},
       {{10, 1}, {800, 1}, {800, 1}, {10, 1}},
       {none, none, none, 2},
       {0, 2}},
      {"failed_read_counts_down_writes_nothing", {0, 0}, {{-1, 3}, {-1, 3}, {-1, 3}}, {none, none, none}, {-1, 0}},
      {"saturated_converter_steps_down", {0, 3}, {{32767, 3}, {32767, 3}}, {none, 2}, {0, 2}},
      {"climb_from_0_to_3_and_stop",
       {0, 0},
       {{10, 0}, {10, 0}, {20, 1}, {20, 1}, {40, 2}, {40, 2}, {80, 3}, {80, 3}},
       {none, 1, none, 2, none, 3, none, none},
       {0, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One state runs through all readings of a row, because the counter has to carry over from one
    // reading to the next.
    AdcState state = row.start;
    // The same index walks readings and written, so both lists of a row must have the same length.
    for (std::size_t i = 0; i < row.readings.size(); ++i) {
      SCOPED_TRACE("reading " + std::to_string(i));
      const auto written = stepGain(state, row.readings[i].counts, row.readings[i].gainRead);
      EXPECT_EQ(written, row.written[i]);
      EXPECT_GE(state.StepCount, -2);
      EXPECT_LE(state.StepCount, 2);
    }
    EXPECT_EQ(state.StepCount, row.end.StepCount);
    EXPECT_EQ(state.GainCode, row.end.GainCode);
  }
}

TEST(MeterMath, Normalisation) {
  struct Row {
    const char* name;
    std::int32_t counts;
    std::uint8_t gainRead;
    double norm;
  };
  // Counts are brought to the x8 scale by a factor of 2^(3 - gain code): 1000 at code 1 becomes
  // 4000. A failed read keeps its -1 because it is reported at code 3. The factors are powers of
  // two, so the results can be compared exactly.
  const Row rows[] = {
      {"x8_unchanged", 1000, 3, 1000}, {"x1_times_8", 1000, 0, 8000},   {"x2_times_4", 1000, 1, 4000},
      {"failed_read", -1, 3, -1},      {"top_at_x1", 32767, 0, 262136}, {"bottom_at_x2", -32768, 1, -131072},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(normalisedCounts(row.counts, row.gainRead), row.norm);
  }
}

// The limits worked out by hand from the channel constants, in normalised counts.
struct Limits {
  double perUnit;
  UpLimits up;
  PerRange hold;
};
Limits currentLimits() {
  // Counts per uA at x8, about 398.68. The up limits for leaving ranges 0 to 3 stand at 2/3 or 70
  // % of full scale, and each hold limit at a tenth of its range: 7 uA and 1 uA for the 10 uA
  // range.
  const double c = 3.65 / 5.0 * 16384 / 30;
  return {c, {c * 0.2, c * 0.7, c * 2, c * 7}, {c * 0.03, c * 0.1, c * 0.3, c * 1, c * 3}};
}
Limits peakLimits() {
  // Counts per volt at x8, 3276.8. The limits sit at the same fractions of full scale as for the
  // current channel, here for 30 mV to 3 V.
  const double c = 16384 / 5.0;
  return {c, {c * 0.02, c * 0.07, c * 0.2, c * 0.7}, {c * 0.003, c * 0.01, c * 0.03, c * 0.1, c * 0.3}};
}

// In Auto the expected range is the lowest one whose up limit is not exceeded, unless a higher
// range is in force and the reading is still above its hold limit. Thus 5 uA gives range 3 when
// coming from range 1, since 5 <= 7, but stays in range 4, since 5 > 3. This gap keeps a steady
// reading from flipping between two ranges.
TEST(MeterMath, RangeDecision) {
  const Limits i = currentLimits();
  const Limits v = peakLimits();
  struct Row {
    const char* name;
    const Limits* limits;
    // Choices 0 to 4 fix the range whatever the reading is; 5 is Auto, and the unknown choice 9 is
    // expected to act like it.
    std::int16_t sel;
    std::int16_t inForce;
    double norm;
    std::int16_t expected;
  };
  const Row rows[] = {
      {"up0_met_keeps_0", &i, 5, 0, i.up[0], 0},
      {"up0_exceeded", &i, 5, 0, justAbove(i.up[0]), 1},
      {"up1_met", &i, 5, 0, i.up[1], 1},
      {"up1_exceeded", &i, 5, 0, justAbove(i.up[1]), 2},
      {"up2_met", &i, 5, 0, i.up[2], 2},
      {"up2_exceeded", &i, 5, 0, justAbove(i.up[2]), 3},
      {"up3_met", &i, 5, 0, i.up[3], 3},
      {"up3_exceeded", &i, 5, 0, justAbove(i.up[3]), 4},
      {"jump_0_to_4_at_8uA", &i, 5, 0, 8 * i.perUnit, 4},
      {"jump_1_to_3_at_5uA", &i, 5, 1, 5 * i.perUnit, 3},
      {"range4_held_at_5uA", &i, 5, 4, 5 * i.perUnit, 4},
      {"range4_to_3_at_2_5uA", &i, 5, 4, 2.5 * i.perUnit, 3},
      {"range4_hold_met_drops_to_3", &i, 5, 4, i.hold[4], 3},
      {"range4_hold_exceeded_keeps_4", &i, 5, 4, justAbove(i.hold[4]), 4},
      {"range4_drops_to_0_at_0_05uA", &i, 5, 4, 0.05 * i.perUnit, 0},
      {"range3_hold_met_drops_to_2", &i, 5, 3, i.hold[3], 2},
      {"range3_hold_exceeded_keeps_3", &i, 5, 3, justAbove(i.hold[3]), 3},
      {"range2_hold_met_drops_to_1", &i, 5, 2, i.hold[2], 1},
      {"range2_hold_exceeded_keeps_2", &i, 5, 2, justAbove(i.hold[2]), 2},
      {"range1_hold_met_drops_to_0", &i, 5, 1, i.hold[1], 0},
      {"range1_hold_exceeded_keeps_1", &i, 5, 1, justAbove(i.hold[1]), 1},
      {"range0_hold_has_no_effect", &i, 5, 0, 0.05 * i.perUnit, 0},
      {"failed_read_falls_to_0", &i, 5, 3, -1, 0},
      {"manual_ignores_reading", &i, 3, 0, 100 * i.perUnit, 3},
      {"manual_range0_at_8uA", &i, 0, 4, 8 * i.perUnit, 0},
      {"unknown_choice_acts_as_auto", &i, 9, 0, 8 * i.perUnit, 4},
      {"peak_0_02V_met_keeps_0", &v, 5, 0, 0.02 * v.perUnit, 0},
      {"peak_0_02V_exceeded", &v, 5, 0, justAbove(0.02 * v.perUnit), 1},
      {"peak_above_0_7V_straight_to_4", &v, 5, 0, 0.71 * v.perUnit, 4},
      {"peak_range3_held_at_0_15V", &v, 5, 3, 0.15 * v.perUnit, 3},
      {"peak_range3_at_0_1V_to_2", &v, 5, 3, 0.1 * v.perUnit, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The limits passed here are the same doubles the rows were built from, so "met" and
    // "exceeded" differ by exactly one step with no rounding in between.
    EXPECT_EQ(decideRange(row.norm, row.sel, row.inForce, row.limits->up, row.limits->hold), row.expected);
  }
}

TEST(MeterMath, ScaleLayoutOfTheWorkedExample) {
  struct Row {
    const char* name;
    std::int16_t range;
    ScaleLayout layout;
  };
  // Series 1 has full scale at c = 100, with ticks at c = 2 to 10 by ones, then 20 to 90 by tens.
  // The first is 1417.5 x log10(2) = 427 above the bottom, at 2835 - 427 = 2408. Labels belong to
  // c = 3, 10 and 30, each at its tick plus 855: 2159 + 855 = 3014.
  const ScaleLayout odd{{2408, 2159, 1982, 1844, 1732, 1637, 1555, 1482, 1417, 991, 741, 564, 427, 314, 220, 137, 65},
                        {3014, 2272, 1596}};
  // Series 0 has full scale at c = 300, with ticks at c = 4 to 10 by ones, 20 to 100 by tens, and
  // 200. Its labels belong to c = 10, 30 and 100, so 676 + 855 = 1531 for the last.
  const ScaleLayout even{
      {2658, 2521, 2408, 2313, 2231, 2159, 2094, 1667, 1417, 1240, 1103, 991, 896, 814, 741, 676, 250},
      {2949, 2272, 1531}};
  const Row rows[] = {
      {"range0", 0, even}, {"range1", 1, odd}, {"range2", 2, even}, {"range3", 3, odd}, {"range4", 4, even}};
  const ZoneTables zones = zoneTables(kA);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ScaleLayout layout = scaleLayout(kA, kBoxTop, row.range);
    EXPECT_EQ(layout.TickY, row.layout.TickY);
    EXPECT_EQ(layout.LabelTop, row.layout.LabelTop);
    // The zone limits fall on ticks: c = 100 and 200 (series 0), c = 40 and 70 (series 1).
    const std::size_t s = static_cast<std::size_t>(row.range % 2);
    // In series 0 seven ticks for c = 4 to 10 come before those for 20 to 100, which puts c = 100
    // at index 15. In series 1 nine ticks come before c = 20, so c = 40 is at index 11.
    EXPECT_EQ(layout.TickY[s == 0 ? 15 : 11], zones.Bottom[1][s]);
    EXPECT_EQ(layout.TickY[s == 0 ? 16 : 14], zones.Bottom[2][s]);
  }
}

// The bar height is 1417.5 x log10(percent), held between 0 and 2835, and is shared out from the
// bottom zone upwards. At 10 % it is 1417.5, rounded to 1418, which puts the top at 1417.
TEST(MeterMath, BarSegmentsAroundTheZoneLimits) {
  const ZoneTables zones = zoneTables(kA);
  const std::array<BarRect, 3> design = MeterModel::design(1930, 965, 0).Bars;
  // Percent of full scale whose bar height is exactly h.
  auto pctFor = [](int h) { return std::pow(10.0, h / (kA / 2.0)); };
  struct Row {
    const char* name;
    int series;
    double percent;
    std::array<BarRect, 3> bars;
  };
  // A segment the bar does not reach keeps the design's Top and Height and only turns invisible,
  // so its geometry is compared as well.
  const BarRect yellowHidden{965, 975, false};
  const BarRect redHidden{0, 975, false};
  // Each limit is tried at its exact height and one twip above. In series 0, h = 2585 fills 2159 +
  // 426 and leaves the third segment hidden; h = 2586 shows it with height 1 at Y 249. The first
  // segment stays visible even at height 0, and 250 % gives the same bar as a full one: 2271 + 344
  // + 220 = 2835.
  const Row rows[] = {
      {"negative_green_empty", 0, -5, {{{2835, 0, true}, yellowHidden, redHidden}}},
      {"below_1pct_green_empty", 0, 0.5, {{{2835, 0, true}, yellowHidden, redHidden}}},
      {"one_pct_green_empty", 1, 1, {{{2835, 0, true}, yellowHidden, redHidden}}},
      {"ten_pct_half_to_even", 0, 10, {{{1417, 1418, true}, yellowHidden, redHidden}}},
      {"s0_at_yellow_limit", 0, pctFor(2159), {{{676, 2159, true}, yellowHidden, redHidden}}},
      {"s0_above_yellow_limit", 0, pctFor(2160), {{{676, 2159, true}, {675, 1, true}, redHidden}}},
      {"s0_at_red_limit", 0, pctFor(2585), {{{676, 2159, true}, {250, 426, true}, redHidden}}},
      {"s0_above_red_limit", 0, pctFor(2586), {{{676, 2159, true}, {250, 426, true}, {249, 1, true}}}},
      {"s1_at_yellow_limit", 1, pctFor(2271), {{{564, 2271, true}, yellowHidden, redHidden}}},
      {"s1_above_yellow_limit", 1, pctFor(2272), {{{564, 2271, true}, {563, 1, true}, redHidden}}},
      {"s1_at_red_limit", 1, pctFor(2615), {{{564, 2271, true}, {220, 344, true}, redHidden}}},
      {"s1_above_red_limit", 1, pctFor(2616), {{{564, 2271, true}, {220, 344, true}, {219, 1, true}}}},
      {"s0_full", 0, 100, {{{676, 2159, true}, {250, 426, true}, {0, 250, true}}}},
      {"s1_over_full_clamped", 1, 250, {{{564, 2271, true}, {220, 344, true}, {0, 220, true}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto bars = barSegments(row.percent, kA, zones, row.series, design);
    for (std::size_t z = 0; z < 3; ++z) {
      SCOPED_TRACE("segment " + std::to_string(z));
      EXPECT_EQ(bars[z].Top, row.bars[z].Top);
      EXPECT_EQ(bars[z].Height, row.bars[z].Height);
      EXPECT_EQ(bars[z].Visible, row.bars[z].Visible);
    }
  }
}

TEST(MeterMath, NumberPatterns) {
  struct Row {
    const char* name;
    double value;
    const char* pattern;
    const char* text;
  };
  // The half-to-even cases use 0.125, 0.375 and 12.5 because a double holds these exactly, so they
  // are true ties. A pattern of # signs rounds to a whole number but does not limit the digits:
  // 1500 under "##" stays "1500". A value that rounds to zero loses its minus sign.
  const Row rows[] = {
      {"one_decimal", 1.234, "0.0", "1.2"},
      {"leading_zero_kept", 0.1234, "0.00", "0.12"},
      {"three_decimals_pad", 0.01, "0.000", "0.010"},
      {"exact_half_to_even_down", 0.125, "0.00", "0.12"},
      {"exact_half_to_even_up", 0.375, "0.00", "0.38"},
      {"whole_rounds", 234.6, "###", "235"},
      {"whole_half_to_even", 12.5, "##", "12"},
      {"whole_all_digits", 1500, "##", "1500"},
      {"negative_zero_no_sign", -0.0, "0.00", "0.00"},
      {"tiny_negative_no_sign", -0.0001, "0.00", "0.00"},
      {"carry_into_units", 9.96, "0.0", "10.0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(formatPattern(row.value, row.pattern), row.text);
  }
}

TEST(MeterMath, NumberPatternsIgnoreTheLocale) {
  // Copied at once, because a later setlocale call may overwrite the text that the returned
  // pointer refers to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // A failed setlocale leaves the locale as it was, so skipping here needs no restoring.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  const std::string text = formatPattern(1.25, "0.000");
  // The locale belongs to the whole process, so it is put back before the check and the tests that
  // follow run under the previous one.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(text, "1.250");
}

TEST(MeterMath, ReadoutPerRange) {
  struct Row {
    const char* name;
    const ChannelTable* channel;
    int range;
    double value;
    const char* text;
  };
  const ChannelTable* i = &kCurrentChannel;
  const ChannelTable* v = &kPeakChannel;
  // The value picks the number of decimals, and a value exactly on a threshold takes the coarser
  // pattern: 1 uA in range 2 shows "1.0". Peak values are given in volts, and ranges 0 to 2 show
  // them in mV. The pattern is chosen first, so 0.00999 V still counts as below 10 mV and shows
  // "10.0", while 0.01 V shows "10". The cases 5.55 and 2.345 are no ties: their doubles lie just
  // below and just above the half.
  const Row rows[] = {
      {"i4_above_1", i, 4, 12.34, "12.3"},
      {"i4_below_1", i, 4, 0.567, "0.57"},
      {"i4_offset_only", i, 4, 0.01, "0.01"},
      {"i4_zero", i, 4, 0, "0.00"},
      {"i3_above_1", i, 3, 5.55, "5.5"},
      {"i3_below_0_1", i, 3, 0.05, "0.05"},
      {"i2_above_1", i, 2, 1.234, "1.2"},
      {"i2_below_1", i, 2, 0.1234, "0.12"},
      {"i2_below_0_1", i, 2, 0.01234, "0.012"},
      {"i2_exactly_1", i, 2, 1, "1.0"},
      {"i2_exactly_0_1", i, 2, 0.1, "0.10"},
      {"i1_above_1", i, 1, 1.234, "1.23"},
      {"i1_below_0_1", i, 1, 0.05, "0.050"},
      {"i0_offset_only", i, 0, 0.01, "0.010"},
      {"i0_zero", i, 0, 0, "0.000"},
      {"i0_above_1", i, 0, 2.5, "2.50"},
      {"v0_whole_mV", v, 0, 0.0234, "23"},
      {"v0_below_10mV", v, 0, 0.00567, "5.7"},
      {"v0_pattern_chosen_before_scaling", v, 0, 0.00999, "10.0"},
      {"v0_over_full_scale", v, 0, 0.045, "45"},
      {"v0_zero", v, 0, 0, "0.0"},
      {"v1_exactly_10mV", v, 1, 0.01, "10"},
      {"v2_whole_mV", v, 2, 0.2346, "235"},
      {"v2_over_full_scale", v, 2, 1.5, "1500"},
      {"v3_above_0_1", v, 3, 0.456, "0.46"},
      {"v3_below_0_1", v, 3, 0.0456, "0.046"},
      {"v3_exactly_0_1", v, 3, 0.1, "0.10"},
      {"v4_zero", v, 4, 0, "0.000"},
      {"v4_above_0_1", v, 4, 2.345, "2.35"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The unit follows the range and not the value, so 1.5 V in the 300 mV range reads "1500".
    EXPECT_EQ(formatReadout(row.channel->Ranges[static_cast<std::size_t>(row.range)], row.value), row.text);
  }
}

TEST(MeterMath, ChannelConstantsInTheirStatedForms) {
  // Compared exactly, so the expression should keep this order of operations; another order may
  // differ in the last bit.
  EXPECT_EQ(kCurrentChannel.CountsPerUnit, 3.65 / 5.0 * 16384 / 30);
  EXPECT_NEAR(kCurrentChannel.CountsPerUnit, 398.6773, 1e-4);
  EXPECT_EQ(kPeakChannel.CountsPerUnit, 3276.8);
  EXPECT_EQ(kCurrentChannel.AddressByte, 144);
  EXPECT_EQ(kPeakChannel.AddressByte, 146);
}

}  // namespace
}  // namespace velmora
