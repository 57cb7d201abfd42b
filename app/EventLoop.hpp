// The event loop's side of the program, on Qt Core alone (the windowed and
// the headless program share it): the timer TmrCallBack whose events drive
// a tick the caller runs itself, and the end signals turned into a call from
// the event loop.
// Depends on app/AppShell, Qt Core.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/AppShell.hpp"

class QSocketNotifier;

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

// SIGTERM, SIGINT and SIGHUP, read from a signalfd by the event loop, so that
// no work runs in a signal handler.
class EndSignals {
 public:
  EndSignals();
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;
  // Blocks the three signals for the calling thread and the threads it
  // starts later: call it before any thread is started.
  static bool block();
  // onEnd runs from the event loop once per burst of signals. With onHangup,
  // SIGHUP runs that instead (a service's log rotator asks it to reopen its
  // log); without, SIGHUP ends the program like the others (a terminal that
  // went away). False (with a message on standard error) when the signals
  // cannot be watched.
  bool watch(std::function<void()> onEnd, std::function<void()> onHangup = {});

 private:
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace velmora
