// The device list's fix: plug in again under the packaged udev rule, else its installer.
#include "app/UdevHint.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora {
namespace {

TEST(UdevFixHint, PackagedRuleMeansPlugInAgainElseTheInstaller) {
  const std::filesystem::path dir = ::testing::TempDir() + "udev-hint";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path rule = dir / "60-velmora.rules";

  EXPECT_EQ(udevFixHint("/opt/velmora/", rule), "sudo /opt/velmora/udev/install-udev-rule.sh");

  std::ofstream(rule) << "SUBSYSTEM==\"usb\"\n";
  const std::string hint = udevFixHint("/usr/lib/velmora/", rule);
  EXPECT_NE(hint.find("plug the instrument in again"), std::string::npos) << hint;
  EXPECT_NE(hint.find("udevadm info"), std::string::npos) << hint;
  EXPECT_EQ(hint.find("install-udev-rule.sh"), std::string::npos) << hint;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora
