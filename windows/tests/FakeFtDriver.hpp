// A driver that answers the device-list calls from a table, for the listing
// tests; every device call fails as with no device.
#pragma once

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "usb/FtDriver.hpp"

namespace velmora::testing {

// Feeds the device listing with records that a test fills in beforehand. createDeviceInfoList
// reports how many records the table holds, and getDeviceInfoDetail then hands out the record at
// an index through its output arguments. A test can make the list call fail or throw through the
// driver's own fields, or do the same to one device through its record. Calls that open or use a
// device answer with fixed error statuses, so code that tried to open a listed device would see a
// failure.
struct FakeDevice {
  FtStatus Status = kFtOk;  // answer of the detail call
  std::uint32_t Flags = 0, Type = 5, Id = 0x04036001, LocId = 0;
  std::string Serial;       // copied into the 16-byte buffer as is (may hold NULs)
  std::string Description;  // copied into the 64-byte buffer as is
  bool FillNul = true;      // NUL after the text, as the driver terminates it
  FtHandle Handle = 0;
  std::string Problem;  // deviceProblem text
  bool Throws = false;  // the detail call throws
};

class FakeFtDriver : public FtDriver {
 public:
  // Returned after the count has been written, so a failing status can come together with a
  // nonzero number of devices.
  FtStatus listStatus = kFtOk;
  bool listThrows = false;
  std::vector<FakeDevice> devices;
  int listCalls = 0;

  FtStatus open(std::int32_t, FtHandle&) override { return kFtDeviceNotFound; }
  FtStatus openEx(const std::string&, std::uint32_t, FtHandle&) override { return kFtDeviceNotFound; }
  FtStatus close(FtHandle) override { return kFtInvalidHandle; }
  FtStatus resetDevice(FtHandle) override { return kFtInvalidHandle; }
  FtStatus setBitMode(FtHandle, std::uint8_t, std::uint8_t) override { return kFtInvalidHandle; }
  FtStatus setBaudRate(FtHandle, std::uint32_t) override { return kFtInvalidHandle; }
  FtStatus setLatencyTimer(FtHandle, std::uint8_t) override { return kFtInvalidHandle; }
  FtStatus setUSBParameters(FtHandle, std::uint32_t, std::uint32_t) override { return kFtInvalidHandle; }
  FtStatus setFlowControl(FtHandle, std::uint16_t, std::uint8_t, std::uint8_t) override { return kFtInvalidHandle; }
  FtStatus purge(FtHandle, std::uint32_t) override { return kFtInvalidHandle; }
  FtStatus write(FtHandle, const std::uint8_t*, std::uint32_t, std::uint32_t&) override { return kFtInvalidHandle; }
  FtStatus getStatus(FtHandle, std::uint32_t&, std::uint32_t&, std::uint32_t&) override { return kFtInvalidHandle; }
  FtStatus getQueueStatus(FtHandle, std::uint32_t&) override { return kFtInvalidHandle; }
  FtStatus read(FtHandle, std::uint8_t*, std::uint32_t, std::uint32_t&) override { return kFtInvalidHandle; }

  FtStatus createDeviceInfoList(std::uint32_t& numDevs) override {
    // Counted before the throw, so a call that fails still shows in listCalls.
    ++listCalls;
    if (listThrows) throw std::runtime_error("no driver library");
    numDevs = static_cast<std::uint32_t>(devices.size());
    return listStatus;
  }

  FtStatus getDeviceInfoDetail(std::uint32_t index, std::uint32_t& flags, std::uint32_t& type, std::uint32_t& id,
                               std::uint32_t& locId, std::array<char, 16>& serial, std::array<char, 64>& description,
                               FtHandle& handle) override {
    // This check comes first because it makes the table access below valid. With one record, index
    // 0 is answered and index 1 gets kFtDeviceNotFound.
    if (index >= devices.size()) return kFtDeviceNotFound;
    const FakeDevice& d = devices[index];
    // A throw wins over Status when a record sets both. In either case the output arguments keep
    // what the caller had in them.
    if (d.Throws) throw std::runtime_error("detail call failed");
    if (d.Status != kFtOk) return d.Status;
    flags = d.Flags;
    type = d.Type;
    id = d.Id;
    locId = d.LocId;
    handle = d.Handle;
    copyInto(serial, d.Serial, d.FillNul);
    copyInto(description, d.Description, d.FillNul);
    return kFtOk;
  }

  // An index past the table gives an empty text here, not an error as in the detail call.
  std::string deviceProblem(std::uint32_t index) const override {
    return index < devices.size() ? devices[index].Problem : std::string();
  }

 private:
  // Copies by the string's size, so NULs inside the text do not stop it, and cuts at the buffer's
  // end. "12345678" fills bytes 0 to 7 of a 16-byte buffer and fillNul clears 8 to 15. A text of
  // 16 or more characters leaves no terminator even with fillNul set. Without fillNul the rest of
  // the buffer keeps its former bytes.
  template <std::size_t N>
  static void copyInto(std::array<char, N>& buf, const std::string& text, bool fillNul) {
    const std::size_t n = std::min(N, text.size());
    std::memcpy(buf.data(), text.data(), n);
    if (fillNul) {
      for (std::size_t i = n; i < N; ++i) buf[i] = '\0';
    }
  }
};

}  // namespace velmora::testing
