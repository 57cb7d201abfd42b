// Which device the program opens, on emulated chips under the real libftdi1:
// a device the setup file names by its place is remembered by its serial
// number, and the setup file's wish is told when it cannot be met.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "emu/UsbEmu.hpp"
#include "emu/tests/EmuFixture.hpp"
#include "emu/tests/ProgramRun.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class DeviceChoiceEmu : public testing::EmuTest {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("velmora-choice-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "VelmoraCfg");
  }
  void TearDown() override {
    run_.reset();
    fs::remove_all(folder_);
    testing::EmuTest::TearDown();
  }
  void setupFile(const std::string& usbLine) const {
    std::ofstream(folder_ / "VelmoraCfg" / "Velmora.stp", std::ios::binary) << "[VELMORA]\r" << usbLine << "\r";
  }
  testing::ProgramRun& start() {
    run_ = std::make_unique<testing::ProgramRun>(folder_);
    return *run_;
  }
  std::string listing() {
    run_->app->devInfo()->fntListDevices(0);
    return run_->app->devInfo()->listing();
  }

  fs::path folder_;
  std::unique_ptr<testing::ProgramRun> run_;
};

TEST_F(DeviceChoiceEmu, ADeviceOpenedByPlaceIsTakenBackByItsSerialAndNoOtherInItsPlace) {
  emu::setDevices({chip("OTHER001"), chip("12345678"), chip("FOREIGN1")});
  setupFile("USB = 1");
  testing::ProgramRun& r = start();
  ASSERT_EQ(r.app->port().UsbOk(), kTrue);
  EXPECT_EQ(emu::openHandles(1), 1);
  EXPECT_EQ(r.app->commands().status().Serial, "12345678");  // for *IDN?
  r.ticks(3);
  // The device before it goes, then the instrument is unplugged and comes
  // back: it now sits at place 0 and the foreign device at place 1.
  emu::unplug(0);
  emu::unplug(1);
  r.app->control().PollStep = 1;
  r.ticks(1);
  ASSERT_EQ(r.app->port().UsbOk(), kFalse);
  emu::replug(1);
  r.app->velmora().requestInitUsb();
  r.ticks(1);
  EXPECT_EQ(r.app->port().UsbOk(), kTrue);
  EXPECT_EQ(emu::openHandles(1), 1);
  EXPECT_EQ(emu::openHandles(2), 0);  // the foreign device was never opened
  EXPECT_NE(listing().find("serial number 12345678: opened."), std::string::npos) << listing();
}

TEST_F(DeviceChoiceEmu, ASetupThatCannotBeMetIsToldOnStandardErrorAndInTheList) {
  struct Row {
    const char* name;
    const char* usbLine;  // nullptr: no setup file
    const char* says;
  };
  const Row rows[] = {
      {"a serial that is not there", "USB = 0, NOTHERE1", "serial number NOTHERE1; no device with that serial number"},
      {"a place past the list", "USB = 5", "place 5 of the list (Dev #6); the list has 2 devices"},
      {"a place below 0", "USB = -1", "place -1 of the list (Dev #0); a place below 0 is no place of the list"},
      {"no setup file", nullptr, "No setup file at "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    emu::setDevices({chip("OTHER001"), chip("OTHER002")});
    fs::remove(folder_ / "VelmoraCfg" / "Velmora.stp");
    if (row.usbLine != nullptr) setupFile(row.usbLine);
    ::testing::internal::CaptureStderr();
    start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(run_->app->port().UsbOk(), kFalse);
    EXPECT_NE(err.find(row.says), std::string::npos) << err;
    EXPECT_NE(listing().find(row.says), std::string::npos) << listing();
    // A retry for the same reason says nothing more.
    ::testing::internal::CaptureStderr();
    run_->app->sbrReinitDevice();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    run_.reset();
  }
}

}  // namespace
}  // namespace velmora
