// The files a run leaves for the next one, on the simulated instrument: the
// wiper marker against a save that failed, a damaged configuration file and a
// first run; the readings log's run marker and its gain and start rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Application.hpp"
#include "app/tests/AppFakes.hpp"
#include "sim/SimDriver.hpp"
#include "velmora/Version.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One program in a folder of its own, with the simulated instrument at a
// wiper position of the test's choosing.
struct AppRun {
  explicit AppRun(const fs::path& from = {}, bool simulated = true) {
    if (!from.empty()) fs::copy(from, folder.path(), fs::copy_options::recursive);
    fs::create_directories(folder.path() / "VelmoraCfg");
    const std::string exe = (folder.path() / "Velmora").string();
    AppPlatform platform{timer, sleeper};
    platform.Shell = &shell;
    platform.Dialog = &dialog;
    platform.MainForm = &mainForm;
    platform.HelpForm = &helpForm;
    platform.Screen = &screen;
    platform.Clock = [this] { return now; };
    platform.Paths = PathRule([exe] { return exe; }, [this] { return (folder.path() / "home").string(); });
    app = std::make_unique<Application>(platform, sim, simulated, "");
  }
  fs::path cfgPath() const { return folder.path() / "VelmoraCfg" / "Velmora.cfg"; }
  fs::path markerPath() const { return folder.path() / "VelmoraCfg" / "Velmora.wiper"; }
  void writeCfg(const std::string& text) const { std::ofstream(cfgPath(), std::ios::binary) << text; }
  void writeSetup(const std::string& text) const {
    std::ofstream(folder.path() / "VelmoraCfg" / "Velmora.stp", std::ios::binary) << text;
  }
  fs::path logPath() const { return folder.path() / "readings.csv"; }
  // The log's rows after its header, without their line ends.
  std::vector<std::string> logRows() const {
    std::vector<std::string> rows;
    std::istringstream in(readFile(logPath()));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) rows.push_back(line.substr(0, line.find('\r')));
    return rows;
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      app->velmora().sbrPollTick();
      now += 0.1;
    }
  }

  testing::TempFolder folder;
  testing::EventLog events;
  testing::FakeShell shell{events};
  testing::FakeTimer timer{events};
  testing::ScriptedDialog dialog;
  testing::FakeForm mainForm;
  testing::FakeForm helpForm;
  testing::FakeScreen screen;
  RecordingSleeper sleeper;
  SimDriver sim{Scene::constant(10.0, 0.5), [] { return 1.0; }};
  double now = 2.5;
  std::unique_ptr<Application> app;
};

const std::string kAt37 = "[WINDOWS]\r\n\r\n[PGrp]\r\nPotPos =      37\r\n\r\n";

// A gain chosen in a run whose save failed is on the wiper but not in the
// file: the marker stays, and the next start puts the wiper where the file's
// gain (the one it shows) says, and says so once.
TEST(WiperMarker, StaysUntilTheGainIsSavedAndTheNextStartRealigns) {
  AppRun first;
  first.writeCfg(kAt37);
  first.sim.setWiperPosition(36);
  ASSERT_EQ(first.app->Main(), MainResult::Running);
  first.ticks(3);
  EXPECT_EQ(first.sim.wiperPosition(), 36);  // a clean start moves nothing
  first.app->commands().setGainFactor(55);
  first.ticks(3);
  ASSERT_EQ(first.sim.wiperPosition(), 54);
  // The file cannot be replaced: a folder stands where the new one would go.
  fs::remove(first.cfgPath());
  fs::create_directories(first.cfgPath());
  ::testing::internal::CaptureStderr();
  first.app->sbrShutdown(/*byUser=*/false);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists(first.markerPath()));

  fs::remove_all(first.cfgPath());
  first.writeCfg(kAt37);  // what the file kept
  AppRun next(first.folder.path());
  next.sim.setWiperPosition(54);  // what the instrument stored
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(next.app->Main(), MainResult::Running);
  next.ticks(3);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(next.sim.wiperPosition(), 36);
  EXPECT_EQ(next.app->commands().status().GainSet, 37);
  EXPECT_EQ(count(err, "is put at the gain factor shown, 0.37"), 1u) << err;
  ASSERT_EQ(next.shell.notices.size(), 1u);
  EXPECT_NE(next.shell.notices[0].find("could not be saved"), std::string::npos) << next.shell.notices[0];
  EXPECT_NE(next.shell.notices[0].find("is put at the gain factor shown, 0.37"), std::string::npos)
      << next.shell.notices[0];

  // A clean end: saved and stored, so the marker goes and the start after says nothing.
  next.app->sbrShutdown();
  EXPECT_FALSE(fs::exists(next.markerPath()));
  AppRun third(next.folder.path());
  third.sim.setWiperPosition(36);
  ASSERT_EQ(third.app->Main(), MainResult::Running);
  third.ticks(3);
  EXPECT_TRUE(third.shell.notices.empty());
  EXPECT_EQ(third.sim.wiperPosition(), 36);
}

// A configuration file whose gain setting cannot be read whole shows 0.01
// (or the value the reader makes of it): the wiper is put there too, the
// start says so once, and the save writes the gain shown.
TEST(DamagedConfiguration, RealignsTheWiperToTheGainShownAndSaysSo) {
  std::string random(2048, '\0');
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919 + 13) % 251);
  const struct {
    const char* name;
    std::string content;
    int shown;  // the gain factor shown, in hundredths
  } rows[] = {
      {"random bytes", random, 1},
      {"cut before [PGrp]", "[WINDOWS]\r\nVelmoraF = 1, 1200, 2400\r\n\r\n[Velmora]\r\nOnTop =       0\r\n", 1},
      {"a 10 MB line", "[WINDOWS]\r\nHelpF = 1" + std::string(10 << 20, ' ') + "\r\n[PGrp]\r\nPotPos = 55\r\n", 1},
      {"an exponent beyond a double", "[PGrp]\r\nPotPos = 1e999\r\n", 1},
      {"no value", "[PGrp]\r\nPotPos =\r\n", 1},
      {"below 1", "[PGrp]\r\nPotPos = -5\r\n", 1},
      {"cut inside PotPos = 55", "[WINDOWS]\r\n\r\n[PGrp]\r\nPotPos =      5", 1},
      {"above 100", "[PGrp]\r\nPotPos = 250\r\n", 100},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AppRun run;
    run.writeCfg(row.content);
    run.sim.setWiperPosition(54);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(run.app->Main(), MainResult::Running);
    run.ticks(6);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.sim.wiperPosition(), row.shown - 1);
    EXPECT_EQ(run.app->commands().status().GainSet, row.shown);
    EXPECT_EQ(run.app->gainPanel().Gain.Caption, formatPattern(row.shown / 100.0, "0.00"));
    EXPECT_EQ(count(err, "holds no whole gain setting"), 1u) << err;
    ASSERT_EQ(run.shell.notices.size(), 1u);
    EXPECT_NE(run.shell.notices[0].find("holds no whole gain setting"), std::string::npos);
    run.app->sbrShutdown();
    EXPECT_NE(readFile(run.cfgPath()).find("PotPos =      " + std::to_string(row.shown) + "\r\n"), std::string::npos)
        << readFile(run.cfgPath());
  }
}

// A first run realigns quietly and saves the gain it shows, 0.01.
TEST(FirstRun, SavesTheGainItShows) {
  AppRun run;
  run.sim.setWiperPosition(54);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(run.app->Main(), MainResult::Running);
  run.ticks(3);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.sim.wiperPosition(), 0);
  EXPECT_TRUE(run.shell.notices.empty());
  EXPECT_EQ(err.find("the wiper is put"), std::string::npos) << err;
  run.app->sbrShutdown();
  EXPECT_NE(readFile(run.cfgPath()).find("PotPos =      1\r\n"), std::string::npos) << readFile(run.cfgPath());
}

std::size_t countPanel(const std::vector<std::string>& rows, const std::string& panel) {
  return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
    return row.find("," + panel + ",") != std::string::npos;
  }));
}

// Each run's marker names the program's version and the instrument: the
// simulated one, or the serial number the setup file asks for (named before
// the start-up opens it, for a log of the command line).
TEST(RunMarker, NamesTheVersionAndTheInstrument) {
  const std::string version = std::string("; Velmora ") + VELMORA_VERSION + "; instrument ";
  {
    AppRun run;
    ASSERT_EQ(run.app->Main(), MainResult::Running);
    ASSERT_EQ(run.app->commands().startLog(run.logPath().string()), "");
    const auto rows = run.logRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].rfind("2.500,event,,,,run started ", 0), 0u) << rows[0];
    EXPECT_NE(rows[0].find(version + "simulated,"), std::string::npos) << rows[0];
  }
  {
    AppRun run({}, /*simulated=*/false);
    run.writeSetup("[VELMORA]\r\nUSB = 0, 12345678\r\n");
    ASSERT_EQ(run.app->startFiles("", run.logPath().string()), "");
    ASSERT_EQ(run.app->Main(), MainResult::Running);
    run.ticks(3);
    const auto rows = run.logRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows[0].find(version + "12345678,"), std::string::npos) << rows[0];
    // The device opened is the one named: no row says otherwise.
    EXPECT_EQ(countPanel(rows, "event"), 1u);
  }
}

// The gain panel is shown every 0.3 s; the log writes a gain row only when
// its read-out or its overall gain changes.
TEST(ReadingsLogRows, AGainRowOnlyWhenTheGainChanges) {
  AppRun run;
  run.writeCfg(kAt37);
  ASSERT_EQ(run.app->Main(), MainResult::Running);
  ASSERT_EQ(run.app->commands().startLog(run.logPath().string()), "");
  run.ticks(30);
  EXPECT_EQ(countPanel(run.logRows(), "gain"), 1u);
  EXPECT_GE(countPanel(run.logRows(), "current"), 9u);
  run.app->commands().setGainFactor(50);
  run.ticks(30);
  const auto rows = run.logRows();
  ASSERT_EQ(countPanel(rows, "gain"), 2u);
  EXPECT_NE(std::find_if(rows.begin(), rows.end(),
                         [](const std::string& row) { return row.find(",gain,,,,0.50,") != std::string::npos; }),
            rows.end());
}

// Without a device from the start the log says why no readings come, once,
// whether it was started before the start-up or after it.
TEST(ReadingsLogRows, AStartWithoutADeviceIsAnEventWithTheReason) {
  for (const bool fromCommandLine : {true, false}) {
    SCOPED_TRACE(fromCommandLine ? "--log" : "Log Readings...");
    AppRun run({}, /*simulated=*/false);
    run.writeSetup("[VELMORA]\r\nUSB = 0, 87654321\r\n");
    if (fromCommandLine) ASSERT_EQ(run.app->startFiles("", run.logPath().string()), "");
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(run.app->Main(), MainResult::Running);
    (void)::testing::internal::GetCapturedStderr();
    if (!fromCommandLine) ASSERT_EQ(run.app->commands().startLog(run.logPath().string()), "");
    run.ticks(30);
    const auto rows = run.logRows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_NE(rows[0].find("; instrument 87654321,"), std::string::npos) << rows[0];
    EXPECT_EQ(rows[1].rfind("2.500,event,,,,no device: The setup file ", 0), 0u) << rows[1];
    EXPECT_NE(rows[1].find("asks for the device with serial number 87654321; no device with that serial number is "
                           "plugged in."),
              std::string::npos)
        << rows[1];
    EXPECT_EQ(countPanel(rows, "event"), 2u);
    EXPECT_EQ(countPanel(rows, "current") + countPanel(rows, "peak"), 0u);
    EXPECT_EQ(countPanel(rows, "gain"), 1u);
  }
}

// The setup file's message names what the file really asked for (the
// defaults, for a file that is not used) and the line that failed, escapes
// control characters, and tells a line it cannot read from a missing file.
TEST(SetupMessages, NameWhatWasAskedForAndTheLineThatFailed) {
  const struct {
    const char* name;
    std::string setup;
    std::string said;
    std::string_view caption;
  } rows[] = {
      {"an exponent beyond a double", "[VELMORA]\rUSB = 0, 87654321\rUA = 1e999\r",
       "Velmora.stp is not used: its line 3 \"UA = 1e999\" fails (number out of range); the defaults ask for the "
       "device with serial number 12345678; no device",
       kSetupUnusableNote},
      {"a NUL after the serial number", std::string("[VELMORA]\rUSB = 0, 8765") + '\0' + "\x1B[2J\r",
       "Velmora.stp asks for the device with serial number 8765\\x00\\x1B[2J; no device with that serial number is "
       "plugged in.",
       ""},
      {"a 10 MB line", "[VELMORA]\rUSB = 0, 87654321\rTIA = " + std::string(10 << 20, '1') + "\r",
       "Velmora.stp is not used: its line 3 \"TIA = 111", kSetupUnusableNote},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AppRun run({}, /*simulated=*/false);
    run.writeSetup(row.setup);
    run.sim.setUnplugged(true);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(run.app->Main(), MainResult::Running);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, row.said), 1u) << err;
    EXPECT_EQ(err.find("No setup file"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1B'), std::string::npos);
    EXPECT_EQ(run.shell.caption, std::string(kMainCaption) + std::string(kNoDeviceNote) + std::string(row.caption));
  }
}

// The readings log follows its path: a file removed, moved away by a log
// rotation or replaced is noticed within a second, and the log goes on in a
// new file there, with the header and an event row that says so and what the
// run is. A path that cannot be opened any more stops the log, and the
// caption and standard error say so.
TEST(ReadingsLogPath, ARemovedRotatedOrReplacedFileIsFollowed) {
  const std::string header = "seconds,panel,counts,gain_code,range,readout,unit\r\n";
  for (const std::string accident : {"removed", "rotated", "replaced", "reopened"}) {
    SCOPED_TRACE(accident);
    AppRun run;
    ASSERT_EQ(run.app->Main(), MainResult::Running);
    ASSERT_EQ(run.app->commands().startLog(run.logPath().string()), "");
    run.ticks(6);
    const fs::path rotated = run.logPath().string() + ".1";
    if (accident == "removed") fs::remove(run.logPath());
    if (accident == "rotated" || accident == "reopened") fs::rename(run.logPath(), rotated);
    if (accident == "replaced") {
      std::ofstream(run.folder.path() / "other.csv", std::ios::binary) << header << "1.000,gain,,,,0.01,x 1E+07";
      fs::rename(run.folder.path() / "other.csv", run.logPath());
    }
    ::testing::internal::CaptureStderr();
    if (accident == "reopened") run.app->recorder().reopenLog();  // a log rotator's SIGHUP
    run.ticks(10);                                                // one second
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string text = readFile(run.logPath());
    ASSERT_EQ(text.rfind(header, 0), 0u) << text;
    const std::string event(accident == "reopened" ? kLogReopenedEvent : kLogContinuedEvent);
    const std::size_t at = text.find(",event,,,," + event + "; run started ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("; instrument simulated,\r\n", at), std::string::npos) << text;
    EXPECT_NE(text.find(",current,", at), std::string::npos) << text;
    EXPECT_NE(err.find(event), std::string::npos) << err;
    EXPECT_EQ(run.shell.caption, "TransImpedance Amplifier Control - simulated instrument - logging to readings.csv");
    if (accident == "replaced") EXPECT_NE(text.find("1.000,gain,,,,0.01,x 1E+07\r\n"), std::string::npos) << text;
    if (fs::exists(rotated)) {
      // The rotated file gets nothing once the new one is there.
      const std::string old = readFile(rotated);
      run.ticks(10);
      EXPECT_EQ(readFile(rotated), old);
    }
  }
}

TEST(ReadingsLogPath, APathThatCannotBeOpenedAgainStopsTheLogAndSaysSo) {
  AppRun run;
  ASSERT_EQ(run.app->Main(), MainResult::Running);
  const fs::path folder = run.folder.path() / "logs";
  fs::create_directories(folder);
  ASSERT_EQ(run.app->commands().startLog((folder / "readings.csv").string()), "");
  run.ticks(3);
  fs::remove_all(folder);
  ::testing::internal::CaptureStderr();
  run.ticks(10);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.shell.caption, "TransImpedance Amplifier Control - simulated instrument - logging stopped");
  EXPECT_EQ(count(err, "logging stopped"), 1u) << err;
  EXPECT_FALSE(run.app->recorder().logging());
  ASSERT_EQ(run.shell.notices.size(), 1u);
  EXPECT_NE(run.shell.notices[0].find("Logging has stopped"), std::string::npos);
}

}  // namespace
}  // namespace velmora
