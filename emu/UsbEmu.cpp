// The emulated USB bus: the libusb-1.0 calls libftdi1 makes, answered by
// FT232R chips with the simulated instrument behind their pins.
#include "emu/UsbEmu.hpp"

#include <libusb.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "sim/Scene.hpp"

namespace velmora::emu {
namespace {

constexpr std::uint8_t kBus = 1;
// The size counts the two status bytes, so a full packet to the host carries 64 - 2 = 62 samples.
constexpr std::size_t kPacket = 64;
// Sent ahead of the samples in each packet to the host, and also the answer to request 0x05.
constexpr std::uint8_t kModemStatus[2] = {0x31, 0x60};
// Modes as they stand in the high byte of the bit mode request. In a mode other than the two
// bit-bang ones, pump() takes bytes from the queue without driving the pins.
constexpr std::uint8_t kModeReset = 0x00;
constexpr std::uint8_t kModeAsyncBitBang = 0x01;
constexpr std::uint8_t kModeSyncBitBang = 0x04;

// Declared ahead because the two types refer to each other: libusb_device points at its Chip, and
// Chip owns its libusb_device objects.
struct Chip;

}  // namespace
}  // namespace velmora::emu

// libusb's opaque types, as this bus knows them.
struct libusb_context {
  int unused = 0;
};
// One plugging-in of a chip as callers see it. The pointer callers hold stays valid after an
// unplug; it is Chip::present() that tells whether the device still counts.
struct libusb_device {
  velmora::emu::Chip* chip = nullptr;
  int plug = 0;  // the chip's plug this device object stands for
  // Copied when the object is made, so an object from before a replug keeps its old address.
  std::uint8_t address = 0;
  // Raised by device lists, libusb_ref_device and open handles. It does not decide the lifetime:
  // the object belongs to Chip::devices or, after setDevices, to Bus::orphans.
  int refs = 0;
};
struct libusb_device_handle {
  libusb_device* dev = nullptr;
  // This handle's own claim; Chip::claimedByAny is the same fact as other handles see it. Claim
  // and release change both together.
  bool claimed = false;
};

namespace velmora::emu {
namespace {

// One chip with its two FIFOs. outTransfer fills toPins, pump() moves those bytes to the
// instrument and puts samples in toHost, and inTransfer empties toHost, which lets pump() go on.
// The callbacks given to the instrument hold this object's address, so a Chip must not be moved or
// copied; Bus keeps each behind a unique_ptr.
struct Chip {
  explicit Chip(const ChipSettings& s, std::uint8_t p)
      : settings(s),
        port(p),
        scene(Scene::constant(s.CurrentMicroamps, s.PeakVolts)),
        start(std::chrono::steady_clock::now()),
        instrument([this] {
          // Scene time is seconds since the chip was created. Neither a replug nor a new scene
          // restarts it, so a scene set after 5 s is read from its fifth second on.
          return scene.at(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }) {
    kernelAttached = settings.KernelDriver;
    // Without timing the instrument gets no clock from here. configureFromEnvironment turns timing
    // on after construction and so has to set the clock itself.
    if (settings.Timed) {
      instrument.setConverterClock(
          [this] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); });
    }
  }

  // After an unplug and replug, plug is 2 while an old device object still says 1, so the old
  // object stays absent although the chip is back.
  bool present(const libusb_device* dev) const { return plugged && dev->plug == plug; }

  // Leaves the latency, the request log and the silent flag as they are; plugIn sets the latency
  // itself.
  void resetChip() {
    mode = kModeReset;
    mask = 0;
    toPins.clear();
    toHost.clear();
    instrument.setDirection(0);
  }

  // Puts waiting bytes on the pins while their samples have room; returns
  // how many went.
  std::size_t pump() {
    std::size_t clocked = 0;
    while (!toPins.empty()) {
      const bool sampling = mode == kModeSyncBitBang;
      // Checked before the byte is taken: in synchronous mode a byte may reach the pins only when
      // its sample has a place. A silent chip makes no samples and so does not stall here.
      if (sampling && !silent && toHost.size() >= kChipToHostFifo) break;
      const std::uint8_t byte = toPins.front();
      toPins.pop_front();
      // The pins are sampled before the byte is driven, so each sample shows the effect of the
      // bytes before it. The answer to the last byte written appears only with one more byte.
      if (sampling && !silent) toHost.push_back(instrument.readPins());
      if (mode == kModeSyncBitBang || mode == kModeAsyncBitBang) instrument.drive(byte);
      // Counted in all modes, even when the byte drove nothing, because the count stands for time
      // spent.
      ++clocked;
    }
    return clocked;
  }

  // With timing on, the time that many bytes take on the pins.
  void spendPinTime(std::size_t bytes) const {
    // The sleep happens while the caller holds the bus mutex, so other libusb calls wait for it
    // too.
    if (!settings.Timed || bytes == 0) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(bytes) / kBitBangBytesPerSecond));
  }

  ChipSettings settings;
  // Counted from 1 by place in the list and kept across replugs, while the address changes with
  // each one.
  std::uint8_t port;
  Scene scene;
  // Declared before instrument, like scene, because members are built in this order and the
  // instrument's callbacks read both.
  std::chrono::steady_clock::time_point start;
  SimInstrument instrument;
  bool plugged = true;
  // Goes up by one at each replug, which makes the device objects of earlier plugs stale.
  int plug = 1;
  std::uint8_t address = 0;
  bool kernelAttached = false;
  // A silent chip still drives its pins but produces no samples, so reads return only the status
  // bytes once toHost is empty.
  bool silent = false;
  int detaches = 0;
  // Open handles of the current plug. plugIn sets it to 0, and closing a stale handle leaves it
  // alone, so it does not drop below zero.
  int handles = 0;
  bool claimedByAny = false;
  std::uint8_t mode = kModeReset;
  std::uint8_t mask = 0;
  // Milliseconds, at least 1: how long a short packet waits in inTransfer.
  int latency = 16;
  std::deque<std::uint8_t> toPins;  // host-to-chip FIFO
  std::deque<std::uint8_t> toHost;  // chip-to-host FIFO
  std::vector<ControlRequest> requests;
  std::vector<std::unique_ptr<libusb_device>> devices;  // one per plug, kept while referenced or current
};

// All state of the emulation, guarded by the one mutex. The libusb calls lock it and then go
// through enter(); the helpers in this namespace expect it to be held already, and it is not
// recursive.
struct Bus {
  std::mutex mutex;
  // Set by the first libusb call or by setDevices, whichever comes first; after that the
  // environment is not read.
  bool configured = false;
  std::vector<std::unique_ptr<Chip>> chips;
  std::uint8_t nextAddress = 2;
  std::string controlFile;
  // The last word acted on. The same word written again changes nothing, so it does not undo what
  // a test did with unplug() or replug().
  std::string controlSeen;
  struct timespec controlTime {};
  // No file has size -1, so the first look at the control file always reads it.
  off_t controlSize = -1;
  std::string logFile;
  bool recording = false;
  std::vector<std::string> calls;
  // Device objects of chips taken off the bus, kept for callers that still hold them.
  std::vector<std::unique_ptr<libusb_device>> orphans;
};

Bus& bus() {
  // Never destroyed, so that a libusb call made while the program exits finds it.
  static Bus* instance = new Bus;
  return *instance;
}

libusb_device* currentDevice(Chip& chip) {
  // Repeated listings during one plug return the same pointer. A new object is made only after a
  // replug, and the older ones stay in the list for callers that hold them.
  if (chip.devices.empty() || chip.devices.back()->plug != chip.plug) {
    auto dev = std::make_unique<libusb_device>();
    dev->chip = &chip;
    dev->plug = chip.plug;
    dev->address = chip.address;
    chip.devices.push_back(std::move(dev));
  }
  return chip.devices.back().get();
}

void addChips(Bus& b, const std::vector<ChipSettings>& allSettings) {
  for (const ChipSettings& settings : allSettings) {
    auto chip = std::make_unique<Chip>(settings, static_cast<std::uint8_t>(b.chips.size() + 1));
    // The first chip gets address 2, the next 3; a replug takes the next number as well.
    chip->address = b.nextAddress++;
    b.chips.push_back(std::move(chip));
  }
}

void plugIn(Bus& b, Chip& chip) {
  // A chip already in place is left untouched, so a control word such as "silent" does not reset a
  // plugged chip.
  if (chip.plugged) return;
  chip.plugged = true;
  // From here on present() fails for the old device objects, and their handles get
  // LIBUSB_ERROR_NO_DEVICE even though the chip is back.
  ++chip.plug;
  chip.address = b.nextAddress++;
  chip.kernelAttached = chip.settings.KernelDriver;
  chip.claimedByAny = false;
  chip.handles = 0;
  chip.resetChip();
  chip.latency = 16;
  chip.instrument.powerCycle();
}

// Handles and the claim stay recorded until plugIn clears them. Calls fail meanwhile because
// present() also looks at plugged.
void pullOut(Chip& chip) {
  if (!chip.plugged) return;
  chip.plugged = false;
  chip.resetChip();
}

// Empty parts inside the text are kept, but a separator at the end adds none: "a;;b;" gives "a",
// "" and "b". Empty text gives no parts.
std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, at)) parts.push_back(part);
  return parts;
}

// The environment's devices and inputs, once, unless a test set the bus itself.
void configureFromEnvironment(Bus& b) {
  if (b.configured) return;
  b.configured = true;
  std::vector<ChipSettings> allSettings;
  if (const char* devices = std::getenv("VELMORA_EMU_DEVICES")) {
    // Entries are parted by ';' and their fields by ':', the serial first. "A1:kernel:pid=6010" is
    // serial A1 with a kernel driver attached and product 0x6010. A description can therefore hold
    // neither separator.
    for (const std::string& entry : split(devices, ';')) {
      if (entry.empty()) continue;
      const std::vector<std::string> fields = split(entry, ':');
      ChipSettings settings;
      // A non-empty entry yields at least one field, so index 0 exists.
      settings.Serial = fields[0];
      for (std::size_t i = 1; i < fields.size(); ++i) {
        const std::string& opt = fields[i];
        if (opt == "noaccess") settings.NoAccess = true;
        if (opt == "kernel") settings.KernelDriver = true;
        // rfind with position 0 matches only at the start of the option; 5 is the length of
        // "desc=".
        if (opt.rfind("desc=", 0) == 0) settings.Description = opt.substr(5);
        if (opt.rfind("pid=", 0) == 0)
          settings.ProductId = static_cast<std::uint16_t>(std::strtoul(opt.c_str() + 4, nullptr, 16));
      }
      // libftdi tells chip types apart by bcdDevice, so the two-interface product needs a matching
      // value.
      if (settings.ProductId == 0x6010) settings.BcdDevice = 0x0700;
      allSettings.push_back(settings);
    }
  }
  if (const char* inputs = std::getenv("VELMORA_EMU_INPUTS")) {
    const std::vector<std::string> values = split(inputs, ',');
    // One pair serves all chips: "12.5,3" means 12.5 microamps and 3 volts. With any other number
    // of values the inputs keep their defaults.
    if (values.size() == 2) {
      for (ChipSettings& settings : allSettings) {
        settings.CurrentMicroamps = std::strtod(values[0].c_str(), nullptr);
        settings.PeakVolts = std::strtod(values[1].c_str(), nullptr);
      }
    }
  }
  // Comes after the inputs are filled in, because the Chip constructor builds its constant scene
  // from them, and before the scene and timing steps, which work on existing chips.
  addChips(b, allSettings);
  if (const char* sceneFile = std::getenv("VELMORA_EMU_SCENE")) {
    std::string error;
    // A scene file replaces the constant inputs. If it cannot be loaded, the constant scene stays
    // and the error goes to stderr.
    if (auto scene = Scene::fromFile(sceneFile, error)) {
      for (auto& chip : b.chips) chip->scene = *scene;
    } else {
      std::fprintf(stderr, "usb emulator: %s\n", error.c_str());
    }
  }
  if (const char* control = std::getenv("VELMORA_EMU_CONTROL")) b.controlFile = control;
  if (const char* log = std::getenv("VELMORA_EMU_LOG")) b.logFile = log;
  // Only the exact text "1" turns timing on.
  if (const char* timing = std::getenv("VELMORA_EMU_TIMING"); timing != nullptr && std::string(timing) == "1") {
    for (auto& chip : b.chips) {
      chip->settings.Timed = true;
      chip->instrument.setConverterClock([c = chip.get()] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - c->start).count();
      });
    }
  }
}

// The control file's first word sets the state of every chip; read again only when it changed.
void followControlFile(Bus& b) {
  if (b.controlFile.empty()) return;
  struct stat st {};
  std::string word;
  // A file that is gone leaves the word empty. Since that is not "unplug", deleting a file that
  // said "unplug" plugs the chips back in.
  if (::stat(b.controlFile.c_str(), &st) == 0) {
    // The size is compared as well, which catches a rewrite within the same time stamp when the
    // length differs.
    if (st.st_mtim.tv_sec == b.controlTime.tv_sec && st.st_mtim.tv_nsec == b.controlTime.tv_nsec &&
        st.st_size == b.controlSize) {
      return;
    }
    b.controlTime = st.st_mtim;
    b.controlSize = st.st_size;
    std::ifstream in(b.controlFile);
    in >> word;
  }
  if (word == b.controlSeen) return;
  b.controlSeen = word;
  for (auto& chip : b.chips) {
    // Only "unplug" pulls the chips out. Any other word plugs them in, and only "silent" mutes
    // them, so "on" also ends an earlier "silent".
    if (word == "unplug") {
      pullOut(*chip);
    } else {
      plugIn(b, *chip);
      chip->silent = word == "silent";
    }
  }
}

// Every libusb call starts here: the bus set up, the control file followed, the call logged.
Bus& enter(const char* call) {
  // The caller holds the mutex already; locking here would lock it twice.
  Bus& b = bus();
  configureFromEnvironment(b);
  // Needs the chips and the file name from the step before. It runs ahead of the call's own work,
  // so an "unplug" written between two calls already makes the second one find no device.
  followControlFile(b);
  if (b.recording) b.calls.emplace_back(call);
  if (!b.logFile.empty()) {
    // Opened and closed for each call, so the lines written so far survive a killed program. If
    // the file cannot be opened, the line is dropped and the call goes on.
    if (std::FILE* f = std::fopen(b.logFile.c_str(), "a")) {
      std::fprintf(f, "%s\n", call);
      std::fclose(f);
    }
  }
  return b;
}

// An index past the end throws std::out_of_range.
Chip& chipAt(Bus& b, std::size_t device) { return *b.chips.at(device); }

void unrefDevice(libusb_device* dev) {
  if (dev == nullptr) return;
  --dev->refs;
}

// Cuts the text to fit and always ends it with a zero that the result does not count: "FTDI" into
// 3 bytes writes "FT" and the zero and returns 2.
std::size_t copyString(const std::string& text, unsigned char* data, int length) {
  if (data == nullptr || length <= 0) return 0;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(length - 1));
  std::memcpy(data, text.data(), n);
  data[n] = 0;
  return n;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

void setDevices(const std::vector<ChipSettings>& devices) {
  Bus& b = bus();
  std::lock_guard lock(b.mutex);
  b.configured = true;
  // Device objects a caller still holds stay valid but belong to no bus.
  for (auto& chip : b.chips) {
    for (auto& dev : chip->devices) {
      // Has to happen before chips.clear() destroys the chips. With the null pointer, old handles
      // get LIBUSB_ERROR_NO_DEVICE and opening an old device gives LIBUSB_ERROR_INVALID_PARAM.
      dev->chip = nullptr;
      b.orphans.push_back(std::move(dev));
    }
  }
  b.chips.clear();
  b.nextAddress = 2;
  addChips(b, devices);
}

// Counts unplugged chips too. Like the other control functions here it does not go through
// enter(), so it is not logged and does not read the environment: before the first libusb call or
// setDevices the answer is 0.
std::size_t deviceCount() {
  Bus& b = bus();
  std::lock_guard lock(b.mutex);
  return b.chips.size();
}

// The index is the place in the device list, which an unplug does not change.
void unplug(std::size_t device) {
  Bus& b = bus();
  std::lock_guard lock(b.mutex);
  pullOut(chipAt(b, device));
}

void replug(std::size_t device) {
  Bus& b = bus();
  std::lock_guard lock(b.mutex);
  plugIn(b, chipAt(b, device));
}

// Samples already waiting in toHost can still be read after the chip goes silent.
void setSilent(std::size_t device, bool silent) {
  Bus& b = bus();
  std::lock_guard lock(b.mutex);
  chipAt(b, device).silent = silent;
}

void setInputs(std::size_t device, double currentMicroamps, double peakVolts) {
  Bus& b = bus();
  std::lock_guard lock(b.mutex);
  chipAt(b, device).scene = Scene::constant(currentMicroamps, peakVolts);
}

// The reference is used after the lock is gone. Drop it before setDevices, which destroys the
// chip, and do not use it while another thread makes libusb calls.
SimInstrument& instrument(std::size_t device) {
  Bus& b = bus();
  std::lock_guard lock(b.mutex);
  return chipAt(b, device).instrument;
}

std::vector<ControlRequest> controlRequests(std::size_t device) {
  Bus& b = bus();
  std::lock_guard lock(b.mutex);
  return chipAt(b, device).requests;
}

void clearControlRequests(std::size_t device) {
  Bus& b = bus();
  std::lock_guard lock(b.mutex);
  chipAt(b, device).requests.clear();
}

// Counted over the chip's whole life; a replug does not reset it.
int kernelDetaches(std::size_t device) {
  Bus& b = bus();
  std::lock_guard lock(b.mutex);
  return chipAt(b, device).detaches;
}

int openHandles(std::size_t device) {
  Bus& b = bus();
  std::lock_guard lock(b.mutex);
  return chipAt(b, device).handles;
}

std::uint16_t bitMode(std::size_t device) {
  Bus& b = bus();
  std::lock_guard lock(b.mutex);
  const Chip& chip = chipAt(b, device);
  // The same layout as the value of request 0x0B: mode 0x04 with mask 0xFB reads 0x04FB.
  return static_cast<std::uint16_t>(chip.mode << 8 | chip.mask);
}

int latencyMs(std::size_t device) {
  Bus& b = bus();
  std::lock_guard lock(b.mutex);
  return chipAt(b, device).latency;
}

void recordCalls(bool on) {
  Bus& b = bus();
  std::lock_guard lock(b.mutex);
  b.recording = on;
  // Cleared when recording stops as well, so fetch calls() before recordCalls(false).
  b.calls.clear();
}

std::vector<std::string> calls() {
  Bus& b = bus();
  std::lock_guard lock(b.mutex);
  return b.calls;
}

}  // namespace velmora::emu

using velmora::emu::Bus;
using velmora::emu::Chip;
using velmora::emu::ControlRequest;

namespace {

// The chip of a handle whose device is still there, or null (NO_DEVICE).
Chip* liveChip(libusb_device_handle* handle) {
  // The chip pointer is null for devices that setDevices took off the bus, so it is tested before
  // present() is asked.
  if (handle == nullptr || handle->dev == nullptr || handle->dev->chip == nullptr) return nullptr;
  Chip* chip = handle->dev->chip;
  return chip->present(handle->dev) ? chip : nullptr;
}

// With both FIFOs empty in synchronous mode, a transfer can take kChipToHostFifo + kHostToChipFifo
// bytes: the first part goes out on the pins, the rest queues behind the full sample FIFO. More
// than that needs a read in between. In the other modes pump() empties the queue each time and the
// whole transfer is taken.
int outTransfer(Chip& chip, unsigned char* data, int length, int* transferred, unsigned int timeout) {
  int taken = 0;
  std::size_t clocked = 0;
  while (taken < length) {
    clocked += chip.pump();
    if (chip.toPins.size() >= velmora::emu::kHostToChipFifo) break;
    chip.toPins.push_back(data[taken++]);
  }
  // The transfer ends once the bytes that have room for their samples are on
  // the pins; those still queued take their time when a read makes room.
  clocked += chip.pump();
  chip.spendPinTime(clocked);
  // Set before the timeout is reported, so the caller learns how much of its data was accepted.
  if (transferred != nullptr) *transferred = taken;
  // The wait is capped at one second: a timeout of 5000 waits 1000 ms, and so does 0, which in
  // libusb means no limit.
  if (taken < length) {
    // Nobody reads the samples, so the chip takes no more: the transfer times out.
    velmora::emu::sleepMs(static_cast<int>(std::min(timeout == 0 ? 1000u : timeout, 1000u)));
    return LIBUSB_ERROR_TIMEOUT;
  }
  return 0;
}

// The result is a row of packets, each with its own status bytes, which the reader must strip.
// With 100 samples waiting and plenty of room, and none added meanwhile, it is one packet of 2 +
// 62 and one of 2 + 38 bytes, 104 in all.
int inTransfer(Chip& chip, unsigned char* data, int length, int* transferred) {
  std::size_t out = 0;
  std::size_t clocked = 0;  // bytes that went on the pins once packets made room
  const auto room = static_cast<std::size_t>(std::max(length, 0));
  // The caller makes sure that toHost holds that many samples and that data has room for them and
  // the two status bytes.
  auto packet = [&](std::size_t bytes) {
    std::memcpy(data + out, velmora::emu::kModemStatus, 2);
    for (std::size_t i = 0; i < bytes; ++i) {
      data[out + 2 + i] = chip.toHost.front();
      chip.toHost.pop_front();
    }
    out += 2 + bytes;
    clocked += chip.pump();  // room again for bytes waiting to go on the pins
  };
  // Full packets while there is data for them; a short packet ends the transfer.
  while (out + velmora::emu::kPacket <= room && chip.toHost.size() >= velmora::emu::kPacket - 2) {
    packet(velmora::emu::kPacket - 2);
  }
  // Skipped when full packets fill the buffer exactly, so such a read does not wait for the
  // latency timer. With no samples at all, the short packet carries just the two status bytes.
  if (out < room && out + 2 <= room) {
    // The test above keeps room - out - 2 from going below zero. A buffer of 10 bytes gets at most
    // 8 samples.
    const std::size_t bytes = std::min({chip.toHost.size(), velmora::emu::kPacket - 2, room - out - 2});
    // Fewer bytes than a packet holds go out when the latency timer runs out.
    velmora::emu::sleepMs(std::max(chip.latency, 1));
    packet(bytes);
  }
  // Their samples are no sooner there than their time on the pins allows.
  chip.spendPinTime(clocked);
  if (transferred != nullptr) *transferred = static_cast<int>(out);
  return 0;
}

int vendorRequest(Chip& chip, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, unsigned char* data,
                  uint16_t length) {
  // Logged before it is judged, so refused requests show up in controlRequests() too.
  chip.requests.push_back({requestType, request, value, index});
  if (requestType == 0x40) {
    switch (request) {
      case 0x00:  // reset: 0 the port, 1 the host-to-chip FIFO, 2 the chip-to-host FIFO
        // Only the FIFOs are emptied; mode, mask and latency stay, unlike in resetChip().
        if (value == 0 || value == 1) chip.toPins.clear();
        if (value == 0 || value == 2) chip.toHost.clear();
        return 0;
      case 0x01:  // modem control
      case 0x02:  // flow control
      case 0x03:  // baud rate
      case 0x04:  // data characteristics
      case 0x06:  // event character
      case 0x07:  // error character
        // Accepted without effect beyond the log entry, so that a host setting up the port is not
        // stopped by an error.
        return 0;
      case 0x09:  // latency timer
        // Only the low byte counts, and 0 becomes 1.
        chip.latency = std::max(value & 0xFF, 1);
        return 0;
      case 0x0B:  // bit mode: mask in the low byte, mode in the high byte
        chip.mask = static_cast<std::uint8_t>(value & 0xFF);
        chip.mode = static_cast<std::uint8_t>(value >> 8);
        // In reset mode the mask is stored but the instrument gets direction 0. The FIFOs are not
        // emptied: bytes still queued are handled in the new mode at the next pump().
        chip.instrument.setDirection(chip.mode == velmora::emu::kModeReset ? 0 : chip.mask);
        return 0;
      // libusb reports a control request the device does not support as a pipe error.
      default: return LIBUSB_ERROR_PIPE;
    }
  }
  if (requestType == 0xC0 && data != nullptr) {
    switch (request) {
      case 0x05:  // modem status
        if (length < 2) return LIBUSB_ERROR_OVERFLOW;
        std::memcpy(data, velmora::emu::kModemStatus, 2);
        return 2;
      case 0x0A:  // latency timer
        if (length < 1) return LIBUSB_ERROR_OVERFLOW;
        data[0] = static_cast<unsigned char>(chip.latency);
        return 1;
      case 0x0C:  // pins
        if (length < 1) return LIBUSB_ERROR_OVERFLOW;
        // Reads the pins at this moment, past the FIFOs and whatever the mode.
        data[0] = chip.instrument.readPins();
        return 1;
      case 0x90:  // EEPROM word: none programmed
        std::memset(data, 0xFF, std::min<uint16_t>(length, 2));
        return std::min<int>(length, 2);
      default: return LIBUSB_ERROR_PIPE;
    }
  }
  (void)index;
  // Reached for other request types, and for reads without a buffer.
  return LIBUSB_ERROR_PIPE;
}

}  // namespace

extern "C" {

int libusb_init(libusb_context** ctx) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_init");
  // A null pointer asks for libusb's default context, for which nothing needs to be made here.
  if (ctx != nullptr) *ctx = new libusb_context;
  return 0;
}

void libusb_exit(libusb_context* ctx) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_exit");
  delete ctx;
}

ssize_t libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
  (void)ctx;
  std::lock_guard lock(velmora::emu::bus().mutex);
  Bus& b = velmora::emu::enter("libusb_get_device_list");
  std::vector<libusb_device*> present;
  for (auto& chip : b.chips) {
    if (chip->plugged) present.push_back(velmora::emu::currentDevice(*chip));
  }
  // One entry more than there are devices: the zeroed last one is the end mark
  // libusb_free_device_list looks for. It has to come from calloc because that function releases
  // it with free.
  auto** out = static_cast<libusb_device**>(std::calloc(present.size() + 1, sizeof(libusb_device*)));
  if (out == nullptr) return LIBUSB_ERROR_NO_MEM;
  for (std::size_t i = 0; i < present.size(); ++i) {
    // Each listed device carries a reference for the caller, given back by libusb_free_device_list
    // or libusb_unref_device.
    ++present[i]->refs;
    out[i] = present[i];
  }
  *list = out;
  return static_cast<ssize_t>(present.size());
}

void libusb_free_device_list(libusb_device** list, int unref_devices) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_free_device_list");
  if (list == nullptr) return;
  // With 0 the caller keeps the references and must give them back one by one.
  if (unref_devices != 0) {
    for (libusb_device** dev = list; *dev != nullptr; ++dev) velmora::emu::unrefDevice(*dev);
  }
  std::free(list);
}

libusb_device* libusb_ref_device(libusb_device* dev) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_ref_device");
  if (dev != nullptr) ++dev->refs;
  return dev;
}

void libusb_unref_device(libusb_device* dev) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_unref_device");
  velmora::emu::unrefDevice(dev);
}

int libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_get_device_descriptor");
  if (dev == nullptr || dev->chip == nullptr || desc == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  // Kept by the host from enumeration, so readable even once the chip is gone.
  *desc = {};
  desc->bLength = LIBUSB_DT_DEVICE_SIZE;
  desc->bDescriptorType = LIBUSB_DT_DEVICE;
  desc->bcdUSB = 0x0200;
  desc->bMaxPacketSize0 = 8;
  desc->idVendor = 0x0403;
  desc->idProduct = dev->chip->settings.ProductId;
  desc->bcdDevice = dev->chip->settings.BcdDevice;
  // These three numbers are the indexes that libusb_get_string_descriptor_ascii answers.
  desc->iManufacturer = 1;
  desc->iProduct = 2;
  desc->iSerialNumber = 3;
  desc->bNumConfigurations = 1;
  return 0;
}

int libusb_get_config_descriptor(libusb_device* dev, uint8_t config_index, struct libusb_config_descriptor** config) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_get_config_descriptor");
  if (dev == nullptr || dev->chip == nullptr || config == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  if (config_index != 0) return LIBUSB_ERROR_NOT_FOUND;
  // One block: the configuration, one interface per channel, their settings and two bulk endpoints each.
  const int interfaces = dev->chip->settings.ProductId == 0x6010 ? 2 : 1;
  // config has to stay the first member: callers get its address, and
  // libusb_free_config_descriptor frees that same address to release the whole block.
  struct Block {
    libusb_config_descriptor config;
    libusb_interface interface[2];
    libusb_interface_descriptor setting[2];
    libusb_endpoint_descriptor endpoint[2][2];
  };
  // Zeroed, so the fields not set below read as 0 or null.
  auto* block = static_cast<Block*>(std::calloc(1, sizeof(Block)));
  if (block == nullptr) return LIBUSB_ERROR_NO_MEM;
  block->config.bLength = LIBUSB_DT_CONFIG_SIZE;
  block->config.bDescriptorType = LIBUSB_DT_CONFIG;
  block->config.bNumInterfaces = static_cast<uint8_t>(interfaces);
  block->config.bConfigurationValue = 1;
  block->config.bmAttributes = 0x80;
  // USB 2.0 counts this in units of 2 mA, so 45 means 90 mA.
  block->config.MaxPower = 45;
  block->config.interface = block->interface;
  for (int i = 0; i < interfaces; ++i) {
    block->interface[i].altsetting = &block->setting[i];
    block->interface[i].num_altsetting = 1;
    libusb_interface_descriptor& setting = block->setting[i];
    setting.bLength = LIBUSB_DT_INTERFACE_SIZE;
    setting.bDescriptorType = LIBUSB_DT_INTERFACE;
    setting.bInterfaceNumber = static_cast<uint8_t>(i);
    setting.bNumEndpoints = 2;
    setting.bInterfaceClass = 0xFF;
    setting.endpoint = block->endpoint[i];
    for (int e = 0; e < 2; ++e) {
      libusb_endpoint_descriptor& ep = block->endpoint[i][e];
      ep.bLength = LIBUSB_DT_ENDPOINT_SIZE;
      ep.bDescriptorType = LIBUSB_DT_ENDPOINT;
      // Interface 0 gets 0x81 in and 0x02 out, interface 1 gets 0x83 and 0x04; the high bit marks
      // the direction to the host.
      ep.bEndpointAddress = static_cast<uint8_t>(e == 0 ? 0x81 + 2 * i : 0x02 + 2 * i);
      ep.bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
      ep.wMaxPacketSize = velmora::emu::kPacket;
    }
  }
  *config = &block->config;
  return 0;
}

void libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_free_config_descriptor");
  std::free(config);  // the start of its block
}

uint8_t libusb_get_bus_number(libusb_device* dev) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_get_bus_number");
  (void)dev;
  return velmora::emu::kBus;
}

uint8_t libusb_get_device_address(libusb_device* dev) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_get_device_address");
  return dev == nullptr ? 0 : dev->address;
}

int libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers, int port_numbers_len) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_get_port_numbers");
  if (dev == nullptr || dev->chip == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  // Two entries are written, so a shorter array is refused before anything is stored.
  if (port_numbers_len < 2) return LIBUSB_ERROR_OVERFLOW;
  // Behind the root hub's port 1, on port N of a hub.
  port_numbers[0] = 1;
  port_numbers[1] = dev->chip->port;
  return 2;
}

int libusb_get_device_speed(libusb_device* dev) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_get_device_speed");
  (void)dev;
  // Full speed goes with the 64-byte bulk packets in the endpoint descriptors.
  return LIBUSB_SPEED_FULL;
}

int libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_open");
  if (dev == nullptr || dev->chip == nullptr || dev_handle == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  Chip& chip = *dev->chip;
  // A device object from before a replug ends here; the caller has to list the devices again to
  // open the chip.
  if (!chip.present(dev)) return LIBUSB_ERROR_NO_DEVICE;
  if (chip.settings.NoAccess) return LIBUSB_ERROR_ACCESS;
  auto* handle = new libusb_device_handle;
  handle->dev = dev;
  // The handle holds its own reference, so the caller may free its device list while the handle is
  // open. libusb_close gives it back.
  ++dev->refs;
  ++chip.handles;
  *dev_handle = handle;
  return 0;
}

void libusb_close(libusb_device_handle* dev_handle) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_close");
  if (dev_handle == nullptr) return;
  // For a chip that is gone, the claim and the count are left alone: a replug has reset them or
  // will, and they may by then belong to a new handle. The handle itself is freed either way.
  if (Chip* chip = liveChip(dev_handle)) {
    if (dev_handle->claimed) chip->claimedByAny = false;
    --chip->handles;
  }
  velmora::emu::unrefDevice(dev_handle->dev);
  delete dev_handle;
}

int libusb_get_configuration(libusb_device_handle* dev_handle, int* config) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_get_configuration");
  if (liveChip(dev_handle) == nullptr) return LIBUSB_ERROR_NO_DEVICE;
  if (config != nullptr) *config = 1;
  return 0;
}

int libusb_set_configuration(libusb_device_handle* dev_handle, int configuration) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_set_configuration");
  if (liveChip(dev_handle) == nullptr) return LIBUSB_ERROR_NO_DEVICE;
  // Configuration 1 is the only one; -1 is libusb's value for unconfigured. Neither changes the
  // chip.
  return configuration == 1 || configuration == -1 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int libusb_kernel_driver_active(libusb_device_handle* dev_handle, int interface_number) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_kernel_driver_active");
  (void)interface_number;
  Chip* chip = liveChip(dev_handle);
  if (chip == nullptr) return LIBUSB_ERROR_NO_DEVICE;
  return chip->kernelAttached ? 1 : 0;
}

int libusb_detach_kernel_driver(libusb_device_handle* dev_handle, int interface_number) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_detach_kernel_driver");
  (void)interface_number;
  Chip* chip = liveChip(dev_handle);
  if (chip == nullptr) return LIBUSB_ERROR_NO_DEVICE;
  // A second detach finds nothing to remove. The driver comes back with a replug if the chip's
  // settings ask for it.
  if (!chip->kernelAttached) return LIBUSB_ERROR_NOT_FOUND;
  chip->kernelAttached = false;
  ++chip->detaches;
  return 0;
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle* dev_handle, int enable) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_set_auto_detach_kernel_driver");
  (void)dev_handle;
  (void)enable;
  // The caller therefore has to call libusb_detach_kernel_driver itself before a claim can
  // succeed.
  return LIBUSB_ERROR_NOT_SUPPORTED;
}

int libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_claim_interface");
  (void)interface_number;
  Chip* chip = liveChip(dev_handle);
  if (chip == nullptr) return LIBUSB_ERROR_NO_DEVICE;
  // Tested before claimedByAny, which this handle's own claim has set and which would otherwise
  // make a repeated claim look busy. The interface number is not looked at: one claim covers the
  // whole chip.
  if (dev_handle->claimed) return 0;
  // The kernel's driver or another program holds it.
  if (chip->kernelAttached || chip->claimedByAny) return LIBUSB_ERROR_BUSY;
  chip->claimedByAny = true;
  dev_handle->claimed = true;
  return 0;
}

int libusb_release_interface(libusb_device_handle* dev_handle, int interface_number) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_release_interface");
  (void)interface_number;
  Chip* chip = liveChip(dev_handle);
  if (chip == nullptr) return LIBUSB_ERROR_NO_DEVICE;
  // Only the handle that made the claim can release it, so another handle's claim stays in place.
  if (!dev_handle->claimed) return LIBUSB_ERROR_NOT_FOUND;
  dev_handle->claimed = false;
  chip->claimedByAny = false;
  return 0;
}

int libusb_get_string_descriptor_ascii(libusb_device_handle* dev_handle, uint8_t desc_index, unsigned char* data,
                                       int length) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_get_string_descriptor_ascii");
  Chip* chip = liveChip(dev_handle);
  if (chip == nullptr) return LIBUSB_ERROR_NO_DEVICE;
  switch (desc_index) {
    case 1: return static_cast<int>(velmora::emu::copyString("FTDI", data, length));
    case 2: return static_cast<int>(velmora::emu::copyString(chip->settings.Description, data, length));
    case 3: return static_cast<int>(velmora::emu::copyString(chip->settings.Serial, data, length));
    default: return LIBUSB_ERROR_PIPE;
  }
}

int libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type, uint8_t bRequest, uint16_t wValue,
                            uint16_t wIndex, unsigned char* data, uint16_t wLength, unsigned int timeout) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_control_transfer");
  (void)timeout;
  Chip* chip = liveChip(dev_handle);
  if (chip == nullptr) return LIBUSB_ERROR_NO_DEVICE;
  // The result is the number of bytes put in data, 0 for a setting, or a negative libusb error.
  return vendorRequest(*chip, request_type, bRequest, wValue, wIndex, data, wLength);
}

int libusb_bulk_transfer(libusb_device_handle* dev_handle, unsigned char endpoint, unsigned char* data, int length,
                         int* transferred, unsigned int timeout) {
  std::lock_guard lock(velmora::emu::bus().mutex);
  velmora::emu::enter("libusb_bulk_transfer");
  // Set first, so that the early error returns below report no bytes moved.
  if (transferred != nullptr) *transferred = 0;
  Chip* chip = liveChip(dev_handle);
  if (chip == nullptr) return LIBUSB_ERROR_NO_DEVICE;
  if (!dev_handle->claimed) return LIBUSB_ERROR_IO;
  if (data == nullptr || length < 0) return LIBUSB_ERROR_INVALID_PARAM;
  // Only the direction bit is looked at. Both interfaces of a two-channel chip therefore share the
  // same FIFOs and pins.
  if ((endpoint & LIBUSB_ENDPOINT_IN) != 0) return inTransfer(*chip, data, length, transferred);
  return outTransfer(*chip, data, length, transferred, timeout);
}

// Asynchronous transfers are used only by libftdi's streaming calls, which the program does not use.
struct libusb_transfer* libusb_alloc_transfer(int iso_packets) {
  (void)iso_packets;
  // Null is how libusb reports a failed allocation, so a caller that checks for it stops before
  // submitting anything.
  return nullptr;
}
// Nothing to release, since libusb_alloc_transfer hands out no transfers.
void libusb_free_transfer(struct libusb_transfer* transfer) { (void)transfer; }
int libusb_submit_transfer(struct libusb_transfer* transfer) {
  (void)transfer;
  return LIBUSB_ERROR_NOT_SUPPORTED;
}
int libusb_cancel_transfer(struct libusb_transfer* transfer) {
  (void)transfer;
  return LIBUSB_ERROR_NOT_SUPPORTED;
}
int libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv) {
  (void)ctx;
  (void)tv;
  return LIBUSB_ERROR_NOT_SUPPORTED;
}
int libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv, int* completed) {
  (void)ctx;
  (void)tv;
  (void)completed;
  return LIBUSB_ERROR_NOT_SUPPORTED;
}

}  // extern "C"
