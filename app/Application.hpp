// One whole program: owns every module (setup values, control state, USB
// port, bus, the three panels, potentiometer, configuration file, the
// auxiliary windows' logic), the readings feed, the recorder and the commands,
// and wires them by reference in its constructor. Runs the sixteen start-up
// steps, the device (re)initialisation and the shutdown sequence. Every panel
// service is published once on the feed; the main window's repaint and the
// recorder (readings log, caption) are its first subscribers. No globals: a
// test builds as many programs as it likes.
// Depends on every logic library below app/ (no Qt Widgets) and on the
// widget layer only through app/AppShell.hpp and config/ConfigWindows.hpp.
//
// Errors: Main puts a failure raised inside a start-up step to the user
// (StartupDialog). Shutdown reports a failed configuration save in a stop box
// and goes on; a failure of any other shutdown step is written to standard
// error and the sequence goes on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/AppCommands.hpp"
#include "app/AppShell.hpp"
#include "app/DeviceSupervisor.hpp"
#include "app/LaunchM.hpp"
#include "app/Recorder.hpp"
#include "app/RunFiles.hpp"
#include "app/StartupM.hpp"
#include "app/VelmoraM.hpp"
#include "bus/I2CM.hpp"
#include "channels/IGrpM.hpp"
#include "channels/ReadingFilter.hpp"
#include "channels/ReadingsLog.hpp"
#include "channels/VGrpM.hpp"
#include "config/ConfigM.hpp"
#include "frontend/Commands.hpp"
#include "frontend/MeterModel.hpp"
#include "frontend/Readings.hpp"
#include "frontend/State.hpp"
#include "gain/PgrpM.hpp"
#include "gain/PotM.hpp"
#include "state/ControlState.hpp"
#include "state/SetupValues.hpp"
#include "text/StringM.hpp"
#include "usb/FtDriver.hpp"
#include "usb/Sleeper.hpp"
#include "usb/USBPortM.hpp"
#include "windows/DevInfoM.hpp"
#include "windows/HelpM.hpp"
#include "windows/SysinfoM.hpp"

namespace velmora {

// What a front end (the windows, the headless program, a test) hands the
// program. Only the timer and the sleeper are needed; a program without
// windows leaves the rest null: its start-up failures then go to standard
// error and end the start, and the configuration file keeps the window
// places it holds.
struct AppPlatform {
  PollTimer& Timer;
  Sleeper& PortSleeper;
  AppShell* Shell = nullptr;
  StartupDialog* Dialog = nullptr;
  ConfigForm* MainForm = nullptr;  // VelmoraF's place, for the configuration file
  ConfigForm* HelpForm = nullptr;  // HelpF's place, size and visibility
  const ScreenTwips* Screen = nullptr;
  // Start-up step 1: true when a running copy was found and brought to the
  // front; this copy then ends at once. Empty: no check.
  std::function<bool(std::string_view caption)> ExitIfRunning{};
  // The display's keyboard model for the system information window.
  std::function<std::string()> KeyboardModel{};
  // Seconds since start for the readings log; empty: a steady clock.
  std::function<double()> Clock{};
  // Where the data files live; default: beside the executable.
  PathRule Paths{};
  // The udev rule installer named by the device listing's fix.
  std::string FixHint{};
  // How the device list's window has the driver asked (on the instrument's
  // thread) and how the answer reaches the window; empty: both in place.
  std::function<void(std::function<void()>)> ToInstrument{};
  std::function<void(std::function<void()>)> ToWindows{};
  // The instrument's serial number from --serial, in place of the setup
  // file's USB line; empty: the setup file's choice. Shown in the caption.
  std::string Serial{};
};

enum class MainResult {
  Running,      // start-up completed, the event loop takes over
  RunningCopy,  // another copy was brought to the front; nothing was touched
  Aborted,      // Abort was answered; shutdown has run
  ShutDown,     // shutdown began during start-up (a signal, the session's end)
};

class Application : private PollServices {
 public:
  Application(AppPlatform platform, FtDriver& driver, bool simulated, std::string commandLine);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The sixteen start-up steps with the Abort/Retry/Ignore question.
  MainResult Main();
  // The steps as Main runs them, numbered 1 to 16.
  std::vector<StartupStep> startupSteps();

  // What the command line starts before the start-up steps: the trace and
  // log files. An empty text, or what went wrong (then none is open).
  std::string startFiles(const std::string& tracePath, const std::string& logPath);

  // The poll timer's event: the tick, straight through, its pauses slept by
  // the platform's sleeper. A failure thrown by it goes to standard error and
  // is handled as a device fault (the device initialised again at the next
  // tick); the program goes on.
  void tick();

  // Hide the main window, setup defaults, then sbrReinitDevice.
  void sbrInitInstrument();
  // Close the device, reread the setup file, open and configure the device.
  // A device usable again after it was not (lost, or missing since start-up)
  // is published as DeviceBack and the wiper realigned as "&Reset Gain
  // Factor" does, since a power cycle may have moved it.
  void sbrReinitDevice() override;
  // While no device is usable, the tick reopens it this often. A device lost
  // again before one service went through (a chip that opens but does not
  // echo) waits twice as long before each next try, up to kMaxRetrySeconds;
  // a service that goes through brings the wait back to kRetrySeconds.
  static constexpr double kRetrySeconds = DeviceSupervisor::kRetrySeconds;
  static constexpr double kMaxRetrySeconds = DeviceSupervisor::kMaxRetrySeconds;
  // The shutdown sequence, once: later calls do nothing. The caller ends the
  // program right after.
  // byUser: the window was closed (or Abort answered); a failed save is then
  // put to the user in the stop box. Otherwise (a signal, the session's end,
  // no windows) it goes to standard error and nothing waits for anybody.
  void sbrShutdown(bool byUser = true);
  bool shutdownStarted() const { return shutdownStarted_; }
  // The shutdown for a display that went away (the toolkit is ending the
  // process): the busy flags, the timer, the configuration save from the
  // windows' last known places (a failure goes to standard error, no box),
  // the potentiometer's store and the device close; no window is touched.
  // Does nothing once the shutdown has started.
  void shutdownWithoutDisplay();
  // Called with the name of every start-up and shutdown step before it runs.
  void setStepObserver(std::function<void(std::string_view)> observer) { stepObserver_ = std::move(observer); }

  // Every user action, for every front end on the instrument's thread.
  Commands& commands() { return commands_; }
  // Opens a window as its menu item does; on the windows' thread (the device
  // list asks the driver through ToInstrument).
  void openWindow(WindowId window);
  // One reading per panel service.
  ReadingsFeed& readings() { return feed_; }
  // The instrument state, published whenever it changes.
  StateFeed& states() { return states_; }
  // Publishes the state if it changed; the program calls it after every
  // command, service and device event.
  void publishState();
  // Fast mode (the lean bus transactions and the fast cycle) on or off, from
  // the next tick on; published in the state.
  void setFastMode(bool fast) { setMode(fast ? ReadingMode::Fast : ReadingMode::Normal); }
  bool fastMode() const { return mode_ == ReadingMode::Fast; }
  // The reading mode: normal, fast (the lean transactions, the fast cycle and
  // the converters at 240 results a second) or high resolution (the normal
  // cycle, the converters at 15 results a second with 16-bit codes). Fast
  // and high resolution exclude each other.
  // rewriteRate: the mode's converter rate is written again although the mode
  // stays (a reopened device).
  void setMode(ReadingMode mode, bool rewriteRate = false);
  ReadingMode mode() const { return mode_; }
  // A mode as the menu or SCPI chooses it: in force, and kept for the next
  // start in the settings file beside the configuration file (a failure to
  // write it goes to standard error). The start-up reads it back. Turning
  // off a mode that is not in force turns nothing off.
  void chooseMode(ReadingMode mode, bool on = true);
  // A setting of the table (frontend/Settings.hpp) on or off, as its menu
  // item or its SCPI form asks.
  void serveSetting(Setting setting, bool on);
  // The readings log, the bus trace and the caption.
  Recorder& recorder() { return recorder_; }
  // Remote control's averaging filter and null settings, as its commands set
  // them; the filter's history stays the program's own.
  void setReadingMath(Panel panel, const ChannelMath& settings);
  // Whether the remote-control server listens, for the published state.
  void noteRemoteControl(bool running);

  VelmoraM& velmora() { return velmora_; }
  ControlState& control() { return control_; }
  const SetupValues& setup() const { return setup_; }
  USBPortM& port() { return port_; }
  ChannelPanelModel& currentPanel() { return currentPanel_; }
  ChannelPanelModel& peakPanel() { return peakPanel_; }
  GainPanelModel& gainPanel() { return gainPanel_; }
  IGrpM& igrp() { return igrp_; }
  VGrpM& vgrp() { return vgrp_; }
  PgrpM& pgrp() { return pgrp_; }
  ConfigM& config() { return config_; }
  HelpM& help() { return help_; }
  // Exists from start-up step 2 (it keeps CmdWords) on.
  DevInfoM* devInfo() { return devInfo_ ? &*devInfo_ : nullptr; }
  SysinfoM& sysinfo() { return sysinfo_; }
  const std::vector<std::string>& CmdWords() const { return CmdWords_; }
  bool simulated() const { return simulated_; }

 private:
  // PollServices: the tick's one-line wiring.
  void sbrStepPot(std::int16_t& steps, std::int16_t up) override { pot_.sbrStepPot(steps, up); }
  void sbrPollIGrp() override { igrp_.sbrPollIGrp(); }
  void sbrPollVGrp() override { vgrp_.sbrPollVGrp(); }
  void sbrPollPGrp() override { pgrp_.sbrPollPGrp(); }
  void panelStarting(std::int16_t pollStep) override;
  void panelServed(std::int16_t pollStep) override;
  void tickEnded() override { publishState(); }
  void wiperRealigned(std::int16_t factor) override { pgrp_.setCounted(factor); }
  void retryDevice() override;
  bool pollNewReading(std::int16_t pollStep) override;
  bool gainPending() const override;
  std::int32_t staleWaitMs() const override;
  bool readingsFlow() const override;
  void showGainPanel() override;

  void observe(std::string_view step);
  void tickFailed(const std::string& what);
  Reading channelReading(Panel source, const ChannelEngine& engine) const;
  Reading gainReading() const;
  // One Layout reading per panel, with its view as the start-up laid it out.
  void publishLayout();
  double secondsNow() const;

  AppPlatform platform_;
  FtDriver& driver_;
  bool simulated_;
  std::string commandLine_;
  std::vector<std::string> CmdWords_;

  SetupValues setup_{};
  ControlState control_{};
  ChannelPanelModel currentPanel_ = ChannelPanelModel::currentDesign();
  ChannelPanelModel peakPanel_ = ChannelPanelModel::peakDesign();
  GainPanelModel gainPanel_{};

  USBPortM port_;
  I2CM bus_;
  IGrpM igrp_;
  VGrpM vgrp_;
  PotM pot_;
  PgrpM pgrp_;
  VelmoraM velmora_;
  ConfigM config_;
  HelpM help_;
  RunFiles files_;  // the wiper marker, the unsaved-settings note, the kept mode
  std::optional<DevInfoM> devInfo_;
  LinuxSystemSource systemSource_;
  SysinfoM sysinfo_;
  ReadingsFeed feed_;
  StateFeed states_;
  // Per panel (current, peak, gain): commands asked for, the count the running
  // service took on, and the count the last finished service served.
  std::array<std::uint64_t, 3> requested_{};
  std::array<std::uint64_t, 3> taking_{};
  double serviceStartedAt_ = 0;  // when the tick's panel service began
  std::array<std::uint64_t, 3> served_{};
  std::optional<double> gainShownAt_;  // the gain panel's last reading, in fast mode
  // Per converter (current, peak): its last read while the device was usable
  // was acknowledged; an event goes out on each change.
  std::array<bool, 2> answering_{true, true};
  Recorder recorder_;
  DeviceSupervisor devices_;  // which device, its open, retries and back-off
  AppCommands commands_;
  // The averaging filter and null of current and peak, applied to each service.
  std::array<ChannelMath, 2> math_{};
  bool remoteRunning_ = false;

  // Answers a failed start-up step without windows: the message goes to
  // standard error and the start is aborted.
  class StderrDialog : public StartupDialog {
   public:
    StartupAnswer ask(const std::string& text, const std::string& title) override;
  };
  StderrDialog stderrDialog_;
  std::function<void(std::string_view)> stepObserver_;
  std::function<double()> clock_;
  std::string caption_;  // the caption last given to the windows
  bool shutdownStarted_ = false;
  bool runningCopy_ = false;
  bool skipSave_ = false;
  bool displayLost_ = false;
  ReadingMode mode_ = ReadingMode::Normal;
};

}  // namespace velmora
