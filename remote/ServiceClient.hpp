// The window's side of a window on a service: the Commands a main window
// acts through, each sent to the service as a message, and the readings and
// states feeds, filled from what the service sends (remote/ServiceWire), on
// the thread of the event loop. A front end uses it as it uses the
// instrument's own link; what it shows is what the service published.
// connect() is made before the toolkit starts: it reaches the socket, checks
// that the service runs as this user (SO_PEERCRED) and exchanges the hellos,
// all with bounded waits. watch() then serves the connection from the event
// loop. Starting the log or remote control waits (at most kAnswerWait) for
// the service's answer; every other command is sent and nothing waits.
// The windows (documentation, system information, the trend chart) are the
// window process's own: openWindow goes to the opener it is given.
// Depends on remote/ServiceWire, frontend/, Qt Core and POSIX sockets.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/Commands.hpp"
#include "frontend/Readings.hpp"
#include "frontend/State.hpp"
#include "remote/ServiceWire.hpp"

class QObject;
class QSocketNotifier;

namespace velmora::service {

class ServiceClient : public Commands {
 public:
  static constexpr std::chrono::milliseconds kHelloWait{3000};
  static constexpr std::chrono::milliseconds kAnswerWait{6000};

  ServiceClient();
  ~ServiceClient() override;
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;

  // Reaches the service at path and exchanges the hellos: an empty text, or
  // why not: nobody listens there (no service, or one without the socket),
  // the socket is another user's, the service refused or closed the
  // connection, or it speaks another version.
  std::string connect(const std::string& path);
  // From the event loop from now on; what came with the hello is published first.
  void watch();
  // Ends the connection (the service goes on).
  void close();
  bool connected() const { return fd_ >= 0; }
  // The service's process number, from its hello.
  long servicePid() const { return pid_; }
  // Runs once when the service ends the connection (or sends something malformed).
  void setOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }
  void setWindowOpener(std::function<void(WindowId)> opener) { opener_ = std::move(opener); }

  ReadingsFeed& readings() { return readings_; }
  StateFeed& states() { return states_; }

  // Commands.
  void chooseCurrentRange(std::int16_t choice) override { post(CommandId::ChooseCurrentRange, choice); }
  void choosePeakRange(std::int16_t choice) override { post(CommandId::ChoosePeakRange, choice); }
  void pickGainPreset(std::int16_t index) override { post(CommandId::PickGainPreset, index); }
  void setGainFactor(std::int16_t hundredths) override { post(CommandId::SetGainFactor, hundredths); }
  void stepGainUp() override { post(CommandId::StepGainUp); }
  void stepGainDown() override { post(CommandId::StepGainDown); }
  void resetGainFactor() override { post(CommandId::ResetGainFactor); }
  void initializeUsbDevice() override { post(CommandId::InitializeUsbDevice); }
  void toggleKeepOnTop() override { post(CommandId::ToggleKeepOnTop); }
  void resetRanges() override { post(CommandId::ResetRanges); }
  std::string startLog(const std::string& path) override;
  void stopLog() override { post(CommandId::StopLog); }
  bool logging() const override { return states_.latest().Logging; }
  void openWindow(WindowId window) override {
    if (opener_) opener_(window);
  }
  std::string startRemoteControl() override;
  void stopRemoteControl() override { post(CommandId::StopRemoteControl); }
  bool remoteControlRunning() const override { return states_.latest().RemoteControl; }
  void setSetting(Setting setting, bool on) override {
    for (std::size_t i = 0; i < kSettings.size(); ++i)
      if (kSettings[i].Id == setting) post(CommandId::SetSetting, static_cast<std::int16_t>(i * 2 + (on ? 1 : 0)));
  }
  InstrumentState status() const override { return states_.latest(); }

 private:
  void post(CommandId id, std::int16_t value = 0, std::string text = {});
  // Sends a command and waits for its answer; the messages that come first
  // are published once the caller is done.
  std::string ask(CommandId id, std::string text = {});
  // Reads what is there without waiting; false once the connection is gone.
  bool readSome();
  bool writeAll(const std::string& bytes, std::chrono::milliseconds wait);
  void publish(const Message& message);
  void publishWaiting();
  void lost();

  int fd_ = -1;
  long pid_ = 0;
  std::uint32_t nextRequest_ = 1;
  FrameReader in_;
  std::vector<Message> waiting_;  // read, not yet published
  ReadingsFeed readings_;
  StateFeed states_;
  std::function<void()> onClosed_;
  std::function<void(WindowId)> opener_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QObject> context_;
};

}  // namespace velmora::service
