#include "trend/TrendStore.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Builds an ordinary, usable measurement for either channel. The range text for the current panel
// has a leading space on purpose: the saved log and the markers are expected to show it trimmed,
// as "3 uA".
Reading service(Panel panel, double seconds, double value, std::string readout = "0.00") {
  Reading r;
  r.Source = panel;
  r.Seconds = seconds;
  r.Value = value;
  // The clamp comes before the cast because converting a double that does not fit the integer is
  // undefined: 1e9 + 1 ends as 32767, while 0.25 gives 25.
  r.Counts = static_cast<std::int32_t>(std::clamp(value * 100, -32768.0, 32767.0));  // 16-bit, as the converter
  r.GainCode = 3;
  r.Range = 2;
  r.RangeText = panel == Panel::Current ? " 3 uA" : "300 mV";
  r.Unit = panel == Panel::Current ? "uA" : "mV";
  r.Readout = std::move(readout);
  r.DeviceUsable = true;
  return r;
}

struct StatsCase {
  const char* name;
  std::vector<double> values;  // at 0, 1, 2, ... seconds
  double from, to;
  SpanStats expected;
};

TEST(TrendStats, ExactFiguresForATableOfInputs) {
  // The eight-value row has mean 5 and squared distances 9+1+1+1+0+0+4+16 = 32, divided by 8 - 1 =
  // 7 for the sample deviation. An empty span gives zeros throughout, and a single reading gives
  // deviation 0 instead of a division by zero.
  const StatsCase cases[] = {
      {"empty span", {1, 2, 3}, 10, 20, {0, 0, 0, 0, 0, 0}},
      {"one reading has no spread", {3.5}, 0, 10, {1, 3.5, 3.5, 3.5, 3.5, 0}},
      {"textbook set, sample deviation", {2, 4, 4, 4, 5, 5, 7, 9}, 0, 10, {8, 9, 2, 9, 5, std::sqrt(32.0 / 7)}},
      {"zero and negatives", {0, -1, 1}, 0, 2, {3, 1, -1, 1, 0, 1}},
      {"span ends are inclusive", {9, 1, 2, 3, 9}, 1, 3, {3, 3, 1, 3, 2, 1}},
      // A large level with small noise: a naive sum of squares would lose the spread.
      {"small noise on a large level", {1e9 + 1, 1e9 + 2, 1e9 + 3}, 0, 2, {3, 1e9 + 3, 1e9 + 1, 1e9 + 3, 1e9 + 2, 1}},
  };
  for (const StatsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for 16 is more than the longest row needs, so nothing drops out of the ring here.
    TrendChannel channel(16);
    // The index doubles as the time in seconds, so a span of 1 to 3 over {9, 1, 2, 3, 9} takes the
    // values 1, 2, 3 and leaves both nines out.
    for (std::size_t i = 0; i < c.values.size(); ++i) channel.add(service(Panel::Current, double(i), c.values[i]));
    const SpanStats s = spanStats(channel, c.from, c.to);
    EXPECT_EQ(s.Count, c.expected.Count);
    EXPECT_DOUBLE_EQ(s.Last, c.expected.Last);
    EXPECT_DOUBLE_EQ(s.Min, c.expected.Min);
    EXPECT_DOUBLE_EQ(s.Max, c.expected.Max);
    EXPECT_DOUBLE_EQ(s.Mean, c.expected.Mean);
    // The tolerance is relative for deviations above 1 and absolute below, so an expected 0 still
    // has a usable margin.
    EXPECT_NEAR(s.StdDev, c.expected.StdDev, 1e-12 * std::max(1.0, c.expected.StdDev));
  }
}

// A reset moves the starting point of the statistics and empties the peaks, but stored readings
// and log rows stay. Four current readings and one peak reading therefore still give 5 rows at the
// end.
TEST(TrendStore, ResetRestartsStatisticsAndPeakButKeepsTheHistory) {
  TrendStore store(64);
  store.add(service(Panel::Current, 0, 5));
  store.add(service(Panel::Current, 1, 2));
  store.add(service(Panel::Peak, 1, 0.7));
  EXPECT_EQ(store.peak(TrendChannelId::Current), 5);
  EXPECT_EQ(store.peak(TrendChannelId::Peak), 0.7);

  store.resetStatistics();
  EXPECT_FALSE(store.peak(TrendChannelId::Current).has_value());
  EXPECT_EQ(store.stats(TrendChannelId::Current, 0, 10).Count, 0u);

  store.add(service(Panel::Current, 2, 1));
  store.add(service(Panel::Current, 3, 3));
  EXPECT_EQ(store.peak(TrendChannelId::Current), 3);
  // Only current readings have arrived since the reset, so the other channel's peak must stay
  // empty instead of falling back to the old 0.7.
  EXPECT_FALSE(store.peak(TrendChannelId::Peak).has_value());
  // The span covers all four current readings, but only those at 2 and 3 seconds came after the
  // reset: count 2, mean (1 + 3) / 2 = 2.
  const SpanStats s = store.stats(TrendChannelId::Current, 0, 10);
  EXPECT_EQ(s.Count, 2u);
  EXPECT_EQ(s.Max, 3);
  EXPECT_EQ(s.Mean, 2);
  EXPECT_EQ(store.channel(TrendChannelId::Current).size(), 4u);
  EXPECT_EQ(store.rows().size(), 5u);
}

// Six readings go into four places, so readings 2 to 5 remain, and index 0 means the oldest one
// kept, not the first one added.
TEST(TrendChannel, AFullRingDropsTheOldestAndKeepsLongReadoutsWhole) {
  TrendChannel channel(4);
  const std::string longReadout = "123456789012.5";
  // Odd readings carry the 14-character text and even ones their own number, so short and long
  // texts alternate while places are reused. Index 1 is then reading 3 and index 3 is reading 5,
  // both long.
  for (int i = 0; i < 6; ++i) channel.add(service(Panel::Peak, i, i, i % 2 ? longReadout : std::to_string(i)));
  ASSERT_EQ(channel.size(), 4u);
  EXPECT_EQ(channel.added(), 6u);
  EXPECT_EQ(channel.seconds(0), 2);
  EXPECT_EQ(channel.seconds(3), 5);
  EXPECT_EQ(channel.row(0, "peak").Readout, "2");
  EXPECT_EQ(channel.row(1, "peak").Readout, longReadout);
  EXPECT_EQ(channel.row(3, "peak").Readout, longReadout);
  // The kept times are 2, 3, 4, 5. The first one not before 3.5 is 4, at index 2; a time past the
  // newest gives the size, 4, which is one past the last index.
  EXPECT_EQ(channel.lowerBound(3.5), 2u);
  EXPECT_EQ(channel.lowerBound(-1), 0u);
  EXPECT_EQ(channel.lowerBound(9), 4u);
  // Statistics from a reading number that has left the ring start at the oldest kept one.
  EXPECT_EQ(spanStats(channel, 0, 10, 1).Count, 4u);
  // The last argument counts readings from the first ever added, starting at 0, so 5 leaves just
  // the newest.
  EXPECT_EQ(spanStats(channel, 0, 10, 5).Count, 1u);
}

// Raising a late time to the newest keeps the times in non-decreasing order, which a search by
// time relies on. The reading sent with 4 is stored at 5, and lowerBound(5) must then find the
// first of the two equal times.
TEST(TrendChannel, ATimeBeforeTheNewestIsStoredAtTheNewest) {
  TrendChannel channel(8);
  channel.add(service(Panel::Current, 5, 1));
  channel.add(service(Panel::Current, 4, 2));
  EXPECT_EQ(channel.seconds(1), 5);
  EXPECT_EQ(channel.lowerBound(5), 0u);
}

// Pseudo-random readings with a few spikes, reproducible; n readings into a
// ring of capacity, which keeps the last ones.
TrendChannel noisyChannel(std::size_t n, double step, std::size_t capacity) {
  TrendChannel channel(capacity);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on any
    // platform.
    x = x * 1664525u + 1013904223u;
    // The upper 24 bits divided by 2^24 give a fraction below 1, so ordinary values lie from 1 up
    // to but not including 2. The spikes and dropouts set below are outside that band and so
    // become the extremes of their surroundings.
    double v = 1 + (x >> 8) / double(1u << 24);
    if (i % 997 == 500) v = 50;      // a spike
    if (i % 1499 == 700) v = 0.001;  // a dropout
    channel.add(service(Panel::Current, double(i) * step, v));
  }
  return channel;
}

TEST(TrendDecimation, NeverLosesTheExtremeOfAColumn) {
  const TrendChannel full = noisyChannel(12000, 0.3, 12000);
  // Wrapped: the oldest kept reading lies inside a block whose start is gone.
  const TrendChannel wrapped = noisyChannel(25000, 0.3, 10001);
  struct Case {
    const char* name;
    const TrendChannel& channel;
    double from, to;
    int columns;
  };
  const Case cases[] = {
      {"one hour into 800 columns", full, 0, 3599.7, 800},  {"more columns than readings", full, 100, 130, 500},
      {"a part of the ring", full, 1000, 2000.5, 333},      {"one column", full, 0, 3599.7, 1},
      {"a wrapped ring, all of it", wrapped, 0, 7500, 777}, {"a wrapped ring into few columns", wrapped, 4000, 7500, 7},
  };
  std::vector<PlotPoint> out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrendChannel& channel = c.channel;
    decimate(channel, c.from, c.to, c.columns, out);
    std::vector<int> perColumn(static_cast<std::size_t>(c.columns));
    for (std::size_t k = 1; k < out.size(); ++k) EXPECT_LE(out[k - 1].Seconds, out[k].Seconds);
    const auto columnOf = [&](double t) { return decimationColumn(t, c.from, c.to, c.columns); };
    for (const PlotPoint& p : out) ++perColumn[static_cast<std::size_t>(columnOf(p.Seconds))];
    // Two points a column; four where the readings the ring let go meet those it keeps.
    const int meeting = channel.columns().empty() ? -1 : columnOf(channel.seconds(0));
    for (int col = 0; col < c.columns; ++col)
      EXPECT_LE(perColumn[static_cast<std::size_t>(col)], col == meeting ? 4 : 2);
    // Brute force: the minimum and maximum of each column are among the points drawn.
    std::vector<double> lo(perColumn.size(), INFINITY), hi(perColumn.size(), -INFINITY);
    for (std::size_t i = 0; i < channel.size(); ++i) {
      if (channel.seconds(i) < c.from || channel.seconds(i) > c.to) continue;
      const auto col = static_cast<std::size_t>(columnOf(channel.seconds(i)));
      lo[col] = std::min(lo[col], channel.value(i));
      hi[col] = std::max(hi[col], channel.value(i));
    }
    std::size_t filled = 0;
    for (std::size_t col = 0; col < lo.size(); ++col) {
      if (lo[col] == INFINITY) continue;
      ++filled;
      bool foundLo = false, foundHi = false;
      for (const PlotPoint& p : out) {
        if (static_cast<std::size_t>(columnOf(p.Seconds)) != col) continue;
        foundLo |= p.Value == lo[col];
        foundHi |= p.Value == hi[col];
      }
      EXPECT_TRUE(foundLo && foundHi) << "column " << col;
    }
    EXPECT_GE(out.size(), filled);  // every column with a reading is drawn
  }
}

// The figures of a wrapped ring, from its block summaries and the time
// columns of the readings it let go, match every reading (a ring that keeps
// them all), for spans that start on a time column.
TEST(TrendStats, LongSpansFromBlockSummariesMatchEveryReading) {
  const TrendChannel channel = noisyChannel(30000, 0.3, 9999);
  const TrendChannel every = noisyChannel(30000, 0.3, 30000);
  for (const auto& [from, to] : {std::pair{6000.0, 9000.0}, {6500.1, 6502.5}, {0.0, 1e9}, {1000.0, 7000.0}}) {
    SCOPED_TRACE(from);
    std::size_t n = 0;
    double sum = 0, min = INFINITY, max = -INFINITY, last = 0;
    for (std::size_t i = 0; i < every.size(); ++i) {
      if (every.seconds(i) < from || every.seconds(i) > to) continue;
      ++n;
      sum += every.value(i);
      min = std::min(min, every.value(i));
      max = std::max(max, every.value(i));
      last = every.value(i);
    }
    double squares = 0;
    for (std::size_t i = 0; i < every.size(); ++i) {
      if (every.seconds(i) >= from && every.seconds(i) <= to) {
        squares += (every.value(i) - sum / n) * (every.value(i) - sum / n);
      }
    }
    const SpanStats s = spanStats(channel, from, to);
    ASSERT_EQ(s.Count, n);
    EXPECT_EQ(s.Min, min);
    EXPECT_EQ(s.Max, max);
    EXPECT_EQ(s.Last, last);
    EXPECT_NEAR(s.Mean, sum / n, 1e-12 * std::abs(sum / n));
    EXPECT_NEAR(s.StdDev, std::sqrt(squares / (n - 1)), 1e-9 * std::sqrt(squares / (n - 1)));
  }
}

TEST(TrendChannel, ExtremesOfARangeAnswerFromBlocksAsFromTheReadings) {
  const TrendChannel channel = noisyChannel(3000, 1, 1000);  // kept: readings 2000..2999
  for (const auto& [begin, end] : {std::pair<std::size_t, std::size_t>{0, 1000}, {1, 999}, {47, 48}, {63, 640}}) {
    // The range is half open and both indices start at its first reading, so 47..48 must answer
    // (47, 47). The strict comparisons below make the earliest of equal values win. In the other
    // ranges the dropout, reading 2199, and the spike, reading 2494, give the pair (199, 494).
    std::size_t lo = begin, hi = begin;
    for (std::size_t i = begin; i < end; ++i) {
      if (channel.value(i) < channel.value(lo)) lo = i;
      if (channel.value(i) > channel.value(hi)) hi = i;
    }
    EXPECT_EQ(channel.extremes(begin, end), std::make_pair(lo, hi)) << begin << ".." << end;
  }
}

TEST(TrendDecimation, KeepsEveryReadingWhereEachHasAColumnAndDrawsNothingOutsideTheSpan) {
  TrendChannel channel(8);
  for (int i = 0; i < 5; ++i) channel.add(service(Panel::Current, i, 10 - i));
  std::vector<PlotPoint> out;
  decimate(channel, 1, 3, 100, out);
  EXPECT_EQ(out, (std::vector<PlotPoint>{{1, 9}, {2, 8}, {3, 7}}));
  // The vector still holds three points from the call before, so this also shows that a span
  // without readings clears it.
  decimate(channel, 10, 20, 100, out);
  EXPECT_TRUE(out.empty());
  // Zero columns must give no points, although the span itself holds five readings.
  decimate(channel, 0, 4, 0, out);
  EXPECT_TRUE(out.empty());
}

// Eleven feed items give nine markers: the first current reading and the first gain service leave
// none. Range and gain markers follow the change flags in the reading, and range labels lose their
// leading space.
TEST(TrendStore, FeedEventsBecomeMarkers) {
  TrendStore store(16);
  Reading first = service(Panel::Current, 0, 1);
  store.add(first);  // a first service has nothing to differ from
  Reading range = service(Panel::Current, 1, 20);
  range.RangeText = "30 uA";
  range.RangeChanged = true;
  store.add(range);
  Reading peakRange = service(Panel::Peak, 1.1, 2);
  peakRange.RangeText = " 3 V";
  peakRange.RangeChanged = true;
  store.add(peakRange);
  Reading gain;
  gain.Source = Panel::Gain;
  gain.Seconds = 1.2;
  gain.Readout = "0.50";
  gain.Unit = "Overall Gain 1.0E+6 V/A";
  store.add(gain);  // the first gain service: a row, no marker
  gain.Seconds = 2.2;
  gain.Readout = "0.60";
  gain.GainChanged = true;
  store.add(gain);
  Reading lost;
  lost.Kind = ReadingKind::DeviceLost;
  lost.Seconds = 3;
  store.add(lost);
  lost.Kind = ReadingKind::DeviceBack;
  lost.Seconds = 4;
  store.add(lost);
  Reading silent;
  for (const auto& [kind, panel] : {std::pair{ReadingKind::NoAnswer, Panel::Current},
                                    {ReadingKind::NoAnswer, Panel::Peak},
                                    {ReadingKind::Answering, Panel::Peak},
                                    {ReadingKind::Answering, Panel::Current}}) {
    silent.Kind = kind;
    silent.Source = panel;
    // One Reading is reused for the four events, so its time moves on by a second with each of
    // them.
    silent.Seconds += 1;
    store.add(silent);
  }

  std::vector<std::pair<MarkerKind, std::string>> seen;
  for (const TrendMarker& m : store.markers()) seen.emplace_back(m.Kind, m.Label);
  // The order matters too: the peak converter answers before the current one, and the markers must
  // keep that order of arrival.
  EXPECT_EQ(seen, (std::vector<std::pair<MarkerKind, std::string>>{{MarkerKind::CurrentRange, "30 uA"},
                                                                   {MarkerKind::PeakRange, "3 V"},
                                                                   {MarkerKind::Gain, "0.60"},
                                                                   {MarkerKind::DeviceLost, "lost"},
                                                                   {MarkerKind::DeviceBack, "back"},
                                                                   {MarkerKind::CurrentNoAnswer, "no answer"},
                                                                   {MarkerKind::PeakNoAnswer, "no answer"},
                                                                   {MarkerKind::PeakAnswers, "answers"},
                                                                   {MarkerKind::CurrentAnswers, "answers"}}));
  EXPECT_EQ(store.newestSeconds(), 4);
  EXPECT_EQ(store.oldestSeconds(), 0);
}

// Builds a feed item that carries no measurement. The panel matters for the converter events,
// where it tells which converter went silent or came back.
Reading event(ReadingKind kind, double seconds, Panel panel = Panel::Current) {
  Reading r;
  r.Kind = kind;
  r.Source = panel;
  r.Seconds = seconds;
  return r;
}

// A time zone for the test's length.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    // The old value is copied before setenv, since the pointer from getenv may no longer be valid
    // after the environment changes.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ; changing the variable alone need not affect later
    // local-time conversions.
    tzset();
  }
  ~ZoneScope() {
    // A variable that was not set before is removed again, not left behind as an empty one,
    // because TZ belongs to the whole process and later tests would see it.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// The saved data's columns of the readings log, without the time and value after them.
std::string logColumns(const std::string& csv) {
  std::string out;
  std::size_t start = 0;
  // Relies on each line ending in CR LF, the last one included; the search result is used without
  // a check for "not found".
  while (start < csv.size()) {
    const std::size_t end = csv.find("\r\n", start);
    std::string line = csv.substr(start, end - start);
    // Each turn cuts from the last comma on, so the three final fields go, even when empty:
    // "0.500,event,,,,device lost,,TIME,," becomes "0.500,event,,,,device lost,".
    for (int i = 0; i < 3; ++i) line.erase(line.rfind(','));
    out += line + "\r\n";
    start = end + 2;
  }
  return out;
}

TEST(TrendStore, SavedDataIsTheReadingsLogInTimeOrder) {
  // POSIX zone strings count westward, so "-5:30" means five and a half hours ahead of UTC and
  // prints as +05:30.
  const ZoneScope zone("IST-5:30");
  TrendStore store(16);
  // The store ties this clock value to the first reading's 0.1 s, so second 0 falls on
  // 1798200000.0 and later rows are offsets from that.
  store.setWallClock([] { return 1798200000.1; });  // at the first reading, 0.1 s after the start
  store.add(service(Panel::Current, 0.1, 1.5, "1.50"));
  store.add(service(Panel::Peak, 0.2, 0.25, "250"));
  Reading gain;
  gain.Source = Panel::Gain;
  gain.Seconds = 0.3;
  gain.Readout = "0.10";
  // The comma inside the unit makes the saved field need quotes.
  gain.Unit = "Overall Gain 2.0E+5, V/A";
  gain.Value = 0.1;
  store.add(gain);
  gain.Seconds = 0.6;
  store.add(gain);  // unchanged: no second gain row
  store.add(service(Panel::Current, 0.4, 1.25, "1.25"));
  store.add(event(ReadingKind::DeviceLost, 0.5));
  // Each row with its wall-clock time and its value in A or V.
  EXPECT_EQ(store.csvText(),
            "seconds,panel,counts,gain_code,range,readout,unit,time,value,value_unit\r\n"
            "0.100,current,150,3,3 uA,1.50,uA,2026-12-25T17:30:00.100+05:30,1.5e-06,A\r\n"
            "0.200,peak,25,3,300 mV,250,mV,2026-12-25T17:30:00.200+05:30,0.25,V\r\n"
            "0.300,gain,,,,0.10,\"Overall Gain 2.0E+5, V/A\",2026-12-25T17:30:00.300+05:30,0.1,\r\n"
            "0.400,current,125,3,3 uA,1.25,uA,2026-12-25T17:30:00.400+05:30,1.25e-06,A\r\n"
            "0.500,event,,,,device lost,,2026-12-25T17:30:00.500+05:30,,\r\n");
}

TEST(TrendStore, WallClockTimesCarryTheirOffsetFromUtc) {
  const ZoneScope zone("XYZ+3");  // three hours behind UTC
  EXPECT_EQ(isoTime(1798200000), "2026-12-25T09:00:00.000-03:00");
  // 0.9996 s rounds to 1.000, which has to carry into the seconds field instead of printing a
  // four-digit fraction.
  EXPECT_EQ(isoTime(1798200000.9996), "2026-12-25T09:00:01.000-03:00");
  TrendStore store(4);
  // With no clock set and no reading stored, there is nothing to tie a time to, so the result is
  // empty.
  EXPECT_FALSE(store.wallTime(1));
  store.setWallClock([] { return 1798200010.0; });
  store.add(service(Panel::Current, 10, 1, "1.00"));
  // Second 10 was tied to 1798200010, so second 4 lies six seconds earlier, even though no reading
  // was stored there.
  EXPECT_EQ(store.wallTime(4), 1798200004.0);
}

// A steady 5 uA and 250 mV, served once a second; the gap's services read
// zeros that are no measurement.
Reading steady(Panel panel, double seconds, bool usable = true, bool answered = true) {
  const bool current = panel == Panel::Current;
  // A gap reading gets value 0, as the feed would deliver it, so one that slipped into the store
  // would pull the minimum down to 0 and show up in the checks.
  Reading r = service(panel, seconds, usable && answered ? (current ? 5 : 0.25) : 0, current ? "5.00" : "250");
  if (!usable || !answered) r.Readout = "0.00";
  r.DeviceUsable = usable;
  r.Answered = answered;
  return r;
}

TEST(TrendStore, AGapStoresNoReadingsAndTheSavedDataHasItsEventRows) {
  const auto current = [](double t, bool usable = true, bool answered = true) {
    return steady(Panel::Current, t, usable, answered);
  };
  const auto peak = [](double t, bool usable = true) { return steady(Panel::Peak, t, usable); };
  // These are the row tails after the time: 5 gives 500 counts and 0.25 gives 25.
  const std::string cur = ",current,500,3,3 uA,5.00,uA", pk = ",peak,25,3,300 mV,250,mV";
  struct Case {
    const char* name;
    std::vector<Reading> feed;
    std::vector<std::string> rows;
    std::size_t currentCount, peakCount;
  };
  // In the first case current readings are kept at 0, 1, 2, 4 and 5 seconds and peak readings at
  // 0, 1, 4 and 5. In the second, only current readings 2 and 3 are missing and the peak channel
  // keeps all six.
  const Case cases[] = {
      // Lost on the peak read after a good current read at the same time.
      {"device lost and back",
       {current(0), peak(0), current(1), peak(1), current(2), event(ReadingKind::DeviceLost, 2), peak(2, false),
        current(3, false), peak(3, false), event(ReadingKind::DeviceBack, 4), current(4), peak(4), current(5), peak(5)},
       {"0.000" + cur, "0.000" + pk, "1.000" + cur, "1.000" + pk, "2.000" + cur, "2.000,event,,,,device lost,",
        "4.000,event,,,,device back,", "4.000" + cur, "4.000" + pk, "5.000" + cur, "5.000" + pk},
       5,
       4},
      // The current converter is silent; the peak level goes on.
      {"current converter silent",
       {current(0), peak(0), current(1), peak(1), event(ReadingKind::NoAnswer, 2), current(2, true, false), peak(2),
        current(3, true, false), peak(3), event(ReadingKind::Answering, 4), current(4), peak(4), current(5), peak(5)},
       {"0.000" + cur, "0.000" + pk, "1.000" + cur, "1.000" + pk,
        "2.000,event,,,,no answer from the current converter,", "2.000" + pk, "3.000" + pk,
        "4.000,event,,,,the current converter answers again,", "4.000" + cur, "4.000" + pk, "5.000" + cur,
        "5.000" + pk},
       4,
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrendStore store(64);
    for (const Reading& r : c.feed) store.add(r);
    const SpanStats s = store.stats(TrendChannelId::Current, 0, 5);
    EXPECT_EQ(s.Count, c.currentCount);
    EXPECT_EQ(s.Min, 5);
    EXPECT_EQ(s.Mean, 5);
    EXPECT_EQ(s.StdDev, 0);
    EXPECT_EQ(store.stats(TrendChannelId::Peak, 0, 5).Count, c.peakCount);
    EXPECT_EQ(store.stats(TrendChannelId::Peak, 0, 5).Min, 0.25);
    // The curve has a gap, not a dip to zero.
    std::vector<PlotPoint> points;
    decimate(store.channel(TrendChannelId::Current), 0, 5, 100, points);
    for (const PlotPoint& p : points) EXPECT_EQ(p.Value, 5) << p.Seconds;
    std::string csv = "seconds,panel,counts,gain_code,range,readout,unit\r\n";
    for (const std::string& row : c.rows) csv += row + "\r\n";
    // No wall clock is set here, so the comparison leaves out the time and value columns and looks
    // at the log columns alone.
    EXPECT_EQ(logColumns(store.csvText()), csv);
  }
}

// A fresh store holds nothing; its rings grow a chunk at a time as readings
// come, up to the budget, and a snapshot is a copy of its own.
TEST(TrendStore, TheRingsFillAsReadingsComeNotAtStart) {
  TrendStore store;
  EXPECT_EQ(store.heldBytes(), 0u);
  store.add(service(Panel::Current, 0, 1, "1.00"));
  const std::size_t one = store.heldBytes();
  EXPECT_GT(one, 0u);
  EXPECT_LE(one, 200u * 1024);
  for (int i = 1; i < 10000; ++i) store.add(service(Panel::Current, i, 1 + i % 3, "1.00"));
  // Ten thousand readings may cost at most three chunks of samples plus a fixed allowance, far
  // from reserving the whole capacity up front.
  EXPECT_LE(store.heldBytes(), 3 * TrendChannel::kChunk * sizeof(TrendSample) + 200u * 1024);
  TrendStore small(5000);
  // Four times the capacity goes in, so the ring has wrapped and holds the values 15000 to 19999.
  for (int i = 0; i < 20000; ++i) small.add(service(Panel::Peak, i, i, "1.00"));
  EXPECT_LE(small.heldBytes(), small.budgetBytes());
  const TrendStore snapshot(small);
  // Added after the copy was made: the newest value becomes 7 in the original, while the snapshot
  // must still end at 19999. Storage shared between the two would show here.
  small.add(service(Panel::Peak, 20000, 7, "1.00"));
  EXPECT_EQ(snapshot.channel(TrendChannelId::Peak).size(), 5000u);
  EXPECT_EQ(snapshot.channel(TrendChannelId::Peak).value(4999), 19999);
  EXPECT_EQ(small.channel(TrendChannelId::Peak).value(4999), 7);
  EXPECT_EQ(snapshot.stats(TrendChannelId::Peak, 0, 20000).Max, 19999);
}

// More than a day at any rate, full readings for a day at the poll rate,
// within the stated bound.
TEST(TrendStore, TheDefaultBufferHoldsADayAtThePollRateWithinItsBudget) {
  TrendStore store;
  const double secondsPerReading = 0.3;
  EXPECT_GE(store.channel(TrendChannelId::Current).capacity() * secondsPerReading, 24 * 3600.0);
  EXPECT_GE(TrendChannel::kKeptSeconds, 25 * 3600.0);
  EXPECT_LE(store.budgetBytes(), 30u * 1000 * 1000);
}

// Readings far more often than the ring holds (fast mode) are kept for the
// whole span by time: the ring's recent part in full, the rest in time
// columns that keep each spike and the statistics; nothing older than the
// span, and never more than the bound.
TEST(TrendStore, KeepsTheSpanByTimeAtAnyRate) {
  struct Row {
    const char* name;
    double step;  // seconds between readings
    double hours;
    double oldest;  // the oldest time kept
  };
  const Row rows[] = {
      {"fast readings for two hours: all of them", 0.05, 2, 0},
      {"30 hours: the last 26", 1.0, 30, 4 * 3600.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TrendStore store(1000);
    const auto n = static_cast<std::size_t>(row.hours * 3600 / row.step);
    const auto spike = static_cast<std::size_t>((row.oldest + 600.3) / row.step);  // long gone from the ring
    const double spikeAt = double(spike) * row.step;
    std::vector<PlotPoint> added;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = double(i) * row.step;
      const double v = i == spike ? 50.0 : 1.0 + 0.5 * double((i / 7) % 3);
      store.add(service(Panel::Current, t, v));
      added.push_back({t, v});
    }
    const TrendChannel& channel = store.channel(TrendChannelId::Current);
    double sum = 0;
    std::size_t counted = 0;
    for (const PlotPoint& p : added) {
      if (p.Seconds >= store.oldestSeconds()) sum += p.Value, ++counted;
    }
    const double newest = double(n - 1) * row.step;
    EXPECT_EQ(channel.size(), 1000u);
    EXPECT_NEAR(store.oldestSeconds(), row.oldest, TrendChannel::kColumnSeconds);
    EXPECT_LE(channel.columns().size(), TrendChannel::kMaxColumns);
    EXPECT_LE(store.heldBytes(), store.budgetBytes());
    // "All": the spike is drawn where it came, every time column is.
    std::vector<PlotPoint> out;
    decimate(channel, store.oldestSeconds(), newest, 1200, out);
    EXPECT_NE(std::find_if(out.begin(), out.end(),
                           [&](const PlotPoint& p) { return p.Value == 50.0 && std::abs(p.Seconds - spikeAt) < 1e-3; }),
              out.end());
    EXPECT_GE(out.size(), 1200u);
    EXPECT_LE(out.size(), 2 * 1200u + 2);
    const SpanStats all = store.stats(TrendChannelId::Current, 0, newest);
    EXPECT_EQ(all.Count, counted);
    EXPECT_EQ(all.Max, 50.0);
    EXPECT_EQ(all.Min, 1.0);
    EXPECT_NEAR(all.Mean, sum / double(counted), 1e-9);
  }
}

// The saved data can say what it measured: its first row names the program's
// version and the instrument.
TEST(TrendStore, TheSavedDataNamesTheInstrument) {
  TrendStore store;
  store.setWallClock([] { return 1800000000.0; });
  store.add(service(Panel::Current, 2, 5, "5.00"));
  store.add(service(Panel::Peak, 3, 1, "1.00"));
  const std::string text = store.csvText("Velmora 1.0.0; instrument 12345678");
  const std::size_t first = text.find("\r\n") + 2;
  EXPECT_EQ(text.substr(first, text.find("\r\n", first) - first),
            "2.000,event,,,,trend data; Velmora 1.0.0; instrument 12345678,," + isoTime(1800000000.0) + ",,");
  EXPECT_EQ(store.csvText().find("trend data"), std::string::npos);
}

// Notes are event rows at their time among the readings; notes outside the
// kept rows' times (another run's) are left out, a comma is quoted.
TEST(TrendStore, TheSavedDataHoldsTheNotesAtTheirTimes) {
  TrendStore store;
  store.setWallClock([] { return 1800000000.0; });  // the wall time of feed time 2
  store.add(service(Panel::Current, 2, 5, "5.00"));
  store.add(service(Panel::Current, 4, 6, "6.00"));
  store.add(service(Panel::Current, 6, 7, "7.00"));
  const std::vector<TrendNote> notes{{1800000003.5, "lamp on, shutter open"},
                                     {1800000000.0, "at the first reading"},
                                     {1799990000.0, "another run"},
                                     {1800000100.0, "not yet"}};
  const std::string text = store.csvText({}, notes);
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 6u) << text;
  EXPECT_EQ(lines[1].substr(0, 11), "2.000,curre");
  EXPECT_EQ(lines[2], "2.000,event,,,,note: at the first reading,," + isoTime(1800000000.0) + ",,");
  EXPECT_EQ(lines[3].substr(0, 11), "4.000,curre");
  EXPECT_EQ(lines[4], "5.500,event,,,,\"note: lamp on, shutter open\",," + isoTime(1800000003.5) + ",,");
  EXPECT_EQ(lines[5].substr(0, 11), "6.000,curre");
}

}  // namespace
}  // namespace velmora
