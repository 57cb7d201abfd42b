// The FTDI driver as the program uses it while the tick runs on its fiber:
// every call is made aside (TickFiber::runAside), so that a USB transfer
// waiting for the chip's latency timer, a chip slow to echo or a reopen never
// holds the window's thread. The calls keep their order and arguments; only
// the thread that waits is different. A mutex keeps a call of the window's
// thread (the device list) from meeting a call in flight.
// Depends on usb/FtDriver and app/TickFiber.
#pragma once

#include <mutex>

#include "app/TickFiber.hpp"
#include "usb/FtDriver.hpp"

namespace velmora {

class AsideDriver : public FtDriver {
 public:
  AsideDriver(FtDriver& inner, TickFiber& fiber) : inner_(inner), fiber_(fiber) {}

  FtStatus open(std::int32_t index, FtHandle& handle) override {
    return call([&] { return inner_.open(index, handle); });
  }
  FtStatus openEx(const std::string& arg, std::uint32_t flags, FtHandle& handle) override {
    return call([&] { return inner_.openEx(arg, flags, handle); });
  }
  FtStatus close(FtHandle handle) override {
    return call([&] { return inner_.close(handle); });
  }
  FtStatus resetDevice(FtHandle handle) override {
    return call([&] { return inner_.resetDevice(handle); });
  }
  FtStatus setBitMode(FtHandle handle, std::uint8_t mask, std::uint8_t mode) override {
    return call([&] { return inner_.setBitMode(handle, mask, mode); });
  }
  FtStatus setBaudRate(FtHandle handle, std::uint32_t baud) override {
    return call([&] { return inner_.setBaudRate(handle, baud); });
  }
  FtStatus setLatencyTimer(FtHandle handle, std::uint8_t ms) override {
    return call([&] { return inner_.setLatencyTimer(handle, ms); });
  }
  FtStatus setUSBParameters(FtHandle handle, std::uint32_t inSize, std::uint32_t outSize) override {
    return call([&] { return inner_.setUSBParameters(handle, inSize, outSize); });
  }
  FtStatus setFlowControl(FtHandle handle, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) override {
    return call([&] { return inner_.setFlowControl(handle, flow, xon, xoff); });
  }
  FtStatus purge(FtHandle handle, std::uint32_t mask) override {
    return call([&] { return inner_.purge(handle, mask); });
  }
  FtStatus write(FtHandle handle, const std::uint8_t* data, std::uint32_t size, std::uint32_t& written) override {
    return call([&] { return inner_.write(handle, data, size, written); });
  }
  FtStatus getStatus(FtHandle handle, std::uint32_t& rx, std::uint32_t& tx, std::uint32_t& events) override {
    return call([&] { return inner_.getStatus(handle, rx, tx, events); });
  }
  FtStatus getQueueStatus(FtHandle handle, std::uint32_t& rx) override {
    return call([&] { return inner_.getQueueStatus(handle, rx); });
  }
  FtStatus read(FtHandle handle, std::uint8_t* data, std::uint32_t size, std::uint32_t& got) override {
    return call([&] { return inner_.read(handle, data, size, got); });
  }
  FtStatus createDeviceInfoList(std::uint32_t& numDevs) override {
    return call([&] { return inner_.createDeviceInfoList(numDevs); });
  }
  FtStatus getDeviceInfoDetail(std::uint32_t index, std::uint32_t& flags, std::uint32_t& type, std::uint32_t& id,
                               std::uint32_t& locId, std::array<char, 16>& serial, std::array<char, 64>& description,
                               FtHandle& handle) override {
    return call([&] { return inner_.getDeviceInfoDetail(index, flags, type, id, locId, serial, description, handle); });
  }
  // The lean transaction's write and read as one call aside.
  FtWriteRead writeRead(FtHandle handle, const std::uint8_t* data, std::uint32_t size, std::uint8_t* buf,
                        std::uint32_t readSize) override {
    return call([&] { return inner_.writeRead(handle, data, size, buf, readSize); });
  }
  std::string lastErrorText() const override {
    std::lock_guard lock(mutex_);
    return inner_.lastErrorText();
  }
  std::string deviceProblem(std::uint32_t index) const override {
    std::lock_guard lock(mutex_);
    return inner_.deviceProblem(index);
  }

 private:
  template <typename Call>
  auto call(const Call& work) -> decltype(work()) {
    decltype(work()) result{};
    fiber_.runAside([&] {
      std::lock_guard lock(mutex_);
      result = work();
    });
    return result;
  }

  FtDriver& inner_;
  TickFiber& fiber_;
  mutable std::mutex mutex_;
};

}  // namespace velmora
