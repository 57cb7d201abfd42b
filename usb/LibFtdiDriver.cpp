// libftdi1 backend: the vendor calls on libftdi 1.5, with the echo queue that
// stands in for the vendor driver's background reading.
#include "usb/LibFtdiDriver.hpp"

#include <ftdi.h>
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace velmora {

namespace {

// Set on each opened context as both its read and its write timeout.
constexpr int kUsbTimeoutMs = 1000;
// A chunk whose echoes do not come back within this time ends the write.
constexpr auto kEchoTimeout = std::chrono::milliseconds(1000);
// Bounds both the stale-sample drain at open and the polling in getQueueStatus(), so a chip that
// keeps sending cannot hold either loop forever.
constexpr int kMaxDrainReads = 16;

// Looks a libftdi result up in a call's own table.
FtStatus mapResult(int result, std::initializer_list<std::pair<int, FtStatus>> table, FtStatus otherwise) {
  // The first matching pair wins. Each call brings its own table because libftdi reuses the same
  // negative numbers with different meanings: -2 is a lost device for a reset but a failed
  // transfer for the baud rate.
  for (const auto& [code, status] : table) {
    if (code == result) return status;
  }
  return otherwise;
}

// Builds the Linux usbfs path with both numbers padded to three digits: bus 1, address 5 gives
// /dev/bus/usb/001/005. The longest result has 20 characters, so 32 bytes are enough.
std::string deviceNode(std::uint8_t bus, std::uint8_t address) {
  char path[32];
  std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(bus),
                static_cast<unsigned>(address));
  return path;
}

// Empty when the node is usable or absent; else the reason.
std::string accessProblem(std::uint8_t bus, std::uint8_t address) {
  const std::string node = deviceNode(bus, address);
  // A missing node proves nothing about rights, so it gives no reason and the caller falls back to
  // another text.
  if (::access(node.c_str(), F_OK) != 0) return {};
  if (::access(node.c_str(), R_OK | W_OK) == 0) return {};
  return "no access rights to " + node;
}

// Why libusb cannot open the device, or empty when it can.
std::string openProblem(libusb_device* dev, std::uint8_t bus, std::uint8_t address) {
  // Performs a real open and closes it again at once, so the answer reflects the moment of the
  // call and no handle is kept.
  libusb_device_handle* handle = nullptr;
  const int result = libusb_open(dev, &handle);
  if (result == 0) {
    libusb_close(handle);
    return {};
  }
  if (result == LIBUSB_ERROR_ACCESS) return "no access rights to " + deviceNode(bus, address);
  return std::string("it cannot be opened (") + libusb_error_name(result) + ")";
}

// Frees a libftdi device list when it goes out of scope.
struct ListGuard {
  // Owns the list nodes and the references they hold on the libusb devices. It has to be destroyed
  // before the ftdi_context that filled it is freed, which is why callers keep it in an inner
  // block.
  ftdi_device_list* list = nullptr;
  ~ListGuard() { ftdi_list_free(&list); }
};

// The vendor list as libftdi sees it through `ctx`; `usbDevices` holds the
// libusb device of each entry while `guard` lives. Returns libftdi's result.
int buildList(ftdi_context* ctx, ListGuard& guard, std::vector<FtdiListEntry>& entries,
              std::vector<libusb_device*>& usbDevices) {
  // Both vectors are filled in step, one element per channel, so an index into entries also
  // selects the right libusb device. The device pointers are borrowed from the guard's list.
  entries.clear();
  usbDevices.clear();
  // Vendor and product 0: every FTDI product ID libftdi knows, as the vendor list counts them all.
  const int found = ftdi_usb_find_all(ctx, &guard.list, 0, 0);
  // The callers treat -3 as out of memory and the other negative results as an I/O error.
  if (found < 0) return found;
  for (ftdi_device_list* node = guard.list; node != nullptr; node = node->next) {
    libusb_device* dev = node->dev;
    FtdiListEntry base;
    base.Bus = libusb_get_bus_number(dev);
    base.Address = libusb_get_device_address(dev);
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(dev, &desc) == 0) {
      // Vendor ID in the upper half, product ID in the lower: 0x0403 and 0x6010 give 0x04036010.
      base.Id = static_cast<std::uint32_t>(desc.idVendor) << 16 | desc.idProduct;
      base.Type = ftdiTypeFromBcd(desc.bcdDevice);
    } else {
      // The entry stays in the list with Type 3 and Id 0, so the device still takes up an index
      // and can report its problem.
      base.Problem = "its USB descriptor is unreadable";
    }
    base.Channels = ftdiChannelCount(base.Type);
    // Bit 1 marks a high-speed link. Bit 0, the open mark, is not stored here;
    // getDeviceInfoDetail() works it out on each call.
    if (libusb_get_device_speed(dev) >= LIBUSB_SPEED_HIGH) base.Flags |= 2;
    std::uint8_t ports[8]{};
    const int depth = libusb_get_port_numbers(dev, ports, sizeof ports);
    // A negative depth is a libusb error; it is raised to 0, which leaves an empty path and a
    // location made from the bus number alone.
    const std::vector<std::uint8_t> path(ports, ports + std::max(depth, 0));

    char description[128]{};
    char serial[128]{};
    if (ftdi_usb_get_strings(ctx, dev, nullptr, 0, description, sizeof description, serial, sizeof serial) < 0 &&
        base.Problem.empty()) {
      // Ask libusb first, since its answer can name missing access rights. It does not touch ctx,
      // so when the device does open, ctx still holds libftdi's message about the failed string
      // read.
      base.Problem = openProblem(dev, base.Bus, base.Address);
      if (base.Problem.empty()) base.Problem = std::string("details unreadable: ") + ftdi_get_error_string(ctx);
      // Lets openMatching() tell "not found" from "present, but its texts could not be compared".
      base.Unreadable = true;
    }
    // One entry per channel, all copied from base. On a two-channel chip with serial FT123 the
    // entries get FT123A and FT123B, and a description "Dual" becomes "Dual A" and "Dual B".
    for (int channel = 0; channel < base.Channels; ++channel) {
      FtdiListEntry entry = base;
      entry.Channel = channel;
      entry.LocId = ftdiLocId(base.Bus, path, channel, base.Channels);
      entry.Serial = serial;
      entry.Description = description;
      if (base.Channels > 1) {
        const char letter = static_cast<char>('A' + channel);
        // An empty text stays empty, so an unreadable serial number does not turn into a bare "A"
        // that an open could match.
        if (!entry.Serial.empty()) entry.Serial += letter;
        if (!entry.Description.empty()) entry.Description += std::string(" ") + letter;
      }
      entries.push_back(std::move(entry));
      usbDevices.push_back(dev);
    }
  }
  return found;
}

// Copies text into a fixed buffer, NUL-padded; a text that fills it has no NUL.
template <std::size_t N>
void copyText(const std::string& text, std::array<char, N>& buffer) {
  buffer.fill('\0');
  std::memcpy(buffer.data(), text.data(), std::min(text.size(), N));
}

}  // namespace

// The USB device release number identifies the chip generation. The returned numbers are the
// vendor's type codes, which ftdiChannelCount() takes as input.
std::uint32_t ftdiTypeFromBcd(std::uint16_t bcdDevice) {
  switch (bcdDevice) {
    case 0x0400: return 0;  // BM
    case 0x0200: return 1;  // AM
    case 0x0500: return 4;  // 2232C
    case 0x0600: return 5;  // 232R
    case 0x0700: return 6;  // 2232H
    case 0x0800: return 7;  // 4232H
    case 0x0900: return 8;  // 232H
    case 0x1000: return 9;  // X series
    default: return 3;
  }
}

// Types 4 and 6 are the two-channel chips and 7 the four-channel one. An unknown type counts as a
// single channel, so it still gets one list entry.
int ftdiChannelCount(std::uint32_t type) {
  switch (type) {
    case 4:
    case 6: return 2;
    case 7: return 4;
    default: return 1;
  }
}

// Each step shifts the value left by four bits and adds a nibble. Bus 1 with ports 2 and 3 gives
// 0x123; on a two-channel chip, channel 0 makes it 0x1231 and channel 1 makes it 0x1232.
std::uint32_t ftdiLocId(std::uint8_t bus, const std::vector<std::uint8_t>& ports, int channel, int channels) {
  std::uint32_t locId = bus;
  for (std::uint8_t port : ports) locId = locId << 4 | (port & 0x0Fu);
  if (channels > 1) locId = locId << 4 | static_cast<std::uint32_t>(channel + 1);
  return locId;
}

int ftdiBaudArgument(std::uint32_t vendorBaud, bool bitBang) {
  // With bit-bang on, 38400 becomes 9600, which libftdi multiplies back to 38400. The division
  // drops remainders, so a rate below 4 ends as 0 and setBaudRate() rejects it.
  const std::uint32_t rate = bitBang ? vendorBaud / 4 : vendorBaud;
  // Capped at the largest int, because a larger unsigned rate would turn negative in the cast.
  return static_cast<int>(std::min<std::uint32_t>(rate, 0x7FFFFFFF));
}

FtStatus ftdiOpenStatus(int result) {
  // -4 libusb_open failed (no access rights, mostly), -5 unable to claim (the
  // kernel's ftdi_sio or another program holds it), -8 no permission to detach
  // ftdi_sio, -11 detaching failed: found, but not opened.
  return mapResult(result,
                   {{0, kFtOk},
                    {-4, kFtDeviceNotOpened},
                    {-5, kFtDeviceNotOpened},
                    {-8, kFtDeviceNotOpened},
                    {-11, kFtDeviceNotOpened}},
                   kFtIoError);
}

// State of one open channel. It owns ctx, and the destructor closes and frees it, so erasing the
// map entry or destroying the driver releases the device. unreadOnChip counts samples still owed
// by the chip; echoes holds those already fetched, oldest first.
struct LibFtdiDriver::Device {
  ftdi_context* ctx = nullptr;
  std::uint8_t bus = 0, address = 0;
  int channel = 0;
  bool syncBitBang = false;
  std::deque<std::uint8_t> echoes;  // samples read from the chip, not yet taken
  std::uint32_t unreadOnChip = 0;   // bytes written whose samples have not come back yet

  ~Device() {
    if (ctx != nullptr) {
      ftdi_usb_close(ctx);
      ftdi_free(ctx);
    }
  }
};

// Both are defaulted here rather than in the header because devices_ holds unique_ptr to Device,
// which is a complete type only in this file.
LibFtdiDriver::LibFtdiDriver() = default;
LibFtdiDriver::~LibFtdiDriver() = default;

LibFtdiDriver::Device* LibFtdiDriver::find(FtHandle handle) {
  const auto it = devices_.find(handle);
  return it == devices_.end() ? nullptr : it->second.get();
}

// Stores the text for lastErrorText() and passes the status through, so a caller can record and
// return in one statement.
FtStatus LibFtdiDriver::fail(FtStatus status, const std::string& text) {
  lastError_ = text;
  return status;
}

// libftdi keeps its message inside the context, so this has to run before ftdi_free() and before
// another libftdi call on ctx replaces the message.
FtStatus LibFtdiDriver::failFrom(FtStatus status, ftdi_context* ctx) {
  return fail(status, ftdi_get_error_string(ctx));
}

// Turns libftdi's open result into the sentence that deviceProblem() later shows for this channel.
// It quotes lastError_, so openMatching() calls failFrom() first.
void LibFtdiDriver::noteOpenFailure(const FtdiListEntry& entry, int result) {
  std::string reason;
  switch (result) {
    case -4:
      reason = accessProblem(entry.Bus, entry.Address);
      if (reason.empty()) reason = "it could not be opened (" + lastError_ + ")";
      break;
    case -5:
    case -11: reason = "the kernel's ftdi_sio driver or another program holds it"; break;
    case -8: reason = "no rights to detach the kernel's ftdi_sio driver"; break;
    default: reason = "it could not be opened (" + lastError_ + ")"; break;
  }
  // Keyed by bus, address and channel instead of list index, so the reason still finds its device
  // after the list has been rebuilt in another order.
  openFailures_[{entry.Bus, entry.Address, entry.Channel}] = reason;
}

FtStatus LibFtdiDriver::openMatching(const std::string& what, FtHandle& handle,
                                     const std::function<bool(std::size_t, const FtdiListEntry&)>& match) {
  lastError_.clear();
  // Every attempt gets a fresh context. On success it passes to the Device; on the other paths it
  // is freed at the end of this function.
  ftdi_context* ctx = ftdi_new();
  if (ctx == nullptr) return fail(kFtInsufficientResources, "libftdi could not start (ftdi_new failed)");

  FtStatus status = kFtOk;
  {
    // The inner block makes the guard release the device list before ftdi_free(ctx) below tears
    // down the libusb session it came from.
    ListGuard guard;
    std::vector<FtdiListEntry> entries;
    std::vector<libusb_device*> usbDevices;
    const int found = buildList(ctx, guard, entries, usbDevices);
    if (found < 0) {
      status = failFrom(found == -3 ? kFtInsufficientResources : kFtIoError, ctx);
    } else {
      std::size_t index = 0;
      while (index < entries.size() && !match(index, entries[index])) ++index;
      if (index == entries.size()) {
        // A device whose details could not be read may be the one asked for:
        // it is there but cannot be opened, which is not "not found".
        std::string unreadable;
        // If several entries are unreadable, the reason of the last one is reported.
        for (const auto& entry : entries) {
          if (entry.Unreadable) unreadable = entry.Problem;
        }
        status = unreadable.empty() ? fail(kFtDeviceNotFound, "device not found")
                                    : fail(kFtDeviceNotOpened,
                                           "a device is present that cannot be opened (" + what + "?): " + unreadable);
      } else {
        const FtdiListEntry& entry = entries[index];
        // The channel has to be chosen before the open, because libftdi refuses to change the
        // interface of an open device. INTERFACE_A is channel 0, so channel 1 selects INTERFACE_B.
        if (entry.Channels > 1) ftdi_set_interface(ctx, static_cast<ftdi_interface>(INTERFACE_A + entry.Channel));
        const int result = ftdi_usb_open_dev(ctx, usbDevices[index]);
        if (result < 0) {
          // failFrom() comes first because it fills lastError_, which noteOpenFailure() may quote.
          status = failFrom(ftdiOpenStatus(result), ctx);
          noteOpenFailure(entry, result);
          // libusb_open failed: ask libusb itself why, which names missing access rights.
          if (result == -4) {
            const std::string why = openProblem(usbDevices[index], entry.Bus, entry.Address);
            // Replaces the reason just noted. If libusb can open the device by now, why is empty
            // and the earlier reason stays.
            if (!why.empty()) openFailures_[{entry.Bus, entry.Address, entry.Channel}] = why;
          }
        } else {
          // From here the Device closes and frees the context. ctx stays usable as a local pointer
          // until it is cleared below.
          auto device = std::make_unique<Device>();
          device->ctx = ctx;
          device->bus = entry.Bus;
          device->address = entry.Address;
          device->channel = entry.Channel;
          ctx->usb_read_timeout = kUsbTimeoutMs;
          ctx->usb_write_timeout = kUsbTimeoutMs;
          // No stale sample from before may pass for a fresh echo.
          ftdi_tcioflush(ctx);
          std::uint8_t scratch[512];
          // Reads until nothing more comes or an error occurs, at most 16 times 512 bytes. An
          // error here only ends the draining; the open still succeeds.
          for (int i = 0; i < kMaxDrainReads && ftdi_read_data(ctx, scratch, sizeof scratch) > 0; ++i) {
          }
          // Without this the ftdi_free() at the end would free a context that the stored Device
          // still uses.
          ctx = nullptr;  // the device owns it now
          // An earlier failure of this channel no longer applies, and deviceProblem() would
          // otherwise go on reporting it.
          openFailures_.erase({entry.Bus, entry.Address, entry.Channel});
          // Handles start at 1 and count up, so 0 can mean "not open" in getDeviceInfoDetail().
          // The caller's handle is left unchanged when the open fails.
          handle = nextHandle_++;
          devices_[handle] = std::move(device);
        }
      }
    }
  }
  if (ctx != nullptr) ftdi_free(ctx);
  return status;
}

FtStatus LibFtdiDriver::open(std::int32_t index, FtHandle& handle) {
  // Rejected before the cast to size_t in the lambda, which would turn -1 into a huge index.
  if (index < 0) return fail(kFtDeviceNotFound, "device not found");
  // The index refers to the list built during this call, not to the one stored by
  // createDeviceInfoList(), so plugging a device in between can shift it.
  return openMatching("index " + std::to_string(index), handle,
                      [index](std::size_t at, const FtdiListEntry&) { return at == static_cast<std::size_t>(index); });
}

FtStatus LibFtdiDriver::openEx(const std::string& arg, std::uint32_t flags, FtHandle& handle) {
  // The match lambdas borrow arg by reference; that holds because openMatching() calls them only
  // before it returns.
  switch (flags) {
    case kOpenBySerialNumber:
      return openMatching("serial number " + arg, handle,
                          [&arg](std::size_t, const FtdiListEntry& entry) { return entry.Serial == arg; });
    case kOpenByDescription:
      return openMatching("description " + arg, handle,
                          [&arg](std::size_t, const FtdiListEntry& entry) { return entry.Description == arg; });
    case kOpenByLocation: {
      char* end = nullptr;
      // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0: "0x1231" and "4657"
      // name the same location.
      const unsigned long locId = std::strtoul(arg.c_str(), &end, 0);
      // An empty text needs its own test, since strtoul() then leaves end on the terminating NUL
      // and the trailing-character test would pass.
      if (arg.empty() || end == nullptr || *end != '\0') return fail(kFtInvalidParameter, "bad location: " + arg);
      return openMatching("location " + arg, handle,
                          [locId](std::size_t, const FtdiListEntry& entry) { return entry.LocId == locId; });
    }
    default: return fail(kFtInvalidParameter, "unknown open flags " + std::to_string(flags));
  }
}

FtStatus LibFtdiDriver::close(FtHandle handle) {
  const auto it = devices_.find(handle);
  if (it == devices_.end()) return kFtInvalidHandle;
  // Taken out of the map before the close, so the handle is invalid afterwards even when closing
  // reports an error.
  std::unique_ptr<Device> device = std::move(it->second);
  devices_.erase(it);
  // -1 release failed, -3 context invalid
  const int result = ftdi_usb_close(device->ctx);
  FtStatus status = kFtOk;
  // The message is copied before ftdi_free() destroys the context that holds it.
  if (result < 0) status = failFrom(mapResult(result, {{-3, kFtInvalidHandle}}, kFtIoError), device->ctx);
  ftdi_free(device->ctx);
  // Keeps the Device destructor from closing and freeing the same context again on return.
  device->ctx = nullptr;
  return status;
}

FtStatus LibFtdiDriver::resetDevice(FtHandle handle) {
  Device* device = find(handle);
  if (device == nullptr) return kFtInvalidHandle;
  // Queued echoes and the count of owed samples are dropped before the reset is tried, so they are
  // gone even if it fails.
  device->echoes.clear();
  device->unreadOnChip = 0;
  // -1 reset failed, -2 device unavailable
  const int result = ftdi_usb_reset(device->ctx);
  if (result < 0) return failFrom(mapResult(result, {{-2, kFtInvalidHandle}}, kFtIoError), device->ctx);
  return kFtOk;
}

FtStatus LibFtdiDriver::setBitMode(FtHandle handle, std::uint8_t mask, std::uint8_t mode) {
  Device* device = find(handle);
  if (device == nullptr) return kFtInvalidHandle;
  // The vendor's mode numbers are libftdi's BITMODE_ values.
  const int result = ftdi_set_bitmode(device->ctx, mask, mode);
  if (result < 0) return failFrom(mapResult(result, {{-2, kFtInvalidHandle}}, kFtIoError), device->ctx);
  // Recorded only after the chip has accepted the mode. It decides whether write() waits for one
  // sample per byte, so it has to match the mode the chip is in.
  device->syncBitBang = mode == BITMODE_SYNCBB;
  return kFtOk;
}

FtStatus LibFtdiDriver::setBaudRate(FtHandle handle, std::uint32_t baud) {
  Device* device = find(handle);
  if (device == nullptr) return kFtInvalidHandle;
  // Scaled by the mode in force at this moment, so the order of setBitMode() and setBaudRate()
  // matters: the rate is not recomputed when the mode changes later.
  const int rate = ftdiBaudArgument(baud, device->ctx->bitbang_enabled != 0);
  if (rate <= 0) return fail(kFtInvalidBaudRate, "invalid baud rate " + std::to_string(baud));
  // -1 invalid baud rate, -2 setting it failed, -3 device unavailable
  const int result = ftdi_set_baudrate(device->ctx, rate);
  if (result < 0) {
    return failFrom(mapResult(result, {{-1, kFtInvalidBaudRate}, {-3, kFtInvalidHandle}}, kFtIoError), device->ctx);
  }
  return kFtOk;
}

FtStatus LibFtdiDriver::setLatencyTimer(FtHandle handle, std::uint8_t ms) {
  Device* device = find(handle);
  if (device == nullptr) return kFtInvalidHandle;
  // -1 out of range, -2 setting it failed, -3 device unavailable
  const int result = ftdi_set_latency_timer(device->ctx, ms);
  if (result < 0) {
    return failFrom(mapResult(result, {{-1, kFtInvalidParameter}, {-3, kFtInvalidHandle}}, kFtIoError), device->ctx);
  }
  return kFtOk;
}

FtStatus LibFtdiDriver::setUSBParameters(FtHandle handle, std::uint32_t inSize, std::uint32_t outSize) {
  Device* device = find(handle);
  if (device == nullptr) return kFtInvalidHandle;
  // The vendor takes multiples of 64 from 64 to 64 KiB.
  const auto valid = [](std::uint32_t size) { return size >= 64 && size <= 65536 && size % 64 == 0; };
  // An outSize of 0 is allowed and leaves the write chunk size as it is; inSize has no such
  // exception. For example 4096 passes, while 100 fails because it is no multiple of 64.
  if (!valid(inSize) || (outSize != 0 && !valid(outSize))) {
    return fail(kFtInvalidParameter, "transfer sizes must be multiples of 64 from 64 to 65536");
  }
  if (ftdi_read_data_set_chunksize(device->ctx, inSize) < 0) return failFrom(kFtInsufficientResources, device->ctx);
  if (outSize != 0 && ftdi_write_data_set_chunksize(device->ctx, outSize) < 0) {
    return failFrom(kFtInsufficientResources, device->ctx);
  }
  return kFtOk;
}

FtStatus LibFtdiDriver::setFlowControl(FtHandle handle, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) {
  Device* device = find(handle);
  if (device == nullptr) return kFtInvalidHandle;
  // The vendor's flow values are libftdi's SIO_ ones; -1 failed, -2 device unavailable.
  int result = 0;
  // xon and xoff are used only for software handshaking; the other modes ignore them.
  switch (flow) {
    case SIO_DISABLE_FLOW_CTRL:
    case SIO_RTS_CTS_HS:
    case SIO_DTR_DSR_HS: result = ftdi_setflowctrl(device->ctx, flow); break;
    case SIO_XON_XOFF_HS: result = ftdi_setflowctrl_xonxoff(device->ctx, xon, xoff); break;
    default: return fail(kFtInvalidParameter, "unknown flow control " + std::to_string(flow));
  }
  if (result < 0) return failFrom(mapResult(result, {{-2, kFtInvalidHandle}}, kFtIoError), device->ctx);
  return kFtOk;
}

FtStatus LibFtdiDriver::purge(FtHandle handle, std::uint32_t mask) {
  Device* device = find(handle);
  if (device == nullptr) return kFtInvalidHandle;
  // Both: -1 receive, -2 transmit purge failed, -3 device unavailable; one
  // queue: -1 purge failed, -2 device unavailable.
  int result = 0;
  int unavailable = 0;
  // Other bits in mask are ignored. With neither flag set nothing is sent to the chip and the call
  // succeeds.
  switch (mask & (kPurgeRx | kPurgeTx)) {
    case kPurgeRx | kPurgeTx:
      result = ftdi_tcioflush(device->ctx);
      unavailable = -3;
      break;
    case kPurgeRx:
      result = ftdi_tciflush(device->ctx);
      unavailable = -2;
      break;
    case kPurgeTx:
      result = ftdi_tcoflush(device->ctx);
      unavailable = -2;
      break;
    default: break;
  }
  // A receive purge also has to empty our own queue, or read() would still deliver old samples.
  // With the owed count at 0, later polls do not expect the discarded ones. A transmit purge alone
  // leaves both untouched.
  if ((mask & kPurgeRx) != 0) {
    device->echoes.clear();
    device->unreadOnChip = 0;
  }
  if (result < 0) return failFrom(result == unavailable ? kFtInvalidHandle : kFtIoError, device->ctx);
  return kFtOk;
}

// The one place where samples move from the chip to the queue; write(), both status calls and
// read() go through it. It returns the byte count, 0 if nothing came, or libftdi's negative error
// with the queue unchanged.
int LibFtdiDriver::pollEchoes(Device& device) {
  std::uint8_t chunk[512];
  // Asked for no more than the samples still owed, libftdi returns after the
  // first transfer that brings them instead of waiting one more latency
  // period for a transfer that brings nothing.
  const auto want = static_cast<int>(std::clamp<std::uint32_t>(device.unreadOnChip, 1, sizeof chunk));
  const int got = ftdi_read_data(device.ctx, chunk, want);
  if (got <= 0) return got;
  device.echoes.insert(device.echoes.end(), chunk, chunk + got);
  // The min() keeps the unsigned count from wrapping below zero when a byte arrives although none
  // was owed.
  device.unreadOnChip -= std::min(device.unreadOnChip, static_cast<std::uint32_t>(got));
  return got;
}

FtStatus LibFtdiDriver::write(FtHandle handle, const std::uint8_t* data, std::uint32_t size, std::uint32_t& written) {
  written = 0;
  Device* device = find(handle);
  if (device == nullptr) return kFtInvalidHandle;
  if (data == nullptr && size != 0) return fail(kFtInvalidParameter, "no data to write");
  // -666 device unavailable; otherwise a libusb transfer error.
  const auto bulkStatus = [](int result) { return mapResult(result, {{-666, kFtInvalidHandle}}, kFtIoError); };

  // Outside synchronous bit-bang a written byte brings no sample back, so the data goes out in one
  // call and no echo is awaited.
  if (!device->syncBitBang) {
    const int result = ftdi_write_data(device->ctx, data, static_cast<int>(size));
    if (result < 0) return failFrom(bulkStatus(result), device->ctx);
    written = static_cast<std::uint32_t>(result);
    return kFtOk;
  }
  // The chip stalls once its receive FIFO is full, so never more than
  // kMaxInFlight unread samples: write a piece, take its echoes, go on.
  while (written < size) {
    // The inner min() keeps the subtraction from wrapping. Should room be 0, nothing is written
    // this round and the loop below only fetches samples.
    const std::uint32_t room = kMaxInFlight - std::min(kMaxInFlight, device->unreadOnChip);
    const std::uint32_t piece = std::min(room, size - written);
    if (piece != 0) {
      const int result = ftdi_write_data(device->ctx, data + written, static_cast<int>(piece));
      if (result < 0) return failFrom(bulkStatus(result), device->ctx);
      written += static_cast<std::uint32_t>(result);
      device->unreadOnChip += static_cast<std::uint32_t>(result);
    }
    // The limit applies to silence, not to the whole transfer: each poll that brings data restarts
    // it, so a slow baud rate does not fail as long as samples keep coming.
    auto deadline = clock_() + kEchoTimeout;
    while (device->unreadOnChip != 0) {
      const int got = pollEchoes(*device);
      if (got < 0) return failFrom(bulkStatus(got), device->ctx);
      if (got > 0) {
        deadline = clock_() + kEchoTimeout;
      } else if (clock_() > deadline) {
        // Gives up on the missing samples; otherwise the next write would start by waiting for
        // them again.
        device->unreadOnChip = 0;
        return fail(kFtIoError, "the chip sent no samples back for 1 s");
      }
    }
  }
  return kFtOk;
}

FtStatus LibFtdiDriver::getStatus(FtHandle handle, std::uint32_t& rx, std::uint32_t& tx, std::uint32_t& events) {
  Device* device = find(handle);
  if (device == nullptr) return kFtInvalidHandle;
  // A single poll, so rx counts the whole queue plus whatever this one read brought. The samples
  // stay queued for read().
  const int got = pollEchoes(*device);
  if (got < 0) return failFrom(mapResult(got, {{-666, kFtInvalidHandle}}, kFtIoError), device->ctx);
  rx = static_cast<std::uint32_t>(device->echoes.size());
  tx = 0;  // the write returns only once the chip has taken every byte
  events = 0;
  return kFtOk;
}

FtStatus LibFtdiDriver::getQueueStatus(FtHandle handle, std::uint32_t& rx) {
  Device* device = find(handle);
  if (device == nullptr) return kFtInvalidHandle;
  // Goes on polling until a read brings nothing, so rx is more complete than after the single poll
  // in getStatus().
  for (int i = 0; i < kMaxDrainReads; ++i) {
    const int got = pollEchoes(*device);
    if (got < 0) return failFrom(mapResult(got, {{-666, kFtInvalidHandle}}, kFtIoError), device->ctx);
    if (got == 0) break;
  }
  rx = static_cast<std::uint32_t>(device->echoes.size());
  return kFtOk;
}

FtStatus LibFtdiDriver::read(FtHandle handle, std::uint8_t* data, std::uint32_t size, std::uint32_t& got) {
  got = 0;
  Device* device = find(handle);
  if (device == nullptr) return kFtInvalidHandle;
  if (data == nullptr && size != 0) return fail(kFtInvalidParameter, "no buffer to read into");
  // The chip is asked only when the queue cannot satisfy the request, and only once. With 10 bytes
  // wanted, 4 queued and 3 arriving, the call succeeds with got = 7; a short read is not an error.
  if (device->echoes.size() < size) {
    const int polled = pollEchoes(*device);
    if (polled < 0) return failFrom(mapResult(polled, {{-666, kFtInvalidHandle}}, kFtIoError), device->ctx);
  }
  const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(size, device->echoes.size()));
  std::copy_n(device->echoes.begin(), count, data);
  // Removed from the front, so samples come out in the order the chip sent them.
  device->echoes.erase(device->echoes.begin(), device->echoes.begin() + count);
  got = count;
  return kFtOk;
}

FtStatus LibFtdiDriver::createDeviceInfoList(std::uint32_t& numDevs) {
  numDevs = 0;
  list_.clear();
  // Reset first, so after a failed rebuild getDeviceInfoDetail() answers kFtDeviceListNotReady
  // instead of serving the old list.
  listBuilt_ = false;
  ftdi_context* ctx = ftdi_new();
  if (ctx == nullptr) return fail(kFtInsufficientResources, "libftdi could not start (ftdi_new failed)");
  FtStatus status = kFtOk;
  {
    ListGuard guard;
    std::vector<libusb_device*> usbDevices;
    // The libusb pointers end with this block; list_ keeps only copied values and stays valid
    // after the context is freed.
    const int found = buildList(ctx, guard, list_, usbDevices);
    if (found < 0) status = failFrom(found == -3 ? kFtInsufficientResources : kFtIoError, ctx);
  }
  ftdi_free(ctx);
  if (status != kFtOk) {
    // A failed search leaves no entries behind, so deviceProblem() returns an empty text for any
    // index.
    list_.clear();
    return status;
  }
  listBuilt_ = true;
  numDevs = static_cast<std::uint32_t>(list_.size());
  return kFtOk;
}

FtStatus LibFtdiDriver::getDeviceInfoDetail(std::uint32_t index, std::uint32_t& flags, std::uint32_t& type,
                                            std::uint32_t& id, std::uint32_t& locId, std::array<char, 16>& serial,
                                            std::array<char, 64>& description, FtHandle& handle) {
  if (!listBuilt_) return kFtDeviceListNotReady;
  if (index >= list_.size()) return kFtDeviceNotFound;
  // The entry is a snapshot from the last createDeviceInfoList(); only the open mark and the
  // handle are determined now.
  const FtdiListEntry& entry = list_[index];
  flags = entry.Flags;
  handle = 0;
  // Compares bus, address and channel, so an open channel A does not mark channel B of the same
  // chip as open. The handle stays 0 when no open device matches.
  for (const auto& [ours, device] : devices_) {
    if (device->bus == entry.Bus && device->address == entry.Address && device->channel == entry.Channel) {
      flags |= 1;  // open, by this program
      handle = ours;
    }
  }
  type = entry.Type;
  id = entry.Id;
  locId = entry.LocId;
  // At most 16 characters of the serial number and 64 of the description are copied, and a text of
  // that length or more leaves no terminating NUL, so readers have to limit themselves to the
  // array size.
  copyText(entry.Serial, serial);
  copyText(entry.Description, description);
  return kFtOk;
}

std::string LibFtdiDriver::deviceProblem(std::uint32_t index) const {
  if (index >= list_.size()) return {};
  const FtdiListEntry& entry = list_[index];
  // A problem found while listing takes precedence over the reason of the last failed open. An
  // empty result means that nothing is known against the device.
  if (!entry.Problem.empty()) return entry.Problem;
  const auto it = openFailures_.find({entry.Bus, entry.Address, entry.Channel});
  return it == openFailures_.end() ? std::string() : it->second;
}

}  // namespace velmora
