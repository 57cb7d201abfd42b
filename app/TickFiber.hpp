// Runs the poll tick on a stack of its own, so that its pauses give the
// thread back to the event loop instead of sleeping on it: a pause of the
// port inside the tick arranges for the tick to go on after that time (through
// the Scheduler, a timer of the event loop) and returns to whoever started or
// last resumed it. The tick's code is unchanged and still runs on the one
// thread, so nothing is shared between threads. Everything the tick does
// between two pauses (the bytes written, the order of the services, the busy
// flags) is what it did before; only the waiting is different.
// A call that blocks on the device (a USB transfer waits for the chip's
// latency timer) runs aside, on a helper thread, while the work waits as in
// a pause; the work and the call never run at the same time, so the call
// sees what the work left and the work what the call did.
// Without a Scheduler the work runs straight through, pauses sleep with the
// Sleeper given and calls run in place, as before (tests, start-up, shutdown).
// Depends on the standard library, POSIX ucontext and usb/Sleeper.
//
// Errors: an exception that leaves the work is rethrown to the caller of the
// start() or resume that ran it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "usb/Sleeper.hpp"

namespace velmora {

class TickFiber : public Sleeper {
 public:
  // Calls the function from the event loop after ms milliseconds. With ms 0
  // it may be called from any thread.
  using Scheduler = std::function<void(std::uint32_t ms, std::function<void()>)>;

  // sleeper: how a pause outside the fiber (or in finish()) is slept.
  explicit TickFiber(Sleeper& sleeper, Scheduler scheduler = {});
  ~TickFiber() override;
  TickFiber(const TickFiber&) = delete;
  TickFiber& operator=(const TickFiber&) = delete;

  // Runs work on the fiber until its first pause or its end. While an earlier
  // work is still paused, work runs at once on the caller's stack instead (a
  // tick then finds TmrBusy set and returns).
  void start(const std::function<void()>& work);
  // True while a work is paused on the fiber.
  bool paused() const { return state_ == State::Paused; }
  // Runs a paused work to its end on the calling thread, sleeping its pauses
  // (the rest of the one in progress first): the shutdown waits for the tick.
  void finish();

  // Sleeper: on the fiber, give the thread back for ms; elsewhere, sleep.
  void sleepMs(std::uint32_t ms) override;
  // On the fiber, runs call on a helper thread and gives the thread back
  // until it has returned; elsewhere runs it in place. An exception of the
  // call is rethrown here.
  void runAside(const std::function<void()>& call);

 private:
  enum class State { Idle, Running, Paused };
  struct Context;

  static void entry();
  void resume();
  void pauseFor(std::uint32_t ms);
  void switchIn();
  void switchOut(bool ending);

  // The helper thread of runAside, started at its first call and kept, so
  // that a call aside costs a hand-over rather than a new thread.
  struct Helper;
  Helper& helper();

  Sleeper& sleeper_;
  Scheduler scheduler_;
  std::unique_ptr<Helper> helper_;
  std::unique_ptr<Context> context_;
  std::function<void()> work_;
  std::exception_ptr failure_;
  State state_ = State::Idle;
  bool blocking_ = false;  // finish() runs the rest with real sleeps
  std::uint64_t pauseNumber_ = 0;
  std::int64_t resumeAtMs_ = 0;  // steady clock, for finish()
};

}  // namespace velmora
