// Every user action of the program as one interface, called by each front end
// (the main window, the trend window, the remote-control server, tests). Each
// command does exactly what the main window's click or menu handler does: it
// records the choice in the shared control state and points the poll cycle at
// the panel, through the busy flags, so the next tick serves it.
// Depends on the standard library only.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/Settings.hpp"
#include "frontend/State.hpp"

namespace velmora {

// The TCP port remote control (SCPI) listens on unless another is given.
inline constexpr std::uint16_t kScpiDefaultPort = 5025;

// The windows a command can open.
enum class WindowId { Documentation, SystemInformation, About, UsbDeviceInformation, TrendChart };

class Commands {
 public:
  static constexpr std::int16_t kAutoRange = 5;

  virtual ~Commands() = default;
  // A range option button of the current or the peak-level panel: 0..4 or kAutoRange.
  virtual void chooseCurrentRange(std::int16_t choice) = 0;
  virtual void choosePeakRange(std::int16_t choice) = 0;
  // A gain preset button, 0 (0.01) to 6 (1.00).
  virtual void pickGainPreset(std::int16_t index) = 0;
  // The gain factor in hundredths, 1 to 100, as the gain buttons set it.
  virtual void setGainFactor(std::int16_t hundredths) = 0;
  virtual void stepGainUp() = 0;
  virtual void stepGainDown() = 0;
  // "&Reset Gain Factor" and "&Initialize USB Device": served by the next tick.
  virtual void resetGainFactor() = 0;
  virtual void initializeUsbDevice() = 0;
  virtual void toggleKeepOnTop() = 0;
  // The known state of a remote reset (*RST): both ranges automatic, as the
  // option buttons set them; the gain factor, logging and the rest stay.
  virtual void resetRanges() {
    chooseCurrentRange(kAutoRange);
    choosePeakRange(kAutoRange);
  }
  // The readings log: startLog returns an empty text, or what went wrong.
  virtual std::string startLog(const std::string& path) = 0;
  virtual void stopLog() = 0;
  virtual bool logging() const = 0;
  virtual void openWindow(WindowId window) = 0;
  // The remote-control (SCPI) server on the loopback interface:
  // startRemoteControl returns an empty text, or why it cannot listen. A
  // program without one keeps these defaults.
  virtual std::string startRemoteControl() { return "This program has no remote control."; }
  virtual void stopRemoteControl() {}
  virtual bool remoteControlRunning() const { return false; }
  // A setting of the table in frontend/Settings.hpp on or off (its check
  // item, its SCPI form); the published state says what is in force. A
  // program without it ignores this.
  virtual void setSetting(Setting setting, bool on) {
    (void)setting;
    (void)on;
  }
  // Fast mode on or off (the Configure menu's check item, SCPI SENS:SPE); the
  // state's Fast says which is in force.
  void setFastMode(bool fast) { setSetting(Setting::FastReadings, fast); }
  // High-resolution mode on or off (its check item, SCPI CURR:APER); it and
  // fast mode exclude each other: turning one on turns the other off.
  void setHighResolution(bool on) { setSetting(Setting::HighResolution, on); }
  // Remote control changed a setting of its averaging filter or its null:
  // the filter stage takes it and the state is published again. A program
  // without it ignores this.
  virtual void remoteReadingsChanged() {}
  // The latest published state: what is in force and what is pending.
  virtual InstrumentState status() const = 0;
};

}  // namespace velmora
