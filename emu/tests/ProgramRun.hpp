// One run of the whole program on the emulated chips for the tests: the
// start-up steps over the real libftdi1 in a program folder of the test's,
// then the ticks the test gives, run straight through (no event loop).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/Application.hpp"
#include "app/Instrument.hpp"
#include "usb/LibFtdiDriver.hpp"
#include "usb/Sleeper.hpp"

namespace velmora::testing {

class NoTimer : public PollTimer {
 public:
  void setEnabled(bool) override {}
  void setInterval(std::int32_t) override {}
};

struct ProgramRun {
  // serial: as --serial gives it (empty: the setup file's instrument).
  explicit ProgramRun(const std::filesystem::path& folder, const std::string& serial = {}) {
    const std::string exe = (folder / "Velmora").string();
    AppPlatform platform{timer, sleeper};
    const PathRule paths([exe] { return exe; });
    platform.Paths = instrumentPaths(paths, chooseInstrument(serial, false, paths));
    platform.Serial = serial;
    app = std::make_unique<Application>(platform, driver, false, "");
    EXPECT_EQ(app->Main(), MainResult::Running);
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) app->tick();
  }
  LibFtdiDriver driver;
  RecordingSleeper sleeper;
  NoTimer timer;
  std::unique_ptr<Application> app;
};

}  // namespace velmora::testing
