// The one open FTDI device, configured for synchronous bit-bang.
#include "usb/USBPortM.hpp"

#include <algorithm>

namespace velmora {

namespace {

constexpr std::uint8_t kDirectionMask = 0xFE;  // D0 input, D1 to D7 outputs
constexpr std::uint8_t kModeSyncBitBang = 4;
constexpr std::uint32_t kBaudRate = 9600;
constexpr std::uint32_t kTransferSize = 512;
constexpr std::uint16_t kNoFlowControl = 0;
constexpr std::uint32_t kEndPauseUnits = 2;

}  // namespace

USBPortM::USBPortM(FtDriver& driver, const SetupValues& setup, Sleeper& sleeper)
    : driver_(driver), setup_(setup), sleeper_(sleeper) {}

void USBPortM::sbrInitUsb() {
  PauseUnits_ = 2;
  (void)fntClose();
  UsbOk_ = toFlag(fntOpen() == kFtOk);
  lost_ = false;
  inStep_ = false;
}

void USBPortM::sbrCloseUsb() { (void)fntClose(); }

FtStatus USBPortM::fntOpen() {
  FtHandle handle = 0;
  if (setup_.UsbIndex != 0) {
    FtStatus_ = driver_.open(static_cast<std::int32_t>(setup_.UsbIndex), handle);
  } else {
    FtStatus_ = driver_.openEx(setup_.UsbSerial, kOpenBySerialNumber, handle);
  }
  // A failed open leaves no handle; the calls below then get the driver's invalid-handle answer.
  UsbHandle_ = FtStatus_ == kFtOk ? handle : 0;
  if (FtStatus_ == kFtOk) FtStatus_ = driver_.resetDevice(UsbHandle_);
  // Neither the open's nor the reset's failure stops the sequence here, and the bit mode's status is not looked at.
  (void)driver_.setBitMode(UsbHandle_, kDirectionMask, kModeSyncBitBang);
  FtStatus_ = driver_.setBaudRate(UsbHandle_, kBaudRate);
  if (FtStatus_ == kFtOk) FtStatus_ = driver_.setLatencyTimer(UsbHandle_, latencyWanted_);
  latencyInForce_ = latencyWanted_;
  if (FtStatus_ == kFtOk) FtStatus_ = driver_.setUSBParameters(UsbHandle_, kTransferSize, kTransferSize);
  if (FtStatus_ == kFtOk) FtStatus_ = driver_.setFlowControl(UsbHandle_, kNoFlowControl, 0, 0);
  return FtStatus_;
}

FtStatus USBPortM::fntClose() {
  if (UsbHandle_ == 0) return kFtInvalidHandle;
  FtStatus_ = driver_.close(UsbHandle_);
  UsbHandle_ = 0;  // forgotten whatever the close said
  return FtStatus_;
}

FtStatus USBPortM::fntPurge(std::uint32_t mask) {
  if (UsbHandle_ == 0) return kFtInvalidHandle;
  FtStatus_ = driver_.purge(UsbHandle_, mask & (kPurgeRx | kPurgeTx));
  if ((mask & kPurgeRx) != 0) inStep_ = FtStatus_ == kFtOk;
  return FtStatus_;
}

FtStatus USBPortM::fntWrite(std::span<const std::uint8_t> buf, std::int16_t lastByte) {
  if (UsbHandle_ == 0) return kFtInvalidHandle;
  // An index past the caller's buffer would send memory that is not the stream.
  if (lastByte < -1 || static_cast<std::size_t>(lastByte + 1) > buf.size()) return kFtInvalidParameter;

  followLatency();
  const auto count = static_cast<std::uint32_t>(lastByte + 1);
  const std::span<const std::uint8_t> stream = buf.first(count);
  std::uint32_t written = 0;
  // Its echoes are left in the receive queue for the next purge.
  inStep_ = false;
  FtStatus_ = driver_.write(UsbHandle_, stream.data(), count, written);
  if (writeObserver_) writeObserver_(stream);

  FtStatus result = kFtOk;
  if (FtStatus_ != kFtOk) {
    result = FtStatus_;
  } else if (written < count) {
    result = kFtOtherError;
  } else {
    result = waitForDrain();
  }

  sbrPause(kEndPauseUnits);
  std::uint32_t rx = 0, tx = 0, events = 0;
  FtStatus_ = driver_.getStatus(UsbHandle_, rx, tx, events);
  if (result == kFtOk) result = FtStatus_;
  return checkLoss(result);
}

void USBPortM::followLatency() {
  if (latencyInForce_ == latencyWanted_) return;
  // Its status is not looked at: a chip left at the other setting is only
  // slower or quicker to send a short packet, and a lost one fails the write.
  (void)driver_.setLatencyTimer(UsbHandle_, latencyWanted_);
  latencyInForce_ = latencyWanted_;
}

FtStatus USBPortM::checkLoss(FtStatus status) {
  if (status != kFtIoError || UsbHandle_ == 0) return status;
  // Gone or not answering: release it and write nothing more until it is opened again.
  (void)driver_.close(UsbHandle_);
  UsbHandle_ = 0;
  UsbOk_ = kFalse;
  lost_ = true;
  if (lossObserver_) lossObserver_();
  return status;
}

FtStatus USBPortM::waitForDrain() {
  // The wait is bounded by the pause time it has asked for, so a queue that never
  // empties cannot hold the program; a zero pause still counts as one unit.
  const std::uint32_t stepMs = std::max<std::uint32_t>(PauseUnits_, 1) * 10;
  std::uint32_t waitedMs = 0;
  for (;;) {
    std::uint32_t rx = 0, tx = 0, events = 0;
    FtStatus_ = driver_.getStatus(UsbHandle_, rx, tx, events);
    if (FtStatus_ != kFtOk) return FtStatus_;
    if (tx == 0) break;
    if (waitedMs >= kDrainLimitMs) return kFtIoError;
    sbrPause(PauseUnits_);
    waitedMs += stepMs;
  }
  sbrPause(PauseUnits_);
  return kFtOk;
}

FtStatus USBPortM::fntReadBytes(std::span<std::uint8_t> buf, std::uint32_t minBytes, std::uint32_t maxBytes,
                                std::uint32_t& bytesRead, std::int16_t granularity) {
  bytesRead = 0;
  if (UsbHandle_ == 0) return kFtInvalidHandle;
  if (granularity < 1) return kFtInvalidParameter;

  std::uint32_t waiting = 0;
  FtStatus_ = driver_.getQueueStatus(UsbHandle_, waiting);
  if (FtStatus_ != kFtOk) return checkLoss(FtStatus_);
  if (waiting < minBytes) return kFtOk;

  std::uint32_t count = waiting - waiting % static_cast<std::uint32_t>(granularity);
  count = std::min(count, maxBytes);
  // Never more than the caller's buffer holds; the rest stays queued.
  count = static_cast<std::uint32_t>(std::min<std::size_t>(count, buf.size()));
  if (count != 0) {
    std::uint32_t got = 0;
    FtStatus_ = driver_.read(UsbHandle_, buf.data(), count, got);
    bytesRead = std::min(got, count);
  }
  return checkLoss(FtStatus_);
}

FtStatus USBPortM::readRest(std::span<std::uint8_t> buf, std::uint32_t count, std::uint32_t& bytesRead) {
  // Not all echoed yet: wait for the queue as the normal write does, then take the rest.
  inStep_ = false;
  if (const FtStatus drained = waitForDrain(); drained != kFtOk) return checkLoss(drained);
  std::uint32_t more = 0;
  FtStatus_ = driver_.read(UsbHandle_, buf.data() + bytesRead, count - bytesRead, more);
  bytesRead += std::min(more, count - bytesRead);
  return checkLoss(FtStatus_);
}

FtStatus USBPortM::fntTransactLean(std::span<std::uint8_t> buf, std::int16_t lastByte, std::uint32_t& bytesRead) {
  bytesRead = 0;
  if (UsbHandle_ == 0) return kFtInvalidHandle;
  if (lastByte < -1 || static_cast<std::size_t>(lastByte + 1) > buf.size()) return kFtInvalidParameter;
  followLatency();
  const auto count = static_cast<std::uint32_t>(lastByte + 1);
  // The trace gets the stream before its echo overwrites it.
  if (writeObserver_) writeObserver_(std::span<const std::uint8_t>(buf.first(count)));
  const FtWriteRead r = driver_.writeRead(UsbHandle_, buf.data(), count, buf.data(), count);
  FtStatus_ = r.Write;
  if (r.Write != kFtOk) {
    inStep_ = false;
    return checkLoss(r.Write);
  }
  if (r.Written < count) {
    inStep_ = false;
    return kFtOtherError;
  }
  FtStatus_ = r.Read;
  bytesRead = std::min(r.Got, count);
  if (r.Read != kFtOk) {
    inStep_ = false;
    return checkLoss(r.Read);
  }
  if (bytesRead == count) return kFtOk;
  return readRest(buf, count, bytesRead);
}

void USBPortM::sbrPause(std::uint32_t units) { sleeper_.sleepMs(units * 10); }

}  // namespace velmora
