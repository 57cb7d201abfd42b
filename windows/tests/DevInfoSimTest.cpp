// The device listing of the simulated instrument: its one device, listed like
// a real FT232R and not opened by the listing.
#include <gtest/gtest.h>

#include "sim/SimDriver.hpp"
#include "windows/DevInfoM.hpp"

namespace velmora {
namespace {

TEST(DevInfoSim, ListsTheOneSimulatedDevice) {
  SimDriver driver;
  const std::string text = deviceListing(driver);
  const std::vector<std::pair<const char*, const char*>> lines = {
      {"count", " Number of FTDI devices detected: 1\r\n"},
      {"block", "\r\n  Dev #1\r\n"},
      {"ID", "    ID           = 0x04036001\r\n"},
      {"serial", "    SerialNumber = 12345678\r\n"},
  };
  for (const auto& [name, line] : lines) {
    SCOPED_TRACE(name);
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
  EXPECT_EQ(text.find("Dev #2"), std::string::npos) << text;
  EXPECT_EQ(text.find("Not usable"), std::string::npos) << text;

  // The listing opened nothing: the device still opens by its serial number.
  FtHandle handle = 0;
  EXPECT_EQ(driver.openEx("12345678", kOpenBySerialNumber, handle), kFtOk);
  EXPECT_EQ(driver.close(handle), kFtOk);
}

}  // namespace
}  // namespace velmora
