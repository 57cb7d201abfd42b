// The potentiometer against the simulated chip: where the wiper lands, what
// is purged, written and stored.
#include <gtest/gtest.h>

#include <algorithm>

#include "gain/tests/GainRig.hpp"

namespace velmora {
namespace {

using testing::GainRig;

TEST(PotMSim, PortIsOpen) {
  GainRig rig;
  ASSERT_EQ(kTrue, rig.port.UsbOk());
}

struct MoveRow {
  const char* name;
  int start;
  std::int16_t steps;
  std::int16_t up;
  int wantWiper;
  std::int16_t wantSteps;  // the caller's variable afterwards
  std::size_t wantBytes;   // 0: nothing written
};

TEST(PotMSim, StepsLandOnTheWiperPosition) {
  const MoveRow rows[] = {
      {"three up", 10, 3, -1, 13, 3, 11},
      {"two down", 10, 2, 0, 8, 2, 9},
      {"any non-zero up value means up", 10, 4, 1, 14, 4, 13},
      {"top end stops the wiper", 97, 5, -1, 99, 5, 15},
      {"bottom end stops the wiper", 2, 5, 0, 0, 5, 15},
      {"150 is cut to 100 and written back", 0, 150, -1, 99, 100, 205},
      {"zero steps send nothing", 40, 0, -1, 40, 0, 0},
      {"negative steps send nothing", 40, -4, 0, 40, -4, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    GainRig rig;
    rig.driver.setWiperPosition(row.start);
    std::int16_t steps = row.steps;
    rig.pot.sbrStepPot(steps, row.up);
    EXPECT_EQ(row.wantWiper, rig.driver.wiperPosition());
    EXPECT_EQ(row.wantSteps, steps);
    // The queues are purged first, also when nothing is sent.
    ASSERT_FALSE(rig.log.empty());
    EXPECT_EQ("purge 3", rig.log.front());
    if (row.wantBytes == 0) {
      EXPECT_EQ(0u, rig.streams.size());
    } else {
      ASSERT_EQ(1u, rig.streams.size());
      EXPECT_EQ(row.wantBytes, rig.streams[0].size());
    }
    // A move never stores the wiper.
    EXPECT_EQ(0, rig.driver.storeCount());
  }
}

TEST(PotMSim, StoreKeepsTheWiperAndPausesAfterTheWrite) {
  GainRig rig;
  rig.driver.setWiperPosition(42);
  rig.pot.sbrStorePot();
  EXPECT_EQ(42, rig.driver.wiperPosition());
  EXPECT_EQ(42, rig.driver.storedWiperPosition());
  EXPECT_EQ(1, rig.driver.storeCount());
  ASSERT_EQ(1u, rig.streams.size());
  EXPECT_EQ((std::vector<std::uint8_t>{0xFF, 0xDF, 0x9F, 0xBF, 0xFF}), rig.streams[0]);
  ASSERT_FALSE(rig.log.empty());
  EXPECT_EQ("purge 3", rig.log.front());
  EXPECT_EQ("pause 20", rig.log.back());
  const auto write = std::find(rig.log.begin(), rig.log.end(), "write 5");
  EXPECT_LT(write - rig.log.begin(), static_cast<std::ptrdiff_t>(rig.log.size()) - 1);
}

// Without an open device nothing reaches the chip and nothing fails.
TEST(PotMSim, ClosedPortSendsNothing) {
  GainRig rig(false);
  rig.driver.setWiperPosition(30);
  std::int16_t steps = 5;
  rig.pot.sbrStepPot(steps, -1);
  rig.pot.sbrStorePot();
  EXPECT_EQ(30, rig.driver.wiperPosition());
  EXPECT_EQ(0, rig.driver.storeCount());
  EXPECT_EQ(0u, rig.streams.size());
}

}  // namespace
}  // namespace velmora
