// The program's every user action (the Commands interface) over the main
// module, the control state, the recorder and the windows: each command is
// what the main window's click or menu handler did, so every front end acts
// exactly like a click.
// Depends on frontend/Commands, app/VelmoraM, app/Recorder, usb/ and state/.
#pragma once

#include <functional>

#include "app/Recorder.hpp"
#include "app/VelmoraM.hpp"
#include "frontend/Commands.hpp"
#include "state/ControlState.hpp"
#include "state/SetupValues.hpp"
#include "usb/USBPortM.hpp"

namespace velmora {

class AppCommands : public Commands {
 public:
  struct Parts {
    VelmoraM& Main;
    const ControlState& Control;
    Recorder& Records;
    const USBPortM& Port;
    const SetupValues& Setup;
    bool Simulated = false;
    // Opens one window as its menu item does.
    std::function<void(WindowId)> Open;
    // The remote-control server: start (empty text or why not), stop, running.
    std::function<std::string()> StartRemote;
    std::function<void()> StopRemote;
    std::function<bool()> RemoteRunning;
  };

  explicit AppCommands(Parts parts) : parts_(std::move(parts)) {}

  void chooseCurrentRange(std::int16_t choice) override { parts_.Main.optIGrpClick(choice); }
  void choosePeakRange(std::int16_t choice) override { parts_.Main.optVGrpClick(choice); }
  void pickGainPreset(std::int16_t index) override { parts_.Main.btnGnFctrClick(index); }
  void setGainFactor(std::int16_t hundredths) override { parts_.Main.setGainFactor(hundredths); }
  void stepGainUp() override { parts_.Main.btnGnFctUpClick(); }
  void stepGainDown() override { parts_.Main.btnGnFctDnClick(); }
  void resetGainFactor() override { parts_.Main.requestResetGain(); }
  void initializeUsbDevice() override { parts_.Main.requestInitUsb(); }
  void toggleKeepOnTop() override { parts_.Main.sbrToggleOnTop(); }
  std::string startLog(const std::string& path) override { return parts_.Records.startLog(path); }
  void stopLog() override { parts_.Records.stopLog(); }
  bool logging() const override { return parts_.Records.logging(); }
  void openWindow(WindowId window) override {
    if (parts_.Open) parts_.Open(window);
  }
  InstrumentStatus status() const override;
  std::string startRemoteControl() override {
    return parts_.StartRemote ? parts_.StartRemote() : Commands::startRemoteControl();
  }
  void stopRemoteControl() override {
    if (parts_.StopRemote) parts_.StopRemote();
  }
  bool remoteControlRunning() const override { return parts_.RemoteRunning && parts_.RemoteRunning(); }

 private:
  Parts parts_;
};

}  // namespace velmora
