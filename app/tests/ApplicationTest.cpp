// Whole programs on the simulated instrument: the sixteen start-up steps and
// their failure question, the shutdown sequence and its order, the tick's
// wiring to the panels, the menu requests, the readings log and the trace.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/Application.hpp"
#include "app/StartupM.hpp"
#include "app/tests/AppFakes.hpp"
#include "sim/SimDriver.hpp"

namespace velmora {
namespace {

using testing::EventLog;
namespace fs = std::filesystem;

// The simulated instrument, whose open can be made to fail like a missing
// driver library.
class FlakySim : public SimDriver {
 public:
  FlakySim() : SimDriver(Scene::constant(10.0, 0.5), [] { return 1.0; }) {}
  FtStatus openEx(const std::string& arg, std::uint32_t flags, FtHandle& handle) override {
    if (openFailures > 0) {
      --openFailures;
      throw StartupError(48, "Error in loading DLL");
    }
    return SimDriver::openEx(arg, flags, handle);
  }
  int openFailures = 0;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Program {
  explicit Program(std::string commandLine = "", bool withCfgFolder = true) {
    if (withCfgFolder) fs::create_directories(folder.path() / "VelmoraCfg");
    const std::string exe = (folder.path() / "Velmora").string();
    AppPlatform platform{shell,
                         timer,
                         dialog,
                         mainForm,
                         helpForm,
                         screen,
                         sleeper,
                         {},
                         {},
                         [] { return 2.5; },
                         PathRule([exe] { return exe; }),
                         "sudo install-udev-rule"};
    platform.ExitIfRunning = [this](std::string_view caption) {
      events.push_back("search " + std::string(caption));
      return runningCopy;
    };
    app = std::make_unique<Application>(platform, sim, true, std::move(commandLine));
    app->setStepObserver([this](std::string_view step) { steps.emplace_back(step); });
  }
  fs::path cfgPath() const { return folder.path() / "VelmoraCfg" / "Velmora.cfg"; }
  // n ticks of the poll timer.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) app->velmora().sbrPollTick();
  }
  bool has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

  testing::TempFolder folder;
  EventLog events;
  std::vector<std::string> steps;
  testing::FakeShell shell{events};
  testing::FakeTimer timer{events};
  testing::ScriptedDialog dialog;
  testing::FakeForm mainForm;
  testing::FakeForm helpForm;
  testing::FakeScreen screen;
  RecordingSleeper sleeper;
  FlakySim sim;
  bool runningCopy = false;
  std::unique_ptr<Application> app;
};

const std::vector<std::string> kStartupNames{
    "sbrExitIfRunning", "CmdWords",      "sbrInitInstrument",    "SysInfoF.Hide",
    "SysInfoF.Refresh", "VrsionF.Hide",  "VrsionF.Refresh",      "sbrInitHelp",
    "sbrLoadDevInfo",   "SbrLoad",       "sbrInitIGrp",          "sbrInitVGrp",
    "sbrInitPGrp",      "VelmoraF.Show", "TmrCallBack.Interval", "TmrCallBack.Enabled"};
const std::vector<std::string> kShutdownNames{"BusyFlags",        "TmrCallBack.Off", "SbrSave",
                                              "sbrStorePot",      "sbrCloseUsb",     "sbrUnloadHelp",
                                              "sbrUnloadDevInfo", "VrsionF.Unload",  "SysInfoF.Unload"};

TEST(Startup, RunsTheSixteenStepsInOrderAndStartsTheTimerAt100Ms) {
  Program p("-usbx  --simulate");
  EXPECT_EQ(p.app->Main(), MainResult::Running);
  EXPECT_EQ(p.steps, kStartupNames);
  EXPECT_EQ(p.app->CmdWords(), (std::vector<std::string>{"-usbx", "", "--simulate"}));
  EXPECT_EQ(p.app->port().UsbOk(), kTrue);
  EXPECT_EQ(p.app->control().IGrpSel, 5);
  EXPECT_EQ(p.app->control().VGrpSel, 5);
  EXPECT_EQ(p.timer.interval, 100);
  EXPECT_EQ(p.timer.enabled, true);
  EXPECT_EQ(p.shell.isVisible(FormId::VelmoraF), true);
  EXPECT_EQ(p.shell.isVisible(FormId::DevInfoF), false);  // no "-usb" word
  EXPECT_EQ(p.dialog.texts.size(), 0u);
  // The windows are loaded hidden before they are used; the caption says "simulated".
  const auto at = [&](const std::string& e) {
    return std::find(p.events.begin(), p.events.end(), e) - p.events.begin();
  };
  EXPECT_LT(at("hide VelmoraF"), at("hide SysInfoF"));
  EXPECT_LT(at("load HelpF"), at("show VelmoraF"));
  // The device window is built when it is first to be seen: without "-usb", not at start-up.
  EXPECT_EQ(p.has("load DevInfoF"), false);
  EXPECT_LT(at("show VelmoraF"), at("timer on"));
  EXPECT_EQ(p.shell.caption, "TransImpedance Amplifier Control - simulated instrument");
}

TEST(Startup, RunningCopyEndsAfterStepOneTouchingNothing) {
  Program p;
  p.runningCopy = true;
  EXPECT_EQ(p.app->Main(), MainResult::RunningCopy);
  EXPECT_EQ(p.steps, std::vector<std::string>{"sbrExitIfRunning"});
  EXPECT_EQ(p.has("search TransImpedance Amplifier Control"), true);
  EXPECT_EQ(p.sim.chipConfig().opens, 0);
  EXPECT_EQ(fs::exists(p.cfgPath()), false);
  p.app->sbrShutdown();  // the caller's safety net; the copy never started, so nothing runs but the flags
  EXPECT_EQ(fs::exists(p.cfgPath()), false);
}

TEST(Startup, FailureInTheInstrumentStepIsPutToTheUser) {
  struct Row {
    const char* name;
    int failures;
    std::deque<StartupAnswer> answers;
    MainResult want;
    int wantInitRuns;
    Flag wantUsbOk;
  };
  const std::vector<Row> rows{
      {"ignore runs on without the instrument", 1, {StartupAnswer::Ignore}, MainResult::Running, 1, kFalse},
      {"retry repeats the whole bring-up", 1, {StartupAnswer::Retry}, MainResult::Running, 2, kTrue},
      {"abort shuts down", 1, {StartupAnswer::Abort}, MainResult::Aborted, 1, kFalse},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Program p;
    p.sim.openFailures = row.failures;
    p.dialog.answers = row.answers;
    EXPECT_EQ(p.app->Main(), row.want);
    EXPECT_EQ(std::count(p.steps.begin(), p.steps.end(), "sbrInitInstrument"), row.wantInitRuns);
    EXPECT_EQ(p.app->port().UsbOk(), row.wantUsbOk);
    ASSERT_EQ(p.dialog.texts.size(), 1u);
    EXPECT_EQ(p.dialog.texts[0], "Startup Error 48\n\rError in loading DLL");
    EXPECT_EQ(p.dialog.titles[0], "Pomaret StartUp Error");
    if (row.want == MainResult::Running) {
      // Ignore and Retry both go on with step 4.
      const auto it = std::find(p.steps.begin(), p.steps.end(), "sbrInitInstrument");
      EXPECT_EQ(*std::find_if(it, p.steps.end(), [](const std::string& s) { return s != "sbrInitInstrument"; }),
                "SysInfoF.Hide");
      EXPECT_EQ(p.app->shutdownStarted(), false);
    }
  }
}

TEST(Startup, AbortBeforeTheConfigurationStepKeepsTheLastRunsSettings) {
  Program p;
  const std::string saved = "[WINDOWS]\r\nVelmoraF = 1, 600, 900\r\n\r\n[PGrp]\r\nPotPos =      42\r\n\r\n";
  std::ofstream(p.cfgPath(), std::ios::binary) << saved;
  p.sim.openFailures = 1;
  p.dialog.answers = {StartupAnswer::Abort};
  EXPECT_EQ(p.app->Main(), MainResult::Aborted);
  const std::vector<std::string> tail(p.steps.begin() + 3, p.steps.end());
  std::vector<std::string> want = kShutdownNames;
  want.erase(std::find(want.begin(), want.end(), "SbrSave"));
  EXPECT_EQ(tail, want);
  EXPECT_EQ(readFile(p.cfgPath()), saved);
  EXPECT_EQ(p.timer.enabled, false);
}

TEST(Startup, AbortAfterTheConfigurationStepSavesAsEveryShutdown) {
  Program p;
  p.shell.before["show VelmoraF"] = [] { throw std::runtime_error("no display"); };
  p.dialog.answers = {StartupAnswer::Abort};
  EXPECT_EQ(p.app->Main(), MainResult::Aborted);
  EXPECT_EQ(p.dialog.texts.at(0), "Startup Error 51\n\rno display");
  EXPECT_EQ(std::find(p.steps.begin(), p.steps.end(), "SbrSave") != p.steps.end(), true);
  EXPECT_EQ(fs::exists(p.cfgPath()), true);
}

TEST(Startup, ShutdownDuringTheUsbWaitEndsStartUpWithoutTheLaterSteps) {
  Program p("-usb");
  // A signal delivered while the device list waits for the user.
  p.shell.before["load DevInfoF"] = [&] { p.app->sbrShutdown(); };
  EXPECT_EQ(p.app->Main(), MainResult::ShutDown);
  EXPECT_EQ(std::find(p.steps.begin(), p.steps.end(), "SbrLoad") == p.steps.end(), true);
  EXPECT_EQ(fs::exists(p.cfgPath()), false);  // before the configuration was read: not saved
  EXPECT_EQ(p.timer.enabled, false);
}

TEST(Shutdown, RunsItsStepsInOrderOnceAndEachDoesItsWork) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  p.ticks(4);
  p.steps.clear();
  p.events.clear();
  p.app->sbrShutdown();
  EXPECT_EQ(p.steps, kShutdownNames);
  EXPECT_EQ(p.app->control().TmrBusy, kTrue);
  EXPECT_EQ(p.app->control().EvtBusy, kTrue);
  EXPECT_EQ(p.events.at(0), "timer off");
  EXPECT_EQ(p.events.at(1), "interval 0");
  EXPECT_EQ(p.sim.storeCount(), 1);
  EXPECT_EQ(p.sim.isOpen(), false);
  EXPECT_EQ(readFile(p.cfgPath()).rfind("[WINDOWS]\r\nVelmoraF = 1, 1200, 2400\r\n", 0), 0u);
  const auto unloadV = std::find(p.events.begin(), p.events.end(), "unload VrsionF");
  const auto unloadS = std::find(p.events.begin(), p.events.end(), "unload SysInfoF");
  EXPECT_LT(unloadV - p.events.begin(), unloadS - p.events.begin());
  EXPECT_EQ(unloadS == p.events.end(), false);

  // A second request (the close box after a signal) does nothing.
  p.steps.clear();
  fs::remove(p.cfgPath());
  p.app->sbrShutdown();
  EXPECT_EQ(p.steps, std::vector<std::string>{});
  EXPECT_EQ(p.sim.storeCount(), 1);
  EXPECT_EQ(fs::exists(p.cfgPath()), false);
  // Nothing runs after shutdown has begun.
  p.events.clear();
  p.app->velmora().optIGrpClick(1);
  p.ticks(3);
  EXPECT_EQ(p.events, EventLog{});
}

TEST(Shutdown, FailedSaveIsReportedAndTheSequenceGoesOn) {
  Program p("", /*withCfgFolder=*/false);
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  p.app->sbrShutdown();
  ASSERT_EQ(p.shell.messages.size(), 1u);
  EXPECT_EQ(p.has("message ConfigMSbrSave"), true);
  const std::string path = p.cfgPath().string();
  EXPECT_EQ(p.shell.messages[0].rfind("Error Saving Configuration File.\n" + path + "\n", 0), 0u);
  EXPECT_EQ(p.sim.storeCount(), 1);
  EXPECT_EQ(p.sim.isOpen(), false);
  EXPECT_EQ(p.has("unload SysInfoF"), true);
}

TEST(Tick, ServesThePanelsOfTheSimulatedInstrumentAndPublishesEachService) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  std::vector<Reading> readings;
  p.app->readings().subscribe([&](const Reading& r) { readings.push_back(r); });
  p.ticks(4);  // none, current, peak level, gain
  ASSERT_EQ(readings.size(), 3u);
  EXPECT_NEAR(p.app->igrp().IGrpMicroamps(), 10.0 + p.app->setup().UaOffset, 0.2);
  EXPECT_NEAR(p.app->vgrp().PeakVolts(), 0.5, 0.02);
  EXPECT_EQ(p.app->currentPanel().Readout.Caption.empty(), false);

  const Reading& current = readings[0];
  EXPECT_EQ(current.Source, Panel::Current);
  EXPECT_EQ(current.Seconds, 2.5);
  EXPECT_EQ(current.Readout, p.app->currentPanel().Readout.Caption);
  EXPECT_EQ(current.Unit, p.app->currentPanel().Unit.Caption);
  EXPECT_EQ(current.Value, p.app->igrp().engine().reading());
  EXPECT_EQ(current.Counts, p.app->igrp().engine().counts());
  EXPECT_EQ(current.Range, p.app->igrp().engine().range());
  EXPECT_EQ(current.RangeText, "30 uA");  // 10.01 uA is above the 10 uA range
  EXPECT_EQ(current.DeviceUsable, true);
  EXPECT_EQ(readings[1].Source, Panel::Peak);
  EXPECT_NEAR(readings[1].Value, 0.5, 0.02);
  const Reading& gain = readings[2];
  EXPECT_EQ(gain.Source, Panel::Gain);
  EXPECT_EQ(gain.Range, -1);
  EXPECT_EQ(gain.Readout, p.app->gainPanel().Gain.Caption);
  EXPECT_EQ(gain.Unit, p.app->gainPanel().OverallGain.Caption);
  EXPECT_EQ(gain.Readout, "0.01");  // no saved factor: the lowest
  EXPECT_EQ(gain.Value, 0.01);
}

TEST(Commands, ActLikeTheClicksAndReportTheStatus) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  Commands& c = p.app->commands();
  c.chooseCurrentRange(3);
  EXPECT_EQ(p.app->control().IGrpSel, 3);
  EXPECT_EQ(p.app->control().PollStep, 1);
  c.choosePeakRange(Commands::kAutoRange);
  EXPECT_EQ(p.app->control().VGrpSel, 5);
  EXPECT_EQ(p.app->control().PollStep, 2);
  c.pickGainPreset(4);
  EXPECT_EQ(p.app->control().GnFctr, 20);
  c.stepGainUp();
  EXPECT_EQ(p.app->control().GnFctr, 21);
  for (const std::int16_t h : {0, 101, -5}) {
    SCOPED_TRACE(h);
    c.setGainFactor(h);  // out of range: stores nothing
    EXPECT_EQ(p.app->control().GnFctr, 21);
  }
  p.app->control().PollStep = 1;
  c.setGainFactor(100);
  EXPECT_EQ(p.app->control().GnFctr, 100);
  EXPECT_EQ(p.app->control().PollStep, 3);
  c.setGainFactor(1);
  EXPECT_EQ(p.app->control().GnFctr, 1);
  c.resetGainFactor();
  c.initializeUsbDevice();
  EXPECT_EQ(p.app->control().ResetGainReq, kTrue);
  EXPECT_EQ(p.app->control().InitUsbReq, kTrue);
  c.toggleKeepOnTop();
  EXPECT_EQ(p.shell.checked, true);
  c.openWindow(WindowId::About);
  EXPECT_EQ(p.has("show VrsionF"), true);

  c.setGainFactor(50);
  const InstrumentStatus s = c.status();
  EXPECT_EQ(s.Simulated, true);
  EXPECT_EQ(s.DeviceUsable, true);
  EXPECT_EQ(s.Serial, p.app->setup().UsbSerial);
  EXPECT_EQ(s.CurrentRangeChoice, 3);
  EXPECT_EQ(s.PeakRangeChoice, Commands::kAutoRange);
  EXPECT_EQ(s.GainFactor, 50);
  const auto& chain = p.app->setup().GainChain;
  EXPECT_DOUBLE_EQ(s.ChainGain, chain[0] * chain[1] * chain[2] * chain[3] * 0.5);
}

TEST(Tick, MenuRequestsReopenTheDeviceAndRealignTheWiper) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  p.app->velmora().btnGnFctrClick(4);  // 0.20
  p.ticks(1);                          // the gain service moves the wiper from its counted place
  const int opens = p.sim.chipConfig().opens;
  p.sim.setWiperPosition(70);  // the wiper slipped; the counted place did not
  p.app->velmora().requestInitUsb();
  p.app->velmora().requestResetGain();
  p.ticks(1);
  EXPECT_EQ(p.sim.chipConfig().opens, opens + 1);
  EXPECT_EQ(p.sim.wiperPosition(), 19);
  EXPECT_EQ(p.app->control().InitUsbReq, kFalse);
  EXPECT_EQ(p.app->control().ResetGainReq, kFalse);
  EXPECT_EQ(p.app->port().UsbOk(), kTrue);
}

TEST(ReadingsLog, OneRowPerPanelServiceAndTheCaptionSaysSo) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  const fs::path log = p.folder.path() / "readings.csv";
  EXPECT_EQ(p.app->commands().startLog(log.string()), "");
  EXPECT_EQ(p.shell.caption, "TransImpedance Amplifier Control - simulated instrument - logging to readings.csv");
  p.ticks(4);
  p.app->commands().stopLog();
  EXPECT_EQ(p.shell.caption, "TransImpedance Amplifier Control - simulated instrument");
  const std::string text = readFile(log);
  EXPECT_EQ(text.rfind("seconds,panel,counts,gain_code,range,readout,unit\r\n", 0), 0u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);  // header, current, peak, gain
  EXPECT_NE(text.find("\r\n2.500,current,"), std::string::npos);
  EXPECT_NE(text.find("\r\n2.500,gain,"), std::string::npos);
}

TEST(ReadingsLog, ALogThatCannotBeOpenedIsReported) {
  Program p;
  const std::string path = (p.folder.path() / "missing" / "r.csv").string();
  const std::string error = p.app->commands().startLog(path);
  EXPECT_EQ(error.rfind("Cannot open the readings log " + path, 0), 0u);
  EXPECT_EQ(p.app->commands().logging(), false);
}

TEST(Trace, EveryStreamWrittenIsAppendedRaw) {
  Program p;
  const fs::path trace = p.folder.path() / "bus.trace";
  std::ofstream(trace, std::ios::binary) << "old";
  EXPECT_EQ(p.app->recorder().startTrace(trace.string()), "");
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  p.ticks(2);  // one current read: one stream of 115 bytes, perhaps a gain write
  const std::string text = readFile(trace);
  ASSERT_GE(text.size(), 3u + 115u);
  EXPECT_EQ(text.substr(0, 3), "old");
  const std::vector<std::uint8_t>& last = p.sim.lastWrite();
  EXPECT_EQ(text.substr(text.size() - last.size()), std::string(last.begin(), last.end()));
}

}  // namespace
}  // namespace velmora
