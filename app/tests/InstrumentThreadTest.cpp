// The instrument's thread: posted work runs there in order, between ticks
// or in a tick's pause; the timer drives the ticks; a stop lets the tick in
// progress finish. And the program on it writes the same bytes on the wire
// as a program ticked by hand.
#include "app/InstrumentThread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Application.hpp"
#include "app/tests/AppFakes.hpp"
#include "sim/SimDriver.hpp"
#include "usb/Sleeper.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What happened, in order, from whichever thread.
struct Journal {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> entries;
  void add(std::string entry) {
    {
      const std::lock_guard lock(mutex);
      entries.push_back(std::move(entry));
    }
    changed.notify_all();
  }
  // Waits (bounded) until entry is there.
  bool awaits(const std::string& entry) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s,
                            [&] { return std::find(entries.begin(), entries.end(), entry) != entries.end(); });
  }
  std::vector<std::string> all() {
    const std::lock_guard lock(mutex);
    return entries;
  }
};

TEST(InstrumentThread, PostedWorkRunsInOrderOnTheThreadAndInsideATicksPause) {
  InstrumentThread thread;
  Journal journal;
  std::atomic<bool> postedDuringTick{false};
  std::thread::id tickThread;
  std::atomic<int> ticks{0};
  thread.start([&] {
    const int n = ++ticks;
    if (n > 1) return;
    tickThread = std::this_thread::get_id();
    journal.add("tick begins");
    // The test posts now; the task must wait for the pause, not cut into
    // the work before it.
    while (!postedDuringTick) std::this_thread::yield();
    journal.add("before the pause");
    thread.sleepMs(1);
    journal.add("tick ends");
  });
  thread.post([&] { journal.add(thread.onThread() ? "first, on the thread" : "first, elsewhere"); });
  thread.setInterval(0);
  thread.setEnabled(true);
  ASSERT_TRUE(journal.awaits("tick begins"));
  thread.setEnabled(false);
  thread.post([&] { journal.add("in the pause"); });
  postedDuringTick = true;
  ASSERT_TRUE(journal.awaits("tick ends"));
  thread.stop();
  EXPECT_NE(tickThread, std::this_thread::get_id());
  const std::vector<std::string> want{"first, on the thread", "tick begins", "before the pause", "in the pause",
                                      "tick ends"};
  EXPECT_EQ(journal.all(), want);
}

TEST(InstrumentThread, TheTimerDrivesTheTicksOnlyWhileEnabled) {
  InstrumentThread thread;
  std::atomic<int> ticks{0};
  thread.setInterval(1);
  thread.start([&] { ++ticks; });
  // Disabled: a task runs, no tick comes.
  Journal journal;
  thread.post([&] { journal.add("served"); });
  ASSERT_TRUE(journal.awaits("served"));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks, 0);
  thread.setEnabled(true);
  for (int i = 0; i < 1000 && ticks < 5; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GE(ticks, 5);
  thread.setEnabled(false);
  // A tick that had begun may still end; then none follows.
  std::this_thread::sleep_for(20ms);
  const int after = ticks;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ticks, after);
  thread.stop();
}

TEST(InstrumentThread, StopLetsTheTickFinishRunsEarlierWorkAndDropsLaterWork) {
  InstrumentThread thread;
  Journal journal;
  thread.setInterval(0);
  thread.start([&] {
    journal.add("tick begins");
    thread.sleepMs(50);
    journal.add("tick ends");
    thread.setEnabled(false);
  });
  thread.setEnabled(true);
  ASSERT_TRUE(journal.awaits("tick begins"));
  thread.post([&] { journal.add("posted before the stop"); });
  thread.stop();
  EXPECT_FALSE(thread.running());
  thread.post([&] { journal.add("posted after the stop"); });
  const std::vector<std::string> want{"tick begins", "posted before the stop", "tick ends"};
  EXPECT_EQ(journal.all(), want);
  // The caller owns the instrument now: a pause is a plain sleep here.
  const auto start = std::chrono::steady_clock::now();
  thread.sleepMs(10);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10ms);
  thread.stop();  // a second stop does nothing
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Twelve ticks with the bus traced: ticked by hand with the pauses recorded,
// or run by the instrument's thread with real pauses.
std::string tracedTwelveTicks(bool onThread) {
  testing::TempFolder folder;
  fs::create_directories(folder.path() / "VelmoraCfg");
  const std::string exe = (folder.path() / "Velmora").string();
  SimDriver sim{Scene::constant(2.0, 0.3), [] { return 0.0; }};
  testing::EventLog events;
  testing::FakeTimer timer{events};
  RecordingSleeper sleeper;
  InstrumentThread thread;
  AppPlatform platform = onThread ? AppPlatform{thread, thread} : AppPlatform{timer, sleeper};
  platform.Paths = PathRule([exe] { return exe; });
  platform.Clock = [] { return 1.0; };
  Application app(platform, sim, true, "");
  const fs::path trace = folder.path() / "bus.trace";
  EXPECT_EQ(app.recorder().startTrace(trace.string()), "");
  EXPECT_EQ(app.Main(), MainResult::Running);
  if (onThread) {
    Journal journal;
    int n = 0;
    thread.start([&] {
      app.tick();
      if (++n < 12) return;
      thread.setEnabled(false);
      journal.add("twelve");
    });
    EXPECT_TRUE(journal.awaits("twelve"));
    thread.stop();
  } else {
    for (int i = 0; i < 12; ++i) app.tick();
  }
  app.sbrShutdown(false);
  return readFile(trace);
}

TEST(InstrumentThread, TheProgramOnItsThreadWritesTheSameBytesAsTickedByHand) {
  const std::string byHand = tracedTwelveTicks(false);
  const std::string onThread = tracedTwelveTicks(true);
  EXPECT_GT(byHand.size(), 4u * 115u);
  EXPECT_EQ(onThread, byHand);
}

}  // namespace
}  // namespace velmora
