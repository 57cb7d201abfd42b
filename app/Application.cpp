#include "app/Application.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/CmdWords.hpp"
#include "app/SetupM.hpp"

namespace velmora {

Application::Application(AppPlatform platform, FtDriver& driver, bool simulated, std::string commandLine)
    : platform_(std::move(platform)),
      driver_(driver),
      simulated_(simulated),
      commandLine_(std::move(commandLine)),
      port_(driver_, setup_, platform_.PortSleeper),
      bus_(port_),
      igrp_(bus_, port_.UsbOk(), setup_, control_, currentPanel_),
      vgrp_(bus_, port_.UsbOk(), setup_, control_, peakPanel_),
      pot_(port_),
      pgrp_(pot_, control_, setup_, vgrp_.PeakVolts(), gainPanel_, peakPanel_.GainCaption),
      velmora_(control_, platform_.Timer, *this, platform_.Shell),
      config_(platform_.Paths, platform_.MainForm, platform_.HelpForm, platform_.Screen, velmora_, pgrp_),
      help_(platform_.Paths),
      systemSource_(platform_.KeyboardModel),
      sysinfo_(systemSource_),
      clock_(platform_.Clock) {
  if (!clock_) {
    const auto start = std::chrono::steady_clock::now();
    clock_ = [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  }
  help_.setMenuEnabler([this](bool enabled) { platform_.Shell.setDocumentationEnabled(enabled); });
  port_.setWriteObserver([this](std::span<const std::uint8_t> bytes) {
    if (!trace_.isOpen()) return;
    const std::string error = trace_.write(bytes);
    if (!error.empty()) std::fprintf(stderr, "Velmora: %s; tracing stopped\n", error.c_str());
  });
  platform_.Shell.setCaption(fntCaption());
}

Application::~Application() { port_.setWriteObserver({}); }

void Application::observe(std::string_view step) {
  if (stepObserver_) stepObserver_(step);
}

std::vector<StartupStep> Application::fntStartupSteps() {
  AppShell& shell = platform_.Shell;
  // Each step names itself to the observer first, so a retried step shows twice.
  const auto step = [this](std::int16_t number, std::string name, std::function<void()> run) {
    return StartupStep{number, name, [this, name, run = std::move(run)] {
                         observe(name);
                         run();
                       }};
  };
  return {
      step(1, "sbrExitIfRunning",
           [this] {
             if (platform_.ExitIfRunning && platform_.ExitIfRunning(kMainCaption)) runningCopy_ = true;
           }),
      step(2, "CmdWords",
           [this] {
             CmdWords_ = fntSplitCmdWords(commandLine_);
             devInfo_.emplace(driver_, CmdWords_, platform_.FixHint);
           }),
      step(3, "sbrInitInstrument", [this] { sbrInitInstrument(); }),
      step(4, "SysInfoF.Hide", [&shell] { shell.hide(FormId::SysInfoF); }),
      step(5, "SysInfoF.Refresh", [&shell] { shell.refresh(FormId::SysInfoF); }),
      step(6, "VrsionF.Hide", [&shell] { shell.hide(FormId::VrsionF); }),
      step(7, "VrsionF.Refresh", [&shell] { shell.refresh(FormId::VrsionF); }),
      step(8, "sbrInitHelp",
           [this, &shell] {
             shell.load(FormId::HelpF);
             help_.sbrInitHelp();
           }),
      step(9, "sbrLoadDevInfo",
           [this, &shell] {
             shell.load(FormId::DevInfoF);
             if (devInfo_) devInfo_->sbrLoadDevInfo();
           }),
      step(10, "SbrLoad",
           [this] {
             // From here on the shutdown saves: the file's settings are in force.
             skipSave_ = false;
             config_.SbrLoad();
           }),
      step(11, "sbrInitIGrp", [this] { igrp_.sbrInitIGrp(); }),
      step(12, "sbrInitVGrp", [this] { vgrp_.sbrInitVGrp(); }),
      step(13, "sbrInitPGrp", [this] { pgrp_.sbrInitPGrp(); }),
      step(14, "VelmoraF.Show", [&shell] { shell.show(FormId::VelmoraF); }),
      step(15, "TmrCallBack.Interval", [this] { platform_.Timer.setInterval(VelmoraM::kTickMs); }),
      step(16, "TmrCallBack.Enabled", [this] { platform_.Timer.setEnabled(true); }),
  };
}

MainResult Application::Main() {
  // Until step 10 has run, a shutdown would replace the last run's settings
  // with design values, so it leaves the configuration file alone.
  skipSave_ = true;
  const StartupOutcome outcome =
      sbrRunSteps(fntStartupSteps(), platform_.Dialog, [this] { return runningCopy_ || shutdownStarted_; });
  if (runningCopy_) return MainResult::RunningCopy;
  if (outcome.Aborted) {
    sbrShutdown();
    return MainResult::Aborted;
  }
  if (shutdownStarted_) return MainResult::ShutDown;
  return MainResult::Running;
}

void Application::sbrInitInstrument() {
  platform_.Shell.hide(FormId::VelmoraF);
  platform_.Shell.refresh(FormId::VelmoraF);
  sbrSetupDefaults(setup_);
  sbrReinitDevice();
}

void Application::sbrReinitDevice() {
  port_.sbrCloseUsb();
  sbrReadSetup(setup_, platform_.Paths);
  port_.sbrInitUsb();
}

void Application::sbrShutdown() {
  if (shutdownStarted_) return;
  shutdownStarted_ = true;
  AppShell& shell = platform_.Shell;
  // Every step runs whatever the one before it did, so that the device is
  // closed and the potentiometer stored even when something fails.
  const auto step = [this](std::string_view name, const std::function<void()>& run) {
    observe(name);
    try {
      run();
    } catch (...) {
      const StartupFailure f = fntFailureOf(std::current_exception());
      std::fprintf(stderr, "Velmora: shutdown step %.*s failed: %s\n", static_cast<int>(name.size()), name.data(),
                   f.Description.c_str());
    }
  };
  step("BusyFlags", [this] {
    control_.EvtBusy = kTrue;
    control_.TmrBusy = kTrue;
  });
  step("TmrCallBack.Off", [this] {
    platform_.Timer.setEnabled(false);
    platform_.Timer.setInterval(0);
  });
  if (!skipSave_) {
    step("SbrSave", [this, &shell] {
      if (const auto failure = config_.SbrSave()) {
        shell.showStopMessage(std::string(kSaveFailureTitle), fntSaveFailureText(*failure));
      }
    });
  }
  step("sbrStorePot", [this] { pot_.sbrStorePot(); });
  step("sbrCloseUsb", [this] { port_.sbrCloseUsb(); });
  step("sbrUnloadHelp", [this] { help_.sbrUnloadHelp(); });
  step("sbrUnloadDevInfo", [this] {
    if (devInfo_) devInfo_->sbrUnloadDevInfo();
  });
  step("VrsionF.Unload", [&shell] { shell.unload(FormId::VrsionF); });
  step("SysInfoF.Unload", [&shell] { shell.unload(FormId::SysInfoF); });
  log_.close();
  trace_.close();
}

void Application::sbrMenuUsbDeviceInformation() {
  platform_.Shell.load(FormId::DevInfoF);
  if (devInfo_) devInfo_->sbrShowFromMenu();
}

double Application::secondsNow() const { return clock_(); }

void Application::panelServed(std::int16_t pollStep) {
  platform_.Shell.repaintPanel(pollStep);
  if (!log_.isOpen()) return;
  const double seconds = secondsNow();
  switch (pollStep) {
    case 1: writeLogRow(fntCurrentRow(seconds, igrp_)); break;
    case 2: writeLogRow(fntPeakRow(seconds, vgrp_)); break;
    case 3: writeLogRow(fntGainRow(seconds, gainPanel_)); break;
    default: break;
  }
}

void Application::writeLogRow(const ReadingsRow& row) {
  const std::string error = log_.write(row);
  if (error.empty()) return;
  // A log that cannot be written any more is closed and the user told, so
  // that nobody trusts a file that stopped growing.
  log_.close();
  updateCaption();
  platform_.Shell.showStopMessage("Velmora Readings Log", error + "\nLogging has stopped.");
}

std::string Application::sbrStartLog(const std::string& path) {
  log_.close();
  std::string error = log_.open(path);
  updateCaption();
  return error;
}

void Application::sbrStopLog() {
  log_.close();
  updateCaption();
}

std::string Application::sbrStartTrace(const std::string& path) { return trace_.open(path); }

std::string Application::fntCaption() const {
  std::string caption(kMainCaption);
  if (simulated_) caption += kSimulatedNote;
  if (log_.isOpen()) caption += " - logging to " + std::filesystem::path(log_.path()).filename().string();
  return caption;
}

void Application::updateCaption() { platform_.Shell.setCaption(fntCaption()); }

}  // namespace velmora
