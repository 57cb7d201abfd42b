// The FTDI chip of the simulated instrument in synchronous bit-bang mode:
// each written byte first queues a sample of the pins, then drives them.
#include "sim/SimDriver.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace velmora {

namespace {

constexpr std::uint8_t kModeReset = 0x00;
constexpr std::uint8_t kModeAsyncBitBang = 0x01;
constexpr std::uint8_t kModeSyncBitBang = 0x04;
constexpr std::uint32_t kMaxBaud = 3000000;

}  // namespace

// Holds the state behind the driver: the scene and clock, the instrument, the two byte queues, the
// handles and the fault switches. Calls on an open handle run followScene first and check after
// it, so a scene fault that is due takes effect before the handle is judged. Written bytes go
// through tx, and pump moves them to the instrument and puts pin samples in rx for read.
struct SimDriver::Impl {
  // The instrument's callback captures this, so the Impl must stay at one address; the driver
  // keeps it behind a unique_ptr.
  Impl(Scene s, Clock c)
      : scene(std::move(s)),
        clock(std::move(c)),
        start(std::chrono::steady_clock::now()),
        instrument([this] { return inputsNow(); }) {}

  double seconds() const {
    if (clock) return clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Scene::Inputs inputsNow() const { return scene.at(seconds()); }

  // Status of a call on `h`: the open handle, a handle whose device went away, or none.
  FtStatus check(FtHandle h) const {
    // Zero stands for "no handle" in both handle and staleHandle, so it is ruled out first;
    // otherwise check(0) would match staleHandle while nothing is stale and report an I/O error.
    if (h != 0 && h == handle && open) return kFtOk;
    if (h != 0 && h == staleHandle) return kFtIoError;
    return kFtInvalidHandle;
  }

  std::uint8_t readPins() const { return instrument.readPins(); }

  // Sends waiting bytes to the pins while the receive side has room for their samples.
  void pump() {
    if (txNeverDrains) return;
    std::size_t done = 0;
    // The limit counts unread samples, not bytes written. With a limit of 4, an empty rx and 10
    // bytes written in synchronous mode, 4 are processed and 6 stay in tx; reading 3 samples then
    // lets 3 more through.
    while (done < tx.size() && (fifoLimit == 0 || rx.size() - rxHead < fifoLimit)) {
      const std::uint8_t byte = tx[done++];
      // Sampling before driving means a byte's own effect shows first in the sample of the byte
      // after it, so a host needs one more byte to see the result of its last one.
      if (config.BitMode == kModeSyncBitBang) rx.push_back(readPins());
      // In a mode other than these two the byte is still taken from tx but neither sampled nor
      // driven.
      if (config.BitMode == kModeSyncBitBang || config.BitMode == kModeAsyncBitBang) instrument.drive(byte);
    }
    tx.erase(tx.begin(), tx.begin() + static_cast<std::ptrdiff_t>(done));
  }

  std::uint32_t rxWaiting() const { return static_cast<std::uint32_t>(rx.size() - rxHead); }
  void clearRx() {
    // Both are reset together because rxWaiting subtracts them unsigned: rxHead must never exceed
    // rx.size().
    rx.clear();
    rxHead = 0;
  }

  // The chip after a reset: no bit mode, queues empty.
  void resetChip() {
    // Baud rate, latency, transfer sizes, flow control, the counters and the open handle survive
    // this reset, as do the injected faults.
    config.BitMask = 0;
    config.BitMode = kModeReset;
    clearRx();
    tx.clear();
    drainPollsLeft = 0;
    instrument.setDirection(0);
  }

  void setUnplugged(bool now) {
    // Repeating the unplug finds open already false, so it cannot overwrite staleHandle with 0.
    // One stale handle is remembered: if a newer one is lost the same way, the older becomes
    // merely invalid.
    if (now && !unplugged && open) {
      // The open handle stays dead after the device comes back; it must be reopened.
      staleHandle = handle;
      open = false;
      handle = 0;
    }
    if (now) resetChip();
    unplugged = now;
  }

  // Plays the scene's faults: each change of its fault state since the last
  // call is applied once, so that the test controls still work in between.
  void followScene() {
    // Faults are compared as states, not replayed as events. After "12 unplug" has been applied, a
    // test may plug the device in at 13 and the next call leaves it so, because the scene's state
    // has not changed. An unplug and replug that both fall between two calls go unseen.
    const Scene::Faults now = scene.faultsAt(seconds());
    if (now.Unplugged != sceneFaults.Unplugged) {
      setUnplugged(now.Unplugged);
      // Plugged in again, the instrument has been without power.
      if (!now.Unplugged) instrument.powerCycle();
    }
    if (now.Silent != sceneFaults.Silent) instrument.setSilent(now.Silent);
    if (now.Stuck != sceneFaults.Stuck) {
      txNeverDrains = now.Stuck;
      // When the fault ends, the bytes that piled up go out at once; when it begins, pump returns
      // without doing anything.
      pump();
    }
    sceneFaults = now;
  }

  // Members are initialised in this order, so scene, clock and start must stay above instrument,
  // whose callback reads them.
  Scene scene;
  Clock clock;
  std::chrono::steady_clock::time_point start;
  SimInstrument instrument;
  // Starts with no faults, matching the switches below, so the first followScene applies just what
  // the scene already has in force.
  Scene::Faults sceneFaults;

  bool unplugged = false;
  bool txNeverDrains = false;
  std::uint32_t fifoLimit = 0;
  // drainPolls is the setting; drainPollsLeft is the countdown that a write reloads from it.
  int drainPolls = 0;
  int drainPollsLeft = 0;

  bool open = false;
  FtHandle handle = 0;
  FtHandle staleHandle = 0;
  // Counts up with each successful open (0x51D0, then 0x51D1), so a handle lost to an unplug is
  // not mistaken for the one opened after it.
  FtHandle nextHandle = 0x51D0;
  ChipConfig config;
  std::vector<std::uint8_t> rx;  // samples; rx[rxHead..] are unread
  std::size_t rxHead = 0;
  std::vector<std::uint8_t> tx;  // written, not yet on the pins
  std::vector<std::uint8_t> lastWrite;
};

SimDriver::SimDriver(Scene scene, Clock clock) : impl_(std::make_unique<Impl>(std::move(scene), std::move(clock))) {}

SimDriver::~SimDriver() = default;

FtStatus SimDriver::open(std::int32_t index, FtHandle& handle) {
  impl_->followScene();
  if (impl_->unplugged || index != 0) return kFtDeviceNotFound;
  // An unplug clears open, so after a replug the device can be opened again even if the stale
  // handle was never closed.
  if (impl_->open) return kFtDeviceNotOpened;
  impl_->open = true;
  impl_->handle = impl_->nextHandle++;
  ++impl_->config.Opens;
  handle = impl_->handle;
  return kFtOk;
}

FtStatus SimDriver::openEx(const std::string& arg, std::uint32_t flags, FtHandle& handle) {
  // The location is compared as decimal text: kLocId is 0x0111, so "273" matches. The flags must
  // equal one of the three values exactly.
  const bool matches = (flags == kOpenBySerialNumber && arg == serial_) ||
                       (flags == kOpenByDescription && arg == kDescription) ||
                       (flags == kOpenByLocation && arg == std::to_string(kLocId));
  if (!matches) return kFtDeviceNotFound;
  return open(0, handle);
}

FtStatus SimDriver::close(FtHandle handle) {
  impl_->followScene();
  // Must come before check, which would give the same kFtIoError but keep the handle stale. A
  // second close of it gets kFtInvalidHandle.
  if (handle != 0 && handle == impl_->staleHandle) {
    impl_->staleHandle = 0;  // released, though the device is gone
    return kFtIoError;
  }
  if (const FtStatus s = impl_->check(handle); s != kFtOk) return s;
  // Only the handle is given up; bit mode, pin directions and queues stay as they are for the next
  // open.
  impl_->open = false;
  impl_->handle = 0;
  return kFtOk;
}

FtStatus SimDriver::resetDevice(FtHandle handle) {
  impl_->followScene();
  if (const FtStatus s = impl_->check(handle); s != kFtOk) return s;
  impl_->resetChip();
  // Counts these calls alone, not the chip resets made by an unplug or a power cycle.
  ++impl_->config.Resets;
  return kFtOk;
}

FtStatus SimDriver::setBitMode(FtHandle handle, std::uint8_t mask, std::uint8_t mode) {
  impl_->followScene();
  if (const FtStatus s = impl_->check(handle); s != kFtOk) return s;
  impl_->config.BitMask = mask;
  impl_->config.BitMode = mode;
  impl_->instrument.setDirection(mask);
  return kFtOk;
}

FtStatus SimDriver::setBaudRate(FtHandle handle, std::uint32_t baud) {
  impl_->followScene();
  if (const FtStatus s = impl_->check(handle); s != kFtOk) return s;
  if (baud == 0 || baud > kMaxBaud) return kFtInvalidBaudRate;
  impl_->config.BaudRate = baud;
  return kFtOk;
}

FtStatus SimDriver::setLatencyTimer(FtHandle handle, std::uint8_t ms) {
  impl_->followScene();
  if (const FtStatus s = impl_->check(handle); s != kFtOk) return s;
  impl_->config.LatencyMs = ms;
  return kFtOk;
}

FtStatus SimDriver::setUSBParameters(FtHandle handle, std::uint32_t inSize, std::uint32_t outSize) {
  impl_->followScene();
  if (const FtStatus s = impl_->check(handle); s != kFtOk) return s;
  // Transfer sizes are multiples of 64 from 64 to 64 kB.
  if (inSize < 64 || inSize > 65536 || inSize % 64 != 0) return kFtInvalidParameter;
  impl_->config.InTransferSize = inSize;
  impl_->config.OutTransferSize = outSize;
  return kFtOk;
}

FtStatus SimDriver::setFlowControl(FtHandle handle, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) {
  impl_->followScene();
  (void)xon;
  (void)xoff;
  if (const FtStatus s = impl_->check(handle); s != kFtOk) return s;
  impl_->config.FlowControl = flow;
  return kFtOk;
}

FtStatus SimDriver::purge(FtHandle handle, std::uint32_t mask) {
  impl_->followScene();
  if (const FtStatus s = impl_->check(handle); s != kFtOk) return s;
  if (mask & kPurgeRx) impl_->clearRx();
  if (mask & kPurgeTx) {
    impl_->tx.clear();
    // Without this, getStatus would go on reporting a pending byte after the queue was purged.
    impl_->drainPollsLeft = 0;
  }
  return kFtOk;
}

FtStatus SimDriver::write(FtHandle handle, const std::uint8_t* data, std::uint32_t size, std::uint32_t& written) {
  impl_->followScene();
  if (const FtStatus s = impl_->check(handle); s != kFtOk) return s;
  if (size > 0 && data == nullptr) return kFtInvalidParameter;
  // Records the bytes as accepted, even if a stall keeps them in tx; an empty write clears the
  // record.
  impl_->lastWrite.assign(data, data + size);
  impl_->tx.insert(impl_->tx.end(), data, data + size);
  impl_->pump();
  impl_->drainPollsLeft = size > 0 ? impl_->drainPolls : 0;
  written = size;
  return kFtOk;
}

FtStatus SimDriver::getStatus(FtHandle handle, std::uint32_t& rx, std::uint32_t& tx, std::uint32_t& events) {
  impl_->followScene();
  if (const FtStatus s = impl_->check(handle); s != kFtOk) return s;
  rx = impl_->rxWaiting();
  tx = static_cast<std::uint32_t>(impl_->tx.size());
  // With drainPolls at 2, the two status calls after a write report at least 1 byte and the third
  // reports the real count. getQueueStatus does not use up the countdown.
  if (impl_->drainPollsLeft > 0) {
    --impl_->drainPollsLeft;
    tx = std::max<std::uint32_t>(tx, 1);
  }
  events = 0;
  return kFtOk;
}

FtStatus SimDriver::getQueueStatus(FtHandle handle, std::uint32_t& rx) {
  impl_->followScene();
  if (const FtStatus s = impl_->check(handle); s != kFtOk) return s;
  rx = impl_->rxWaiting();
  return kFtOk;
}

FtStatus SimDriver::read(FtHandle handle, std::uint8_t* data, std::uint32_t size, std::uint32_t& got) {
  impl_->followScene();
  if (const FtStatus s = impl_->check(handle); s != kFtOk) return s;
  if (size > 0 && data == nullptr) return kFtInvalidParameter;
  // A short read is not an error: it returns what is waiting, possibly nothing, and does not wait
  // for more.
  const std::uint32_t n = std::min(size, impl_->rxWaiting());
  if (n > 0) std::memcpy(data, impl_->rx.data() + impl_->rxHead, n);
  impl_->rxHead += n;
  // Read samples stay in the vector until the last is consumed, which avoids shifting it on each
  // partial read.
  if (impl_->rxHead == impl_->rx.size()) impl_->clearRx();
  got = n;
  impl_->pump();  // room again for a stalled transmit queue
  return kFtOk;
}

FtStatus SimDriver::createDeviceInfoList(std::uint32_t& numDevs) {
  impl_->followScene();
  numDevs = impl_->unplugged ? 0 : 1;
  return kFtOk;
}

FtStatus SimDriver::getDeviceInfoDetail(std::uint32_t index, std::uint32_t& flags, std::uint32_t& type,
                                        std::uint32_t& id, std::uint32_t& locId, std::array<char, 16>& serial,
                                        std::array<char, 64>& description, FtHandle& handle) {
  impl_->followScene();
  if (impl_->unplugged || index != 0) return kFtDeviceNotFound;
  flags = impl_->open ? 1 : 0;
  type = kType232R;
  id = kDeviceId;
  locId = kLocId;
  serial.fill('\0');
  description.fill('\0');
  // Copying at most size - 1 characters into the zeroed array keeps the last byte as terminator; a
  // serial longer than 15 characters is cut.
  std::strncpy(serial.data(), serial_.c_str(), serial.size() - 1);
  std::strncpy(description.data(), kDescription, description.size() - 1);
  handle = impl_->open ? impl_->handle : 0;
  return kFtOk;
}

void SimDriver::setInputs(double currentMicroamps, double peakVolts) {
  impl_->scene = Scene::constant(currentMicroamps, peakVolts);
}

// The clock is not restarted, so a scene set at 30 s is entered at its 30 s mark. sceneFaults is
// kept, so the next driver call ends faults the old scene had in force and the new one lacks.
void SimDriver::setScene(Scene scene) { impl_->scene = std::move(scene); }

double SimDriver::seconds() const { return impl_->seconds(); }

Scene::Inputs SimDriver::inputsNow() const { return impl_->inputsNow(); }

// Unlike a replug from the scene, plugging in here does not power-cycle the instrument; powerCycle
// does that separately.
void SimDriver::setUnplugged(bool unplugged) { impl_->setUnplugged(unplugged); }

void SimDriver::setSlaveSilent(bool silent) { impl_->instrument.setSilent(silent); }

void SimDriver::setTxNeverDrains(bool neverDrains) {
  impl_->txNeverDrains = neverDrains;
  impl_->pump();
}

void SimDriver::setFifoStall(std::uint32_t unreadLimit) {
  impl_->fifoLimit = unreadLimit;
  impl_->pump();
}

// Takes effect with the next write; a countdown already running is left alone.
void SimDriver::setTxDrainPolls(int polls) { impl_->drainPolls = std::max(0, polls); }

void SimDriver::setConverterRates(bool on) {
  // The callback holds a plain pointer, which stays valid because the Impl owns the instrument
  // that stores it.
  Impl* impl = impl_.get();
  impl->instrument.setConverterClock(on ? std::function<double()>([impl] { return impl->seconds(); })
                                        : std::function<double()>());
}

std::uint64_t SimDriver::converterConversions(std::uint8_t addressByte) const {
  return impl_->instrument.converter(addressByte).conversions();
}

std::uint64_t SimDriver::converterResultsRead(std::uint8_t addressByte) const {
  return impl_->instrument.converter(addressByte).resultsRead();
}

void SimDriver::powerCycle() {
  // Unlike an unplug, this leaves an open handle usable.
  impl_->resetChip();
  impl_->instrument.powerCycle();
}

const SimDriver::ChipConfig& SimDriver::chipConfig() const { return impl_->config; }

bool SimDriver::isOpen() const { return impl_->open; }

// Refers to the live buffer, so copy it to compare across writes.
const std::vector<std::uint8_t>& SimDriver::lastWrite() const { return impl_->lastWrite; }

// Looks at the pins without queuing a sample.
std::uint8_t SimDriver::pins() const { return impl_->readPins(); }

const std::deque<SimBusTransaction>& SimDriver::busLog() const { return impl_->instrument.busLog().entries(); }

void SimDriver::clearBusLog() { impl_->instrument.busLog().clear(); }

int SimDriver::converterGainCode(std::uint8_t addressByte) const {
  return impl_->instrument.converter(addressByte).gainCode();
}

void SimDriver::setConverterGainCode(std::uint8_t addressByte, int code) {
  impl_->instrument.converter(addressByte).setGainCode(code);
}

std::uint8_t SimDriver::converterConfig(std::uint8_t addressByte) const {
  return impl_->instrument.converter(addressByte).configRegister();
}

int SimDriver::converterResolutionBits(std::uint8_t addressByte) const {
  return impl_->instrument.converter(addressByte).resolutionBits();
}

void SimDriver::setConverterRateCode(std::uint8_t addressByte, int code) {
  impl_->instrument.converter(addressByte).setRateCode(code);
}

// Part accessors do not run followScene: after a scene's replug falls due, the wiper recalls its
// stored setting only at the next driver call that does.
int SimDriver::wiperPosition() const { return impl_->instrument.potentiometer().position(); }

void SimDriver::setWiperPosition(int position) { impl_->instrument.potentiometer().setPosition(position); }

int SimDriver::storedWiperPosition() const { return impl_->instrument.potentiometer().storedPosition(); }

int SimDriver::storeCount() const { return impl_->instrument.potentiometer().storeCount(); }

}  // namespace velmora
