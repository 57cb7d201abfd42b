// Pauses of the USB port go through a Sleeper, so that tests record them
// instead of sleeping. Depends on the standard library only.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace velmora {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleepMs(std::uint32_t ms) = 0;
};

// Sleeps on the calling thread.
class RealSleeper : public Sleeper {
 public:
  void sleepMs(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Records the requested pauses and returns at once.
class RecordingSleeper : public Sleeper {
 public:
  void sleepMs(std::uint32_t ms) override { pauses.push_back(ms); }
  std::vector<std::uint32_t> pauses;
};

}  // namespace velmora
