// The real FTDI chip through libftdi1 (1.5) on libusb: an FtDriver backend
// with the vendor calls' semantics and status codes. libftdi only reads the
// chip inside its read call, so writes go out in pieces of at most 128 unread
// bytes and their echoes are kept in a queue of our own, which the queue
// status and read calls answer from. Only LibFtdiDriver.cpp sees <ftdi.h>.
// Depends on usb/FtDriver and libftdi1.
//
// Status results: 0; 1 for a handle this driver did not give out (or a lost
// device); 2 device not found; 3 device found but not opened (no access
// rights, or the kernel's ftdi_sio holds it; also when opening by serial
// number or description finds no match but a device whose texts could not
// be read); 4 USB transfer or control
// failure; 5 out of memory; 6 a bad parameter or open flag; 7 a bad baud
// rate; 19 details asked before any device list was built.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "usb/FtDriver.hpp"

struct ftdi_context;

namespace velmora {

// One vendor list entry: a device, or one channel of a multi-channel chip.
struct FtdiListEntry {
  std::uint8_t Bus = 0;
  std::uint8_t Address = 0;
  int Channel = 0;   // 0 for A
  int Channels = 1;  // 2 on FT2232, 4 on FT4232
  std::uint32_t Flags = 0, Type = 3, Id = 0, LocId = 0;
  std::string Serial;       // with the channel letter on multi-channel chips
  std::string Description;  // with " A", " B", ... on multi-channel chips
  std::string Problem;      // why this program cannot open it; empty if nothing is known
  bool Unreadable = false;  // its serial number and description could not be read
};

// Vendor type code from the USB bcdDevice (3 = unknown).
std::uint32_t ftdiTypeFromBcd(std::uint16_t bcdDevice);
// Channels of a chip of that type.
int ftdiChannelCount(std::uint32_t type);
// Location made of the bus number and the port path, one nibble a level; the
// channel (1 for A) is the last nibble on multi-channel chips.
std::uint32_t ftdiLocId(std::uint8_t bus, const std::vector<std::uint8_t>& ports, int channel, int channels);
// The rate to give libftdi for a vendor baud rate: libftdi multiplies it by 4
// itself once bit-bang is on, the vendor library does not.
int ftdiBaudArgument(std::uint32_t vendorBaud, bool bitBang);
// Status for a negative answer of ftdi_usb_open_dev.
FtStatus ftdiOpenStatus(int result);

class LibFtdiDriver : public FtDriver {
 public:
  LibFtdiDriver();
  ~LibFtdiDriver() override;
  LibFtdiDriver(const LibFtdiDriver&) = delete;
  LibFtdiDriver& operator=(const LibFtdiDriver&) = delete;

  FtStatus open(std::int32_t index, FtHandle& handle) override;
  FtStatus openEx(const std::string& arg, std::uint32_t flags, FtHandle& handle) override;
  FtStatus close(FtHandle handle) override;
  FtStatus resetDevice(FtHandle handle) override;
  FtStatus setBitMode(FtHandle handle, std::uint8_t mask, std::uint8_t mode) override;
  FtStatus setBaudRate(FtHandle handle, std::uint32_t baud) override;
  FtStatus setLatencyTimer(FtHandle handle, std::uint8_t ms) override;
  FtStatus setUSBParameters(FtHandle handle, std::uint32_t inSize, std::uint32_t outSize) override;
  FtStatus setFlowControl(FtHandle handle, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) override;
  FtStatus purge(FtHandle handle, std::uint32_t mask) override;
  FtStatus write(FtHandle handle, const std::uint8_t* data, std::uint32_t size, std::uint32_t& written) override;
  FtStatus getStatus(FtHandle handle, std::uint32_t& rx, std::uint32_t& tx, std::uint32_t& events) override;
  FtStatus getQueueStatus(FtHandle handle, std::uint32_t& rx) override;
  FtStatus read(FtHandle handle, std::uint8_t* data, std::uint32_t size, std::uint32_t& got) override;
  FtStatus createDeviceInfoList(std::uint32_t& numDevs) override;
  FtStatus getDeviceInfoDetail(std::uint32_t index, std::uint32_t& flags, std::uint32_t& type, std::uint32_t& id,
                               std::uint32_t& locId, std::array<char, 16>& serial, std::array<char, 64>& description,
                               FtHandle& handle) override;

  // libftdi's words for the last failure, for example "device not found";
  // empty after a successful open.
  std::string lastErrorText() const override { return lastError_; }
  // For an entry of the last device list: no access rights to its device
  // node, its details unreadable, or the reason its last open failed.
  std::string deviceProblem(std::uint32_t index) const override;

  // The clock of the echo wait; tests give a clock of their own.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  void setClock(Clock clock) { clock_ = std::move(clock); }

  // Written but unread bytes the chip is given at most, below its 128-byte receive FIFO.
  static constexpr std::uint32_t kMaxInFlight = 128;

 private:
  struct Device;
  Device* find(FtHandle handle);
  FtStatus fail(FtStatus status, const std::string& text);
  FtStatus failFrom(FtStatus status, ftdi_context* ctx);
  // Reads what the chip has sent into the echo queue; a negative libftdi result on failure.
  int pollEchoes(Device& device);
  // Opens the first entry the match accepts, in a context of its own.
  FtStatus openMatching(const std::string& what, FtHandle& handle,
                        const std::function<bool(std::size_t, const FtdiListEntry&)>& match);
  void noteOpenFailure(const FtdiListEntry& entry, int result);

  std::map<FtHandle, std::unique_ptr<Device>> devices_;
  FtHandle nextHandle_ = 1;
  std::vector<FtdiListEntry> list_;
  bool listBuilt_ = false;
  // Why an open of a device (bus, address, channel) failed last time.
  std::map<std::tuple<int, int, int>, std::string> openFailures_;
  std::string lastError_;
  Clock clock_ = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace velmora
