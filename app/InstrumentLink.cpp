#include "app/InstrumentLink.hpp"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <future>

#include "velmora/Version.hpp"

namespace velmora {

FrontQueue::FrontQueue() : context_(std::make_unique<QObject>()) {}

FrontQueue::~FrontQueue() = default;

bool FrontQueue::onFrontThread() const { return QThread::currentThread() == context_->thread(); }

void FrontQueue::run(std::function<void()> call) {
  if (onFrontThread()) {
    // What was posted before still comes first.
    drain();
    call();
    return;
  }
  post(std::move(call));
}

void FrontQueue::post(std::function<void()> call) {
  {
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (scheduled_) return;
    scheduled_ = true;
  }
  // One event of the loop takes every call posted until it runs.
  QMetaObject::invokeMethod(
      context_.get(), [this] { drain(); }, Qt::QueuedConnection);
}

void FrontQueue::drain() {
  std::vector<std::function<void()>> calls;
  {
    const std::lock_guard lock(mutex_);
    calls.swap(calls_);
    scheduled_ = false;
  }
  for (auto& call : calls) call();
}

// Each command goes to the instrument's thread as it is; what a front end
// asks back comes from the latest state handed on.
class InstrumentLink::PostedCommands : public Commands {
 public:
  explicit PostedCommands(InstrumentLink& link) : link_(link) {}

  void chooseCurrentRange(std::int16_t choice) override {
    send([choice](Commands& c) { c.chooseCurrentRange(choice); });
  }
  void choosePeakRange(std::int16_t choice) override {
    send([choice](Commands& c) { c.choosePeakRange(choice); });
  }
  void pickGainPreset(std::int16_t index) override {
    send([index](Commands& c) { c.pickGainPreset(index); });
  }
  void setGainFactor(std::int16_t hundredths) override {
    send([hundredths](Commands& c) { c.setGainFactor(hundredths); });
  }
  void stepGainUp() override {
    send([](Commands& c) { c.stepGainUp(); });
  }
  void stepGainDown() override {
    send([](Commands& c) { c.stepGainDown(); });
  }
  void resetGainFactor() override {
    send([](Commands& c) { c.resetGainFactor(); });
  }
  void initializeUsbDevice() override {
    send([](Commands& c) { c.initializeUsbDevice(); });
  }
  void toggleKeepOnTop() override {
    send([](Commands& c) { c.toggleKeepOnTop(); });
  }
  void resetRanges() override {
    send([](Commands& c) { c.resetRanges(); });
  }
  std::string startLog(const std::string& path) override {
    // Whether the file opened is the answer, so this one command waits for
    // the instrument's thread (at most the driver call in flight).
    InstrumentThread* thread = link_.thread_;
    if (thread == nullptr || !thread->running() || thread->onThread()) {
      return link_.app_.commands().startLog(path);
    }
    return link_.ask<std::string>([this, path] { return link_.app_.commands().startLog(path); })
        .value_or("The instrument did not take the command to start the log.");
  }
  void stopLog() override {
    send([](Commands& c) { c.stopLog(); });
  }
  bool logging() const override { return link_.freshState().Logging; }
  void openWindow(WindowId window) override { link_.app_.openWindow(window); }
  std::string startRemoteControl() override {
    scpi::ScpiServer& server = link_.remote_;
    std::string error = server.running()        ? std::string()
                        : link_.remoteNextFree_ ? server.startOnFreePort(link_.remotePort_)
                                                : server.start(link_.remotePort_);
    noteRemote();
    return error;
  }
  void stopRemoteControl() override {
    link_.remote_.stop();
    noteRemote();
  }
  bool remoteControlRunning() const override { return link_.remote_.running(); }
  void setSetting(Setting setting, bool on) override {
    send([setting, on](Commands& c) { c.setSetting(setting, on); });
  }
  void remoteReadingsChanged() override {
    // The settings as remote control has them now; the filter's history
    // stays the instrument's.
    const scpi::StatusModel& status = link_.remote_.status();
    link_.toInstrument([this, current = settingsOf(status.CurrentMath), peak = settingsOf(status.PeakMath)] {
      link_.app_.setReadingMath(Panel::Current, current);
      link_.app_.setReadingMath(Panel::Peak, peak);
    });
  }
  InstrumentState status() const override { return link_.freshState(); }

 private:
  static ChannelMath settingsOf(const ChannelMath& math) {
    ChannelMath settings;
    settings.Averaging = math.Averaging;
    settings.AverageCount = math.AverageCount;
    settings.Moving = math.Moving;
    settings.Null = math.Null;
    settings.Offset = math.Offset;
    return settings;
  }
  void send(std::function<void(Commands&)> command) {
    link_.toInstrument([this, command = std::move(command)] { command(link_.app_.commands()); });
  }
  void noteRemote() {
    const bool running = link_.remote_.running();
    link_.toInstrument([this, running] { link_.app_.noteRemoteControl(running); });
  }

  InstrumentLink& link_;
};

InstrumentLink::InstrumentLink(Application& app, InstrumentThread* thread)
    : app_(app),
      thread_(thread),
      context_(std::make_unique<QObject>()),
      handOnTimer_(std::make_unique<QTimer>()),
      commands_(std::make_unique<PostedCommands>(*this)),
      remote_(*commands_, readings_, states_, VELMORA_VERSION) {
  handOnTimer_->setSingleShot(true);
  handOnTimer_->setInterval(kHandOnMs);
  QObject::connect(handOnTimer_.get(), &QTimer::timeout, context_.get(), [this] { flush(); });
  // Every service passes the instrument's filter stage before it is published.
  remote_.status().FilteredUpstream = true;
  states_.publish(app_.states().latest());
  readingsHandle_ = app_.readings().subscribe([this](const Reading& r) { handOn(r); });
  statesHandle_ = app_.states().subscribe([this](const InstrumentState& s) { handOn(TakenState{s, taken_}); });
}

InstrumentLink::~InstrumentLink() {
  if (thread_ != nullptr) thread_->stop();
  remote_.stop();
  app_.readings().unsubscribe(readingsHandle_);
  app_.states().unsubscribe(statesHandle_);
}

Commands& InstrumentLink::commands() { return *commands_; }

std::string InstrumentLink::startFromCommandLine(bool scpi, const std::string& tracePath, const std::string& logPath) {
  if (scpi) {
    if (std::string error = commands_->startRemoteControl(); !error.empty()) return error;
    remote_.setAccepting(false);
  }
  std::string error = app_.startFiles(tracePath, logPath);
  if (!error.empty()) commands_->stopRemoteControl();
  return error;
}

void InstrumentLink::startInstrument() {
  if (thread_ != nullptr) thread_->start([this] { app_.tick(); });
}

void InstrumentLink::toInstrument(std::function<void()> call) {
  if (thread_ != nullptr && thread_->running() && !thread_->onThread()) {
    const std::uint64_t number = ++posted_;
    thread_->post([this, number, call = std::move(call)] {
      call();
      taken_ = number;
      handOn(TakenState{app_.states().latest(), number});
    });
    return;
  }
  call();
}

InstrumentState InstrumentLink::freshState() {
  // Right after a command the state handed on does not show it yet: the
  // answer then comes from the instrument, once it has taken the command.
  if (posted_ > handedTaken_) {
    if (auto state = ask<InstrumentState>([this] { return app_.states().latest(); })) return *state;
  }
  return states_.latest();
}

void InstrumentLink::shutdown(bool byUser) {
  if (thread_ != nullptr) thread_->stop();
  app_.sbrShutdown(byUser);
}

void InstrumentLink::shutdownWithoutDisplay() {
  if (thread_ != nullptr) thread_->stop();
  app_.shutdownWithoutDisplay();
}

void InstrumentLink::handOn(Published item) {
  if (thread_ == nullptr || !thread_->onThread()) {
    // Published where the front ends are (start-up, shutdown, a hand tick):
    // handed on in place, after anything still waiting.
    if (onFrontThread()) {
      flush();
      std::visit(
          [this](auto& value) {
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Reading>) {
              readings_.publish(std::move(value));
            } else {
              states_.publish(value.State);
            }
          },
          item);
      return;
    }
  }
  {
    const std::lock_guard lock(pendingMutex_);
    if (std::holds_alternative<TakenState>(item) && !pending_.empty() &&
        std::holds_alternative<TakenState>(pending_.back())) {
      pending_.back() = std::move(item);
    } else {
      pending_.push_back(std::move(item));
    }
    if (flushPosted_) return;
    flushPosted_ = true;
  }
  QMetaObject::invokeMethod(
      context_.get(), [this] { flush(); }, Qt::QueuedConnection);
}

bool InstrumentLink::onFrontThread() const { return QThread::currentThread() == context_->thread(); }

void InstrumentLink::flush() {
  std::vector<Published> items;
  {
    const std::lock_guard lock(pendingMutex_);
    items.swap(pending_);
    // Nothing came since the last hand-on: the next one is posted at once.
    if (items.empty()) {
      flushPosted_ = false;
      return;
    }
  }
  // While readings stream (fast mode), the ones that follow are handed on
  // together a moment later, so that this thread wakes at most every
  // kHandOnMs instead of for every reading.
  if (!handOnTimer_->isActive()) handOnTimer_->start();
  for (Published& item : items) {
    if (Reading* r = std::get_if<Reading>(&item)) {
      readings_.publish(std::move(*r));
    } else if (const TakenState& s = std::get<TakenState>(item); s.Taken >= posted_) {
      handedTaken_ = std::max(handedTaken_, s.Taken);
      states_.publish(s.State);
    }
  }
}

}  // namespace velmora
