/*
 * One worker loop serves posted tasks first, then the tick once it is due, and otherwise waits on
 * wake_. The mutex guards the queue, the flags and the timer settings, and is let go while a task
 * or the tick runs, so that either may post or set the timer itself. A post, a stop or a timer
 * change wakes the loop to decide afresh.
 */
#include "app/InstrumentThread.hpp"

#include <cstdio>
#include <exception>

namespace velmora {

InstrumentThread::~InstrumentThread() { stop(); }

void InstrumentThread::start(std::function<void()> tick) {
  const std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  tick_ = std::move(tick);
  // loop() begins by taking mutex_, which is held here until start() returns, so id_ is set before
  // a task or tick can ask onThread().
  thread_ = std::thread([this] { loop(); });
  id_ = thread_.get_id();
}

void InstrumentThread::stop() {
  {
    const std::lock_guard lock(mutex_);
    if (!started_ || stopped_) {
      stopped_ = true;
      tasks_.clear();
      return;
    }
    // From here post() drops what comes, while the loop still empties the queue before it returns.
    // The join below needs the mutex released, because the loop must take it to finish.
    stopping_ = true;
  }
  wake_.notify_all();
  if (onThread()) return;  // the loop ends after this task; nobody can join it here
  if (thread_.joinable()) thread_.join();
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  id_ = {};
}

bool InstrumentThread::running() const {
  const std::lock_guard lock(mutex_);
  return started_ && !stopped_ && !stopping_;
}

void InstrumentThread::post(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_ || stopped_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

namespace {

// Runs work; whatever it throws ends here, said on standard error as what failed.
void runGuarded(const std::function<void()>& work, const char* what) {
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Velmora: %s failed (%s)\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "Velmora: %s failed\n", what);
  }
}

}  // namespace

bool InstrumentThread::runNextTask(std::unique_lock<std::mutex>& lock) {
  if (tasks_.empty()) return false;
  std::function<void()> task = std::move(tasks_.front());
  tasks_.pop_front();
  lock.unlock();
  runGuarded(task, "a command to the instrument");
  lock.lock();
  return true;
}

void InstrumentThread::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (runNextTask(lock)) continue;
    if (stopping_) return;
    const Clock::time_point now = Clock::now();
    // Missed ticks are not made up: at 100 ms, a tick of 250 ms that leaves the timer alone is
    // followed by one tick at once, not two.
    if (enabled_ && now >= due_) {
      // A repeating timer: the next event one interval on, unless the tick
      // sets the timer itself (it stops it first and starts it at its end).
      due_ = now + std::chrono::milliseconds(intervalMs_);
      lock.unlock();
      runGuarded(tick_, "the instrument's cycle");
      lock.lock();
      continue;
    }
    if (enabled_) {
      wake_.wait_until(lock, due_);
    } else {
      wake_.wait(lock);
    }
  }
}

void InstrumentThread::sleepMs(std::uint32_t ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  if (!onThread() || depth_ > 0) {
    std::this_thread::sleep_until(deadline);
    return;
  }
  ++depth_;
  std::unique_lock lock(mutex_);
  for (;;) {
    // The queue is emptied before the deadline is looked at, so even a pause of 0 ms runs the
    // waiting tasks, and a long task stretches the pause.
    if (runNextTask(lock)) continue;
    if (Clock::now() >= deadline) break;
    wake_.wait_until(lock, deadline);
  }
  --depth_;
}

void InstrumentThread::setEnabled(bool enabled) {
  {
    const std::lock_guard lock(mutex_);
    enabled_ = enabled;
    if (enabled) due_ = Clock::now() + std::chrono::milliseconds(intervalMs_);
  }
  wake_.notify_all();
}

void InstrumentThread::setInterval(std::int32_t ms) {
  {
    const std::lock_guard lock(mutex_);
    intervalMs_ = ms < 0 ? 0 : ms;
    if (enabled_) due_ = Clock::now() + std::chrono::milliseconds(intervalMs_);
  }
  wake_.notify_all();
}

}  // namespace velmora
