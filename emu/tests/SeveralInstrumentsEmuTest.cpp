// Two instruments at once on two emulated chips under the real libftdi1: the
// setup file's own and one named by --serial, each a whole program with its
// own driver, as two copies of the program would be. Each opens its own chip,
// keeps its own gain and wiper marker, and reads on while the other is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "emu/UsbEmu.hpp"
#include "emu/tests/EmuFixture.hpp"
#include "emu/tests/ProgramRun.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOwn = "AAAA0001";    // the setup file's instrument, chip 0
constexpr const char* kOther = "BBBB0002";  // named by --serial, chip 1

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class SeveralInstrumentsEmu : public testing::EmuTest {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("velmora-several-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "VelmoraCfg");
    std::ofstream(folder_ / "VelmoraCfg" / "Velmora.stp", std::ios::binary)
        << "[VELMORA]\r\nUSB = 0, " << kOwn << "\r\n";
    emu::ChipSettings own = chip(kOwn);
    own.CurrentMicroamps = 1.0;
    emu::ChipSettings other = chip(kOther);
    other.CurrentMicroamps = 5.0;
    emu::setDevices({own, other});
  }
  void TearDown() override {
    own_.reset();
    other_.reset();
    fs::remove_all(folder_);
    testing::EmuTest::TearDown();
  }
  void startBoth() {
    own_ = std::make_unique<testing::ProgramRun>(folder_);
    other_ = std::make_unique<testing::ProgramRun>(folder_, kOther);
    // The newest current reading of each.
    own_->app->readings().subscribe([this](const Reading& r) { note(r, ownCurrent_, ownReadings_); });
    other_->app->readings().subscribe([this](const Reading& r) { note(r, otherCurrent_, otherReadings_); });
  }
  static void note(const Reading& r, double& current, int& count) {
    if (r.Kind != ReadingKind::Service || r.Source != Panel::Current || !r.DeviceUsable) return;
    current = r.Value;
    ++count;
  }
  void ticksOfBoth(int n) {
    for (int i = 0; i < n; ++i) {
      own_->ticks(1);
      other_->ticks(1);
    }
  }
  static int wiper(std::size_t chip) { return emu::instrument(chip).potentiometer().position(); }

  fs::path folder_;
  std::unique_ptr<testing::ProgramRun> own_;
  std::unique_ptr<testing::ProgramRun> other_;
  double ownCurrent_ = -1;
  double otherCurrent_ = -1;
  int ownReadings_ = 0;
  int otherReadings_ = 0;
};

TEST_F(SeveralInstrumentsEmu, EachOpensItsOwnChipAndKeepsItsOwnGain) {
  startBoth();
  ticksOfBoth(6);
  EXPECT_EQ(own_->app->states().latest().Serial, kOwn);
  EXPECT_EQ(other_->app->states().latest().Serial, kOther);
  EXPECT_NEAR(ownCurrent_, 1.0, 0.05);
  EXPECT_NEAR(otherCurrent_, 5.0, 0.2);

  // A gain set on one moves its own wiper only.
  own_->app->commands().setGainFactor(20);
  ticksOfBoth(3);
  const int ownWiper = wiper(0);
  EXPECT_EQ(ownWiper, 19);
  other_->app->commands().setGainFactor(55);
  ticksOfBoth(3);
  EXPECT_EQ(wiper(1), 54);
  EXPECT_EQ(wiper(0), ownWiper);

  // Each wiper marker beside its own configuration file while the wiper is unstored.
  const fs::path ownCfg = folder_ / "VelmoraCfg" / "Velmora.cfg";
  const fs::path otherCfg = folder_ / "VelmoraCfg" / "instruments" / kOther / "Velmora.cfg";
  EXPECT_TRUE(fs::exists(folder_ / "VelmoraCfg" / "Velmora.wiper"));
  EXPECT_TRUE(fs::exists(fs::path(otherCfg).replace_extension(".wiper")));

  other_->app->sbrShutdown();
  own_->app->sbrShutdown();
  EXPECT_NE(fileText(ownCfg).find("PotPos =      20"), std::string::npos) << fileText(ownCfg);
  EXPECT_NE(fileText(otherCfg).find("PotPos =      55"), std::string::npos) << fileText(otherCfg);
  EXPECT_FALSE(fs::exists(folder_ / "VelmoraCfg" / "Velmora.wiper"));
  EXPECT_FALSE(fs::exists(fs::path(otherCfg).replace_extension(".wiper")));
  EXPECT_FALSE(fs::exists(folder_ / "VelmoraCfg" / "instruments" / kOwn));

  // The next runs take each gain back from its own file.
  own_.reset();
  other_.reset();
  startBoth();
  ticksOfBoth(4);
  EXPECT_EQ(own_->app->states().latest().GainFactor, 20);
  EXPECT_EQ(other_->app->states().latest().GainFactor, 55);
}

TEST_F(SeveralInstrumentsEmu, OneUnpluggedWhileTheOtherReadsOn) {
  startBoth();
  ticksOfBoth(6);
  ASSERT_TRUE(own_->app->states().latest().DeviceUsable);
  ASSERT_TRUE(other_->app->states().latest().DeviceUsable);
  emu::unplug(0);
  ticksOfBoth(3);
  EXPECT_FALSE(own_->app->states().latest().DeviceUsable);
  const int before = otherReadings_;
  ticksOfBoth(9);
  EXPECT_TRUE(other_->app->states().latest().DeviceUsable);
  EXPECT_GE(otherReadings_, before + 2);
  EXPECT_NEAR(otherCurrent_, 5.0, 0.2);
  // The unplugged one never took the other's chip in its place.
  EXPECT_FALSE(own_->app->states().latest().DeviceUsable);
  EXPECT_EQ(emu::openHandles(1), 1);
}

}  // namespace
}  // namespace velmora
