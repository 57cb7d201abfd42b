// The device list window's text from the real libftdi1 on emulated chips:
// none, one, two, and one the user has no access rights to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/UsbEmu.hpp"
#include "emu/tests/EmuFixture.hpp"
#include "usb/LibFtdiDriver.hpp"
#include "windows/DevInfoM.hpp"

namespace velmora {
namespace {

using DevInfoEmu = testing::EmuTest;

// The %N stands for the count and occurs once; head() puts the number in its place. Lines end in
// CR LF, and the comparisons below are of whole strings, so a changed space or line end fails
// them.
const char* const kHead =
    " Number of FTDI devices detected: %N\r\n"
    " Supported devices follow:\r\n";

// Replaces exactly the two characters of %N, so head(2) reads "detected: 2". Without the mark in
// kHead, find gives npos and replace throws std::out_of_range.
std::string head(int count) {
  std::string text = kHead;
  text.replace(text.find("%N"), 2, std::to_string(count));
  return text;
}

// One device's entry, opening with an empty line. The location is printed in decimal, so 0x111
// shows as 273 and 0x112 as 274. Flags, type, ID and handle are fixed text: a chip with a
// ProductId other than 0x6001 would need another ID here.
std::string block(int number, int locId, const std::string& serial, const std::string& description) {
  return "\r\n  Dev #" + std::to_string(number) +
         "\r\n"
         "    Flags        = 0\r\n"
         "    Type         = 5\r\n"
         "    ID           = 0x04036001\r\n"
         "    LocId        = " +
         std::to_string(locId) +
         "\r\n"
         "    SerialNumber = " +
         serial +
         "\r\n"
         "    Description  = " +
         description +
         "\r\n"
         "    Handle       = 0\r\n";
}

TEST_F(DevInfoEmu, ListingOfNoneOneAndTwoDevices) {
  struct Row {
    const char* name;
    std::vector<emu::ChipSettings> devices;
    std::string expected;
  };
  // A description of its own, unlike the default the first chip keeps, shows that each entry
  // carries its own chip's strings.
  emu::ChipSettings second = chip("FT9Z81QX");
  second.Description = "TIA Amplifier";
  const Row rows[] = {
      {"none", {}, head(0)},
      {"one, bus 1 ports 1.1", {chip("12345678")}, head(1) + block(1, 0x111, "12345678", "FT232R USB UART")},
      {"two",
       {chip("12345678"), second},
       head(2) + block(1, 0x111, "12345678", "FT232R USB UART") + block(2, 0x112, "FT9Z81QX", "TIA Amplifier")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Replaces the whole bus, so no chip of the row before is counted.
    emu::setDevices(row.devices);
    LibFtdiDriver driver;
    EXPECT_EQ(deviceListing(driver, "sudo ./udev/install-udev-rule.sh"), row.expected);
  }
}

TEST_F(DevInfoEmu, DeviceWithoutAccessRightsIsPresentWithTheReasonAndTheFix) {
  // The chip still has a serial number; the empty fields expected below show that it could not be
  // read, while the device is counted all the same.
  emu::ChipSettings locked = chip("12345678");
  locked.NoAccess = true;
  emu::setDevices({locked});
  LibFtdiDriver driver;
  // The address the bus gave it names its device node.
  const std::string expected = head(1) + block(1, 0x111, "", "") +
                               "    Not usable   = present, but this program cannot open it:\r\n"
                               "                   no access rights to /dev/bus/usb/001/002\r\n"
                               "    Fix          = give your user access with the udev rule\r\n"
                               "                   the program ships (60-velmora.rules):\r\n"
                               "                   sudo ./udev/install-udev-rule.sh\r\n"
                               "                   then unplug the device and plug it in again,\r\n"
                               "                   and close any other program that uses it.\r\n"
                               "                   The serial number shows here once the device\r\n"
                               "                   can be opened (before that: sudo lsusb -v).\r\n";
  EXPECT_EQ(deviceListing(driver, "sudo ./udev/install-udev-rule.sh"), expected);
}

}  // namespace
}  // namespace velmora
