// The libftdi1 backend: its pure rules, the real library with no device
// attached, and, when VELMORA_TEST_SERIAL names one, a real chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "usb/LibFtdiDriver.hpp"
#include "usb/USBPortM.hpp"

namespace velmora {
namespace {

// Tests the libftdi1 backend from plain arithmetic up to a live chip. The LibFtdiRules tests feed
// tables to free functions and touch no USB. Three of the LibFtdiNoDevice tests first ask
// deviceAttachedReason and skip when it returns a text, because their expected answers hold only
// where no FTDI device is attached. The LibFtdiHardware tests share a fixture whose SetUp puts the
// serial number from the environment into the setup values, which USBPortM then reads when it
// opens. Where a port is used its pauses go to a RecordingSleeper, so they cost no time.
TEST(LibFtdiRules, TypeFromBcdDevice) {
  struct Row {
    const char* name;
    std::uint16_t bcd;
    std::uint32_t type;
    int channels;
  };
  // The last row differs from FT232R only in the low byte, 0x0601 against 0x0600, yet expects type
  // 3 instead of 5: a release number has to match as a whole.
  const std::vector<Row> rows = {
      {"FT232BM", 0x0400, 0, 1},
      {"FT8U232AM", 0x0200, 1, 1},
      {"FT2232C two channels", 0x0500, 4, 2},
      {"FT232R", 0x0600, 5, 1},
      {"FT2232H two channels", 0x0700, 6, 2},
      {"FT4232H four channels", 0x0800, 7, 4},
      {"FT232H", 0x0900, 8, 1},
      {"FT-X", 0x1000, 9, 1},
      {"unknown release", 0x0601, 3, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ftdiTypeFromBcd(row.bcd), row.type);
    // The channel count is asked for the derived type, not for the release number: 0x0800 gives
    // type 7, and type 7 gives 4 channels.
    EXPECT_EQ(ftdiChannelCount(ftdiTypeFromBcd(row.bcd)), row.channels);
  }
}

TEST(LibFtdiRules, LocationFromBusAndPortPath) {
  struct Row {
    const char* name;
    std::uint8_t bus;
    std::vector<std::uint8_t> ports;
    int channel, channels;
    std::uint32_t locId;
  };
  // The bus and then each port become one hex digit, so bus 3 with ports 2, 4, 1 gives 0x3241. A
  // single-channel chip gets no further digit; the second of two channels on bus 1, port 5 turns
  // 0x15 into 0x152.
  const std::vector<Row> rows = {
      {"bus 1 port 1 port 1", 1, {1, 1}, 0, 1, 0x111},
      {"bus 3 behind a hub", 3, {2, 4, 1}, 0, 1, 0x3241},
      {"second channel adds 2", 1, {5}, 1, 2, 0x152},
      {"no port path", 2, {}, 0, 1, 0x2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ftdiLocId(row.bus, row.ports, row.channel, row.channels), row.locId);
  }
}

TEST(LibFtdiRules, BaudArgumentGivesTheVendorDivisor) {
  struct Row {
    const char* name;
    std::uint32_t baud;
    bool bitBang;
    int argument;
  };
  // libftdi multiplies by 4 in bit-bang; 2400 there is the vendor's divisor for 9600.
  const std::vector<Row> rows = {
      {"9600 in bit-bang", 9600, true, 2400},
      {"9600 as a serial port", 9600, false, 9600},
      {"below 4 in bit-bang is no rate", 3, true, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Outside bit-bang the rate passes through unchanged. In bit-bang it is divided by 4 as an
    // integer, so 9600 gives 2400 and 3 gives 0, not a rate rounded up to 1.
    EXPECT_EQ(ftdiBaudArgument(row.baud, row.bitBang), row.argument);
  }
}

TEST(LibFtdiRules, OpenFailuresMapToVendorStatuses) {
  struct Row {
    const char* name;
    int result;
    FtStatus status;
  };
  // Results -4, -5 and -8 fold into one status, so a caller cannot tell a missing permission from
  // an interface held by ftdi_sio by the status alone.
  const std::vector<Row> rows = {
      {"success", 0, kFtOk},
      {"libusb_open failed: no access", -4, kFtDeviceNotOpened},
      {"unable to claim: ftdi_sio in the way", -5, kFtDeviceNotOpened},
      {"inappropriate permissions", -8, kFtDeviceNotOpened},
      {"reset failed", -6, kFtIoError},
      {"configuration failed", -3, kFtIoError},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ftdiOpenStatus(row.result), row.status);
  }
}

// Empty when the real library sees no FTDI device here; else why these tests cannot run.
std::string deviceAttachedReason() {
  // A driver of its own keeps the list built here away from the driver under test;
  // EmptyListAndNoDetails needs one that has not built a list yet.
  LibFtdiDriver driver;
  std::uint32_t numDevs = 0;
  const FtStatus status = driver.createDeviceInfoList(numDevs);
  // A list that cannot be built also becomes a reason to skip, since it leaves open whether a
  // device is attached.
  if (status != kFtOk)
    return "the device list failed with status " + std::to_string(status) + ": " + driver.lastErrorText();
  if (numDevs != 0) return std::to_string(numDevs) + " FTDI device(s) attached";
  return {};
}

TEST(LibFtdiNoDevice, OpenFailsWithDeviceNotFound) {
  if (const std::string reason = deviceAttachedReason(); !reason.empty()) GTEST_SKIP() << reason;
  struct Row {
    const char* name;
    bool byIndex;
    std::int32_t index;
    std::string arg;
    std::uint32_t flags;
    FtStatus status;
    std::string text;
  };
  // The last two rows fail on the argument itself: "1x" and flag 8 give an invalid parameter,
  // where well-formed arguments get as far as finding no device. Rows by index leave arg and flags
  // unused.
  const std::vector<Row> rows = {
      {"by serial number", false, 0, "12345678", kOpenBySerialNumber, kFtDeviceNotFound, "device not found"},
      {"by index 0", true, 0, "", 0, kFtDeviceNotFound, "device not found"},
      {"by index 1", true, 1, "", 0, kFtDeviceNotFound, "device not found"},
      {"negative index", true, -1, "", 0, kFtDeviceNotFound, "device not found"},
      {"by description", false, 0, "FT232R USB UART", kOpenByDescription, kFtDeviceNotFound, "device not found"},
      {"by location", false, 0, "0x111", kOpenByLocation, kFtDeviceNotFound, "device not found"},
      {"location that is no number", false, 0, "1x", kOpenByLocation, kFtInvalidParameter, "bad location: 1x"},
      {"unknown open flag", false, 0, "x", 8, kFtInvalidParameter, "unknown open flags 8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new driver for each row, so that the error text compared below comes from this row's call.
    LibFtdiDriver driver;
    FtHandle handle = 0;
    const FtStatus status = row.byIndex ? driver.open(row.index, handle) : driver.openEx(row.arg, row.flags, handle);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(driver.lastErrorText(), row.text);
  }
}

TEST(LibFtdiNoDevice, EmptyListAndNoDetails) {
  if (const std::string reason = deviceAttachedReason(); !reason.empty()) GTEST_SKIP() << reason;
  LibFtdiDriver driver;
  std::uint32_t flags = 7, type = 7, id = 7, locId = 7;
  std::array<char, 16> serial{};
  std::array<char, 64> description{};
  FtHandle handle = 7;
  // Before any list is built the answer is "not ready"; once an empty list exists, the same index
  // 0 gives "not found". The order of these calls is what tells the two apart.
  EXPECT_EQ(driver.getDeviceInfoDetail(0, flags, type, id, locId, serial, description, handle), kFtDeviceListNotReady);
  std::uint32_t numDevs = 99;
  EXPECT_EQ(driver.createDeviceInfoList(numDevs), kFtOk);
  EXPECT_EQ(numDevs, 0u);
  EXPECT_EQ(driver.getDeviceInfoDetail(0, flags, type, id, locId, serial, description, handle), kFtDeviceNotFound);
  EXPECT_EQ(driver.deviceProblem(0), "");
}

TEST(LibFtdiNoDevice, UsbPortStaysClosedAndEveryIoCallAnswersOne) {
  if (const std::string reason = deviceAttachedReason(); !reason.empty()) GTEST_SKIP() << reason;
  LibFtdiDriver driver;
  SetupValues setup;
  RecordingSleeper sleeper;
  USBPortM port(driver, setup, sleeper);
  port.sbrInitUsb();
  EXPECT_EQ(port.UsbOk(), kFalse);
  EXPECT_EQ(port.UsbHandle(), 0u);
  // After the failed open fntOpen still calls setBitMode and setBaudRate with handle 0, so the
  // text of the open has to survive both refused calls.
  EXPECT_EQ(driver.lastErrorText(), "device not found");

  std::vector<std::uint8_t> buf(16, 0xFE);
  // Starts at 5 so that the 0 expected below must have been written by fntReadBytes.
  std::uint32_t bytesRead = 5;
  EXPECT_EQ(port.fntPurge(3), kFtInvalidHandle);
  EXPECT_EQ(port.fntWrite(buf, 15), kFtInvalidHandle);
  EXPECT_EQ(port.fntReadBytes(buf, 1, 16, bytesRead, 1), kFtInvalidHandle);
  EXPECT_EQ(bytesRead, 0u);
  EXPECT_EQ(port.fntClose(), kFtInvalidHandle);
  EXPECT_EQ(sleeper.pauses, std::vector<std::uint32_t>{});
}

TEST(LibFtdiNoDevice, CallsOnAHandleNeverGivenOutAnswerOne) {
  LibFtdiDriver driver;
  const FtHandle bogus = 12345;
  std::uint8_t byte = 0xFE;
  std::uint32_t count = 9, rx = 9, tx = 9, events = 9;
  struct Row {
    const char* name;
    FtStatus status;
  };
  // The calls run in row order while this table is built; the loop only compares the stored
  // statuses. An unknown handle is refused whether or not a device is attached, so this test does
  // not skip.
  const std::vector<Row> rows = {
      {"close", driver.close(bogus)},
      {"reset", driver.resetDevice(bogus)},
      {"bit mode", driver.setBitMode(bogus, 0xFE, 4)},
      {"baud rate", driver.setBaudRate(bogus, 9600)},
      {"latency", driver.setLatencyTimer(bogus, 2)},
      {"USB parameters", driver.setUSBParameters(bogus, 512, 512)},
      {"flow control", driver.setFlowControl(bogus, 0, 0, 0)},
      {"purge", driver.purge(bogus, 3)},
      {"write", driver.write(bogus, &byte, 1, count)},
      {"status", driver.getStatus(bogus, rx, tx, events)},
      {"queue status", driver.getQueueStatus(bogus, rx)},
      {"read", driver.read(bogus, &byte, 1, count)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.status, kFtInvalidHandle);
  }
  EXPECT_EQ(count, 0u);  // write and read report nothing moved
}

// A real chip, named by its serial number.
class LibFtdiHardware : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* serial = std::getenv("VELMORA_TEST_SERIAL");
    // A variable that is set but empty counts as not set. Skipping in SetUp also keeps the test
    // body from running.
    if (serial == nullptr || *serial == '\0') {
      GTEST_SKIP() << "set VELMORA_TEST_SERIAL to the serial number of an attached FTDI device";
    }
    setup.UsbSerial = serial;
  }
  LibFtdiDriver driver;
  SetupValues setup;
  RecordingSleeper sleeper;  // the backend takes the echoes itself; the port's pauses need not pass
};

TEST_F(LibFtdiHardware, ListsTheDeviceWithItsSerialNumber) {
  std::uint32_t numDevs = 0;
  ASSERT_EQ(driver.createDeviceInfoList(numDevs), kFtOk);
  std::vector<std::string> serials;
  for (std::uint32_t index = 0; index < numDevs; ++index) {
    std::uint32_t flags = 0, type = 0, id = 0, locId = 0;
    std::array<char, 16> serial{};
    std::array<char, 64> description{};
    FtHandle handle = 0;
    ASSERT_EQ(driver.getDeviceInfoDetail(index, flags, type, id, locId, serial, description, handle), kFtOk);
    // The length is bounded by the array, so a serial number filling all 16 characters needs no
    // terminating zero.
    serials.emplace_back(serial.data(), strnlen(serial.data(), serial.size()));
    SCOPED_TRACE(serials.back());
    // The upper half of the id is the USB vendor id, and 0x0403 is FTDI's.
    EXPECT_EQ(id >> 16, 0x0403u);
  }
  EXPECT_NE(std::find(serials.begin(), serials.end(), setup.UsbSerial), serials.end())
      << "listed: " << ::testing::PrintToString(serials);
}

TEST_F(LibFtdiHardware, LongStreamIsEchoedWholeOneByteBehind) {
  USBPortM port(driver, setup, sleeper);
  port.sbrInitUsb();
  ASSERT_EQ(port.UsbOk(), kTrue) << driver.lastErrorText();
  // Longer than the chip's FIFOs, so that a backend without flow of echoes would stall.
  std::vector<std::uint8_t> stream(600);
  // The step of 37 makes neighbours differ (0, 36, 74, 110, ...), so an echo shifted by one
  // position shows up. Bit 0 is cleared because D0 is an input.
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>((i * 37) & 0xFE);
  ASSERT_EQ(port.fntPurge(3), kFtOk);
  ASSERT_EQ(port.fntWrite(stream, static_cast<std::int16_t>(stream.size() - 1)), kFtOk) << driver.lastErrorText();
  std::vector<std::uint8_t> echo(1024);
  std::uint32_t got = 0;
  std::uint32_t total = 0;
  while (total < stream.size()) {
    ASSERT_EQ(port.fntReadBytes(std::span(echo).subspan(total), 1, 1024, got, 1), kFtOk);
    // fntReadBytes does not wait, so 0 bytes means that nothing is queued. Leaving the loop lets
    // the total below report the shortage instead of spinning here.
    if (got == 0) break;
    total += got;
  }
  ASSERT_EQ(total, stream.size());
  // Sample k+1 shows the outputs of byte k (D0 is the input and not compared).
  for (std::size_t k = 0; k + 1 < stream.size(); ++k) {
    SCOPED_TRACE(k);
    // The pins are sampled before the new byte is put out, so byte 0 shows in sample 1 and the
    // last byte in no sample of this stream: 600 bytes give 599 comparisons.
    ASSERT_EQ(echo[k + 1] & 0xFE, stream[k]);
  }
  port.sbrCloseUsb();
}

}  // namespace
}  // namespace velmora
