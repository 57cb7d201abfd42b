/*
 * Checks how values in view are turned into plot axes and texts: decade ranges, linear ranges on
 * round steps, the unit and tick of a time axis, and four-digit figures. The functions under test
 * get plain values and the tests share no state, so their order does not matter. Cases sit in
 * tables, and a failing row is identified in the message.
 */
#include "trend/TrendScale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {
namespace {

// An end very close to a decade is treated like one lying on it and moves a decade further out:
// 1.001 starts the axis at 0.1 instead of 1, and 0.0999 ends it at 1 instead of 0.1.
TEST(TrendScale, DecadeAxesHoldEveryValueInView) {
  const AxisRange fallback{0.001, 1};
  struct Case {
    const char* name;
    double minPositive, max;
    AxisRange expected;
  };
  // The last row shows that reversed ends are not swapped here. The result is that of 0.5 alone,
  // 0.1 to 1; a lower end of 0.1 would lie on a decade and pull the minimum down to 0.01.
  const Case cases[] = {
      {"within one decade", 2.5, 7, {1, 10}},
      {"across decades", 0.03, 12, {0.01, 100}},
      {"values on decades get a decade beyond", 1, 10, {0.1, 100}},
      {"one value on a decade lies between two", 10, 10, {1, 100}},
      {"a flat signal just above a decade is not on the frame", 1.001, 1.001, {0.1, 10}},
      {"nor one just below", 0.0998, 0.0999, {0.01, 1}},
      {"nothing positive gives the fallback", 0, 0, fallback},
      {"not a number gives the fallback", std::numeric_limits<double>::quiet_NaN(), 1, fallback},
      {"max below min is widened", 0.5, 0.1, {0.1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AxisRange r = decadeRange(c.minPositive, c.max, fallback);
    EXPECT_DOUBLE_EQ(r.Min, c.expected.Min);
    EXPECT_DOUBLE_EQ(r.Max, c.expected.Max);
  }
}

TEST(TrendScale, LinearAxesAreFittedOnRoundStepsWithHeadroom) {
  struct Case {
    const char* name;
    double min, max;
    AxisRange expected;
  };
  // Zero bounds the headroom only for positive data: 0.1 to 12 starts at 0, while 0 to 13 goes one
  // step lower, to -2, because the reading itself must not touch the frame.
  const Case cases[] = {
      {"a flat signal lies inside, not on the frame", 20.01, 20.01, {19, 21.5, 0.5}},
      {"the values fill most of the plot", 0.2, 0.7, {0.1, 0.8, 0.1}},
      {"positive values keep the axis at zero or above", 0.1, 12, {0, 14, 2}},
      {"a zero reading stays off the frame", 0, 13, {-2, 14, 2}},
      {"negative values", -3, 4, {-4, 6, 2}},
      {"a flat zero", 0, 0, {-0.6, 0.6, 0.2}},
      {"the ends in either order", 0.7, 0.2, {0.1, 0.8, 0.1}},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), 1, {0, 1, 0.2}},
  };
  // A short plot asks for fewer intervals.
  EXPECT_EQ(linearRange(0.03, 28.2, 3), (AxisRange{0, 30, 10}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AxisRange r = linearRange(c.min, c.max);
    // Multiples of steps such as 0.1 have no exact binary form, so the ends are compared with a
    // tolerance.
    EXPECT_NEAR(r.Min, c.expected.Min, 1e-12);
    EXPECT_NEAR(r.Max, c.expected.Max, 1e-12);
    EXPECT_NEAR(r.Step, c.expected.Step, 1e-12);
    // Comparisons with NaN are false, so the checks below would fail for the row that expects the
    // default axis.
    if (std::isfinite(c.min)) {
      EXPECT_LT(r.Min, std::min(c.min, c.max));
      EXPECT_GT(r.Max, std::max(c.min, c.max));
      // Whole steps from end to end, between 3 and 10 of them.
      const double steps = (r.Max - r.Min) / r.Step;
      EXPECT_NEAR(steps, std::round(steps), 1e-9);
      EXPECT_GE(steps, 3);
      EXPECT_LE(steps, 10);
    }
  }
}

TEST(TrendScale, SpansAndTheirTimeAxes) {
  // A fixed span ignores the second argument. The whole-record span uses it, but does not go below
  // 60 seconds: 5 gives 60, while 86400 stays as it is.
  EXPECT_EQ(secondsOfSpan(TrendSpan::OneMinute, 9999), 60);
  EXPECT_EQ(secondsOfSpan(TrendSpan::OneHour, 5), 3600);
  EXPECT_EQ(secondsOfSpan(TrendSpan::All, 5), 60);
  EXPECT_EQ(secondsOfSpan(TrendSpan::All, 86400), 86400);
  EXPECT_EQ(spanCaption(TrendSpan::TenMinutes), "10 min");
  struct Case {
    double span;
    double perUnit;
    const char* unit;
    double tick;
  };
  // Ticks count in the displayed unit, not in seconds: 86400 s is 24 h, and a tick of 4 makes six
  // intervals.
  const Case cases[] = {{60, 1, "s", 10}, {600, 60, "min", 1}, {3600, 60, "min", 10}, {86400, 3600, "h", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span);
    const TimeScale t = timeScale(c.span);
    EXPECT_EQ(t.SecondsPerUnit, c.perUnit);
    EXPECT_EQ(t.Unit, c.unit);
    EXPECT_EQ(t.Tick, c.tick);
  }
}

TEST(TrendScale, StatisticsFiguresHaveFourDigitsAndAPoint) {
  struct Case {
    double value;
    const char* text;
  };
  // Rounding can change the look of a figure: 999.96 becomes 1000 without an exponent, whereas
  // 12345 needs five digits before the point and switches to one.
  const Case cases[] = {{1.23456, "1.235"},  {0.0123, "0.0123"},   {0, "0"},        {-2.5, "-2.5"},
                        {1.5e-5, "1.5e-05"}, {12345, "1.234e+04"}, {999.96, "1000"}};
  for (const Case& c : cases) EXPECT_EQ(statText(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace velmora
