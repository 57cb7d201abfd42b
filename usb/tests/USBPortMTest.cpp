// The USB port against a scripted driver: the configuration sequence, purge,
// the whole-stream write with its drain wait and pauses, the never-waiting
// read, and the answers while no device is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "usb/USBPortM.hpp"
#include "usb/tests/FinishesWithin.hpp"
#include "usb/tests/ScriptedFtDriver.hpp"

namespace velmora {
namespace {

using testing::ScriptedFtDriver;
using Lines = std::vector<std::string>;

// One port over a scripted driver and a recording sleeper.
struct Rig {
  ScriptedFtDriver driver;
  SetupValues setup;
  RecordingSleeper sleeper;
  // The port keeps references to the three members above, so they must stay declared before it:
  // members are built in declaration order and destroyed in reverse.
  USBPortM port{driver, setup, sleeper};

  // Opens the device and forgets the calls and pauses that took.
  void openClean() {
    // Through sbrInitUsb rather than fntOpen, because that also sets the pause units to 2; the 20
    // ms pauses expected in the write tests come from there.
    port.sbrInitUsb();
    // A failed ASSERT leaves just this helper, not the test that called it, so the test would go
    // on with a port that did not open.
    ASSERT_EQ(port.UsbOk(), kTrue);
    driver.calls.clear();
    sleeper.pauses.clear();
  }
};

// The calls after a successful open, in fntOpen's order. 81 is the handle the scripted driver
// gives out, and 254 is the direction mask 0xFE. Rows below cut this list by position, so a new
// configuration call also shifts their `begin() + 4` and `begin() + 5`.
const Lines kFullSequenceTail = {"resetDevice(81)",       "setBitMode(81,254,4)",         "setBaudRate(81,9600)",
                                 "setLatencyTimer(81,2)", "setUSBParameters(81,512,512)", "setFlowControl(81,0,0,0)"};

// Takes the tail by value, so the insertion changes a copy and the shared constant stays as it is
// for the next row.
Lines withOpen(const std::string& open, Lines tail) {
  tail.insert(tail.begin(), open);
  return tail;
}

// One way through fntOpen: the index that chooses between open and openEx, at most one call made
// to fail, and the calls and status that must follow.
struct OpenRow {
  const char* name;
  std::int16_t usbIndex;
  std::string failingCall;  // empty: every call succeeds
  // Used only when failingCall names a call; it is then scripted as a single answer.
  FtStatus failure;
  Lines expectedCalls;
  FtStatus expectedResult;
};

TEST(USBPortMOpen, ConfigurationOrderAndWhichFailuresStop) {
  const Lines upToBaud = {"resetDevice(81)", "setBitMode(81,254,4)", "setBaudRate(81,9600)"};
  // In the failed open row the reset is skipped, but bit mode and baud rate go out with handle 0,
  // and the baud rate's answer replaces the open's: device not found becomes invalid handle. A
  // failed reset is likewise overwritten by a successful baud rate, so that row ends in 0. From
  // the baud rate on, a failure stops the calls after it.
  const std::vector<OpenRow> rows = {
      {"UsbIndex 0 opens by serial number", 0, "", 0, withOpen("openEx(12345678,1)", kFullSequenceTail), kFtOk},
      {"UsbIndex 1 opens list index 1", 1, "", 0, withOpen("open(1)", kFullSequenceTail), kFtOk},
      {"negative UsbIndex keeps its sign", -2, "", 0, withOpen("open(-2)", kFullSequenceTail), kFtOk},
      {"failed open skips the reset, bit mode and baud rate still asked with no handle",
       0,
       "openEx",
       kFtDeviceNotFound,
       {"openEx(12345678,1)", "setBitMode(0,254,4)", "setBaudRate(0,9600)"},
       kFtInvalidHandle},
      {"failed reset does not stop the sequence", 0, "resetDevice", kFtIoError,
       withOpen("openEx(12345678,1)", kFullSequenceTail), kFtOk},
      {"bit mode status is not looked at", 0, "setBitMode", kFtIoError,
       withOpen("openEx(12345678,1)", kFullSequenceTail), kFtOk},
      {"baud rate failure stops", 0, "setBaudRate", kFtInvalidBaudRate, withOpen("openEx(12345678,1)", upToBaud),
       kFtInvalidBaudRate},
      {"latency failure stops", 0, "setLatencyTimer", kFtIoError,
       withOpen("openEx(12345678,1)", Lines(kFullSequenceTail.begin(), kFullSequenceTail.begin() + 4)), kFtIoError},
      {"USB parameters failure stops", 0, "setUSBParameters", kFtInvalidParameter,
       withOpen("openEx(12345678,1)", Lines(kFullSequenceTail.begin(), kFullSequenceTail.begin() + 5)),
       kFtInvalidParameter},
      {"flow control failure is the result", 0, "setFlowControl", kFtIoError,
       withOpen("openEx(12345678,1)", kFullSequenceTail), kFtIoError},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Two fresh rigs a row, one for fntOpen alone and one for sbrInitUsb, since a scripted failure
    // is used up by the first open and the first rig already holds a handle.
    Rig direct;
    direct.setup.UsbIndex = row.usbIndex;
    if (!row.failingCall.empty()) direct.driver.script[row.failingCall] = {row.failure};
    EXPECT_EQ(direct.port.fntOpen(), row.expectedResult);
    EXPECT_EQ(direct.driver.calls, row.expectedCalls);
    EXPECT_EQ(direct.port.UsbOk(), kFalse);  // only sbrInitUsb sets it

    Rig init;
    init.setup.UsbIndex = row.usbIndex;
    if (!row.failingCall.empty()) init.driver.script[row.failingCall] = {row.failure};
    init.port.sbrInitUsb();
    EXPECT_EQ(init.port.UsbOk(), toFlag(row.expectedResult == kFtOk));
    // Only a failed open leaves handle 0. When a later step fails, UsbOk is false but the handle
    // is kept, so the next init or close can still release the device.
    EXPECT_EQ(init.port.UsbHandle(), row.failingCall == "openEx" ? 0u : 81u);
  }
}

TEST(USBPortMOpen, SetupIsReadAtEveryOpen) {
  Rig rig;
  rig.port.sbrInitUsb();
  // Changed behind the port's back: it holds a reference to the setup values, so the second init
  // sees 3 and switches from the serial number to the list index.
  rig.setup.UsbIndex = 3;
  rig.port.sbrInitUsb();
  EXPECT_EQ(rig.driver.callsNamed("openEx"), Lines{"openEx(12345678,1)"});
  // callsNamed compares the whole name: the openEx of the first init is not counted as an open.
  EXPECT_EQ(rig.driver.callsNamed("open"), Lines{"open(3)"});
}

TEST(USBPortMLifecycle, InitClosesTheOpenDeviceFirstAndOnlyInitChangesUsbOk) {
  Rig rig;
  rig.port.sbrInitUsb();
  ASSERT_EQ(rig.port.UsbOk(), kTrue);
  // With handle 0 fntClose returns before it reaches the driver, so the first init leaves no close
  // in the record.
  EXPECT_EQ(rig.driver.callsNamed("close"), Lines{});  // nothing was open

  rig.driver.calls.clear();
  rig.port.sbrInitUsb();
  // Must be an ASSERT, since the two checks below index the list.
  ASSERT_GE(rig.driver.calls.size(), 2u);
  EXPECT_EQ(rig.driver.calls[0], "close(81)");
  EXPECT_EQ(rig.driver.calls[1], "openEx(12345678,1)");
  EXPECT_EQ(rig.sleeper.pauses, std::vector<std::uint32_t>{});  // opening never pauses

  rig.port.sbrCloseUsb();
  EXPECT_EQ(rig.port.UsbHandle(), 0u);
  EXPECT_EQ(rig.port.UsbOk(), kTrue);  // closing leaves it alone
  // The handle is already 0 after sbrCloseUsb, so a second close answers invalid handle instead of
  // the driver's status.
  EXPECT_EQ(rig.port.fntClose(), kFtInvalidHandle);

  // One scripted failure serves one call: the init uses it up, and the direct open further down
  // gets the driver's normal success.
  rig.driver.script["openEx"] = {kFtDeviceNotFound};
  rig.port.sbrInitUsb();
  EXPECT_EQ(rig.port.UsbOk(), kFalse);
  EXPECT_EQ(rig.port.fntOpen(), kFtOk);  // a direct open works ...
  EXPECT_EQ(rig.port.UsbOk(), kFalse);   // ... but does not set the flag
}

TEST(USBPortMLifecycle, CloseForgetsTheHandleWhateverTheDriverSays) {
  Rig rig;
  rig.openClean();
  // fntClose sets the handle to 0 after the driver's answer without looking at it. The failure is
  // still returned once, and the purge that follows is refused inside the port, which is why the
  // close is the one call recorded.
  rig.driver.script["close"] = {kFtIoError};
  EXPECT_EQ(rig.port.fntClose(), kFtIoError);
  EXPECT_EQ(rig.port.UsbHandle(), 0u);
  EXPECT_EQ(rig.port.fntPurge(3), kFtInvalidHandle);
  EXPECT_EQ(rig.driver.calls, Lines{"close(81)"});
}

TEST(USBPortMPurge, MaskKeepsOnlyTheTwoQueueBits) {
  struct Row {
    const char* name;
    std::uint32_t mask;
    std::string expectedCall;
    // What remains of the 9 queued bytes, showing that the bit passed on acts on the right queue
    // and not just that the text of the call matches.
    std::uint32_t rxLeft;
  };
  // fntPurge passes on mask & 3: 5 becomes 1, all bits set becomes 3 and 4 becomes 0. A mask of 0
  // is still handed to the driver, which then empties nothing.
  const std::vector<Row> rows = {
      {"mask 5 empties only the receive queue", 5, "purge(81,1)", 0},
      {"mask 3 empties both", 3, "purge(81,3)", 0},
      {"mask 2 keeps the receive queue", 2, "purge(81,2)", 9},
      {"all bits set becomes 3", 0xFFFFFFFFu, "purge(81,3)", 0},
      {"mask 4 asks for nothing", 4, "purge(81,0)", 9},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.openClean();
    rig.driver.rxWaiting = 9;
    EXPECT_EQ(rig.port.fntPurge(row.mask), kFtOk);
    EXPECT_EQ(rig.driver.calls, Lines{row.expectedCall});
    EXPECT_EQ(rig.driver.rxWaiting, row.rxLeft);
  }
}

TEST(USBPortMPurge, DriverFailureIsReturned) {
  Rig rig;
  rig.openClean();
  rig.driver.script["purge"] = {kFtIoError};
  // The purge's status goes straight to the caller; it does not pass through checkLoss as the
  // statuses of writes and reads do.
  EXPECT_EQ(rig.port.fntPurge(3), kFtIoError);
}

// One state of the receive queue and one request to fntReadBytes. expectedCalls also shows where
// the method gives up: before the driver, after the queue status, or after the read.
struct ReadRow {
  const char* name;
  std::uint32_t waiting;
  std::uint32_t minBytes, maxBytes;
  std::int16_t granularity;
  std::size_t bufferSize;
  std::string failingCall;
  FtStatus expectedResult;
  std::uint32_t expectedRead;
  Lines expectedCalls;
};

TEST(USBPortMRead, MinMaxGranularityAndBuffer) {
  // The count is rounded down to the granularity first, then capped at maxBytes and at the buffer.
  // So 7 waiting with granularity 2 gives 7 - 7 % 2 = 6, and 100 waiting with a buffer of 16 gives
  // 16. With 2 waiting and granularity 3 the count is 0 and the read call is left out altogether.
  const std::vector<ReadRow> rows = {
      {"3 waiting below min 4 reads nothing", 3, 4, 128, 1, 256, "", kFtOk, 0, {"getQueueStatus(81)"}},
      {"exactly min is read", 4, 4, 128, 1, 256, "", kFtOk, 4, {"getQueueStatus(81)", "read(81,4)"}},
      {"130 waiting capped at max 128", 130, 1, 128, 1, 256, "", kFtOk, 128, {"getQueueStatus(81)", "read(81,128)"}},
      {"7 waiting with granularity 2 reads 6", 7, 1, 128, 2, 256, "", kFtOk, 6, {"getQueueStatus(81)", "read(81,6)"}},
      {"fewer than one granule reads nothing", 2, 0, 128, 3, 256, "", kFtOk, 0, {"getQueueStatus(81)"}},
      {"nothing waiting with min 0 reads nothing", 0, 0, 128, 1, 256, "", kFtOk, 0, {"getQueueStatus(81)"}},
      {"never past the caller's buffer", 100, 1, 128, 1, 16, "", kFtOk, 16, {"getQueueStatus(81)", "read(81,16)"}},
      {"granularity 0 is refused before the driver", 7, 1, 128, 0, 256, "", kFtInvalidParameter, 0, {}},
      {"queue status failure is returned",
       7,
       1,
       128,
       1,
       256,
       "getQueueStatus",
       kFtOtherError,
       0,
       {"getQueueStatus(81)"}},
      {"read failure is returned", 7, 1, 128, 1, 256, "read", kFtOtherError, 0, {"getQueueStatus(81)", "read(81,7)"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.openClean();
    rig.driver.rxWaiting = row.waiting;
    // A failure other than an I/O error, which would count the device as lost.
    if (!row.failingCall.empty()) rig.driver.script[row.failingCall] = {kFtOtherError};
    // The fill value makes stray writes visible: whatever the read did not cover must still be
    // 0xEE afterwards.
    std::vector<std::uint8_t> buf(row.bufferSize, 0xEE);
    // A stale count, to show that bytesRead is set to 0 on the paths that return early too, and is
    // not left as the caller had it.
    std::uint32_t bytesRead = 999;
    EXPECT_EQ(rig.port.fntReadBytes(buf, row.minBytes, row.maxBytes, bytesRead, row.granularity), row.expectedResult);
    EXPECT_EQ(bytesRead, row.expectedRead);
    EXPECT_EQ(rig.driver.calls, row.expectedCalls);
    EXPECT_EQ(rig.sleeper.pauses, std::vector<std::uint32_t>{});  // never waits
    // The bytes land from element 0 on; the rest of the buffer is untouched.
    std::vector<std::uint8_t> expected(row.bufferSize, 0xEE);
    // The scripted driver delivers 1, 2, 3, ..., so the expected start of the buffer counts up
    // from 1 for as many bytes as were read.
    std::iota(expected.begin(), expected.begin() + bytesRead, std::uint8_t{1});
    EXPECT_EQ(buf, expected);
  }
}

// One run of fntWrite: how the scripted driver takes the stream and drains, and the result, pauses
// and number of status calls that must come of it.
struct WriteRow {
  const char* name;
  std::int16_t lastByte;
  int txPolls;  // status calls that still see a full transmit queue
  // -1 sets no limit; 3 makes the driver accept 3 of the 5 bytes offered while still answering
  // success.
  std::int64_t acceptAtMost;
  std::deque<FtStatus> writeScript;
  std::deque<FtStatus> statusScript;  // answers of the status calls in turn
  FtStatus expectedResult;
  std::vector<std::uint32_t> expectedPauses;
  std::size_t expectedSent;
  // The polls of the drain wait plus the one status call fntWrite makes at its end, which happens
  // even when the write itself failed.
  std::size_t expectedStatusCalls;
};

TEST(USBPortMWrite, DrainWaitPausesAndFirstFailure) {
  // With two busy polls, the queue is seen full twice (20 ms after each) and empty on the third
  // call (20 ms more), then comes the end pause: four pauses and 3 + 1 status calls. A short or
  // failed write skips the wait, leaving one pause and one call. The end status counts only if
  // nothing failed earlier, so a short write stays 18 although the end status says 1.
  const std::vector<WriteRow> rows = {
      {"drains at once: 20 ms after the check and 20 ms at the end", 4, 0, -1, {}, {}, kFtOk, {20, 20}, 5, 2},
      {"LastByte 0 sends exactly one byte", 0, 0, -1, {}, {}, kFtOk, {20, 20}, 1, 2},
      {"drains after two polls", 4, 2, -1, {}, {}, kFtOk, {20, 20, 20, 20}, 5, 4},
      {"short write is 18, no drain wait", 4, 0, 3, {}, {}, kFtOtherError, {20}, 3, 1},
      {"write failure is the result, no drain wait", 4, 0, -1, {kFtIoError}, {}, kFtIoError, {20}, 0, 1},
      {"drain status failure ends the wait", 4, 3, -1, {}, {kFtIoError}, kFtIoError, {20}, 5, 2},
      {"failing end status after a clean write", 4, 0, -1, {}, {kFtOk, kFtIoError}, kFtIoError, {20, 20}, 5, 2},
      {"first failure wins over the end status", 4, 0, 3, {}, {kFtInvalidHandle}, kFtOtherError, {20}, 3, 1},
      {"LastByte -1 hands over an empty stream", -1, 0, -1, {}, {}, kFtOk, {20, 20}, 0, 2},
  };
  const std::vector<std::uint8_t> stream = {0xAA, 0x55, 0x0F, 0xF0, 0x81, 0x99};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.openClean();
    rig.driver.txPollsAfterWrite = row.txPolls;
    rig.driver.acceptAtMost = row.acceptAtMost;
    rig.driver.script["write"] = row.writeScript;
    rig.driver.script["getStatus"] = row.statusScript;
    std::vector<std::vector<std::uint8_t>> observed;
    // Copies the bytes, because the span only points into the caller's buffer.
    rig.port.setWriteObserver([&](std::span<const std::uint8_t> s) { observed.emplace_back(s.begin(), s.end()); });

    EXPECT_EQ(rig.port.fntWrite(stream, row.lastByte), row.expectedResult);
    EXPECT_EQ(rig.sleeper.pauses, row.expectedPauses);
    EXPECT_EQ(rig.driver.lastWrite, std::vector<std::uint8_t>(stream.begin(), stream.begin() + row.expectedSent));
    // lastByte is an index, so the size handed over is one more; -1 still leads to a write call,
    // of 0 bytes.
    EXPECT_EQ(rig.driver.callsNamed("write"), Lines{"write(81," + std::to_string(row.lastByte + 1) + ")"});
    // The end status is asked before checkLoss closes the device, so it is counted in the I/O
    // error rows as well.
    EXPECT_EQ(rig.driver.callsNamed("getStatus").size(), row.expectedStatusCalls);
    // The observer sees the whole stream that was handed to the driver.
    const std::vector<std::vector<std::uint8_t>> handed = {
        std::vector<std::uint8_t>(stream.begin(), stream.begin() + (row.lastByte + 1))};
    EXPECT_EQ(observed, handed);
  }
}

TEST(USBPortMWrite, DrainWaitIsBoundedAndReportsAnIoError) {
  Rig rig;
  rig.openClean();
  // Each unsuccessful poll counts 2 x 10 ms. After 50 pauses the sum is 1000, and the next poll
  // that still finds bytes in the queue returns kFtIoError without the pause that follows a
  // successful drain.
  rig.driver.txNeverDrains = true;
  const std::vector<std::uint8_t> stream(115, 0xFE);
  FtStatus status = kFtOk;
  // The recording sleeper returns at once, so the 3 seconds are no part of the 1000 ms; they stop
  // the test program should the loop lose its bound. The work is joined before status is read.
  testing::finishesWithin(std::chrono::seconds(3), [&] { status = rig.port.fntWrite(stream, 114); });
  EXPECT_EQ(status, kFtIoError);
  ASSERT_FALSE(rig.sleeper.pauses.empty());
  EXPECT_EQ(rig.sleeper.pauses.back(), 20u);  // the end pause still follows
  // Leaves out the last entry, the end pause, which is not part of the drain limit.
  const std::uint32_t drainMs =
      std::accumulate(rig.sleeper.pauses.begin(), rig.sleeper.pauses.end() - 1, std::uint32_t{0});
  EXPECT_EQ(drainMs, 1000u);  // the README's "at most a second"
}

TEST(USBPortMWrite, DrainWaitIsBoundedEvenWithoutPauseUnits) {
  // Opened without sbrInitUsb, the pause between polls is 0 ms; the wait still ends.
  Rig rig;
  // fntOpen does not set the pause units, so they are still 0 here. waitForDrain counts such a
  // pause as 10 ms all the same; without that the sum would stay at 0 and the loop would not end.
  ASSERT_EQ(rig.port.fntOpen(), kFtOk);
  rig.sleeper.pauses.clear();
  rig.driver.txNeverDrains = true;
  const std::vector<std::uint8_t> stream(8, 0xFE);
  FtStatus status = kFtOk;
  testing::finishesWithin(std::chrono::seconds(3), [&] { status = rig.port.fntWrite(stream, 7); });
  EXPECT_EQ(status, kFtIoError);
  EXPECT_EQ(rig.sleeper.pauses.size(), 1000u / 10 + 1);  // a second of 10 ms units, and the end pause
}

TEST(USBPortMWrite, LastByteOutsideTheBufferSendsNothing) {
  struct Row {
    const char* name;
    std::int16_t lastByte;
  };
  // The buffer has 6 elements, so 5 is the last index allowed: 6 would need a seventh byte. -1 is
  // the lowest value accepted, as the empty stream.
  const std::vector<Row> rows = {{"one past the end", 6}, {"far past the end", 30000}, {"below -1", -5}};
  const std::vector<std::uint8_t> stream(6, 0xFE);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.openClean();
    int observed = 0;
    rig.port.setWriteObserver([&](std::span<const std::uint8_t>) { ++observed; });
    EXPECT_EQ(rig.port.fntWrite(stream, row.lastByte), kFtInvalidParameter);
    // The index is checked before the latency timer, the observer and the write, so a refused call
    // leaves no trace in the driver, the pauses or the observer.
    EXPECT_EQ(rig.driver.calls, Lines{});
    EXPECT_EQ(rig.sleeper.pauses, std::vector<std::uint32_t>{});
    EXPECT_EQ(observed, 0);
  }
}

TEST(USBPortMNotOpen, EveryIoCallAnswersOneAndDoesNothing) {
  struct Row {
    const char* name;
    bool failedInit;  // an init whose open failed, or no init at all
  };
  // Both rows end with handle 0, by different ways: one from the member's initial value, the other
  // because fntOpen stores 0 when the open fails.
  for (const Row row : {Row{"never initialised", false}, Row{"open failed", true}}) {
    SCOPED_TRACE(row.name);
    Rig rig;
    if (row.failedInit) {
      rig.driver.script["openEx"] = {kFtDeviceNotFound};
      rig.port.sbrInitUsb();
    }
    // The failed init has still asked for bit mode and baud rate with handle 0; those calls must
    // go before the test can expect an empty list.
    rig.driver.calls.clear();
    rig.driver.rxWaiting = 10;
    int observed = 0;
    rig.port.setWriteObserver([&](std::span<const std::uint8_t>) { ++observed; });
    std::vector<std::uint8_t> buf(16, 0xEE);
    std::uint32_t bytesRead = 7;

    EXPECT_EQ(rig.port.fntPurge(3), kFtInvalidHandle);
    // Index 3 is valid for the 16 bytes, so the missing device is the reason for the refusal and
    // not the parameter check.
    EXPECT_EQ(rig.port.fntWrite(buf, 3), kFtInvalidHandle);
    EXPECT_EQ(rig.port.fntReadBytes(buf, 1, 16, bytesRead, 1), kFtInvalidHandle);
    // fntReadBytes clears the count before it looks at the handle, so a caller that ignores the
    // status does not take the old 7 for data.
    EXPECT_EQ(bytesRead, 0u);
    EXPECT_EQ(rig.port.fntClose(), kFtInvalidHandle);
    rig.port.sbrCloseUsb();

    EXPECT_EQ(rig.driver.calls, Lines{});
    EXPECT_EQ(rig.sleeper.pauses, std::vector<std::uint32_t>{});
    EXPECT_EQ(observed, 0);
    EXPECT_EQ(buf, std::vector<std::uint8_t>(16, 0xEE));
    EXPECT_EQ(rig.port.UsbOk(), kFalse);
  }
}

TEST(USBPortMLoss, IoErrorOfAWriteOrReadLosesTheDevice) {
  struct Row {
    const char* name;
    std::string failingCall;
    FtStatus failure;
    bool neverDrains;
    bool byRead;  // the failing transaction is a read (else a write)
    bool lost;
  };
  // checkLoss reacts to kFtIoError alone. A queue that never drains counts because waitForDrain
  // itself answers with that code; a short write gives 18 and a bad handle 1, and both leave the
  // device open.
  const Row rows[] = {
      {"write I/O error (unplugged)", "write", kFtIoError, false, false, true},
      {"drain status I/O error", "getStatus", kFtIoError, false, false, true},
      {"queue never drains: one bounded wait", "", kFtOk, true, false, true},
      {"queue status I/O error", "getQueueStatus", kFtIoError, false, true, true},
      {"read I/O error", "read", kFtIoError, false, true, true},
      {"short write is no loss", "", kFtOk, false, false, false},
      {"a bad handle is no loss", "write", kFtInvalidHandle, false, false, false},
  };
  const std::vector<std::uint8_t> stream(115, 0xFE);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.openClean();
    int losses = 0;
    rig.port.setLossObserver([&losses] { ++losses; });
    if (!row.failingCall.empty()) rig.driver.script[row.failingCall] = {row.failure};
    rig.driver.txNeverDrains = row.neverDrains;
    // The short write row is known by the word in its name: renaming the row, or using the word in
    // another, changes which one gets the limit of 3 bytes.
    if (std::string(row.name).find("short") != std::string::npos) rig.driver.acceptAtMost = 3;
    // At least one byte must be queued, or a read row would stop at the minimum of 1 and never
    // reach the read call it wants to fail.
    rig.driver.rxWaiting = 4;
    std::array<std::uint8_t, 128> buf{};
    std::uint32_t got = 0;
    if (row.byRead) {
      (void)rig.port.fntReadBytes(buf, 1, 128, got, 1);
    } else {
      (void)rig.port.fntWrite(stream, 114);
    }
    EXPECT_EQ(rig.port.deviceLost(), row.lost);
    EXPECT_EQ(rig.port.UsbOk(), row.lost ? kFalse : kTrue);
    EXPECT_EQ(losses, row.lost ? 1 : 0);
    EXPECT_EQ(rig.driver.callsNamed("close").size(), row.lost ? 1u : 0u);
    if (!row.lost) continue;
    // Nothing more reaches the device until it is opened again.
    rig.driver.calls.clear();
    EXPECT_EQ(rig.port.fntPurge(3), kFtInvalidHandle);
    EXPECT_EQ(rig.port.fntWrite(stream, 114), kFtInvalidHandle);
    EXPECT_EQ(rig.port.fntReadBytes(buf, 1, 128, got, 1), kFtInvalidHandle);
    EXPECT_EQ(rig.driver.calls, Lines{});
    // With the handle at 0 the calls above return before checkLoss, so the observer is not called
    // a second time for the same loss.
    EXPECT_EQ(losses, 1);
    rig.driver.txNeverDrains = false;
    rig.port.sbrInitUsb();
    EXPECT_EQ(rig.port.UsbOk(), kTrue);
    EXPECT_FALSE(rig.port.deviceLost());
  }
}

// The lean transaction: one write and one read of the echoes owed, no status
// polls and no pauses while the echoes are there; a short echo waits for the
// queue as the normal write does; the queue counts as in step only after a
// purge and while nothing else was written or read short.
TEST(USBPortMLean, OneWriteOneReadAndTheFallbacks) {
  struct Row {
    const char* name;
    std::uint32_t echoed;  // bytes in the receive queue after the write
    std::string failingCall;
    FtStatus failure;
    bool neverDrains;
    // Left empty where the list is not compared: the bounded wait alone would put 51 status calls
    // in it.
    Lines calls;
    std::uint32_t got;
    // fntTransactLean returns one status; the row keeps the two halves apart, and the write's
    // failure takes precedence because no read follows it.
    FtStatus writeResult;
    FtStatus readResult;
    bool inStep;
    bool lost;
  };
  // In the short echo row the first read gets 100 of 115, the queue is polled once, and a second
  // read asks for the missing 15. None have come, so the count stays 100 and the result is still
  // 0. The caller must look at the count, and the echoes no longer count as in step.
  const Row rows[] = {
      {"whole echo", 115, "", kFtOk, false, {"write(81,115)", "read(81,115)"}, 115, kFtOk, kFtOk, true, false},
      {"short echo: wait for the queue, then the rest",
       100,
       "",
       kFtOk,
       false,
       {"write(81,115)", "read(81,115)", "getStatus(81)", "read(81,15)"},
       100,
       kFtOk,
       kFtOk,
       false,
       false},
      {"queue never drains: lost after the bounded wait", 0, "", kFtOk, true, {}, 0, kFtOk, kFtIoError, false, true},
      {"write I/O error",
       115,
       "write",
       kFtIoError,
       false,
       {"write(81,115)", "close(81)"},
       0,
       kFtIoError,
       kFtInvalidHandle,
       false,
       true},
      {"read I/O error",
       115,
       "read",
       kFtIoError,
       false,
       {"write(81,115)", "read(81,115)", "close(81)"},
       0,
       kFtOk,
       kFtIoError,
       false,
       true},
  };
  const std::vector<std::uint8_t> stream(115, 0xFE);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.openClean();
    // Opening alone does not put the queue in step, since bytes from before may be waiting; a
    // successful purge of the receive queue does.
    EXPECT_FALSE(rig.port.echoesInStep());
    ASSERT_EQ(rig.port.fntPurge(3), kFtOk);
    EXPECT_TRUE(rig.port.echoesInStep());
    rig.driver.calls.clear();
    if (!row.failingCall.empty()) rig.driver.script[row.failingCall] = {row.failure};
    rig.driver.txNeverDrains = row.neverDrains;
    // Set after the purge, which would have emptied it. These bytes stand for the echoes of the
    // write to come.
    rig.driver.rxWaiting = row.echoed;
    std::array<std::uint8_t, 128> buf{};
    std::copy(stream.begin(), stream.end(), buf.begin());
    std::uint32_t got = 0;
    // The write's failure, else the read's.
    EXPECT_EQ(rig.port.fntTransactLean(buf, 114, got), row.writeResult != kFtOk ? row.writeResult : row.readResult);
    if (!row.calls.empty()) EXPECT_EQ(rig.driver.calls, row.calls);
    EXPECT_EQ(got, row.got);
    EXPECT_EQ(rig.port.echoesInStep(), row.inStep);
    EXPECT_EQ(rig.port.deviceLost(), row.lost);
    if (row.got == 115) EXPECT_TRUE(rig.sleeper.pauses.empty());
  }
  // A normal write leaves its echoes for the next purge.
  Rig rig;
  rig.openClean();
  // Bit 0 is enough: purging the receive queue decides whether the echoes are in step, the
  // transmit queue has no part in it.
  ASSERT_EQ(rig.port.fntPurge(1), kFtOk);
  ASSERT_TRUE(rig.port.echoesInStep());
  (void)rig.port.fntWrite(stream, 114);
  EXPECT_FALSE(rig.port.echoesInStep());
}

// The lean write and read in one driver call: the trace gets the stream, the
// echo lands over it, a short echo falls back to the bounded wait.
TEST(USBPortMLean, TransactionInOneCall) {
  struct Row {
    const char* name;
    std::uint32_t echoed;
    std::int64_t acceptAtMost;
    Lines calls;
    FtStatus result;
    std::uint32_t got;
  };
  // With 40 of 61 echoes there, the second read asks for 61 - 40 = 21. When the driver accepts
  // only 30 bytes, writeRead leaves the read out and the result is 18 with a count of 0.
  const Row rows[] = {
      {"whole echo", 61, -1, {"write(81,61)", "read(81,61)"}, kFtOk, 61},
      {"short echo", 40, -1, {"write(81,61)", "read(81,61)", "getStatus(81)", "read(81,21)"}, kFtOk, 40},
      {"short write: no read", 61, 30, {"write(81,61)"}, kFtOtherError, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.openClean();
    std::vector<std::vector<std::uint8_t>> traced;
    // The copy is needed here: the same buffer receives the echoes right after the observer
    // returns.
    rig.port.setWriteObserver([&](std::span<const std::uint8_t> s) { traced.emplace_back(s.begin(), s.end()); });
    rig.driver.rxWaiting = row.echoed;
    rig.driver.acceptAtMost = row.acceptAtMost;
    std::vector<std::uint8_t> buf(64, 0xFE);
    std::uint32_t got = 0;
    EXPECT_EQ(rig.port.fntTransactLean(buf, 60, got), row.result);
    EXPECT_EQ(rig.driver.calls, row.calls);
    EXPECT_EQ(got, row.got);
    // Called before the write, the observer gets all 61 bytes even when fewer are accepted, and
    // sees 0xFE rather than echoes.
    EXPECT_EQ(traced, (std::vector<std::vector<std::uint8_t>>{std::vector<std::uint8_t>(61, 0xFE)}));
    if (row.got > 0) EXPECT_EQ(buf[0], 1);  // the scripted echo 1, 2, 3, ...
  }
}

// Fast mode's latency timer (1 ms) reaches the chip at the next open or
// write, never at once, and once only; back in normal mode the next write
// sets 2 ms again, and a normal run never sees the call beyond its open.
TEST(USBPortMLatency, FollowsTheModeAtTheNextOpenOrWrite) {
  // Fast and Normal merely store the wanted timer value; Open, Lean and Write are the steps that
  // can pass it to the driver.
  enum class Step { Open, Fast, Normal, Lean, Write };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    Lines latencyCalls;  // the setLatencyTimer calls of all steps, in order
  };
  // An open sets the timer unconditionally, so reopening in fast mode gives 1 twice. A write
  // compares the wanted value with the one in force: after Open and Fast these are 1 and 2, the
  // first lean write sets 1, and later writes find them equal. Fast followed by Normal returns to
  // 2 before any write has compared them.
  const Row rows[] = {
      {"normal throughout", {Step::Open, Step::Write, Step::Lean}, {"setLatencyTimer(81,2)"}},
      {"fast before the open: set by the open",
       {Step::Fast, Step::Open, Step::Lean, Step::Lean},
       {"setLatencyTimer(81,1)"}},
      {"fast after the open: set by the next lean write, once",
       {Step::Open, Step::Fast, Step::Lean, Step::Lean, Step::Write},
       {"setLatencyTimer(81,2)", "setLatencyTimer(81,1)"}},
      {"back to normal: the next write sets 2",
       {Step::Fast, Step::Open, Step::Lean, Step::Normal, Step::Write, Step::Write},
       {"setLatencyTimer(81,1)", "setLatencyTimer(81,2)"}},
      {"switched and back before any write: nothing",
       {Step::Open, Step::Fast, Step::Normal, Step::Write},
       {"setLatencyTimer(81,2)"}},
      {"a reopen in fast mode sets 1 again",
       {Step::Fast, Step::Open, Step::Lean, Step::Open, Step::Lean},
       {"setLatencyTimer(81,1)", "setLatencyTimer(81,1)"}},
  };
  const std::vector<std::uint8_t> stream(61, 0xFE);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    for (const Step step : row.steps) {
      // A fresh copy for each step, since a lean transaction overwrites its buffer with echoes.
      std::vector<std::uint8_t> buf = stream;
      std::uint32_t got = 0;
      // Refilled before each step, so that a lean transaction finds its whole echo and need not
      // fall back on the wait.
      rig.driver.rxWaiting = 61;
      switch (step) {
        case Step::Open: rig.port.sbrInitUsb(); break;
        case Step::Fast: rig.port.setFastLatency(true); break;
        case Step::Normal: rig.port.setFastLatency(false); break;
        case Step::Lean: EXPECT_EQ(rig.port.fntTransactLean(buf, 60, got), kFtOk); break;
        case Step::Write: EXPECT_EQ(rig.port.fntWrite(stream, 60), kFtOk); break;
      }
    }
    Lines latencyCalls;
    std::copy_if(rig.driver.calls.begin(), rig.driver.calls.end(), std::back_inserter(latencyCalls),
                 [](const std::string& call) { return call.rfind("setLatencyTimer", 0) == 0; });
    EXPECT_EQ(latencyCalls, row.latencyCalls);
  }
  // The setting comes before the stream it is for.
  Rig rig;
  // Drops the open's own setLatencyTimer(81,2) from the record, leaving just the calls of the lean
  // transaction to compare.
  rig.openClean();
  rig.port.setFastLatency(true);
  rig.driver.rxWaiting = 61;
  std::vector<std::uint8_t> buf = stream;
  std::uint32_t got = 0;
  ASSERT_EQ(rig.port.fntTransactLean(buf, 60, got), kFtOk);
  EXPECT_EQ(rig.driver.calls, (Lines{"setLatencyTimer(81,1)", "write(81,61)", "read(81,61)"}));
}

TEST(USBPortMPause, UnitsAreTenMilliseconds) {
  Rig rig;
  // Pausing needs no open device. Zero units still reach the sleeper, as a pause of 0 ms, so the
  // record has four entries.
  for (std::uint32_t units : {0u, 1u, 2u, 7u}) rig.port.sbrPause(units);
  EXPECT_EQ(rig.sleeper.pauses, (std::vector<std::uint32_t>{0, 10, 20, 70}));
}

}  // namespace
}  // namespace velmora
