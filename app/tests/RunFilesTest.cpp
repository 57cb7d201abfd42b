// The files a run leaves for the next one, on the simulated instrument: the
// wiper marker against a save that failed, a damaged configuration file and a
// first run; the readings log's run marker and its gain and start rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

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
  explicit AppRun(const fs::path& from = {}) {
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
    app = std::make_unique<Application>(platform, sim, /*simulated=*/true, "");
  }
  fs::path cfgPath() const { return folder.path() / "VelmoraCfg" / "Velmora.cfg"; }
  fs::path markerPath() const { return folder.path() / "VelmoraCfg" / "Velmora.wiper"; }
  void writeCfg(const std::string& text) const { std::ofstream(cfgPath(), std::ios::binary) << text; }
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
  EXPECT_EQ(count(err, "set again to the gain factor shown, 0.37"), 1u) << err;
  ASSERT_EQ(next.shell.notices.size(), 1u);
  EXPECT_NE(next.shell.notices[0].find("could not be saved"), std::string::npos) << next.shell.notices[0];
  EXPECT_NE(next.shell.notices[0].find("set again to the gain factor shown, 0.37"), std::string::npos)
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
  EXPECT_EQ(err.find("set again"), std::string::npos) << err;
  run.app->sbrShutdown();
  EXPECT_NE(readFile(run.cfgPath()).find("PotPos =      1\r\n"), std::string::npos) << readFile(run.cfgPath());
}

}  // namespace
}  // namespace velmora
