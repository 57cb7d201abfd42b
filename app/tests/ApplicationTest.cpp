// Whole programs on the simulated instrument: the sixteen start-up steps and
// their failure question, the shutdown sequence and its order, the tick's
// wiring to the panels, the menu requests, the readings log and the trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <numeric>
#include <optional>
#include <sstream>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/Application.hpp"
#include "app/InstrumentLink.hpp"
#include "app/StartupM.hpp"
#include "app/tests/AppFakes.hpp"
#include "channels/ChannelTable.hpp"
#include "remote/ScpiCommands.hpp"
#include "sim/SimDriver.hpp"

namespace velmora {
namespace {

using testing::EventLog;
namespace fs = std::filesystem;

// The simulated instrument, whose open can be made to fail like a missing
// driver library.
class FlakySim : public SimDriver {
 public:
  explicit FlakySim(Clock clock = [] { return 1.0; }) : SimDriver(Scene::constant(10.0, 0.5), std::move(clock)) {}
  FtStatus openEx(const std::string& arg, std::uint32_t flags, FtHandle& handle) override {
    if (openFailures > 0) {
      --openFailures;
      throw StartupError(48, "Error in loading DLL");
    }
    return SimDriver::openEx(arg, flags, handle);
  }
  // Called before each lean transaction (a transaction that takes time on the wire).
  FtWriteRead writeRead(FtHandle handle, const std::uint8_t* data, std::uint32_t size, std::uint8_t* buf,
                        std::uint32_t readSize) override {
    if (onWriteRead) onWriteRead();
    return SimDriver::writeRead(handle, data, size, buf, readSize);
  }
  int openFailures = 0;
  std::function<void()> onWriteRead;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The documentation window's place, with a hook run when the file opens it.
struct HookedForm : testing::FakeForm {
  std::function<void()> onShow;
  void show() override {
    if (onShow) onShow();
    testing::FakeForm::show();
  }
};

// Records every pause and runs, once, what is to arrive during the next one:
// a command posted to the instrument's thread runs in the tick's pause.
struct PauseSleeper : RecordingSleeper {
  std::function<void()> inNextPause;
  void sleepMs(std::uint32_t ms) override {
    RecordingSleeper::sleepMs(ms);
    if (auto arrive = std::exchange(inNextPause, {})) arrive();
  }
};

struct Program {
  // serial: as --serial names it, carried by the simulated chip too.
  explicit Program(std::string commandLine = "", bool withCfgFolder = true, bool simulated = true,
                   std::string serial = {}) {
    if (withCfgFolder) fs::create_directories(folder.path() / "VelmoraCfg");
    const std::string exe = (folder.path() / "Velmora").string();
    AppPlatform platform{timer, sleeper};
    platform.Shell = &shell;
    platform.Dialog = &dialog;
    platform.MainForm = &mainForm;
    platform.HelpForm = &helpForm;
    platform.Screen = &screen;
    platform.Clock = [this] { return now; };
    platform.Paths = PathRule([exe] { return exe; }, [this] { return (folder.path() / "home").string(); });
    platform.FixHint = "sudo install-udev-rule";
    platform.Serial = serial;
    if (!serial.empty()) sim.setSerial(serial);
    platform.ExitIfRunning = [this](std::string_view caption) {
      events.push_back("search " + std::string(caption));
      return runningCopy;
    };
    app = std::make_unique<Application>(platform, sim, simulated, std::move(commandLine));
    app->setStepObserver([this](std::string_view step) { steps.emplace_back(step); });
  }
  fs::path cfgPath() const { return folder.path() / "VelmoraCfg" / "Velmora.cfg"; }
  // As after a run that ended with its store sequence: a configuration file
  // with its gain at the bottom, where the wiper's count starts, and no wiper marker.
  void cleanEnd() const {
    std::ofstream(cfgPath(), std::ios::binary) << "[WINDOWS]\r\n\r\n[PGrp]\r\nPotPos =      1\r\n\r\n";
  }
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
  HookedForm helpForm;
  testing::FakeScreen screen;
  PauseSleeper sleeper;
  double simNow = 1.0;  // the simulated instrument's clock, in seconds
  FlakySim sim{[this] { return simNow; }};
  double now = 2.5;  // the program's clock, in seconds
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
  EXPECT_EQ(p.sim.chipConfig().Opens, 0);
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

// A configuration step that fails and is aborted has not put the file's
// settings in force: the shutdown must not write the default values over it.
TEST(Startup, AbortOfAFailedConfigurationStepKeepsTheFile) {
  Program p;
  const std::string saved = "[WINDOWS]\r\nHelpF = 1\r\n\r\n[PGrp]\r\nPotPos =      42\r\n\r\n";
  std::ofstream(p.cfgPath(), std::ios::binary) << saved;
  p.helpForm.onShow = [] { throw 10; };  // a failure the reader does not catch
  p.dialog.answers = {StartupAnswer::Abort};
  EXPECT_EQ(p.app->Main(), MainResult::Aborted);
  ASSERT_EQ(p.dialog.texts.size(), 1u);
  EXPECT_EQ(std::find(p.steps.begin(), p.steps.end(), "SbrSave") == p.steps.end(), true);
  EXPECT_EQ(readFile(p.cfgPath()), saved);
}

// The display went away: the model steps run, no window is asked anything.
TEST(Shutdown, WithoutADisplayTheModelStepsRunAndNoWindowIsTouched) {
  for (const bool saveFails : {false, true}) {
    SCOPED_TRACE(saveFails ? "save fails" : "save works");
    Program p;
    ASSERT_EQ(p.app->Main(), MainResult::Running);
    if (saveFails) fs::remove_all(p.cfgPath().parent_path());
    ASSERT_EQ(p.sim.isOpen(), true);
    p.events.clear();
    p.steps.clear();
    p.app->shutdownWithoutDisplay();
    EXPECT_EQ(p.steps,
              (std::vector<std::string>{"BusyFlags", "TmrCallBack.Off", "SbrSave", "sbrStorePot", "sbrCloseUsb"}));
    EXPECT_EQ(p.events, (std::vector<std::string>{"timer off", "interval 0"}));
    EXPECT_EQ(fs::exists(p.cfgPath()), !saveFails);
    EXPECT_EQ(p.sim.isOpen(), false);
    p.app->sbrShutdown();  // once: a later way out does nothing
    EXPECT_EQ(p.steps.size(), 5u);
  }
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
  p.app->commands().chooseCurrentRange(1);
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

TEST(Shutdown, NobodyAtTheScreenIsAskedNothingAndTheStoreAndCloseRun) {
  Program p("", /*withCfgFolder=*/false);
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  p.app->commands().setGainFactor(30);
  p.ticks(4);  // the wiper moves: its marker cannot make the missing settings folder
  EXPECT_FALSE(fs::exists(p.cfgPath().parent_path()));
  ::testing::internal::CaptureStderr();
  p.app->sbrShutdown(/*byUser=*/false);  // a signal, the session's end
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(p.shell.messages.empty());
  EXPECT_NE(err.find("Error Saving Configuration File."), std::string::npos) << err;
  EXPECT_NE(err.find(p.cfgPath().string()), std::string::npos) << err;
  EXPECT_EQ(p.sim.storeCount(), 1);
  EXPECT_EQ(p.sim.isOpen(), false);
}

// The next start says, once, that the last run's settings were not saved.
TEST(Shutdown, AnUnattendedSaveFailureIsShownOnceAtTheNextStart) {
  for (const bool folderMissing : {true, false}) {
    SCOPED_TRACE(folderMissing ? "the settings folder is missing" : "the file cannot be replaced");
    Program p("", /*withCfgFolder=*/!folderMissing);
    ASSERT_EQ(p.app->Main(), MainResult::Running);
    if (!folderMissing) fs::create_directories(p.cfgPath());  // a folder where the file should be
    ::testing::internal::CaptureStderr();
    p.app->sbrShutdown(/*byUser=*/false);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(p.shell.messages.empty());

    // The next runs, from a copy of that folder.
    const auto nextRun = [](const Program& before) {
      auto after = std::make_unique<Program>("", /*withCfgFolder=*/false);
      fs::copy(before.folder.path(), after->folder.path(),
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
      return after;
    };
    auto next = nextRun(p);
    if (!folderMissing) fs::remove_all(next->cfgPath());
    ASSERT_EQ(next->app->Main(), MainResult::Running);
    ASSERT_EQ(next->shell.notices.size(), 1u);
    EXPECT_TRUE(next->has("notice Velmora Settings"));
    EXPECT_NE(next->shell.notices[0].find("could not be saved"), std::string::npos);
    EXPECT_NE(next->shell.notices[0].find("Velmora.cfg"), std::string::npos) << next->shell.notices[0];
    next->app->sbrShutdown();
    auto third = nextRun(*next);
    ASSERT_EQ(third->app->Main(), MainResult::Running);
    EXPECT_TRUE(third->shell.notices.empty());
  }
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
  EXPECT_EQ(c.status().KeepOnTop, true);
  EXPECT_EQ(p.has("topmost on"), true);
  c.openWindow(WindowId::About);
  EXPECT_EQ(p.has("show VrsionF"), true);
  c.openWindow(WindowId::TrendChart);
  EXPECT_EQ(p.has("show TrendF"), true);

  c.setGainFactor(50);
  const InstrumentState s = c.status();
  EXPECT_EQ(s.Simulated, true);
  EXPECT_EQ(s.DeviceUsable, true);
  EXPECT_EQ(s.Serial, p.app->setup().UsbSerial);
  EXPECT_EQ(s.CurrentRangeChoice, 3);
  EXPECT_EQ(s.PeakRangeChoice, Commands::kAutoRange);
  EXPECT_EQ(s.GainFactor, 50);
  const auto& chain = p.app->setup().GainChain;
  EXPECT_DOUBLE_EQ(s.ChainGain, chain[0] * chain[1] * chain[2] * chain[3] * 0.5);
}

TEST(State, IsPublishedOnEveryChangeAndSaysWhatIsPendingUntilItsTickHasRun) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  Commands& c = p.app->commands();
  // A first run: the wiper is realigned by the first tick.
  EXPECT_TRUE(c.status().ResetGainPending);
  p.ticks(1);
  std::vector<InstrumentState> seen;
  p.app->states().subscribe([&](const InstrumentState& s) { seen.push_back(s); });
  const InstrumentState first = c.status();
  EXPECT_EQ(first.CurrentRangeChoice, Commands::kAutoRange);
  EXPECT_FALSE(first.pending());
  // A fresh install: no factor set yet, and every answer says 0.01.
  EXPECT_EQ(first.GainFactor, 0);
  const auto& chain = p.app->setup().GainChain;
  EXPECT_DOUBLE_EQ(first.ChainGain, chain[0] * chain[1] * chain[2] * chain[3] * 0.01);

  c.setGainFactor(50);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen.back().GainFactor, 50);
  EXPECT_TRUE(seen.back().GainPending);
  c.chooseCurrentRange(1);  // the cycle goes to the current panel first
  EXPECT_EQ(c.status().CurrentRangeChoice, 1);
  EXPECT_TRUE(c.status().CurrentPending);

  p.ticks(1);
  EXPECT_FALSE(c.status().CurrentPending);
  EXPECT_EQ(c.status().CurrentRange, 1);
  EXPECT_TRUE(c.status().GainPending);
  p.ticks(2);  // peak level, then the gain: the potentiometer moves to 50
  EXPECT_EQ(c.status().GainSet, 50);
  EXPECT_FALSE(c.status().pending());
  c.resetGainFactor();
  EXPECT_TRUE(c.status().ResetGainPending);
  p.ticks(1);
  EXPECT_FALSE(c.status().pending());
  EXPECT_EQ(p.sim.wiperPosition(), 49);  // parked at the bottom, then up to 50
  EXPECT_EQ(seen.size(), 7u);

  // A state that did not change is not delivered again.
  const std::size_t before = seen.size();
  p.app->publishState();
  EXPECT_EQ(seen.size(), before);
}

TEST(State, ARequestDuringItsPanelsServiceStaysPendingForTheNextOne) {
  Program p;
  p.cleanEnd();
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  Commands& c = p.app->commands();
  c.setGainFactor(20);
  // Arrives while the gain service pauses in its potentiometer stream:
  // recorded only; this service took 20.
  p.sleeper.inNextPause = [&c] { c.setGainFactor(30); };
  p.app->tick();
  EXPECT_EQ(c.status().GainSet, 20);
  EXPECT_TRUE(c.status().GainPending);
  const int wiperAt20 = p.sim.wiperPosition();
  for (int i = 0; i < 3 && c.status().GainPending; ++i) p.app->tick();
  EXPECT_EQ(c.status().GainSet, 30);
  EXPECT_FALSE(c.status().pending());
  EXPECT_EQ(p.sim.wiperPosition(), wiperAt20 + 10);  // counted and real position agree
}

TEST(Tick, MenuRequestsReopenTheDeviceAndRealignTheWiper) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  Commands& c = p.app->commands();
  c.pickGainPreset(4);  // 0.20
  p.ticks(1);           // the gain service moves the wiper from its counted place
  const int opens = p.sim.chipConfig().Opens;
  p.sim.setWiperPosition(70);  // the wiper slipped; the counted place did not
  c.initializeUsbDevice();
  c.resetGainFactor();
  EXPECT_TRUE(c.status().InitUsbPending && c.status().ResetGainPending);
  p.ticks(1);
  EXPECT_EQ(p.sim.chipConfig().Opens, opens + 1);
  EXPECT_EQ(p.sim.wiperPosition(), 19);
  EXPECT_FALSE(c.status().InitUsbPending);
  EXPECT_FALSE(c.status().ResetGainPending);
  EXPECT_TRUE(c.status().DeviceUsable);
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
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);  // header, run marker, current, peak, gain
  EXPECT_NE(text.find("\r\n2.500,event,,,,run started "), std::string::npos);
  EXPECT_NE(text.find("\r\n2.500,current,"), std::string::npos);
  EXPECT_NE(text.find("\r\n2.500,gain,"), std::string::npos);
}

TEST(ReadingsLog, AnInstrumentNamedBySerialShowsInTheCaptionTheRunMarkerAndTheState) {
  Program p("", true, true, "SIM00001");
  // The setup file names another device: --serial is the one opened.
  std::ofstream(p.folder.path() / "VelmoraCfg" / "Velmora.stp", std::ios::binary)
      << "[VELMORA]\r\nUSB = 0, 12345678\r\n";
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  const fs::path log = p.folder.path() / "readings.csv";
  EXPECT_EQ(p.app->commands().startLog(log.string()), "");
  p.ticks(1);
  EXPECT_EQ(p.shell.caption,
            "TransImpedance Amplifier Control - instrument SIM00001 - simulated instrument - logging to readings.csv");
  EXPECT_NE(readFile(log).find(",event,,,,run started "), std::string::npos);
  EXPECT_NE(readFile(log).find("; instrument SIM00001 (simulated),\r\n"), std::string::npos) << readFile(log);
  const InstrumentState s = p.app->commands().status();
  EXPECT_TRUE(s.DeviceUsable);
  EXPECT_EQ(s.NamedSerial, "SIM00001");
  EXPECT_EQ(s.Serial, "SIM00001");
}

TEST(ReadingsLog, ALogThatCannotBeOpenedIsReported) {
  Program p;
  const std::string path = (p.folder.path() / "missing" / "r.csv").string();
  const std::string error = p.app->commands().startLog(path);
  EXPECT_EQ(error.rfind("Cannot open the readings log " + path, 0), 0u);
  EXPECT_EQ(p.app->commands().logging(), false);
}

// The log's rows, without the header and the line ends.
std::vector<std::string> logRows(const fs::path& path) {
  std::vector<std::string> rows;
  std::istringstream in(readFile(path));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

std::size_t countPanel(const std::vector<std::string>& rows, const std::string& panel) {
  return static_cast<std::size_t>(std::count_if(
      rows.begin(), rows.end(), [&](const std::string& r) { return r.find("," + panel + ",") != std::string::npos; }));
}

// The device and bus faults behave alike in both modes: each test runs in
// the normal and in fast mode.
class LostDevice : public ::testing::TestWithParam<bool> {};
class SilentConverters : public ::testing::TestWithParam<bool> {};
std::string modeName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "fast" : "normal"; }
INSTANTIATE_TEST_SUITE_P(Modes, LostDevice, ::testing::Values(false, true), modeName);
INSTANTIATE_TEST_SUITE_P(Modes, SilentConverters, ::testing::Values(false, true), modeName);

TEST_P(LostDevice, ShowsInTheCaptionAndTheLogAndComesBackByItself) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  p.app->setFastMode(GetParam());
  const fs::path log = p.folder.path() / "readings.csv";
  ASSERT_EQ(p.app->commands().startLog(log.string()), "");
  std::vector<ReadingKind> events;
  p.app->readings().subscribe([&](const Reading& r) {
    if (r.Kind != ReadingKind::Service) events.push_back(r.Kind);
  });
  p.app->commands().pickGainPreset(4);  // 0.20
  p.ticks(4);
  const std::string logging = " - logging to readings.csv";
  const std::string standard = "TransImpedance Amplifier Control - simulated instrument";
  ASSERT_EQ(p.shell.caption, standard + logging);

  p.sim.setUnplugged(true);
  p.now = 10.0;
  p.app->control().PollStep = 1;
  p.ticks(1);  // the current read fails: the device is lost
  EXPECT_EQ(p.app->port().UsbOk(), kFalse);
  EXPECT_EQ(events, std::vector<ReadingKind>{ReadingKind::DeviceLost});
  EXPECT_EQ(p.shell.caption, standard + " - no device" + logging);
  const int opens = p.sim.chipConfig().Opens;
  p.now = 11.9;
  p.ticks(6);  // within 2 s of the loss: no new try, no zero readings logged
  EXPECT_EQ(p.sim.chipConfig().Opens, opens);

  p.sim.setUnplugged(false);
  p.sim.setWiperPosition(70);  // the power cycle moved the wiper
  p.now = 12.0;
  p.ticks(1);  // 2 s after the loss: reopened, the wiper realigned
  EXPECT_EQ(p.sim.chipConfig().Opens, opens + 1);
  EXPECT_EQ(p.app->port().UsbOk(), kTrue);
  EXPECT_EQ(p.sim.wiperPosition(), 19);
  EXPECT_EQ(events, (std::vector<ReadingKind>{ReadingKind::DeviceLost, ReadingKind::DeviceBack}));
  EXPECT_EQ(p.shell.caption, standard + logging);
  p.ticks(3);
  p.app->commands().stopLog();

  const std::vector<std::string> rows = logRows(log);
  const auto lost = std::find(rows.begin(), rows.end(), "10.000,event,,,,device lost,");
  const auto back = std::find(rows.begin(), rows.end(), "12.000,event,,,,device back,");
  ASSERT_NE(lost, rows.end());
  ASSERT_NE(back, rows.end());
  // Between the two no zeros for the current or the peak level. The gain did
  // not change: a gain row at most where the log had none yet (fast mode had
  // not shown the gain panel before the loss).
  const std::vector<std::string> gap(lost + 1, back);
  EXPECT_EQ(countPanel(gap, "current") + countPanel(gap, "peak"), 0u);
  EXPECT_EQ(countPanel(gap, "gain"), countPanel(std::vector<std::string>(rows.begin(), lost), "gain") == 0 ? 1u : 0u);
  const std::vector<std::string> after(back + 1, rows.end());
  EXPECT_GE(countPanel(after, "current"), 1u);
  EXPECT_GE(countPanel(after, "peak"), 1u);
}

// A setup file that does not say which device: the caption says so beside the
// missing device, and so does standard error (and the device list's note).
TEST(MissingDevice, ASetupFileWithoutAUsbKeyIsNamedInTheCaption) {
  struct Row {
    const char* name;
    const char* setup;  // nullptr: no setup file
    std::string_view captionNote;
    const char* stderrNote;
  };
  const std::vector<Row> rows = {
      {"no setup file", nullptr, kNoSetupFileNote, "No setup file at "},
      {"no USB key", "[VELMORA]\nUA = 0\n", kNoUsbKeyNote, "names no USB key"},
      {"a USB key", "[VELMORA]\nUSB = 0, 12345678\n", "", "asks for the device with serial number 12345678"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Program p("", true, /*simulated=*/false);
    if (row.setup != nullptr) std::ofstream(p.cfgPath().parent_path() / "Velmora.stp") << row.setup;
    p.sim.setUnplugged(true);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(p.app->Main(), MainResult::Running);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.shell.caption, std::string(kMainCaption) + std::string(kNoDeviceNote) + std::string(row.captionNote));
    EXPECT_NE(err.find(row.stderrNote), std::string::npos) << err;
  }
}

TEST_P(LostDevice, MissingAtStartUpShowsAtOnceAndIsOpenedOnceItComes) {
  Program p;
  p.sim.setUnplugged(true);
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  p.app->setFastMode(GetParam());
  const std::string standard = "TransImpedance Amplifier Control - simulated instrument";
  EXPECT_EQ(p.shell.caption, standard + " - no device");
  p.ticks(3);
  EXPECT_EQ(p.shell.caption, standard + " - no device");
  p.sim.setUnplugged(false);
  p.now = 4.5;
  p.ticks(1);
  EXPECT_EQ(p.app->port().UsbOk(), kTrue);
  EXPECT_EQ(p.shell.caption, standard);
}

TEST_P(LostDevice, StuckQueueCostsOneBoundedWaitAndCountsAsLost) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  p.app->setFastMode(GetParam());
  p.sim.setTxNeverDrains(true);
  p.app->control().PollStep = 1;
  p.sleeper.pauses.clear();
  p.ticks(1);
  EXPECT_EQ(p.app->port().UsbOk(), kFalse);
  const std::uint32_t waited = std::accumulate(p.sleeper.pauses.begin(), p.sleeper.pauses.end(), std::uint32_t{0});
  // The README's "one wait of at most a second", and the end pauses of the write.
  EXPECT_GE(waited, 1000u);
  EXPECT_LE(waited, 1000u + 60u);
  // Lost: the next ticks send nothing and wait for nothing.
  p.sleeper.pauses.clear();
  p.ticks(3);
  EXPECT_EQ(p.sleeper.pauses, std::vector<std::uint32_t>{});
}

// A chip whose transmit queue never drains, lost at the program's time
// lostAt; then a tick every step seconds up to lostAt + until: the times after
// the loss at which it was opened again.
std::vector<double> triesOfAStuckChip(Program& p, double& lostAt, double until, double step) {
  p.sim.setTxNeverDrains(true);
  p.app->control().PollStep = 1;
  p.ticks(1);
  EXPECT_EQ(p.app->port().UsbOk(), kFalse);
  lostAt = p.now;
  std::vector<double> tries;
  int opens = p.sim.chipConfig().Opens;
  for (int k = 1; k * step <= until + 1e-9; ++k) {
    p.now = lostAt + k * step;
    p.ticks(1);
    if (p.sim.chipConfig().Opens != opens) tries.push_back(std::round((p.now - lostAt) * 10) / 10);
    opens = p.sim.chipConfig().Opens;
  }
  return tries;
}

TEST_P(LostDevice, AChipThatOpensButStaysStuckIsTriedLessAndLessOften) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  p.app->setFastMode(GetParam());
  double lostAt = 0;
  // Each reopen succeeds and its first write waits once more: the tries then
  // come 2, 4, 8 and 16 s after each loss, never closer.
  EXPECT_EQ(triesOfAStuckChip(p, lostAt, 32.0, 0.1), (std::vector<double>{2.0, 6.0, 14.0, 30.0}));

  // Once a service goes through, a later loss is tried again after 2 s.
  p.sim.setTxNeverDrains(false);
  p.now = lostAt + 62.0;
  p.ticks(1);
  ASSERT_EQ(p.app->port().UsbOk(), kTrue);
  p.now = lostAt + 80.0;
  p.ticks(3);
  p.sim.setUnplugged(true);
  p.app->control().PollStep = 1;
  p.ticks(1);
  ASSERT_EQ(p.app->port().UsbOk(), kFalse);
  p.sim.setUnplugged(false);
  p.now = lostAt + 82.0;
  p.ticks(1);
  EXPECT_EQ(p.app->port().UsbOk(), kTrue);
}

TEST_P(SilentConverters, AreNoReadingsButAnEventPairAGapAndANoteInTheCaption) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  p.app->setFastMode(GetParam());
  const fs::path log = p.folder.path() / "readings.csv";
  ASSERT_EQ(p.app->commands().startLog(log.string()), "");
  std::vector<Reading> seen;
  p.app->readings().subscribe([&](const Reading& r) { seen.push_back(r); });
  p.ticks(4);
  const std::int16_t range = p.app->igrp().engine().range();
  const std::string standard = "TransImpedance Amplifier Control - simulated instrument";

  // The USB chip works; the converters do not acknowledge (supply off).
  p.sim.setSlaveSilent(true);
  p.now = 5.0;
  p.ticks(6);
  EXPECT_EQ(p.app->port().UsbOk(), kTrue);
  EXPECT_EQ(p.shell.caption, standard + " - instrument not answering - logging to readings.csv");
  const InstrumentState silent = p.app->commands().status();
  EXPECT_FALSE(silent.CurrentAnswering);
  EXPECT_FALSE(silent.PeakAnswering);
  EXPECT_EQ(p.app->igrp().engine().range(), range);  // automatic ranging does not chase it
  const auto count = [&](ReadingKind kind) {
    return std::count_if(seen.begin(), seen.end(), [&](const Reading& r) { return r.Kind == kind; });
  };
  EXPECT_EQ(count(ReadingKind::NoAnswer), 2);
  for (const Reading& r : seen) {
    if (r.Kind == ReadingKind::Service && r.Source != Panel::Gain && r.Seconds >= 5.0) EXPECT_FALSE(r.Answered);
  }

  p.sim.setSlaveSilent(false);
  p.now = 7.0;
  p.ticks(3);
  EXPECT_EQ(count(ReadingKind::Answering), 2);
  EXPECT_EQ(p.shell.caption, standard + " - logging to readings.csv");
  EXPECT_TRUE(p.app->commands().status().CurrentAnswering);
  p.app->commands().stopLog();

  const std::vector<std::string> rows = logRows(log);
  const auto silentFrom = std::find(rows.begin(), rows.end(), "5.000,event,,,,no answer from the current converter,");
  const auto backAt = std::find(rows.begin(), rows.end(), "7.000,event,,,,the current converter answers again,");
  ASSERT_NE(silentFrom, rows.end());
  ASSERT_NE(backAt, rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "5.000,event,,,,no answer from the peak-level converter,"), rows.end());
  // Between them only gain rows and the peak converter's own event.
  const std::vector<std::string> gap(silentFrom + 1, backAt);
  EXPECT_EQ(countPanel(gap, "current") + countPanel(gap, "peak"), 0u);
  EXPECT_GE(countPanel(std::vector<std::string>(backAt + 1, rows.end()), "current"), 1u);
}

TEST_P(LostDevice, AReplugThatReadsIsTriedAgainAfterTwoSecondsEveryTime) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  p.app->setFastMode(GetParam());
  std::vector<std::pair<ReadingKind, double>> events;
  p.app->readings().subscribe([&](const Reading& r) {
    if (r.Kind == ReadingKind::DeviceLost || r.Kind == ReadingKind::DeviceBack) events.emplace_back(r.Kind, r.Seconds);
  });
  p.ticks(3);
  // Eight short plugs: each reads once, then goes again after a second.
  for (int cycle = 0; cycle < 8; ++cycle) {
    SCOPED_TRACE(cycle);
    p.sim.setUnplugged(true);
    p.app->control().PollStep = 1;
    p.ticks(1);
    ASSERT_EQ(p.app->port().UsbOk(), kFalse);
    const double lostAt = p.now;
    p.sim.setUnplugged(false);
    p.now = lostAt + 1.9;
    p.ticks(1);
    EXPECT_EQ(p.app->port().UsbOk(), kFalse);  // not before 2 s
    p.now = lostAt + 2.0;
    p.ticks(1);
    EXPECT_EQ(p.app->port().UsbOk(), kTrue);
    p.now = lostAt + 3.0;
  }
  ASSERT_EQ(events.size(), 16u);
  for (std::size_t i = 0; i < events.size(); i += 2) {
    EXPECT_EQ(events[i].first, ReadingKind::DeviceLost);
    EXPECT_EQ(events[i + 1].first, ReadingKind::DeviceBack);
  }
}

TEST_P(LostDevice, AChipThatOpensButNeverEchoesWritesNoBackAndNoLostRows) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  p.app->setFastMode(GetParam());
  std::vector<ReadingKind> events;
  p.app->readings().subscribe([&](const Reading& r) {
    if (r.Kind == ReadingKind::DeviceLost || r.Kind == ReadingKind::DeviceBack) events.push_back(r.Kind);
  });
  p.sim.setTxNeverDrains(true);
  p.app->control().PollStep = 1;
  p.ticks(1);
  ASSERT_EQ(events, std::vector<ReadingKind>{ReadingKind::DeviceLost});
  // Reopened twice; each time the first write fails before any service.
  p.now += 2.0;
  p.ticks(1);
  p.now += 4.0;
  p.ticks(1);
  EXPECT_EQ(p.sim.chipConfig().Opens, 3);
  EXPECT_EQ(events, std::vector<ReadingKind>{ReadingKind::DeviceLost});
  // It answers again: back once the next service goes through.
  p.sim.setTxNeverDrains(false);
  p.now += 8.0;
  p.ticks(1);
  EXPECT_EQ(events, (std::vector<ReadingKind>{ReadingKind::DeviceLost, ReadingKind::DeviceBack}));
}

TEST_P(LostDevice, TheTriesOfAChipThatNeverReadsStopGrowingAtAMinute) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  p.app->setFastMode(GetParam());
  double lostAt = 0;
  const std::vector<double> tries = triesOfAStuckChip(p, lostAt, 320.0, 1.0);
  std::vector<double> waits;
  for (std::size_t i = 0; i < tries.size(); ++i) waits.push_back(tries[i] - (i == 0 ? 0.0 : tries[i - 1]));
  // 2 s doubling to the README's 64 s, then no longer.
  EXPECT_EQ(waits, (std::vector<double>{2, 4, 8, 16, 32, 64, 64, 64, 64}));
}

// A failure thrown inside the instrument's cycle (here by a front end's sink
// of the readings) ends in one place: it is reported, the device is
// initialised again and the cycle goes on.
TEST(Tick, AFailureInTheCycleIsReportedAndTheCycleGoesOn) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  bool thrown = false;
  std::size_t served = 0;
  p.app->readings().subscribe([&](const Reading& r) {
    if (r.Kind != ReadingKind::Service) return;
    ++served;
    if (!thrown) {
      thrown = true;
      throw std::runtime_error("a sink failed");
    }
  });
  ::testing::internal::CaptureStderr();
  for (int k = 0; k < 6 && !thrown; ++k) EXPECT_NO_THROW(p.app->tick());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(thrown);
  EXPECT_NE(err.find("the instrument's cycle failed (a sink failed)"), std::string::npos) << err;
  EXPECT_FALSE(isSet(p.app->control().TmrBusy));
  EXPECT_TRUE(p.timer.enabled);
  EXPECT_TRUE(p.app->commands().status().InitUsbPending);
  const int opens = p.sim.chipConfig().Opens;
  for (int k = 0; k < 4; ++k) p.app->tick();
  EXPECT_EQ(p.sim.chipConfig().Opens, opens + 1);
  EXPECT_EQ(p.app->port().UsbOk(), kTrue);
  EXPECT_GE(served, 4u);
}

// Fast mode on the simulated converters at their own rates: fast mode writes
// 240 results a second; with a tick every millisecond each converter is read
// well within its conversion time, so every result is taken once, none twice,
// none skipped.
TEST(FastMode, EveryResultIsReadOnceWhileTheCycleKeepsUp) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  std::string error;
  // 12 to 36 uA and 1.25 to 3 V over 4 s (the 2 s run starts 1 s in): in
  // band at gain code 0, so that no gain byte restarts a conversion, and
  // rising by more than a 12-bit count from one of the 240 results a second
  // to the next, so that none repeats.
  auto scene = Scene::fromText("0 12 1.25\n4 36 3\n", error);
  ASSERT_TRUE(scene.has_value()) << error;
  p.sim.setScene(*scene);
  p.sim.setConverterGainCode(0x90, 0);
  p.sim.setConverterGainCode(0x92, 0);
  p.sim.setConverterRates(true);
  p.app->setFastMode(true);
  EXPECT_TRUE(p.app->commands().status().Fast);
  std::vector<double> current;
  std::size_t peak = 0;
  p.app->readings().subscribe([&](const Reading& r) {
    if (r.Kind != ReadingKind::Service) return;
    if (r.Source == Panel::Current) current.push_back(r.Counts);
    if (r.Source == Panel::Peak) ++peak;
  });
  for (int k = 0; k < 2000; ++k) {  // 2 s
    p.simNow += 0.001;
    p.now += 0.001;
    p.ticks(1);
    // At once after a reading; after none an eighth of the conversion time
    // the converters report (1/15 s until the fast rate is written).
    ASSERT_TRUE(p.timer.interval == 0 || p.timer.interval == 8 || p.timer.interval == VelmoraM::kFastWaitMs)
        << p.timer.interval;
  }
  // Fast mode wrote the 240/s rate first; the result that may have been made
  // before that write is the one new result not counted.
  EXPECT_EQ(p.sim.converterConfig(0x90) & 0x0C, 0);
  EXPECT_GE(p.sim.converterConversions(0x90), 470u);
  EXPECT_GE(current.size() + 2, p.sim.converterConversions(0x90));
  EXPECT_EQ(current.size() + 1, p.sim.converterResultsRead(0x90));
  EXPECT_GE(peak + 2, p.sim.converterConversions(0x92));
  EXPECT_EQ(peak + 1, p.sim.converterResultsRead(0x92));
  EXPECT_TRUE(std::is_sorted(current.begin(), current.end(), std::less_equal<>()));
  EXPECT_EQ(std::adjacent_find(current.begin(), current.end()), current.end());
  EXPECT_EQ(p.sim.converterGainCode(0x90), 0);  // no gain step was written
}

// The wait after a read that found no new result counts from that read's
// start: a transaction that took as long on the wire has waited already.
TEST(FastMode, TheWaitAfterAResultReadBeforeCountsFromTheReadsStart) {
  struct Row {
    const char* name;
    double transactionMs;
    std::int32_t wait;
  };
  const Row rows[] = {
      {"an instant read waits the whole 2 ms", 0.0, VelmoraM::kFastWaitMs},
      {"a read of 1.2 ms waits the rest", 1.2, 1},
      {"a read of 3 ms does not wait", 3.0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Program p;
    ASSERT_EQ(p.app->Main(), MainResult::Running);
    p.sim.setConverterRates(true);
    p.app->setFastMode(true);
    p.sim.onWriteRead = [&p, &row] { p.now += row.transactionMs / 1000.0; };
    // The converters' clock stands still: after the first reads every result was read before.
    p.ticks(20);
    EXPECT_EQ(p.timer.interval, row.wait);
  }
}

// A gain change in fast mode is served by the next tick after the channel in
// hand; nothing else moves the potentiometer.
TEST(FastMode, TheGainIsServedOnlyWhenAChangeWaits) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  p.app->setFastMode(true);
  std::vector<Panel> served;
  p.app->readings().subscribe([&](const Reading& r) {
    if (r.Kind == ReadingKind::Service) served.push_back(r.Source);
  });
  p.ticks(6);
  EXPECT_EQ(std::count(served.begin(), served.end(), Panel::Gain), 0);
  p.app->commands().pickGainPreset(4);  // 0.20
  EXPECT_TRUE(p.app->commands().status().GainPending);
  served.clear();
  p.ticks(4);
  EXPECT_EQ(std::count(served.begin(), served.end(), Panel::Gain), 1);
  EXPECT_FALSE(p.app->commands().status().GainPending);
  EXPECT_EQ(p.sim.wiperPosition(), 19);
  p.app->setFastMode(false);
  EXPECT_FALSE(p.app->commands().status().Fast);
}

// The gain panel's bar follows the peak level: fast mode shows it again at the
// normal cycle's pace from what it knows, and moves no wiper for it.
TEST(FastMode, TheGainPanelFollowsThePeakLevelWithoutATransaction) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  p.app->setFastMode(true);
  std::vector<double> shown;
  p.app->readings().subscribe([&](const Reading& r) {
    if (r.Kind == ReadingKind::Service && r.Source == Panel::Gain) shown.push_back(r.Seconds);
  });
  const int wiper = p.sim.wiperPosition();
  const auto streamsBefore = p.sim.busLog().size();
  for (int i = 0; i < 30; ++i) {  // 1.5 s of the program's clock
    p.now += 0.05;
    p.ticks(1);
  }
  // Every 0.3 s, at the first new peak reading after that (one every 0.1 s here).
  ASSERT_GE(shown.size(), 4u);
  EXPECT_LE(shown.size(), 5u);
  for (std::size_t i = 1; i < shown.size(); ++i) {
    EXPECT_NEAR(shown[i] - shown[i - 1], 0.3, 0.01) << i;
  }
  EXPECT_EQ(p.sim.wiperPosition(), wiper);
  // Only the converters were asked: two transactions a tick at most.
  EXPECT_LE(p.sim.busLog().size() - streamsBefore, 60u);
  EXPECT_FALSE(p.app->commands().status().GainPending);
}

// A FIFO whose reader goes away: the next write fails (EPIPE), as a full disk would.
struct BrokenPipe {
  explicit BrokenPipe(const fs::path& where) : path(where) {
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  }
  void breakIt() {
    ::close(reader);
    reader = -1;
  }
  ~BrokenPipe() {
    if (reader >= 0) ::close(reader);
    std::signal(SIGPIPE, SIG_DFL);
  }
  fs::path path;
  int reader = -1;
};

TEST(WriteFailure, LogAndTraceStopWithANoticeAndTheCycleGoesOn) {
  struct Row {
    const char* name;
    bool trace;
    const char* title;
    const char* note;
  };
  const Row rows[] = {
      {"readings log", false, "notice Velmora Readings Log", " - logging stopped"},
      {"bus trace", true, "notice Velmora Bus Trace", " - trace stopped"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Program p;
    ASSERT_EQ(p.app->Main(), MainResult::Running);
    BrokenPipe pipe(p.folder.path() / "pipe");
    ASSERT_GE(pipe.reader, 0);
    const std::string path = pipe.path.string();
    ASSERT_EQ(row.trace ? p.app->recorder().startTrace(path) : p.app->commands().startLog(path), "");
    pipe.breakIt();
    p.ticks(2);
    EXPECT_EQ(p.has(row.title), true);
    ASSERT_EQ(p.shell.notices.size(), 1u);
    EXPECT_NE(p.shell.notices[0].find("Broken pipe"), std::string::npos) << p.shell.notices[0];
    EXPECT_EQ(p.shell.messages.size(), 0u);  // no box that waits inside the tick
    EXPECT_EQ(p.shell.caption, std::string("TransImpedance Amplifier Control - simulated instrument") + row.note);
    EXPECT_EQ(p.timer.enabled, true);
    p.ticks(3);
    EXPECT_EQ(p.shell.notices.size(), 1u);  // said once
  }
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

TEST(TickPause, ACommandDuringAPausedTickOnlyRecordsItsChoice) {
  Program p;
  p.cleanEnd();  // no first-run realignment in the first tick
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  p.app->tick();  // the first tick serves nothing
  ControlState seen{};
  bool timerWasOn = true;
  // In the current panel's write pause, as the instrument's thread runs a
  // command posted meanwhile.
  p.sleeper.inNextPause = [&p, &seen, &timerWasOn] {
    p.app->commands().choosePeakRange(2);
    p.app->commands().setGainFactor(40);
    seen = p.app->control();
    timerWasOn = p.timer.enabled;
    // A timer event now finds the tick busy and does nothing.
    p.app->tick();
  };
  p.app->tick();
  EXPECT_EQ(seen.TmrBusy, kTrue);
  EXPECT_FALSE(timerWasOn);
  EXPECT_EQ(seen.VGrpSel, 2);
  EXPECT_EQ(seen.GnFctr, 40);
  EXPECT_EQ(seen.PollStep, 1);  // not redirected while the tick runs
  // The tick's read was finished and published once.
  EXPECT_EQ(p.app->readings().serviceCount(Panel::Current), 1u);
  EXPECT_EQ(p.app->control().TmrBusy, kFalse);
  EXPECT_EQ(p.app->control().VGrpSel, 2);
}

// The filter and the null of remote control, at the photocurrents the rows
// give: what the panel's read-out shows, what the log's row carries and what
// FETC? answers are the same filtered or nulled value, and the caption says
// which is on until *RST turns it off.
TEST(ReadingMath, TheReadOutTheLogAndScpiShowTheFilteredValueAndTheCaptionSaysSo) {
  constexpr double kSkip = -1;  // a service whose shown value the row does not check
  struct Row {
    const char* name;
    const char* line;
    std::vector<double> inputs;  // uA, one current service each
    std::vector<double> shown;   // uA, the filtered value of each service (or kSkip)
    const char* note;
  };
  const Row rows[] = {
      {"moving 3",
       "AVER:TCON MOV;COUN 3;STAT ON",
       {1.0, 1.5, 2.0, 2.5},
       {kSkip, kSkip, 1.5, 2.0},
       " - averaging (current)"},
      {"moving 1 is the reading", "AVER:COUN 1;STAT ON", {1.0, 2.5}, {1.0, 2.5}, " - averaging (current)"},
      {"repeating 2 holds each block's mean",
       "AVER:TCON REP;COUN 2;STAT ON",
       {1.0, 2.0, 1.5, 2.5, 1.0},
       {1.0, 1.5, 1.5, 2.0, 2.0},
       " - averaging (current)"},
      {"repeating 3",
       "AVER:TCON REP;COUN 3;STAT ON",
       {1.0, 2.0, 2.4, 1.0},
       {1.0, 1.5, 1.8, 1.8},
       " - averaging (current)"},
      {"null", "CALC:NULL:OFFS 1.5e-6;STAT ON", {1.0, 2.5}, {-0.5, 1.0}, " - null (current)"},
      {"moving 2 and a null",
       "AVER:COUN 2;STAT ON;:CALC:NULL:OFFS 1uA;STAT ON",
       {2.0, 1.0, 2.0},
       {kSkip, 0.5, 0.5},
       " - averaging and null (current)"},
      // The caption's note of both panels, and of the peak level's alone.
      {"both panels averaged", "AVER ON;:SENS:PEAK:AVER ON", {1.0}, {kSkip}, " - averaging"},
      {"the peak level's null", "CONF:PEAK;:CALC:NULL:STAT ON;:CONF:CURR", {}, {}, " - null (peak level)"},
      {"each on its own panel",
       "AVER ON;:CONF:PEAK;:CALC:NULL:STAT ON;:CONF:CURR",
       {},
       {},
       " - averaging (current) - null (peak level)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Program p;
    ASSERT_EQ(p.app->Main(), MainResult::Running);
    const fs::path log = p.folder.path() / "readings.csv";
    ASSERT_EQ(p.app->commands().startLog(log.string()), "");
    // Remote control as a front end: its settings reach the filter stage
    // through the link's commands.
    InstrumentLink link(*p.app, nullptr);
    scpi::Session session(link.commands(), link.readings(), "1.0.0", &link.remote().status());
    std::optional<Reading> latest;
    p.app->readings().subscribe([&](const Reading& r) {
      if (r.Kind == ReadingKind::Service && r.Source == Panel::Current) latest = r;
    });
    const auto serve = [&](double microamps) {
      p.sim.setInputs(microamps, 0.5);
      latest.reset();
      for (int i = 0; i < 8 && !latest; ++i) p.ticks(1);
      ASSERT_TRUE(latest.has_value());
    };
    // On the 3 uA range, where every input reads at full resolution.
    session.execute("SENS:CURR:RANG 3e-6");
    serve(1.0);
    serve(1.0);
    const std::string plain = p.shell.caption;
    EXPECT_EQ(session.execute(row.line).What, scpi::Outcome::Kind::Nothing);
    EXPECT_EQ(session.execute("SYST:ERR?").Reply, "0,\"No error\"");
    EXPECT_EQ(p.shell.caption, plain + row.note);
    for (std::size_t i = 0; i < row.inputs.size(); ++i) {
      SCOPED_TRACE(i);
      serve(row.inputs[i]);
      const Reading& r = *latest;
      EXPECT_TRUE(r.Filtered);
      EXPECT_NEAR(r.RawValue, row.inputs[i] + p.app->setup().UaOffset, 0.01);
      if (row.shown[i] != kSkip) EXPECT_NEAR(r.Value, row.shown[i] + p.app->setup().UaOffset, 0.01);
      // One value everywhere: the read-out in its range's pattern, the
      // panel the window paints, the log's row and the remote answer.
      EXPECT_EQ(r.Range, 2);
      EXPECT_EQ(r.Readout, (r.Value < 0 ? "-" : "") + formatReadout(kCurrentChannel.Ranges[2], std::abs(r.Value)));
      EXPECT_EQ(p.app->readings().latest(Panel::Current)->Channel->Readout.Caption, r.Readout);
      const std::string text = readFile(log);
      const std::size_t at = text.rfind(",current,");
      ASSERT_NE(at, std::string::npos);
      const std::string rowText = text.substr(at, text.find("\r\n", at) - at);
      EXPECT_NE(rowText.find("," + r.Readout + ",uA"), std::string::npos) << rowText;
      EXPECT_EQ(session.execute("FETC:CURR?").Reply, scpi::formatValue(r.Value * 1e-6));
    }
    EXPECT_EQ(session.execute("*RST").What, scpi::Outcome::Kind::Nothing);
    EXPECT_EQ(p.shell.caption, plain);
    serve(1.0);
    EXPECT_FALSE(latest->Filtered);
  }
}

}  // namespace
}  // namespace velmora
