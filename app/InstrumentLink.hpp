// How the front ends (the windows, the SCPI server, the metrics page) reach
// an instrument that runs on a thread of its own, and how it reaches them.
// Front ends call the link's Commands: each command is posted to the
// instrument's thread, in order, and nothing waits for it (only starting the
// readings log waits for its answer, since it says whether the file opened).
// They see the instrument only through the readings and states it publishes,
// which the link hands on, as copies, on the front ends' own thread: its
// feeds are the instrument's feeds there. The windows the instrument shows
// or captions are reached through a FrontShell, which does the same the
// other way round.
// Without a thread (tests that tick by hand) every command runs at once and
// every reading is handed on as it is published.
// Depends on app/Application, app/InstrumentThread, remote/ScpiServer and Qt Core.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/AppShell.hpp"
#include "app/Application.hpp"
#include "app/InstrumentThread.hpp"
#include "frontend/Commands.hpp"
#include "frontend/Readings.hpp"
#include "frontend/State.hpp"
#include "remote/ScpiServer.hpp"

class QObject;
class QTimer;

namespace velmora {

// Runs calls on the thread that made it, from its event loop, in the order
// they were posted from any thread; a call from that thread itself runs at
// once. None runs once the queue is gone.
class FrontQueue {
 public:
  FrontQueue();
  ~FrontQueue();
  FrontQueue(const FrontQueue&) = delete;
  FrontQueue& operator=(const FrontQueue&) = delete;

  bool onFrontThread() const;
  // Runs call now on the front thread, else posts it there.
  void run(std::function<void()> call);
  // Always posts, also from the front thread.
  void post(std::function<void()> call);
  // Runs what was posted so far (the event loop does this by itself).
  void drain();

 private:
  std::unique_ptr<QObject> context_;
  std::mutex mutex_;
  std::vector<std::function<void()>> calls_;
  bool scheduled_ = false;
};

// The window operations as the instrument asks them from its own thread:
// every change is done on the windows' thread; the two questions (visible,
// minimised) are only asked by window code, on that thread.
class FrontShell : public AppShell {
 public:
  FrontShell(AppShell& shell, FrontQueue& queue) : shell_(shell), queue_(queue) {}

  bool isMinimized() const override { return shell_.isMinimized(); }
  bool isVisible(FormId form) const override { return shell_.isVisible(form); }
  void show(FormId form) override {
    queue_.run([this, form] { shell_.show(form); });
  }
  void hide(FormId form) override {
    queue_.run([this, form] { shell_.hide(form); });
  }
  void setTopMost(bool topMost) override {
    queue_.run([this, topMost] { shell_.setTopMost(topMost); });
  }
  void load(FormId form) override {
    queue_.run([this, form] { shell_.load(form); });
  }
  void refresh(FormId form) override {
    queue_.run([this, form] { shell_.refresh(form); });
  }
  void unload(FormId form) override {
    queue_.run([this, form] { shell_.unload(form); });
  }
  void setDocumentationEnabled(bool enabled) override {
    queue_.run([this, enabled] { shell_.setDocumentationEnabled(enabled); });
  }
  void setCaption(const std::string& caption) override {
    queue_.run([this, caption] { shell_.setCaption(caption); });
  }
  void showStopMessage(const std::string& title, const std::string& text) override {
    queue_.run([this, title, text] { shell_.showStopMessage(title, text); });
  }
  void showNotice(const std::string& title, const std::string& text) override {
    queue_.run([this, title, text] { shell_.showNotice(title, text); });
  }

 private:
  AppShell& shell_;
  FrontQueue& queue_;
};

class InstrumentLink {
 public:
  // thread: the instrument's own thread (the application's timer and
  // sleeper), or null when the caller ticks the instrument itself.
  InstrumentLink(Application& app, InstrumentThread* thread);
  ~InstrumentLink();
  InstrumentLink(const InstrumentLink&) = delete;
  InstrumentLink& operator=(const InstrumentLink&) = delete;

  // Every user action, posted to the instrument.
  Commands& commands();
  // The instrument's readings and states, on the front ends' thread.
  ReadingsFeed& readings() { return readings_; }
  StateFeed& states() { return states_; }
  // The SCPI server on the loopback interface, stopped until started.
  scpi::ScpiServer& remote() { return remote_; }
  // nextFree: a port in use gives the next free one above it (the port was
  // not named, and another copy, for another instrument, may hold it).
  void setRemotePort(std::uint16_t port, bool nextFree = false) {
    remotePort_ = port;
    remoteNextFree_ = nextFree;
  }

  // What the command line starts before the start-up steps: the SCPI server
  // (its clients wait in the queue until the steps are done) and the trace
  // and log files. An empty text, or what went wrong (then none is running).
  std::string startFromCommandLine(bool scpi, const std::string& tracePath, const std::string& logPath);

  // After the start-up: the instrument's thread takes over the ticks.
  void startInstrument();
  // Runs call where the instrument is served: posted to its thread while
  // that runs, else at once.
  void toInstrument(std::function<void()> call);
  // The shutdown: the tick in progress ends and the instrument's thread with
  // it, then the sequence runs here (once).
  void shutdown(bool byUser);
  void shutdownWithoutDisplay();

 private:
  class PostedCommands;
  // A state, with the number of posted calls the instrument had run when it
  // was published.
  struct TakenState {
    InstrumentState State;
    std::uint64_t Taken = 0;
  };
  using Published = std::variant<Reading, TakenState>;
  bool onFrontThread() const;
  void handOn(Published item);
  // The latest state, with every command posted so far taken.
  InstrumentState freshState();
  // Runs question on the instrument's thread after the calls posted before
  // it and waits for its answer; at once where the instrument is the
  // caller's. Nothing when the instrument did not answer within kAskWait.
  template <typename T>
  std::optional<T> ask(std::function<T()> question);
  static constexpr std::chrono::seconds kAskWait{5};
  void flush();

  Application& app_;
  InstrumentThread* thread_;
  std::unique_ptr<QObject> context_;  // the front ends' thread; hand-ons end with the link
  // What streams in (fast mode) is handed on at most this often, less than a
  // frame of the screen, on which the window refreshes anyway.
  static constexpr int kHandOnMs = 10;
  std::unique_ptr<QTimer> handOnTimer_;
  ReadingsFeed readings_;
  StateFeed states_;
  std::unique_ptr<PostedCommands> commands_;
  scpi::ScpiServer remote_;
  std::uint16_t remotePort_ = kScpiDefaultPort;
  bool remoteNextFree_ = false;
  ReadingsFeed::Handle readingsHandle_ = 0;
  StateFeed::Handle statesHandle_ = 0;
  // Published on the instrument's thread, not yet handed on; a state right
  // after a state replaces it (only the latest counts).
  std::mutex pendingMutex_;
  std::vector<Published> pending_;
  bool flushPosted_ = false;
  // Calls posted to the instrument (front ends' thread), and of those the
  // ones it has run (its thread). A state published before the latest call
  // ran is not handed on: it would show the command not yet taken, and a
  // *OPC? would see nothing pending. Each call is followed by a state.
  std::uint64_t posted_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t handedTaken_ = 0;  // the most taken of a state handed on
};

template <typename T>
std::optional<T> InstrumentLink::ask(std::function<T()> question) {
  if (thread_ == nullptr || !thread_->running() || thread_->onThread()) return question();
  auto answer = std::make_shared<std::promise<T>>();
  std::future<T> answered = answer->get_future();
  thread_->post([answer, question = std::move(question)] {
    try {
      answer->set_value(question());
    } catch (...) {
      answer->set_exception(std::current_exception());  // thrown again to the one who asked
    }
  });
  if (answered.wait_for(kAskWait) != std::future_status::ready) return std::nullopt;
  return answered.get();
}

}  // namespace velmora
