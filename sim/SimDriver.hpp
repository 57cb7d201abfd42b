// The simulated instrument: an FtDriver backend with its own model of the
// FTDI chip in synchronous bit-bang mode, the open-drain two-wire bus, the
// two converters, the step-and-direction potentiometer and the front end,
// driven by a scene of photocurrent and peak level over time. It shares no
// code with the bus engine. Depends on usb/FtDriver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/Scene.hpp"
#include "usb/FtDriver.hpp"

namespace velmora {

class SimDriver : public FtDriver {
 public:
  // Seconds since the program's start, for the scene.
  using Clock = std::function<double()>;

  explicit SimDriver(Scene scene = Scene::builtIn(), Clock clock = {});
  ~SimDriver() override;

  // FtDriver calls: see usb/FtDriver.hpp.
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

  // Test controls: hold the inputs at fixed values (uA, V), replacing the scene.
  void setInputs(double currentMicroamps, double peakVolts);
  // Fault injection.
  void setUnplugged(bool unplugged);         // calls fail as the real driver's do
  void setSlaveSilent(bool silent);          // no slave answers on the bus
  void setTxNeverDrains(bool neverDrains);   // the transmit queue never empties

  // What the parts hold now.
  int converterGainCode(std::uint8_t addressByte) const;  // 0..3
  void setConverterGainCode(std::uint8_t addressByte, int code);  // as after a power cycle
  int wiperPosition() const;   // 0..99
  void setWiperPosition(int position);
  int storedWiperPosition() const;  // -1 until a store sequence ran
  int storeCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
