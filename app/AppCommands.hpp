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
  struct Pieces {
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

  explicit AppCommands(Pieces pieces) : pieces_(std::move(pieces)) {}

  void chooseCurrentRange(std::int16_t choice) override { pieces_.Main.optIGrpClick(choice); }
  void choosePeakRange(std::int16_t choice) override { pieces_.Main.optVGrpClick(choice); }
  void pickGainPreset(std::int16_t index) override { pieces_.Main.btnGnFctrClick(index); }
  void setGainFactor(std::int16_t hundredths) override { pieces_.Main.setGainFactor(hundredths); }
  void stepGainUp() override { pieces_.Main.btnGnFctUpClick(); }
  void stepGainDown() override { pieces_.Main.btnGnFctDnClick(); }
  void resetGainFactor() override { pieces_.Main.requestResetGain(); }
  void initializeUsbDevice() override { pieces_.Main.requestInitUsb(); }
  void toggleKeepOnTop() override { pieces_.Main.sbrToggleOnTop(); }
  std::string startLog(const std::string& path) override { return pieces_.Records.startLog(path); }
  void stopLog() override { pieces_.Records.stopLog(); }
  bool logging() const override { return pieces_.Records.logging(); }
  void openWindow(WindowId window) override {
    if (pieces_.Open) pieces_.Open(window);
  }
  InstrumentStatus status() const override;
  std::string startRemoteControl() override {
    return pieces_.StartRemote ? pieces_.StartRemote() : Commands::startRemoteControl();
  }
  void stopRemoteControl() override {
    if (pieces_.StopRemote) pieces_.StopRemote();
  }
  bool remoteControlRunning() const override { return pieces_.RemoteRunning && pieces_.RemoteRunning(); }

 private:
  Pieces pieces_;
};

}  // namespace velmora
