// The instrument's own thread: it runs the poll tick straight through, with
// plain sleeps for its pauses and blocking driver calls, whenever the poll
// timer (which it is) is due. Front ends never call into the instrument: they
// post work here, and the thread runs each posted task in order, between two
// ticks or during a tick's pause, on this thread. So a command that arrives
// while a tick is at work finds its busy flag set and records its choice, as
// a click does, and the tick's transactions are never cut into.
// Before start() and after stop() the calling thread owns the instrument: a
// pause then sleeps plainly and the timer only keeps its settings.
// Depends on the standard library, usb/Sleeper and app/AppShell (PollTimer).
//
// Errors: a task or tick that throws is the caller's to catch; the thread
// catches what is left, writes it to standard error and goes on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app/AppShell.hpp"
#include "usb/Sleeper.hpp"

namespace velmora {

class InstrumentThread : public Sleeper, public PollTimer {
 public:
  InstrumentThread() = default;
  ~InstrumentThread() override;
  InstrumentThread(const InstrumentThread&) = delete;
  InstrumentThread& operator=(const InstrumentThread&) = delete;

  // Starts the thread; tick runs each time the timer is due. Tasks posted
  // before run first, in their order.
  void start(std::function<void()> tick);
  // Lets the tick in progress finish, runs the tasks posted before, ends the
  // thread and waits for it. Tasks posted later are dropped. Not from the
  // thread itself; a second call does nothing.
  void stop();
  bool running() const;
  // True on the instrument's thread.
  bool onThread() const { return std::this_thread::get_id() == id_; }

  // Runs task on the instrument's thread, after the ones posted before it.
  void post(std::function<void()> task);

  // Sleeper: on the thread, the pause runs the tasks posted meanwhile;
  // anywhere else it is a plain sleep.
  void sleepMs(std::uint32_t ms) override;

  // PollTimer: enabling (or a new interval while enabled) makes the next
  // tick due that many milliseconds from now, as the toolkit's timer does.
  void setEnabled(bool enabled) override;
  void setInterval(std::int32_t ms) override;

 private:
  using Clock = std::chrono::steady_clock;
  void loop();
  // Runs the oldest posted task with the lock let go meanwhile; false when
  // none waits.
  bool runNextTask(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::function<void()> tick_;
  std::thread thread_;
  std::thread::id id_{};
  bool started_ = false;
  bool stopping_ = false;
  bool stopped_ = false;
  // The poll timer's settings and when it is due.
  bool enabled_ = false;
  std::int32_t intervalMs_ = 0;
  Clock::time_point due_{};
  // Tasks run only in the outermost pause: a task that pauses itself sleeps.
  int depth_ = 0;
};

}  // namespace velmora
