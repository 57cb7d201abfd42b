/*
 * Checks that StateFeed delivers a state only when it differs from the latest, and that a sink can
 * remove itself during delivery.
 */
#include "frontend/State.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

TEST(StateFeed, DeliversOnlyChangesAndKeepsTheLatest) {
  StateFeed feed;
  std::vector<std::int16_t> seen;
  const auto handle = feed.subscribe([&](const InstrumentState& s) { seen.push_back(s.GainFactor); });
  InstrumentState s;
  feed.publish(s);  // the first state always goes out
  feed.publish(s);
  s.GainFactor = 50;
  feed.publish(s);
  s.GainPending = true;  // a change elsewhere in the state is a change too
  feed.publish(s);
  // Four publishes give three deliveries: the repeat is dropped, and the second 50 comes from the
  // GainPending change.
  EXPECT_EQ(seen, (std::vector<std::int16_t>{0, 50, 50}));
  EXPECT_EQ(feed.revision(), 3u);
  EXPECT_TRUE(feed.latest().pending());
  feed.unsubscribe(handle);
  s.GainFactor = 20;
  feed.publish(s);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(feed.latest().GainFactor, 20);
}

TEST(StateFeed, ASinkMayLeaveWhileItIsCalled) {
  StateFeed feed;
  int calls = 0;
  StateFeed::Handle self = 0;
  self = feed.subscribe([&](const InstrumentState&) {
    ++calls;
    feed.unsubscribe(self);
  });
  InstrumentState s;
  feed.publish(s);
  // The state must differ here: an equal one would be dropped, and calls would stay 1 even with
  // the sink still subscribed.
  s.Logging = true;
  feed.publish(s);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace velmora
