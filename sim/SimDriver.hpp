// The simulated instrument: an FtDriver backend with its own model of the
// FTDI chip in synchronous bit-bang mode, the open-drain two-wire bus, the
// two converters, the step-and-direction potentiometer and the front end,
// driven by a scene of photocurrent and peak level over time. It shares no
// code with the bus engine. Depends on usb/FtDriver.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/Scene.hpp"
#include "sim/SimInstrument.hpp"
#include "sim/SimParts.hpp"
#include "usb/FtDriver.hpp"

namespace velmora {

class SimDriver : public FtDriver {
 public:
  // Seconds since the program's start, for the scene.
  using Clock = std::function<double()>;

  // Without a clock, a steady clock started here counts the seconds.
  explicit SimDriver(Scene scene = Scene::builtIn(), Clock clock = {});
  ~SimDriver() override;

  // FtDriver calls: see usb/FtDriver.hpp. Failures: kFtInvalidHandle for a
  // handle that is not the open one, kFtDeviceNotFound when opening something
  // not listed (or while unplugged), kFtDeviceNotOpened when it is already
  // open, kFtIoError for any call on a handle whose device was unplugged,
  // kFtInvalidBaudRate, kFtInvalidParameter for bad sizes or a null buffer.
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

  // The listed device.
  static constexpr std::uint32_t kDeviceId = 0x04036001;
  static constexpr const char* kSerial = "12345678";
  static constexpr const char* kDescription = "FT232R USB UART (simulated)";
  static constexpr std::uint32_t kLocId = 0x0111;
  static constexpr std::uint32_t kType232R = 5;

  // The listed device's serial number (kSerial until set): a simulated
  // instrument named by --serial carries that one.
  void setSerial(std::string serial) { serial_ = std::move(serial); }
  const std::string& serial() const { return serial_; }

  // Test controls: hold the inputs at fixed values (uA, V), replacing the scene.
  void setInputs(double currentMicroamps, double peakVolts);
  void setScene(Scene scene);
  // Seconds on the simulator's clock, and the inputs at that time.
  double seconds() const;
  Scene::Inputs inputsNow() const;

  // Fault injection.
  void setUnplugged(bool unplugged);        // calls fail as the real driver's do
  void setSlaveSilent(bool silent);         // no slave answers on the bus
  void setTxNeverDrains(bool neverDrains);  // the transmit queue never empties
  // The chip's FIFO stall: with a limit, a written byte is only processed
  // while fewer than `unreadLimit` samples wait unread; the rest stays in the
  // transmit queue until the host reads. 0 (the start value) turns it off, as
  // with the vendor driver, which reads in the background.
  void setFifoStall(std::uint32_t unreadLimit);
  // The transmit queue reports bytes for this many status calls after each write.
  void setTxDrainPolls(int polls);
  // The converters convert at the rate their rate bits select, on this
  // driver's clock, and mark a result read before (see SimConverter). Off at
  // the start: every read is a fresh conversion, at the resolution of the rate
  // in force (16 bits from power-up).
  void setConverterRates(bool on);
  // Of a converter with rates on: conversions completed since its last start,
  // and the reads that delivered a new result.
  std::uint64_t converterConversions(std::uint8_t addressByte) const;
  std::uint64_t converterResultsRead(std::uint8_t addressByte) const;
  // Power to the instrument off and on, as every plug-in is: the chip resets,
  // the converters start from their power-up register 0x8C (gain code 0,
  // 15 results a second at 16 bits) and the wiper recalls its stored setting.
  void powerCycle();

  // What the chip was told.
  struct ChipConfig {
    std::uint8_t BitMask = 0;
    std::uint8_t BitMode = 0;  // 0 reset, 4 synchronous bit-bang
    std::uint32_t BaudRate = 9600;
    std::uint8_t LatencyMs = 16;
    std::uint32_t InTransferSize = 4096;
    std::uint32_t OutTransferSize = 4096;
    std::uint16_t FlowControl = 0;
    int Resets = 0;
    int Opens = 0;
  };
  const ChipConfig& chipConfig() const;
  bool isOpen() const;
  // The bytes of the last accepted write, and the pin levels now.
  const std::vector<std::uint8_t>& lastWrite() const;
  std::uint8_t pins() const;

  // The transactions the slaves decoded, oldest first (the last 256).
  const std::deque<SimBusTransaction>& busLog() const;
  void clearBusLog();

  // What the parts hold now.
  // A converter's configuration register as its next read would answer it,
  // its gain code, and the bits of its results (12, 14, 15 or 16, from its
  // rate code). The setters change the register without a bus write; a new
  // rate code restarts the conversion.
  std::uint8_t converterConfig(std::uint8_t addressByte) const;
  int converterGainCode(std::uint8_t addressByte) const;  // 0..3
  void setConverterGainCode(std::uint8_t addressByte, int code);
  int converterResolutionBits(std::uint8_t addressByte) const;
  void setConverterRateCode(std::uint8_t addressByte, int code);  // 0 (240/s, 12 bits) .. 3 (15/s, 16 bits)
  int wiperPosition() const;                                      // 0..99
  void setWiperPosition(int position);
  int storedWiperPosition() const;  // -1 until a store sequence ran
  int storeCount() const;

 private:
  std::string serial_ = kSerial;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
