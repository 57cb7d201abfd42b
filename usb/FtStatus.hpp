// Status codes, purge and open flags of the vendor's FTDI interface.
#pragma once

#include <cstdint>

namespace velmora {

using FtStatus = std::uint32_t;

// Unscoped with a fixed underlying type, so each code converts to FtStatus without a cast and can
// be returned directly.
enum : FtStatus {
  kFtOk = 0,
  kFtInvalidHandle = 1,
  kFtDeviceNotFound = 2,
  kFtDeviceNotOpened = 3,
  kFtIoError = 4,
  kFtInsufficientResources = 5,
  kFtInvalidParameter = 6,
  kFtInvalidBaudRate = 7,
  kFtDeviceNotOpenedForErase = 8,
  kFtDeviceNotOpenedForWrite = 9,
  kFtFailedToWriteDevice = 10,
  kFtEepromReadFailed = 11,
  kFtEepromWriteFailed = 12,
  kFtEepromEraseFailed = 13,
  kFtEepromNotPresent = 14,
  kFtEepromNotProgrammed = 15,
  kFtInvalidArgs = 16,
  kFtNotSupported = 17,
  kFtOtherError = 18,
  kFtDeviceListNotReady = 19,
};

// The purge flags are separate bits: purge() masks them, and 3 clears both directions.
inline constexpr std::uint32_t kPurgeRx = 1;
inline constexpr std::uint32_t kPurgeTx = 2;

// openEx() compares the whole flags word, so combined values such as 3 are rejected.
inline constexpr std::uint32_t kOpenBySerialNumber = 1;
inline constexpr std::uint32_t kOpenByDescription = 2;
inline constexpr std::uint32_t kOpenByLocation = 4;

}  // namespace velmora
