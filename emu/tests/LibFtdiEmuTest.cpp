// The libftdi backend and the USB port over the real libftdi1, on emulated
// FT232R chips: opening by index, serial and location, the open sequence's
// control requests, whole echoed streams of every length, and the faults.
#include <ftdi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "emu/UsbEmu.hpp"
#include "emu/tests/EmuFixture.hpp"
#include "state/SetupValues.hpp"
#include "usb/LibFtdiDriver.hpp"
#include "usb/Sleeper.hpp"
#include "usb/USBPortM.hpp"

namespace velmora {
namespace {

using testing::EmuTest;
using Bytes = std::vector<std::uint8_t>;

// The echo of a stream that keeps the clock line low, so that no bus slave
// takes part: each sample is the byte before it, the data input reading the
// data line the master drives.
Bytes expectedEcho(std::uint8_t before, const Bytes& stream) {
  Bytes echo;
  std::uint8_t pins = before;
  for (std::uint8_t byte : stream) {
    echo.push_back(pins);
    pins = static_cast<std::uint8_t>((byte & 0xFE) | ((byte >> 1) & 1));
  }
  return echo;
}

Bytes quietStream(std::size_t length) {
  Bytes stream;
  for (std::size_t i = 0; i < length; ++i) stream.push_back(static_cast<std::uint8_t>((i * 37 + 11) & ~0x04u));
  return stream;
}

using LibFtdiEmu = EmuTest;

TEST_F(LibFtdiEmu, OpensBySerialIndexAndLocation) {
  emu::setDevices({chip("AAAA0001"), chip("BBBB0002")});
  struct Row {
    const char* name;
    std::int32_t index;  // -1: open by the text and flags
    std::string text;
    std::uint32_t flags;
    FtStatus status;
    std::size_t opened;
  };
  const Row rows[] = {
      {"serial of the second", -1, "BBBB0002", kOpenBySerialNumber, kFtOk, 1},
      {"index 0", 0, "", 0, kFtOk, 0},
      {"index 1", 1, "", 0, kFtOk, 1},
      {"location of port 2 (bus 1, ports 1 and 2)", -1, std::to_string(0x112), kOpenByLocation, kFtOk, 1},
      {"description", -1, "FT232R USB UART", kOpenByDescription, kFtOk, 0},
      {"unknown serial", -1, "CCCC0003", kOpenBySerialNumber, kFtDeviceNotFound, 9},
      {"index past the list", 2, "", 0, kFtDeviceNotFound, 9},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LibFtdiDriver driver;
    FtHandle handle = 0;
    const FtStatus status =
        row.index >= 0 ? driver.open(row.index, handle) : driver.openEx(row.text, row.flags, handle);
    ASSERT_EQ(status, row.status) << driver.lastErrorText();
    for (std::size_t d = 0; d < 2; ++d) EXPECT_EQ(emu::openHandles(d), d == row.opened ? 1 : 0) << "device " << d;
    if (status == kFtOk) {
      EXPECT_EQ(driver.close(handle), kFtOk);
    }
    EXPECT_EQ(emu::openHandles(0) + emu::openHandles(1), 0);
  }
}

TEST_F(LibFtdiEmu, OpenSequenceSendsTheVendorRequests) {
  emu::setDevices({chip("12345678")});
  LibFtdiDriver driver;
  SetupValues setup;  // opens by serial number 12345678
  RecordingSleeper sleeper;
  USBPortM port(driver, setup, sleeper);
  port.sbrInitUsb();
  ASSERT_EQ(port.UsbOk(), kTrue) << driver.lastErrorText();

  using R = emu::ControlRequest;
  // libftdi's own open (reset, 9600 baud), our purge of both queues, then the
  // port's sequence: reset, bit mode 0xFE synchronous, 9600 (divisor 0x4138,
  // whose high bits are the baud request's index on this chip), latency 2 ms,
  // no flow control. The other requests name interface A (1).
  const std::vector<R> expected = {
      {0x40, 0x00, 0, 1},      {0x40, 0x03, 0x4138, 0}, {0x40, 0x00, 1, 1}, {0x40, 0x00, 2, 1}, {0x40, 0x00, 0, 1},
      {0x40, 0x0B, 0x04FE, 1}, {0x40, 0x03, 0x4138, 0}, {0x40, 0x09, 2, 1}, {0x40, 0x02, 0, 1},
  };
  const std::vector<R> got = emu::controlRequests(0);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_EQ(got[i].RequestType, expected[i].RequestType);
    EXPECT_EQ(got[i].Request, expected[i].Request);
    EXPECT_EQ(got[i].Value, expected[i].Value);
    EXPECT_EQ(got[i].Index, expected[i].Index);
  }
  EXPECT_EQ(emu::bitMode(0), 0x04FE);
  EXPECT_EQ(emu::latencyMs(0), 2);
}

TEST_F(LibFtdiEmu, StreamsOfEveryLengthEchoWholeAndInOrder) {
  emu::setDevices({chip("12345678")});
  LibFtdiDriver driver;
  SetupValues setup;
  RecordingSleeper sleeper;
  USBPortM port(driver, setup, sleeper);
  port.sbrInitUsb();
  ASSERT_EQ(port.UsbOk(), kTrue) << driver.lastErrorText();
  // Lengths around one packet's 62 data bytes, the 128-byte FIFO and beyond.
  for (const std::size_t length : {1u, 61u, 115u, 128u, 129u, 205u, 5000u}) {
    SCOPED_TRACE("length " + std::to_string(length));
    const std::uint8_t before = emu::instrument(0).readPins();
    const Bytes stream = quietStream(length);
    ASSERT_EQ(port.fntPurge(3), kFtOk);
    std::uint32_t written = 0;
    ASSERT_EQ(driver.write(port.UsbHandle(), stream.data(), static_cast<std::uint32_t>(length), written), kFtOk)
        << driver.lastErrorText();
    EXPECT_EQ(written, length);
    std::uint32_t waiting = 0;
    ASSERT_EQ(driver.getQueueStatus(port.UsbHandle(), waiting), kFtOk);
    ASSERT_EQ(waiting, length);
    Bytes echo(length);
    std::uint32_t got = 0;
    ASSERT_EQ(driver.read(port.UsbHandle(), echo.data(), static_cast<std::uint32_t>(length), got), kFtOk);
    ASSERT_EQ(got, length);
    EXPECT_EQ(echo, expectedEcho(before, stream));
  }
}

// Why the backend writes in pieces: libftdi alone, writing without reading,
// fills the chip's two FIFOs and then its write times out.
TEST_F(LibFtdiEmu, ChipTakesNoMoreThanItsFifosHoldUnread) {
  emu::setDevices({chip("12345678")});
  ftdi_context* ctx = ftdi_new();
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(ftdi_usb_open_desc(ctx, 0x0403, 0x6001, nullptr, "12345678"), 0) << ftdi_get_error_string(ctx);
  ASSERT_EQ(ftdi_set_bitmode(ctx, 0xFE, BITMODE_SYNCBB), 0);
  ctx->usb_write_timeout = 50;
  const Bytes fits = quietStream(emu::kChipToHostFifo + emu::kHostToChipFifo);
  EXPECT_EQ(ftdi_write_data(ctx, fits.data(), static_cast<int>(fits.size())), static_cast<int>(fits.size()));
  const Bytes more = quietStream(1);
  EXPECT_LT(ftdi_write_data(ctx, more.data(), 1), 0);
  // Reading makes room again.
  Bytes echo(1024);
  int got = 0;
  for (int i = 0; i < 8; ++i) got += std::max(ftdi_read_data(ctx, echo.data(), static_cast<int>(echo.size())), 0);
  EXPECT_EQ(got, static_cast<int>(fits.size()));
  EXPECT_EQ(ftdi_write_data(ctx, more.data(), 1), 1);
  ftdi_usb_close(ctx);
  ftdi_free(ctx);
}

TEST_F(LibFtdiEmu, KernelDriverIsDetachedOnOpen) {
  emu::ChipSettings settings = chip("12345678");
  settings.KernelDriver = true;
  emu::setDevices({settings});
  LibFtdiDriver driver;
  FtHandle handle = 0;
  ASSERT_EQ(driver.openEx("12345678", kOpenBySerialNumber, handle), kFtOk) << driver.lastErrorText();
  EXPECT_EQ(emu::kernelDetaches(0), 1);
  EXPECT_EQ(driver.close(handle), kFtOk);
}

TEST_F(LibFtdiEmu, NoDeviceAndNoAccessRights) {
  struct Row {
    const char* name;
    bool present, noAccess;
    std::uint32_t flags;
    FtStatus status;
  };
  const Row rows[] = {
      {"no device, by serial", false, false, kOpenBySerialNumber, kFtDeviceNotFound},
      {"no device, by index", false, false, 0, kFtDeviceNotFound},
      // Without access the serial number cannot be read, yet the device is there.
      {"no access, by serial", true, true, kOpenBySerialNumber, kFtDeviceNotOpened},
      {"no access, by index", true, true, 0, kFtDeviceNotOpened},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    emu::ChipSettings settings = chip("12345678");
    settings.NoAccess = row.noAccess;
    emu::setDevices(row.present ? std::vector<emu::ChipSettings>{settings} : std::vector<emu::ChipSettings>{});
    LibFtdiDriver driver;
    FtHandle handle = 0;
    const FtStatus status =
        row.flags == 0 ? driver.open(0, handle) : driver.openEx("12345678", kOpenBySerialNumber, handle);
    EXPECT_EQ(status, row.status) << driver.lastErrorText();
    EXPECT_EQ(handle, 0u);
  }
}

TEST_F(LibFtdiEmu, UnpluggedDeviceFailsItsCallsAndOpensAgainOnceBack) {
  emu::setDevices({chip("12345678")});
  LibFtdiDriver driver;
  SetupValues setup;
  RecordingSleeper sleeper;
  USBPortM port(driver, setup, sleeper);
  port.sbrInitUsb();
  ASSERT_EQ(port.UsbOk(), kTrue);
  const Bytes stream = quietStream(115);

  emu::unplug(0);
  std::uint32_t count = 9;
  ASSERT_EQ(driver.createDeviceInfoList(count), kFtOk);
  EXPECT_EQ(count, 0u);
  std::uint32_t written = 0;
  EXPECT_EQ(driver.write(port.UsbHandle(), stream.data(), 115, written), kFtIoError);
  std::uint32_t waiting = 0;
  EXPECT_EQ(driver.getQueueStatus(port.UsbHandle(), waiting), kFtIoError);

  emu::replug(0);
  port.sbrInitUsb();
  ASSERT_EQ(port.UsbOk(), kTrue) << driver.lastErrorText();
  ASSERT_EQ(driver.write(port.UsbHandle(), stream.data(), 115, written), kFtOk);
  ASSERT_EQ(driver.getQueueStatus(port.UsbHandle(), waiting), kFtOk);
  EXPECT_EQ(waiting, 115u);
}

TEST_F(LibFtdiEmu, SilentChipCostsOneBoundedWait) {
  emu::setDevices({chip("12345678")});
  LibFtdiDriver driver;
  SetupValues setup;
  RecordingSleeper sleeper;
  USBPortM port(driver, setup, sleeper);
  port.sbrInitUsb();
  ASSERT_EQ(port.UsbOk(), kTrue);
  emu::setSilent(0, true);
  const Bytes stream = quietStream(115);
  std::uint32_t written = 0;
  // A clock of the test's that moves 100 ms at every look: the backend gives
  // up once a whole second (the README's "at most a second") has passed
  // without an echo, and not before.
  const auto start = std::chrono::steady_clock::time_point{};
  auto now = start;
  auto lastLook = start;
  driver.setClock([&] {
    lastLook = now;
    now += std::chrono::milliseconds(100);
    return lastLook;
  });
  EXPECT_EQ(driver.write(port.UsbHandle(), stream.data(), 115, written), kFtIoError);
  EXPECT_GT(lastLook - start, std::chrono::seconds(1));
  EXPECT_LE(lastLook - start, std::chrono::milliseconds(1100));
}

}  // namespace
}  // namespace velmora
