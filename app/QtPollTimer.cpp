/*
 * Starts, stops and paces a precise Qt timer, and builds a scheduler whose calls run as single
 * shots tied to a context object.
 */
#include "app/QtPollTimer.hpp"

#include <utility>

namespace velmora {

QtPollTimer::QtPollTimer() {
  timer_.setObjectName("TmrCallBack");
  timer_.setTimerType(Qt::PreciseTimer);
}

void QtPollTimer::setEnabled(bool enabled) {
  if (enabled) {
    timer_.start();
  } else {
    timer_.stop();
  }
}

void QtPollTimer::setInterval(std::int32_t ms) { timer_.setInterval(ms); }

TickFiber::Scheduler eventLoopScheduler(QObject& context) {
  return [&context](std::uint32_t ms, std::function<void()> call) {
    // With 0 ms the call still waits for the event loop; it does not run inside this one.
    QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, &context, std::move(call));
  };
}

}  // namespace velmora
