#include "app/Application.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>

#include "app/CmdWords.hpp"
#include "app/Instrument.hpp"
#include "app/ModeSetting.hpp"
#include "app/SetupM.hpp"
#include "channels/ReadingFilter.hpp"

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
      files_(
          platform_.Paths, [this] { return config_.fntCfgPath(); }, platform_.Shell),
      systemSource_(platform_.KeyboardModel),
      sysinfo_(systemSource_),
      recorder_(platform_.Shell, simulated_),
      devices_(driver_, port_, setup_, platform_.Paths, recorder_, feed_, simulated_, platform_.Serial,
               [this] { return secondsNow(); }),
      commands_({velmora_, recorder_, states_,
                 [this](Panel panel) { ++requested_[static_cast<std::size_t>(panel) - 1]; }, [this] { publishState(); },
                 [this](WindowId w) { openWindow(w); }, nullptr, nullptr, nullptr,
                 [this](Setting setting, bool on) { serveSetting(setting, on); }}),
      clock_(platform_.Clock) {
  if (!clock_) {
    const auto start = std::chrono::steady_clock::now();
    clock_ = [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  }
  recorder_.setClock([this] { return secondsNow(); });
  // Before the first open nothing is known yet: the open itself says so.
  recorder_.setDeviceReading([this] { return !devices_.known() || devices_.reading(); });
  devices_.setEvents({[this] { publishState(); },
                      [this] {
                        answering_ = {true, true};
                      },
                      [this] {
                        // A reopened device may have been through a power-up: a mode with
                        // a rate of its own writes it again before its next reading counts.
                        if (mode_ != ReadingMode::Normal) setMode(mode_, true);
                      },
                      [this] { control_.ResetGainReq = kTrue; }});
  recorder_.setChanged([this] { publishState(); });
  if (AppShell* shell = platform_.Shell) {
    help_.setMenuEnabler([shell](bool enabled) { shell->setDocumentationEnabled(enabled); });
  }
  port_.setWriteObserver([this](std::span<const std::uint8_t> bytes) { recorder_.trace(bytes); });
  port_.setLossObserver([this] { devices_.follow(); });
  pot_.setMoveObserver([this] {
    if (!files_.wiperNoted()) files_.noteWiper(true);
  });
  // The log row; the main window subscribes itself when it is built.
  feed_.subscribe([this](const Reading& r) { recorder_.record(r); });
  publishState();
}

Application::~Application() {
  port_.setWriteObserver({});
  port_.setLossObserver({});
}

void Application::observe(std::string_view step) {
  if (stepObserver_) stepObserver_(step);
}

std::vector<StartupStep> Application::startupSteps() {
  // The window steps do nothing in a program without windows.
  AppShell* shell = platform_.Shell;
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
             CmdWords_ = splitCmdWords(commandLine_);
             devInfo_.emplace(driver_, CmdWords_, platform_.FixHint);
             devInfo_->setThreads(platform_.ToInstrument, platform_.ToWindows);
             devInfo_->setSetupNote([this] { return devices_.setupNote(); });
             // The window's widgets are built when it is first to be seen.
             if (AppShell* windows = platform_.Shell) {
               devInfo_->setViewMaker([windows] { windows->load(FormId::DevInfoF); });
             }
           }),
      step(3, "sbrInitInstrument", [this] { sbrInitInstrument(); }),
      step(4, "SysInfoF.Hide",
           [shell] {
             if (shell) shell->hide(FormId::SysInfoF);
           }),
      step(5, "SysInfoF.Refresh",
           [shell] {
             if (shell) shell->refresh(FormId::SysInfoF);
           }),
      step(6, "VrsionF.Hide",
           [shell] {
             if (shell) shell->hide(FormId::VrsionF);
           }),
      step(7, "VrsionF.Refresh",
           [shell] {
             if (shell) shell->refresh(FormId::VrsionF);
           }),
      step(8, "sbrInitHelp",
           [this, shell] {
             if (shell) shell->load(FormId::HelpF);
             help_.sbrInitHelp();
           }),
      step(9, "sbrLoadDevInfo",
           [this] {
             if (devInfo_) devInfo_->sbrLoadDevInfo();
           }),
      step(10, "SbrLoad",
           [this] {
             config_.SbrLoad();
             // Where the last run left the wiper is known only after a clean
             // end (its gain saved, its store sequence run) and from a whole
             // gain setting: otherwise, and on a first run, the first tick
             // realigns it to the factor shown, and the start says why.
             if (files_.loaded(config_.fileRead(), config_.gainRead())) control_.ResetGainReq = kTrue;
             // From here on the shutdown saves: the file's settings are in force.
             // A load that failed (and an Abort of it) leaves the file alone.
             skipSave_ = false;
           }),
      step(11, "sbrInitIGrp", [this] { igrp_.sbrInitIGrp(); }),
      step(12, "sbrInitVGrp", [this] { vgrp_.sbrInitVGrp(); }),
      step(13, "sbrInitPGrp",
           [this] {
             pgrp_.sbrInitPGrp();
             // The windows paint the panels as laid out until their first service.
             publishLayout();
           }),
      step(14, "VelmoraF.Show",
           [shell] {
             if (shell) shell->show(FormId::VelmoraF);
           }),
      step(15, "TmrCallBack.Interval", [this] { platform_.Timer.setInterval(VelmoraM::kTickMs); }),
      step(16, "TmrCallBack.Enabled", [this] { platform_.Timer.setEnabled(true); }),
  };
}

MainResult Application::Main() {
  // Until step 10 has run, a shutdown would replace the last run's settings
  // with design values, so it leaves the configuration file alone.
  skipSave_ = true;
  const StartupOutcome outcome =
      runSteps(startupSteps(), platform_.Dialog != nullptr ? *platform_.Dialog : stderrDialog_,
               [this] { return runningCopy_ || shutdownStarted_; });
  // The configuration file and the device's first open are in force now.
  if (const auto mode = files_.keptMode()) setMode(*mode);
  publishState();
  if (runningCopy_) return MainResult::RunningCopy;
  if (outcome.Aborted) {
    sbrShutdown();
    return MainResult::Aborted;
  }
  if (shutdownStarted_) return MainResult::ShutDown;
  files_.showUnsavedSettingsNotice(control_.GnFctr >= 1 ? control_.GnFctr : pgrp_.CurPotPos());
  return MainResult::Running;
}

void Application::sbrInitInstrument() {
  if (AppShell* shell = platform_.Shell) {
    shell->hide(FormId::VelmoraF);
    shell->refresh(FormId::VelmoraF);
  }
  sbrSetupDefaults(setup_);
  sbrReinitDevice();
}

void Application::sbrReinitDevice() { devices_.reopen(); }

void Application::retryDevice() {
  if (!shutdownStarted_) devices_.retry();
}

void Application::setMode(ReadingMode mode, bool rewriteRate) {
  const bool fast = mode == ReadingMode::Fast;
  velmora_.setFast(fast);
  bus_.setLean(fast);
  // Normal mode keeps the instrument's bytes: the converters keep their rate.
  std::optional<std::uint8_t> rate;
  if (mode == ReadingMode::Fast) rate = kRate240;
  if (mode == ReadingMode::HighResolution) rate = kRate15;
  if (mode != mode_ || rewriteRate) {
    igrp_.setRate(rate);
    vgrp_.setRate(rate);
  }
  mode_ = mode;
  publishState();
}

void Application::serveSetting(Setting setting, bool on) {
  switch (setting) {
    case Setting::KeepOnTop:
      if (velmora_.Checked() != on) velmora_.sbrToggleOnTop();
      break;
    case Setting::FastReadings: chooseMode(ReadingMode::Fast, on); break;
    case Setting::HighResolution: chooseMode(ReadingMode::HighResolution, on); break;
  }
}

void Application::chooseMode(ReadingMode mode, bool on) {
  // Turning off a mode that is not in force leaves the other one alone.
  if (!on && mode_ != mode) return;
  if (!on) mode = ReadingMode::Normal;
  setMode(mode);
  files_.keepMode(mode);
}

bool Application::pollNewReading(std::int16_t pollStep) {
  const ChannelEngine& engine = pollStep == 1 ? igrp_.engine() : vgrp_.engine();
  const bool took = pollStep == 1 ? igrp_.pollNew() : vgrp_.pollNew();
  // A read that counted nothing (a result read before, or one that may
  // predate a write) still shows that a reopened device answers.
  if (!took && engine.readAnswered()) devices_.served(secondsNow());
  return took;
}

bool Application::gainPending() const {
  return served_[2] < requested_[2] || (control_.GnFctr >= 1 && control_.GnFctr != pgrp_.CurPotPos());
}

std::int32_t Application::staleWaitMs() const {
  // An eighth of the shorter conversion time the converters report (their
  // rate codes 0..3 give 240, 60, 30 and 15 results a second), so that a slow
  // converter is not asked again and again while a new result stays some ms
  // away; a result is then taken at most that much later.
  static constexpr std::array<double, 4> kResultsPerSecond{240.0, 60.0, 30.0, 15.0};
  const double fastest =
      std::max(kResultsPerSecond[igrp_.engine().rateRead() & 3], kResultsPerSecond[vgrp_.engine().rateRead() & 3]);
  const std::int32_t wait = std::max(VelmoraM::kFastWaitMs, static_cast<std::int32_t>(1000.0 / fastest / 8.0));
  // Counted from the start of the read that found nothing new: a transaction
  // that took that long on the wire already waited, and the other channel's
  // turn comes at once.
  const double tookMs = (secondsNow() - serviceStartedAt_) * 1000.0;
  return static_cast<std::int32_t>(std::lround(std::max(0.0, wait - tookMs)));
}

bool Application::readingsFlow() const { return isSet(port_.UsbOk()) && answering_[0] && answering_[1]; }

std::string Application::startFiles(const std::string& tracePath, const std::string& logPath) {
  // The log's first row names the instrument the setup file asks for, before
  // the start-up opens it.
  SetupValues asked;
  sbrSetupDefaults(asked);
  sbrReadSetup(asked, platform_.Paths);
  applySerialChoice(asked, platform_.Serial);
  recorder_.setInstrument(devices_.instrumentText(asked));
  return recorder_.startFiles(tracePath, logPath);
}

void Application::setReadingMath(Panel panel, const ChannelMath& settings) {
  // Only the settings: the history the filter has gathered stays.
  ChannelMath& m = math_[panel == Panel::Peak ? 1 : 0];
  m.Averaging = settings.Averaging;
  m.AverageCount = settings.AverageCount;
  m.Moving = settings.Moving;
  m.Null = settings.Null;
  m.Offset = settings.Offset;
  publishState();
}

void Application::noteRemoteControl(bool running) {
  remoteRunning_ = running;
  publishState();
}

void Application::tick() {
  // Whatever the instrument's work throws ends here: never in the loop that
  // runs the ticks.
  try {
    velmora_.sbrPollTick();
  } catch (const std::exception& e) {
    tickFailed(e.what());
  } catch (...) {
    tickFailed("an unknown failure");
  }
}

void Application::tickFailed(const std::string& what) {
  std::fprintf(stderr, "Velmora: the instrument's cycle failed (%s); the device is initialised again\n", what.c_str());
  // The tick stopped part way: its flag goes back to rest and the timer runs on,
  // and the next tick closes and reopens the device, as the menu's item does.
  control_.TmrBusy = kFalse;
  control_.InitUsbReq = kTrue;
  platform_.Timer.setInterval(VelmoraM::kTickMs);
  platform_.Timer.setEnabled(true);
  publishState();
}

void Application::sbrShutdown(bool byUser) {
  if (shutdownStarted_) return;
  shutdownStarted_ = true;
  AppShell* shell = platform_.Shell;
  // Every step runs whatever the one before it did, so that the device is
  // closed and the potentiometer stored even when something fails.
  const auto step = [this](std::string_view name, const std::function<void()>& run) {
    observe(name);
    try {
      run();
    } catch (...) {
      const StartupFailure f = failureOf(std::current_exception());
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
  bool gainSaved = false;
  if (!skipSave_) {
    step("SbrSave", [this, &shell, byUser, &gainSaved] {
      // A first run saves the factor it shows (0.01 while none was chosen).
      if (control_.GnFctr < 1) control_.GnFctr = pgrp_.CurPotPos();
      const auto failure = config_.SbrSave();
      gainSaved = !failure;
      if (failure) {
        if (displayLost_ || shell == nullptr || !byUser) {
          std::fprintf(stderr, "Velmora: %s\n", saveFailureText(*failure).c_str());
          files_.noteUnsavedSettings(*failure);
        } else {
          shell->showStopMessage(std::string(kSaveFailureTitle), saveFailureText(*failure));
        }
      }
    });
  }
  step("sbrStorePot", [this, &gainSaved] {
    pot_.sbrStorePot();
    // Stored on a device that took the stream, with its gain on disk: the
    // next start may trust the file. Otherwise the marker stays.
    if (isSet(port_.UsbOk()) && gainSaved) files_.noteWiper(false);
  });
  step("sbrCloseUsb", [this] { port_.sbrCloseUsb(); });
  if (displayLost_ || shell == nullptr) {
    // No window to unload (the display went away, or there never was one).
    recorder_.close();
    return;
  }
  step("sbrUnloadHelp", [this] { help_.sbrUnloadHelp(); });
  step("sbrUnloadDevInfo", [this] {
    if (devInfo_) devInfo_->sbrUnloadDevInfo();
  });
  step("VrsionF.Unload", [shell] { shell->unload(FormId::VrsionF); });
  step("SysInfoF.Unload", [shell] { shell->unload(FormId::SysInfoF); });
  recorder_.close();
}

void Application::shutdownWithoutDisplay() {
  if (shutdownStarted_) return;
  std::fputs("Velmora: the display is gone; saving the settings and closing the instrument\n", stderr);
  displayLost_ = true;
  sbrShutdown();
}

void Application::openWindow(WindowId window) {
  switch (window) {
    case WindowId::Documentation: help_.openDocumentation(); break;
    case WindowId::SystemInformation:
      if (platform_.Shell) platform_.Shell->show(FormId::SysInfoF);
      break;
    case WindowId::About:
      if (platform_.Shell) platform_.Shell->show(FormId::VrsionF);
      break;
    case WindowId::UsbDeviceInformation:
      if (devInfo_) devInfo_->showFromMenu();
      break;
    case WindowId::TrendChart:
      if (platform_.Shell) platform_.Shell->show(FormId::TrendF);
      break;
  }
}

double Application::secondsNow() const { return clock_(); }

StartupAnswer Application::StderrDialog::ask(const std::string& text, const std::string& title) {
  // The dialog's text carries LF CR between the number and the description.
  std::string line = text;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "Velmora: %s: %s\n", title.c_str(), line.c_str());
  return StartupAnswer::Abort;
}

Reading Application::channelReading(Panel source, const ChannelEngine& engine) const {
  const ChannelPanelModel& panel = engine.panel();
  Reading r;
  r.Source = source;
  r.Counts = engine.counts();
  r.GainCode = engine.gainRead();
  r.Range = engine.range();
  r.RangeText = std::string(trimBlanks(engine.table().Ranges[static_cast<std::size_t>(engine.range())].Option));
  r.Readout = panel.Readout.Caption;
  r.Unit = panel.Unit.Caption;
  r.Value = engine.reading();
  r.Answered = engine.answered();
  r.Channel = std::make_shared<const ChannelPanelModel>(panel);
  return r;
}

Reading Application::gainReading() const {
  Reading r;
  r.Source = Panel::Gain;
  r.Readout = gainPanel_.Gain.Caption;
  r.Unit = gainPanel_.OverallGain.Caption;
  r.Value = pgrp_.CurPotPos() / 100.0;
  r.GainPanel = std::make_shared<const GainPanelModel>(gainPanel_);
  r.PeakGainCaption = peakPanel_.GainCaption.Caption;
  return r;
}

void Application::publishLayout() {
  for (Reading r :
       {channelReading(Panel::Current, igrp_.engine()), channelReading(Panel::Peak, vgrp_.engine()), gainReading()}) {
    r.Kind = ReadingKind::Layout;
    feed_.publish(std::move(r));
  }
}

void Application::panelStarting(std::int16_t pollStep) {
  const auto i = static_cast<std::size_t>(pollStep - 1);
  taking_[i] = requested_[i];
  serviceStartedAt_ = secondsNow();
}

void Application::publishState() {
  InstrumentState s;
  s.Simulated = simulated_;
  s.DeviceUsable = isSet(port_.UsbOk());
  s.DeviceReading = devices_.reading();
  s.SetupNaming = devices_.setupNaming();
  // The serial number of the open device: named by the setup file, or learnt
  // from the list when it was opened by its place.
  if (s.DeviceUsable) s.Serial = devices_.openSerial();
  s.NamedSerial = platform_.Serial;
  s.CurrentAnswering = answering_[0];
  s.PeakAnswering = answering_[1];
  s.CurrentRangeChoice = control_.IGrpSel;
  s.CurrentRange = igrp_.engine().range();
  s.PeakRangeChoice = control_.VGrpSel;
  s.PeakRange = vgrp_.engine().range();
  s.GainFactor = control_.GnFctr;
  s.GainSet = pgrp_.CurPotPos();
  // At the factor the panel and OUTP:GAIN? show: 0.01 while none is set.
  const auto& chain = setup_.GainChain;
  s.ChainGain = chain[0] * chain[1] * chain[2] * chain[3] * std::clamp<int>(control_.GnFctr, 1, 100) / 100.0;
  s.KeepOnTop = velmora_.Checked();
  s.Logging = recorder_.logging();
  if (s.Logging) s.LogFile = recorder_.logPath();
  s.LogStopped = recorder_.logStopped();
  s.TraceStopped = recorder_.traceStopped();
  s.RemoteControl = remoteRunning_;
  s.Fast = mode_ == ReadingMode::Fast;
  s.HighResolution = mode_ == ReadingMode::HighResolution;
  s.CurrentPending = served_[0] < requested_[0];
  s.PeakPending = served_[1] < requested_[1];
  s.GainPending = served_[2] < requested_[2];
  s.ResetGainPending = isSet(control_.ResetGainReq);
  s.InitUsbPending = isSet(control_.InitUsbReq);
  s.CurrentAveraging = math_[0].Averaging;
  s.PeakAveraging = math_[1].Averaging;
  s.CurrentNull = math_[0].Null;
  s.PeakNull = math_[1].Null;
  const std::uint64_t before = states_.revision();
  states_.publish(s);
  // The caption is the published state's too, made again only when it changed.
  if (states_.revision() == before) return;
  if (AppShell* shell = platform_.Shell) {
    if (std::string caption = captionOf(s); caption != caption_) {
      caption_ = std::move(caption);
      shell->setCaption(caption_);
    }
  }
}

void Application::showGainPanel() {
  // The normal cycle shows the gain panel every third tick.
  constexpr double kNormalPace = 3 * VelmoraM::kTickMs / 1000.0;
  const double now = secondsNow();
  if (!gainShownAt_) gainShownAt_ = now;
  if (now - *gainShownAt_ < kNormalPace - 0.001) return;  // a millisecond short still counts
  std::int16_t position = pgrp_.CurPotPos();
  pgrp_.sbrShowPGrp(position);
  panelStarting(3);
  panelServed(3);
}

void Application::panelServed(std::int16_t pollStep) {
  served_[static_cast<std::size_t>(pollStep - 1)] = taking_[static_cast<std::size_t>(pollStep - 1)];
  if (pollStep == 3) gainShownAt_ = secondsNow();
  Reading r;
  switch (pollStep) {
    case 1: r = channelReading(Panel::Current, igrp_.engine()); break;
    case 2: r = channelReading(Panel::Peak, vgrp_.engine()); break;
    case 3: r = gainReading(); break;
    default: return;
  }
  r.Seconds = secondsNow();
  r.DeviceUsable = isSet(port_.UsbOk());
  if (r.DeviceUsable) devices_.served(r.Seconds);
  if (pollStep != 3 && r.DeviceUsable) {
    // A converter that stops or starts answering is an event of its own.
    bool& answering = answering_[static_cast<std::size_t>(pollStep - 1)];
    const bool now = r.Answered;
    if (now != answering) {
      answering = now;
      Reading event;
      event.Kind = now ? ReadingKind::Answering : ReadingKind::NoAnswer;
      event.Source = r.Source;
      event.Seconds = r.Seconds;
      event.DeviceUsable = r.DeviceUsable;
      feed_.publish(std::move(event));
    }
  }
  // The averaging filter and the null, when on, are what every front end sees.
  if (pollStep != 3) filterReading(r, math_[r.Source == Panel::Peak ? 1 : 0]);
  feed_.publish(std::move(r));
  publishState();
}

}  // namespace velmora
