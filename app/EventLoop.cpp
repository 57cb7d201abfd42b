/*
 * Drives the poll tick from a Qt timer and turns end signals into calls made by the event loop.
 * block() has to come before watch(): an unblocked signal takes its default action instead of
 * waiting in the descriptor. Once watched, a signal wakes the notifier, whose handler empties the
 * descriptor before it runs a callback.
 */
#include "app/EventLoop.hpp"

#include <QSocketNotifier>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace velmora {

QtPollTimer::QtPollTimer() {
  timer_.setObjectName("TmrCallBack");
  timer_.setTimerType(Qt::PreciseTimer);
}

void QtPollTimer::setEnabled(bool enabled) {
  if (enabled) {
    // Starting a timer that already runs begins its interval anew.
    timer_.start();
  } else {
    timer_.stop();
  }
}

void QtPollTimer::setInterval(std::int32_t ms) { timer_.setInterval(ms); }

namespace {

sigset_t endSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

EndSignals::EndSignals() = default;

EndSignals::~EndSignals() {
  // The notifier goes first, so that it never watches a closed descriptor.
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

bool EndSignals::block() {
  const sigset_t set = endSignals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool EndSignals::watch(std::function<void()> onEnd, std::function<void()> onHangup) {
  const sigset_t set = endSignals();
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) {
    std::perror("Velmora: signalfd");
    return false;
  }
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [this, onEnd = std::move(onEnd), onHangup = std::move(onHangup)] {
                     signalfd_siginfo info{};
                     bool end = false, hangup = false;
                     // The descriptor is non-blocking, so the loop ends once nothing is pending;
                     // SIGTERM and SIGINT waiting together give one onEnd.
                     while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                       if (info.ssi_signo == SIGHUP && onHangup) {
                         hangup = true;
                       } else {
                         end = true;
                       }
                     }
                     if (hangup) onHangup();
                     if (end) onEnd();
                   });
  return true;
}

}  // namespace velmora
