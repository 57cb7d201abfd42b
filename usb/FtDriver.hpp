// The FTDI driver as the USB port and the device listing see it: the calls of
// the vendor's D2XX library that the program uses, with its numeric status
// codes. Nothing above usb/ talks to a chip any other way.
//
// To add a backend: derive from FtDriver, implement every pure virtual
// function with the vendor call's semantics (status 0 on success, the codes of
// FtStatus.hpp otherwise, outputs set only where the call says so), and choose
// it in the one place where the application picks its driver. Keep toolkit
// and widget code out of backends.
// Depends on the standard library only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "usb/FtStatus.hpp"

namespace velmora {

// Opaque handle of an open device; 0 is "no device".
using FtHandle = std::uintptr_t;

// What writeRead did: the write's status and count, and the read's, when
// the write went through whole.
struct FtWriteRead {
  FtStatus Write = kFtOk;
  std::uint32_t Written = 0;
  bool ReadDone = false;
  FtStatus Read = kFtOk;
  std::uint32_t Got = 0;
};

class FtDriver {
 public:
  virtual ~FtDriver() = default;

  // FT_Open: open the device at list index `index`.
  virtual FtStatus open(std::int32_t index, FtHandle& handle) = 0;
  // FT_OpenEx: open by serial number (flags kOpenBySerialNumber), description
  // or location.
  virtual FtStatus openEx(const std::string& arg, std::uint32_t flags, FtHandle& handle) = 0;
  virtual FtStatus close(FtHandle handle) = 0;
  virtual FtStatus resetDevice(FtHandle handle) = 0;
  virtual FtStatus setBitMode(FtHandle handle, std::uint8_t mask, std::uint8_t mode) = 0;
  virtual FtStatus setBaudRate(FtHandle handle, std::uint32_t baud) = 0;
  virtual FtStatus setLatencyTimer(FtHandle handle, std::uint8_t ms) = 0;
  virtual FtStatus setUSBParameters(FtHandle handle, std::uint32_t inSize, std::uint32_t outSize) = 0;
  virtual FtStatus setFlowControl(FtHandle handle, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) = 0;
  // FT_Purge: mask bit 0 (kPurgeRx) receive queue, bit 1 (kPurgeTx) transmit queue.
  virtual FtStatus purge(FtHandle handle, std::uint32_t mask) = 0;
  // FT_Write: `written` receives how many bytes were accepted.
  virtual FtStatus write(FtHandle handle, const std::uint8_t* data, std::uint32_t size, std::uint32_t& written) = 0;
  // FT_GetStatus: bytes in the receive queue, bytes in the transmit queue, events.
  virtual FtStatus getStatus(FtHandle handle, std::uint32_t& rx, std::uint32_t& tx, std::uint32_t& events) = 0;
  // FT_GetQueueStatus: bytes waiting in the receive queue.
  virtual FtStatus getQueueStatus(FtHandle handle, std::uint32_t& rx) = 0;
  // FT_Read: reads what is queued, at most `size` bytes; `got` receives the count.
  virtual FtStatus read(FtHandle handle, std::uint8_t* data, std::uint32_t size, std::uint32_t& got) = 0;

  // FT_CreateDeviceInfoList: builds the device list, `numDevs` its length.
  virtual FtStatus createDeviceInfoList(std::uint32_t& numDevs) = 0;
  // FT_GetDeviceInfoDetail: details of list entry `index`. The texts are
  // NUL-terminated when shorter than their buffers.
  virtual FtStatus getDeviceInfoDetail(std::uint32_t index, std::uint32_t& flags, std::uint32_t& type,
                                       std::uint32_t& id, std::uint32_t& locId, std::array<char, 16>& serial,
                                       std::array<char, 64>& description, FtHandle& handle) = 0;

  // Not a vendor call: a write, then at once a read of up to readSize queued
  // bytes into buf (which may be the written buffer), skipped when the write
  // fails or takes fewer bytes. The lean transaction of fast mode, so that a
  // wrapper can make the two as one; by default the two calls above.
  virtual FtWriteRead writeRead(FtHandle handle, const std::uint8_t* data, std::uint32_t size, std::uint8_t* buf,
                                std::uint32_t readSize) {
    FtWriteRead r;
    r.Write = write(handle, data, size, r.Written);
    if (r.Write != kFtOk || r.Written < size) return r;
    r.ReadDone = true;
    r.Read = read(handle, buf, readSize, r.Got);
    return r;
  }

  // Backend's own words for the last failure (empty when it has none), kept
  // so that a window can show why a device could not be opened.
  virtual std::string lastErrorText() const { return {}; }
  // Why list entry `index` cannot be opened by this program (for example no
  // access rights), or empty when nothing is known to stand in the way.
  virtual std::string deviceProblem(std::uint32_t index) const {
    (void)index;
    return {};
  }
};

}  // namespace velmora
