// The potentiometer's wiper and the gain the program shows agree after every
// way a run can end, on the emulated chip under the real libftdi1: a clean
// end, a close while the instrument is unplugged, a killed process, and a
// first run without a configuration file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/Application.hpp"
#include "emu/UsbEmu.hpp"
#include "emu/tests/EmuFixture.hpp"
#include "emu/tests/ProgramRun.hpp"
#include "usb/LibFtdiDriver.hpp"
#include "usb/Sleeper.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The program's folder, kept from one run to the next.
class WiperEmu : public testing::EmuTest {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("velmora-wiper-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "VelmoraCfg");
    emu::setDevices({chip("12345678")});
  }
  void TearDown() override {
    run_.reset();
    fs::remove_all(folder_);
    testing::EmuTest::TearDown();
  }

  using Run = testing::ProgramRun;
  Run& start() {
    run_ = std::make_unique<Run>(folder_);
    return *run_;
  }
  // The end of a run: the shutdown, or the process killed (no shutdown at all).
  void shutdown() {
    run_->app->sbrShutdown();
    run_.reset();
  }
  void killed() { run_.reset(); }
  // The instrument's power off and on: the wiper recalls what was stored.
  static void powerCycle() {
    emu::unplug(0);
    emu::replug(0);
  }
  static int wiper() { return emu::instrument(0).potentiometer().position(); }
  std::string shownGain() const { return run_->app->gainPanel().Gain.Caption; }
  // A run that moves the wiper to factor (hundredths) and goes on.
  Run& runAt(std::int16_t factor) {
    Run& r = start();
    r.ticks(3);
    r.app->commands().setGainFactor(factor);
    r.ticks(3);
    EXPECT_EQ(wiper(), factor - 1);
    return r;
  }
  // A clean run that leaves the gain at factor, stored.
  void cleanRunAt(std::int16_t factor) {
    runAt(factor);
    shutdown();
    ASSERT_EQ(emu::instrument(0).potentiometer().storedPosition(), factor - 1);
  }

  fs::path folder_;
  std::unique_ptr<Run> run_;
};

TEST_F(WiperEmu, AfterACleanEndTheStartMovesNothing) {
  cleanRunAt(20);
  powerCycle();
  Run& r = start();
  r.ticks(6);
  EXPECT_EQ(wiper(), 19);
  EXPECT_EQ(shownGain(), "0.20");
  EXPECT_EQ(r.app->pgrp().CurPotPos(), 20);
}

TEST_F(WiperEmu, AfterACloseWhileUnpluggedTheNextStartRealignsToTheShownGain) {
  cleanRunAt(20);
  Run& r = runAt(50);
  emu::unplug(0);
  r.ticks(3);
  ASSERT_EQ(r.app->port().UsbOk(), kFalse);
  shutdown();      // no store reaches the chip; the file keeps 0.50
  emu::replug(0);  // powered again: the wiper recalls its stored 19
  ASSERT_EQ(wiper(), 19);
  start().ticks(3);
  EXPECT_EQ(shownGain(), "0.50");
  EXPECT_EQ(wiper(), 49);
}

TEST_F(WiperEmu, AfterAKilledRunTheNextStartRealignsToTheSavedGain) {
  cleanRunAt(20);
  runAt(50);
  killed();  // the file still says 0.20; the powered wiper stays at 49
  start().ticks(3);
  EXPECT_EQ(shownGain(), "0.20");
  EXPECT_EQ(wiper(), 19);
  // And after this run's clean end the next start trusts the store again.
  shutdown();
  powerCycle();
  start().ticks(3);
  EXPECT_EQ(wiper(), 19);
  EXPECT_EQ(shownGain(), "0.20");
}

TEST_F(WiperEmu, AFirstRunPutsTheWiperAtTheShownGainAndSendsNothingMore) {
  emu::instrument(0).potentiometer().setPosition(70);
  Run& r = start();
  r.ticks(9);
  EXPECT_EQ(shownGain(), "0.01");
  EXPECT_EQ(wiper(), 0);
  const int stores = emu::instrument(0).potentiometer().storeCount();
  r.app->commands().setGainFactor(50);  // reached from the bottom, not one step high
  r.ticks(3);
  EXPECT_EQ(wiper(), 49);
  EXPECT_EQ(shownGain(), "0.50");
  shutdown();
  EXPECT_EQ(emu::instrument(0).potentiometer().storeCount(), stores + 1);
}

}  // namespace
}  // namespace velmora
