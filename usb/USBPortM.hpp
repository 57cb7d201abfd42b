// The one open FTDI device: open and configure it for synchronous bit-bang,
// close it, purge its queues, write a port-byte stream in one piece and read
// back the sampled bytes. Every operation returns the driver's status; while
// no device is open each returns 1 (invalid handle) and does nothing else.
// Results: 0, 1 (no device open), the driver's own failure codes, 18 (a write
// accepted fewer bytes than offered), 4 (the transmit queue did not drain in
// time) and 6 (a last index or granularity the buffer cannot hold).
// A lost device: when a write or a read ends with an I/O error (4: the device
// unplugged, the chip silent, the transmit queue stuck), the device counts as
// lost: it is closed, UsbOk becomes false and nothing more reaches the driver
// until the next sbrInitUsb opens a device.
// Depends on usb/FtDriver, usb/Sleeper and state/.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "state/Flags.hpp"
#include "state/SetupValues.hpp"
#include "usb/FtDriver.hpp"
#include "usb/Sleeper.hpp"

namespace velmora {

class USBPortM {
 public:
  // The setup values are read at every open (UsbIndex, UsbSerial).
  USBPortM(FtDriver& driver, const SetupValues& setup, Sleeper& sleeper);

  // PauseUnits = 2, close any open device, open and configure; UsbOk is true
  // exactly when fntOpen returned 0.
  void sbrInitUsb();
  // fntClose, status ignored.
  void sbrCloseUsb();

  // Opens by index (UsbIndex not 0) or by serial number, then configures.
  FtStatus fntOpen();
  // 1 when no device is open; else FT_Close's status. The handle is forgotten.
  FtStatus fntClose();
  // Bit 0 receive queue, bit 1 transmit queue; other bits ignored.
  FtStatus fntPurge(std::uint32_t mask);
  // Sends elements 0..lastByte in one write, waits for the transmit queue to
  // drain (bounded: kFtIoError when it does not drain within kDrainLimitMs of
  // pauses), then pauses. Returns the first failure, or 0; 6 without sending
  // when lastByte lies outside buf (-1 sends an empty stream).
  FtStatus fntWrite(std::span<const std::uint8_t> buf, std::int16_t lastByte);
  // Never waits: reads what is queued when at least minBytes are, rounded down
  // to granularity and capped at maxBytes and at buf's size, into buf from
  // element 0. Granularity below 1 returns 6 without reading.
  FtStatus fntReadBytes(std::span<std::uint8_t> buf, std::uint32_t minBytes, std::uint32_t maxBytes,
                        std::uint32_t& bytesRead, std::int16_t granularity);
  // Sleeps units x 10 ms.
  void sbrPause(std::uint32_t units);

  // The lean transaction of fast mode: the stream buf[0..lastByte] in one
  // write with no pauses, and its lastByte + 1 echoes read into buf over the
  // stream, in one driver call (FtDriver::writeRead) while the echoes are
  // there. When fewer have come it waits for the transmit queue as fntWrite
  // does (bounded, kFtIoError when it does not drain) and takes what has come
  // by then. Results as fntWrite.
  FtStatus fntTransactLean(std::span<std::uint8_t> buf, std::int16_t lastByte, std::uint32_t& bytesRead);
  // True while the receive queue holds exactly the echoes of the lean writes
  // not yet read: purged since the open, and no other write or short read since.
  bool echoesInStep() const { return inStep_; }

  // Fast mode runs the chip with its least latency timer, 1 ms instead of 2:
  // each lean read ends on a short packet, which the chip sends only when
  // that timer runs out. Applied at the next open or write (never from the
  // caller's thread); off, nothing of the normal mode changes.
  void setFastLatency(bool fast) { latencyWanted_ = fast ? kFastLatencyMs : kLatencyMs; }
  std::uint8_t latencyWanted() const { return latencyWanted_; }

  // True (-1) when the last sbrInitUsb opened and configured the device and
  // it has not been lost since.
  const Flag& UsbOk() const { return UsbOk_; }
  // The device was lost after it was opened; cleared by sbrInitUsb.
  bool deviceLost() const { return lost_; }
  // Called once each time the device is lost.
  void setLossObserver(std::function<void()> observer) { lossObserver_ = std::move(observer); }
  FtHandle UsbHandle() const { return UsbHandle_; }
  FtDriver& driver() { return driver_; }

  // Called with every stream fntWrite sends (the bus trace); empty: none.
  void setWriteObserver(std::function<void(std::span<const std::uint8_t>)> observer) {
    writeObserver_ = std::move(observer);
  }

  static constexpr std::uint32_t kDrainLimitMs = 1000;
  static constexpr std::uint8_t kLatencyMs = 2;
  static constexpr std::uint8_t kFastLatencyMs = 1;

 private:
  // Polls the transmit queue until it is empty, then pauses once more.
  FtStatus waitForDrain();
  // After a short echo: waits for the transmit queue, then reads the rest of
  // count into buf from bytesRead on.
  FtStatus readRest(std::span<std::uint8_t> buf, std::uint32_t count, std::uint32_t& bytesRead);
  // Sets the latency timer wanted when the chip has another.
  void followLatency();
  // Counts an I/O error of a write or read as the device lost; returns status.
  FtStatus checkLoss(FtStatus status);

  FtDriver& driver_;
  const SetupValues& setup_;
  Sleeper& sleeper_;
  std::function<void(std::span<const std::uint8_t>)> writeObserver_;
  std::function<void()> lossObserver_;
  bool lost_ = false;
  bool inStep_ = false;
  FtHandle UsbHandle_ = 0;
  FtStatus FtStatus_ = 0;
  std::uint32_t PauseUnits_ = 0;
  Flag UsbOk_ = kFalse;
  std::uint8_t latencyWanted_ = kLatencyMs;
  std::uint8_t latencyInForce_ = kLatencyMs;
};

}  // namespace velmora
