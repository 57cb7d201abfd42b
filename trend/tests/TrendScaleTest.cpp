#include "trend/TrendScale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {
namespace {

TEST(TrendScale, DecadeAxesHoldEveryValueInView) {
  const AxisRange fallback{0.001, 1};
  struct Case {
    const char* name;
    double minPositive, max;
    AxisRange expected;
  };
  const Case cases[] = {
      {"within one decade", 2.5, 7, {1, 10}},
      {"across decades", 0.03, 12, {0.01, 100}},
      {"a value on a decade stays inside", 1, 10, {1, 10}},
      {"one value on a decade gets a decade above", 10, 10, {10, 100}},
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

TEST(TrendScale, LinearAxesEndOnRoundNumbers) {
  EXPECT_EQ(linearRange(0.2, 0.7), (AxisRange{0, 1}));
  EXPECT_EQ(linearRange(0, 13), (AxisRange{0, 20}));
  EXPECT_EQ(linearRange(0, 40), (AxisRange{0, 50}));
  EXPECT_EQ(linearRange(0, 2), (AxisRange{0, 2}));
  EXPECT_EQ(linearRange(0, 0), (AxisRange{0, 1}));
  EXPECT_EQ(linearRange(-3, 4), (AxisRange{-5, 5}));
}

TEST(TrendScale, SpansAndTheirTimeAxes) {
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
  const Case cases[] = {{1.23456, "1.235"},  {0.0123, "0.0123"},   {0, "0"},        {-2.5, "-2.5"},
                        {1.5e-5, "1.5e-05"}, {12345, "1.234e+04"}, {999.96, "1000"}};
  for (const Case& c : cases) EXPECT_EQ(statText(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace velmora
