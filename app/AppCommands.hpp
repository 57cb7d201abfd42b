// The program's every user action (the Commands interface) over the main
// module, the recorder and the windows: each command is what the main
// window's click or menu handler did, so every front end acts exactly like a
// click. After each command the program publishes its state (what is now
// chosen, what is pending); status() answers from the latest published state.
// Depends on frontend/, app/VelmoraM and app/Recorder.
#pragma once

#include <functional>

#include "app/Recorder.hpp"
#include "app/VelmoraM.hpp"
#include "frontend/Commands.hpp"
#include "frontend/Readings.hpp"
#include "frontend/State.hpp"

namespace velmora {

class AppCommands : public Commands {
 public:
  struct Pieces {
    VelmoraM& Main;
    Recorder& Records;
    const StateFeed& States;
    // A command for a panel that its next service is to serve.
    std::function<void(Panel)> Requested;
    // After every command: publish the state.
    std::function<void()> Changed;
    // Opens one window as its menu item does.
    std::function<void(WindowId)> Open;
    // The remote-control server: start (empty text or why not), stop, running.
    std::function<std::string()> StartRemote;
    std::function<void()> StopRemote;
    std::function<bool()> RemoteRunning;
    // A setting of the table on or off.
    std::function<void(Setting, bool)> SetSetting{};
  };

  explicit AppCommands(Pieces pieces) : pieces_(std::move(pieces)) {}

  void chooseCurrentRange(std::int16_t choice) override {
    pieces_.Main.optIGrpClick(choice);
    requested(Panel::Current);
  }
  void choosePeakRange(std::int16_t choice) override {
    pieces_.Main.optVGrpClick(choice);
    requested(Panel::Peak);
  }
  void pickGainPreset(std::int16_t index) override {
    pieces_.Main.btnGnFctrClick(index);
    requested(Panel::Gain);
  }
  void setGainFactor(std::int16_t hundredths) override {
    pieces_.Main.setGainFactor(hundredths);
    requested(Panel::Gain);
  }
  void stepGainUp() override {
    pieces_.Main.btnGnFctUpClick();
    requested(Panel::Gain);
  }
  void stepGainDown() override {
    pieces_.Main.btnGnFctDnClick();
    requested(Panel::Gain);
  }
  void resetGainFactor() override {
    pieces_.Main.requestResetGain();
    changed();
  }
  void initializeUsbDevice() override {
    pieces_.Main.requestInitUsb();
    changed();
  }
  void toggleKeepOnTop() override {
    pieces_.Main.sbrToggleOnTop();
    changed();
  }
  std::string startLog(const std::string& path) override {
    std::string error = pieces_.Records.startLog(path);
    changed();
    return error;
  }
  void stopLog() override {
    pieces_.Records.stopLog();
    changed();
  }
  bool logging() const override { return pieces_.Records.logging(); }
  void openWindow(WindowId window) override {
    if (pieces_.Open) pieces_.Open(window);
  }
  InstrumentState status() const override { return pieces_.States.latest(); }
  std::string startRemoteControl() override {
    std::string error = pieces_.StartRemote ? pieces_.StartRemote() : Commands::startRemoteControl();
    changed();
    return error;
  }
  void stopRemoteControl() override {
    if (pieces_.StopRemote) pieces_.StopRemote();
    changed();
  }
  bool remoteControlRunning() const override { return pieces_.RemoteRunning && pieces_.RemoteRunning(); }
  void setSetting(Setting setting, bool on) override {
    if (pieces_.SetSetting) pieces_.SetSetting(setting, on);
    changed();
  }
  void remoteReadingsChanged() override { changed(); }

 private:
  void requested(Panel panel) {
    if (pieces_.Requested) pieces_.Requested(panel);
    changed();
  }
  void changed() {
    if (pieces_.Changed) pieces_.Changed();
  }

  Pieces pieces_;
};

}  // namespace velmora
