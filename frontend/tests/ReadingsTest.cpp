/*
 * Checks the readings feed with sinks that record what reaches them, and the text form of counts
 * with a table of values. Each feed test builds its own feed, so no subscription or latest reading
 * carries over. Delivery is synchronous, so expectations can follow publish without waiting.
 */
#include "frontend/Readings.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

// Kind keeps its default, Service, so publish stores and counts the result; the change flags start
// false.
Reading service(Panel panel, std::int16_t range, double value) {
  Reading r;
  r.Source = panel;
  r.Range = range;
  r.Value = value;
  return r;
}

TEST(ReadingsFeed, DeliversInSubscriptionOrderAndKeepsTheLatestPerPanel) {
  ReadingsFeed feed;
  std::vector<int> order;
  feed.subscribe([&](const Reading&) { order.push_back(1); });
  feed.subscribe([&](const Reading&) { order.push_back(2); });
  EXPECT_FALSE(feed.latest(Panel::Peak).has_value());

  feed.publish(service(Panel::Peak, 3, 0.25));
  feed.publish(service(Panel::Current, 1, 0.5));

  EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2}));
  ASSERT_TRUE(feed.latest(Panel::Peak).has_value());
  EXPECT_EQ(feed.latest(Panel::Peak)->Value, 0.25);
  EXPECT_EQ(feed.serviceCount(Panel::Peak), 1u);
  EXPECT_EQ(feed.serviceCount(Panel::Gain), 0u);
}

TEST(ReadingsFeed, MarksRangeAndGainChangesAgainstThePanelsLastService) {
  ReadingsFeed feed;
  std::vector<Reading> seen;
  feed.subscribe([&](const Reading& r) { seen.push_back(r); });
  feed.publish(service(Panel::Current, 2, 1.0));  // first service: nothing to compare with
  feed.publish(service(Panel::Peak, 0, 0.01));    // another panel does not count
  feed.publish(service(Panel::Current, 2, 1.5));
  feed.publish(service(Panel::Current, 3, 4.0));
  feed.publish(service(Panel::Gain, -1, 0.37));
  feed.publish(service(Panel::Gain, -1, 0.38));

  ASSERT_EQ(seen.size(), 6u);
  EXPECT_FALSE(seen[0].RangeChanged);
  EXPECT_FALSE(seen[2].RangeChanged);
  EXPECT_TRUE(seen[3].RangeChanged);
  // The first gain service has no predecessor, so the flag keeps its default; 0.37 to 0.38 then
  // sets it.
  EXPECT_FALSE(seen[4].GainChanged);
  EXPECT_TRUE(seen[5].GainChanged);
  // Both gain services carry range -1, so the comparison finds no change.
  EXPECT_FALSE(seen[5].RangeChanged);
}

TEST(ReadingsFeed, EventsReachSinksWithoutTouchingTheLatestReadings) {
  ReadingsFeed feed;
  std::vector<ReadingKind> kinds;
  feed.subscribe([&](const Reading& r) { kinds.push_back(r.Kind); });
  // Source stays Current by default, so an event stored by mistake would show in the Current slot.
  Reading lost;
  lost.Kind = ReadingKind::DeviceLost;
  feed.publish(lost);
  EXPECT_EQ(kinds, (std::vector<ReadingKind>{ReadingKind::DeviceLost}));
  EXPECT_FALSE(feed.latest(Panel::Current).has_value());
  EXPECT_EQ(feed.serviceCount(Panel::Current), 0u);
}

TEST(ReadingsFeed, ASinkMayUnsubscribeItselfOrAnotherWhileDelivering) {
  ReadingsFeed feed;
  int first = 0, second = 0, late = 0;
  ReadingsFeed::Handle secondHandle = 0;
  ReadingsFeed::Handle firstHandle = 0;
  // The handles are captured by reference because firstHandle gets its value only after subscribe
  // returns, and secondHandle later still.
  firstHandle = feed.subscribe([&](const Reading&) {
    ++first;
    feed.unsubscribe(firstHandle);
    feed.unsubscribe(secondHandle);
    feed.subscribe([&](const Reading&) { ++late; });
  });
  secondHandle = feed.subscribe([&](const Reading&) { ++second; });

  feed.publish(service(Panel::Gain, -1, 0.1));
  feed.publish(service(Panel::Gain, -1, 0.1));

  EXPECT_EQ(first, 1);
  // The second handle was already on this delivery's list, but deliver looks each one up again
  // before the call and skips those gone.
  EXPECT_EQ(second, 0);
  EXPECT_EQ(late, 1);  // subscribed during the first delivery, sees only the second
}

// Counts as the log writes them: whole 12-bit counts as before, finer ones
// with exactly the fraction digits a 16th has.
TEST(CountsText, WholeCountsStayWholeAndSixteenthsKeepTheirDigits) {
  // Negative zero counts as whole and prints as -0, which becomes 0; -2.5 prints as -2.5000 and
  // loses three zeros.
  const std::pair<double, const char*> rows[] = {
      {997, "997"},
      {-1, "-1"},
      {0, "0"},
      {-0.0, "0"},
      {59.8125, "59.8125"},
      {-2.5, "-2.5"},
      {2047.9375, "2047.9375"},
      {0.0625, "0.0625"},
      {-0.0625, "-0.0625"},
  };
  for (const auto& [counts, text] : rows) EXPECT_EQ(countsText(counts), text) << counts;
}

}  // namespace
}  // namespace velmora
