// The event loop's side of the poll cycle, on Qt Core alone (the windowed and
// the headless program share it): the timer TmrCallBack whose events drive
// the tick, and the scheduler that lets a paused tick go on from a timer.
// Depends on app/AppShell, app/TickFiber and Qt Core.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>

#include "app/AppShell.hpp"
#include "app/TickFiber.hpp"

namespace velmora {

// The poll timer TmrCallBack; its events drive the tick.
class QtPollTimer : public PollTimer {
 public:
  QtPollTimer();
  void setEnabled(bool enabled) override;
  void setInterval(std::int32_t ms) override;
  QTimer& timer() { return timer_; }

 private:
  QTimer timer_;
};

// Runs each scheduled call from the event loop of context's thread after its
// time, to the millisecond; none runs once context is gone.
TickFiber::Scheduler eventLoopScheduler(QObject& context);

}  // namespace velmora
