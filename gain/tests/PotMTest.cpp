// The potentiometer's port-byte streams, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "gain/PotM.hpp"

namespace velmora {
namespace {

// buildStepStream returns the index of the last byte it filled, not a length, so last + 1 bytes
// are kept and the unused rest of buf is dropped. Three steps return 10 and give 11 bytes.
std::vector<std::uint8_t> stepStream(std::int16_t steps, bool up) {
  std::array<std::uint8_t, PotM::kStepBufSize> buf{};
  const std::int16_t last = PotM::buildStepStream(steps, up, buf);
  return {buf.begin(), buf.begin() + last + 1};
}

// A stream of n steps: head, n step pairs, tail.
std::vector<std::uint8_t> expectedSteps(int n, bool up) {
  // The direction sits in bit 4 (0x9F against 0x8F), the step line in bit 5 (0xBF against 0x9F). A
  // pair of high and low is one step.
  const std::uint8_t low = up ? 0x9F : 0x8F;
  const std::uint8_t high = up ? 0xBF : 0xAF;
  std::vector<std::uint8_t> s{0xFF, 0xDF, low};
  for (int i = 0; i < n; ++i) {
    s.push_back(high);
    s.push_back(low);
  }
  // The tail brings the length to 3 + 2n + 2 bytes, so 100 steps make 205.
  s.push_back(0xDF);
  s.push_back(0xFF);
  return s;
}

struct StreamRow {
  const char* name;
  std::int16_t steps;
  bool up;
  std::vector<std::uint8_t> want;
};

TEST(PotMStreams, StepStreamsByteForByte) {
  const StreamRow rows[] = {
      {"three up", 3, true, {0xFF, 0xDF, 0x9F, 0xBF, 0x9F, 0xBF, 0x9F, 0xBF, 0x9F, 0xDF, 0xFF}},
      {"two down", 2, false, {0xFF, 0xDF, 0x8F, 0xAF, 0x8F, 0xAF, 0x8F, 0xDF, 0xFF}},
      {"one up", 1, true, expectedSteps(1, true)},
      {"hundred down fills 205 bytes", 100, false, expectedSteps(100, false)},
      {"more than the buffer holds is cut to 100", 300, true, expectedSteps(100, true)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.want, stepStream(row.steps, row.up));
  }
}

TEST(PotMStreams, StoreStreamSelectsWithoutStep) {
  std::array<std::uint8_t, PotM::kStoreBufSize> buf{};
  // The result is again the last index, 4 for five bytes. The whole buffer is compared, so
  // kStoreBufSize must match the stream exactly.
  EXPECT_EQ(4, PotM::buildStoreStream(buf));
  const std::vector<std::uint8_t> want{0xFF, 0xDF, 0x9F, 0xBF, 0xFF};
  EXPECT_EQ(want, std::vector<std::uint8_t>(buf.begin(), buf.end()));
}

// The bus lines (bits 0 to 3) and the spare bit 7 must stay released.
TEST(PotMStreams, BusLinesStayHighInEveryByte) {
  std::array<std::uint8_t, PotM::kStoreBufSize> store{};
  PotM::buildStoreStream(store);
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> streams{
      {"one up", stepStream(1, true)},
      {"hundred down", stepStream(100, false)},
      {"store", {store.begin(), store.end()}},
  };
  for (const auto& [name, stream] : streams) {
    SCOPED_TRACE(name);
    for (std::size_t i = 0; i < stream.size(); ++i) {
      SCOPED_TRACE(i);
      // The mask 0x8F picks bits 0 to 3 and bit 7. 0xDF and 0xAF both pass, as they clear bits 4
      // to 6 at most.
      EXPECT_EQ(0x8F, stream[i] & 0x8F);
    }
  }
}

}  // namespace
}  // namespace velmora
