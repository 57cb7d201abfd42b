// The tick's own stack: pauses hand the thread back and the work goes on
// from the scheduler; without one, the work runs straight through.
#include "app/TickFiber.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora {
namespace {

// The event loop's timers, run by hand.
struct FakeLoop {
  std::deque<std::pair<std::uint32_t, std::function<void()>>> due;
  TickFiber::Scheduler scheduler() {
    return [this](std::uint32_t ms, std::function<void()> call) { due.emplace_back(ms, std::move(call)); };
  }
  // Runs the oldest timer; false when none is due.
  bool step() {
    if (due.empty()) return false;
    auto call = std::move(due.front().second);
    due.pop_front();
    call();
    return true;
  }
};

TEST(TickFiber, PausesGiveTheThreadBackAndTheWorkGoesOnFromTheLoop) {
  RecordingSleeper sleeper;
  FakeLoop loop;
  TickFiber fiber(sleeper, loop.scheduler());
  std::vector<std::string> log;
  fiber.start([&] {
    log.push_back("write");
    fiber.sleepMs(20);
    log.push_back("drained");
    fiber.sleepMs(20);
    log.push_back("read");
  });
  // Back at the first pause: the caller (the event loop) runs meanwhile.
  EXPECT_EQ(log, (std::vector<std::string>{"write"}));
  EXPECT_TRUE(fiber.paused());
  ASSERT_EQ(loop.due.size(), 1u);
  EXPECT_EQ(loop.due.front().first, 20u);
  log.push_back("click");
  ASSERT_TRUE(loop.step());
  ASSERT_TRUE(loop.step());
  EXPECT_EQ(log, (std::vector<std::string>{"write", "click", "drained", "read"}));
  EXPECT_FALSE(fiber.paused());
  EXPECT_TRUE(sleeper.pauses.empty());  // nothing slept on the thread
  // The next tick starts afresh on the same stack.
  fiber.start([&] { log.push_back("again"); });
  EXPECT_EQ(log.back(), "again");
}

TEST(TickFiber, WithoutASchedulerOrOutsideTheWorkPausesSleep) {
  RecordingSleeper sleeper;
  TickFiber plain(sleeper);
  int after = 0;
  plain.start([&] {
    plain.sleepMs(20);
    plain.runAside([&] { after = 1; });  // in place
  });
  EXPECT_EQ(after, 1);
  FakeLoop loop;
  TickFiber fiber(sleeper, loop.scheduler());
  fiber.sleepMs(30);  // the shutdown's store sequence, say
  EXPECT_EQ(sleeper.pauses, (std::vector<std::uint32_t>{20, 30}));
  EXPECT_TRUE(loop.due.empty());
}

TEST(TickFiber, FinishRunsAPausedWorkToItsEndSleepingAndVoidsTheScheduledResume) {
  RecordingSleeper sleeper;
  FakeLoop loop;
  TickFiber fiber(sleeper, loop.scheduler());
  int stage = 0;
  fiber.start([&] {
    fiber.sleepMs(0);
    stage = 1;
    fiber.sleepMs(20);
    fiber.runAside([&] { stage = 2; });  // in place once finishing
  });
  ASSERT_TRUE(fiber.paused());
  fiber.finish();
  EXPECT_EQ(stage, 2);
  EXPECT_FALSE(fiber.paused());
  EXPECT_EQ(sleeper.pauses, (std::vector<std::uint32_t>{20}));
  EXPECT_TRUE(loop.step());  // the old resume is void
  EXPECT_EQ(stage, 2);
}

TEST(TickFiber, ACallAsideRunsOnAHelperThreadWhileTheLoopGoesOn) {
  RecordingSleeper sleeper;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> posted;  // calls from any thread
  TickFiber fiber(sleeper, [&](std::uint32_t, std::function<void()> call) {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(call));
    cv.notify_all();
  });
  std::thread::id caller;
  std::thread::id helper;
  std::atomic<bool> release{false};
  int after = 0;
  fiber.start([&] {
    caller = std::this_thread::get_id();
    fiber.runAside([&] {
      helper = std::this_thread::get_id();
      while (!release) std::this_thread::yield();  // a transfer waiting on the chip
    });
    after = 1;
  });
  // The loop runs while the call waits; the work goes on once it returned.
  EXPECT_TRUE(fiber.paused());
  EXPECT_EQ(after, 0);
  release = true;
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !posted.empty(); }));
  auto resume = std::move(posted.front());
  posted.pop_front();
  lock.unlock();
  resume();
  EXPECT_EQ(after, 1);
  EXPECT_FALSE(fiber.paused());
  EXPECT_EQ(caller, std::this_thread::get_id());
  EXPECT_NE(helper, caller);
  // A failure of the call comes back to the work.
  bool caught = false;
  fiber.start([&] {
    try {
      fiber.runAside([] { throw std::runtime_error("transfer failed"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
  });
  lock.lock();
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !posted.empty(); }));
  resume = std::move(posted.front());
  lock.unlock();
  resume();
  EXPECT_TRUE(caught);
}

TEST(TickFiber, AStartWhilePausedRunsOnTheCallersStackAndAFailureReachesTheResumer) {
  RecordingSleeper sleeper;
  FakeLoop loop;
  TickFiber fiber(sleeper, loop.scheduler());
  fiber.start([&] {
    fiber.sleepMs(5);
    throw std::runtime_error("bus fault");
  });
  bool ranAtOnce = false;
  fiber.start([&] { ranAtOnce = true; });
  EXPECT_TRUE(ranAtOnce);
  EXPECT_THROW(loop.step(), std::runtime_error);
  EXPECT_FALSE(fiber.paused());
}

}  // namespace
}  // namespace velmora
