// The filter stage: what it leaves alone (every reading with the filter and
// the null off, and readings that are no measurement) and how a read-out
// below zero is written.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "channels/ChannelTable.hpp"
#include "channels/ReadingFilter.hpp"

namespace velmora {
namespace {

Reading currentService(double microamps, std::int16_t range = 3) {
  Reading r;
  r.Source = Panel::Current;
  r.Value = microamps;
  r.Range = range;
  r.DeviceUsable = true;
  r.Readout = formatReadout(kCurrentChannel.Ranges[static_cast<std::size_t>(range)], microamps);
  auto panel = std::make_shared<ChannelPanelModel>();
  panel->Readout.Caption = r.Readout;
  r.Channel = std::move(panel);
  return r;
}

TEST(ReadingFilter, LeavesReadingsAloneThatAreNoMeasurementOrWhileOff) {
  ChannelMath on;
  on.Averaging = true;
  on.Null = true;
  on.Offset = 1e-6;
  struct Row {
    const char* name;
    Reading reading;
    ChannelMath math;
    bool history;  // the reading goes into the moving filter's history
  };
  Reading silent = currentService(2.0), lost = currentService(2.0), gain = currentService(2.0);
  silent.Answered = false;
  lost.DeviceUsable = false;
  gain.Source = Panel::Gain;
  Reading layout = currentService(2.0);
  layout.Kind = ReadingKind::Layout;
  const Row rows[] = {
      {"filter and null off", currentService(2.0), ChannelMath{}, true},
      {"over the range's full scale", currentService(12.0), on, false},
      {"a converter not answering", silent, on, false},
      {"no usable device", lost, on, false},
      {"the gain panel", gain, on, false},
      {"a layout before the first service", layout, on, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reading r = row.reading;
    ChannelMath m = row.math;
    EXPECT_FALSE(filterReading(r, m));
    EXPECT_FALSE(r.Filtered);
    EXPECT_EQ(r.Value, row.reading.Value);
    EXPECT_EQ(r.Readout, row.reading.Readout);
    EXPECT_EQ(r.Channel, row.reading.Channel);  // the very panel the engine left
    EXPECT_EQ(m.History.size(), row.history ? 1u : 0u);
  }
}

TEST(ReadingFilter, ANullBelowTheReadingShowsTheReadOutOfItsSizeWithAMinus) {
  struct Row {
    double microamps;
    double offset;  // A
    const char* readout;
  };
  const Row rows[] = {
      {2.0, 2.5e-6, "-0.50"},   // as 0.5 shows on the 10 uA range
      {2.0, 7.5e-6, "-5.5"},    // as 5.5 shows, not in the pattern below 0.1
      {2.0, 2.0e-6, "0.00"},    // zero has no sign
      {2.0, 2.001e-6, "0.00"},  // nor has what shows as zero
      {2.0, 0.5e-6, "1.5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.readout);
    ChannelMath m;
    m.Null = true;
    m.Offset = row.offset;
    Reading r = currentService(row.microamps);
    const auto panel = r.Channel;
    EXPECT_TRUE(filterReading(r, m));
    EXPECT_EQ(r.Readout, row.readout);
    EXPECT_EQ(r.Channel->Readout.Caption, row.readout);
    EXPECT_EQ(panel->Readout.Caption, "2.0");  // the engine's panel is not written
    EXPECT_DOUBLE_EQ(r.RawValue, row.microamps);
    EXPECT_DOUBLE_EQ(r.NullOffset, row.offset * 1e6);
    EXPECT_FALSE(filterReading(r, m));  // filtered once only
  }
}

}  // namespace
}  // namespace velmora
