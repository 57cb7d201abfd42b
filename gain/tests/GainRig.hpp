// A simulated instrument on an open USB port, with the potentiometer and the
// gain panel wired to it as the application wires them. Records every stream
// written, every purge and every pause, in one event log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/MeterModel.hpp"
#include "gain/PgrpM.hpp"
#include "gain/PotM.hpp"
#include "sim/SimDriver.hpp"
#include "state/ControlState.hpp"
#include "state/SetupValues.hpp"
#include "usb/Sleeper.hpp"
#include "usb/USBPortM.hpp"

namespace velmora::testing {

// The simulator, with its writes and purges noted in the log.
class SpyDriver : public SimDriver {
 public:
  explicit SpyDriver(std::vector<std::string>& log) : SimDriver(Scene::constant(0.0, 0.0)), log_(log) {}
  FtStatus purge(FtHandle handle, std::uint32_t mask) override {
    log_.push_back("purge " + std::to_string(mask));
    return SimDriver::purge(handle, mask);
  }
  FtStatus write(FtHandle handle, const std::uint8_t* data, std::uint32_t size, std::uint32_t& written) override {
    log_.push_back("write " + std::to_string(size));
    return SimDriver::write(handle, data, size, written);
  }

 private:
  std::vector<std::string>& log_;
};

class LoggingSleeper : public RecordingSleeper {
 public:
  explicit LoggingSleeper(std::vector<std::string>& log) : log_(log) {}
  void sleepMs(std::uint32_t ms) override {
    RecordingSleeper::sleepMs(ms);
    log_.push_back("pause " + std::to_string(ms));
  }

 private:
  std::vector<std::string>& log_;
};

struct GainRig {
  std::vector<std::string> log;
  SpyDriver driver{log};
  LoggingSleeper sleeper{log};
  SetupValues setup;
  USBPortM port{driver, setup, sleeper};
  PotM pot{port};
  ControlState control;
  double peakVolts = 0.0;
  GainPanelModel panel;
  PanelLabel lblVGrpGnFctr{"x 10.00", 4200};
  PgrpM pgrp{pot, control, setup, peakVolts, panel, lblVGrpGnFctr};
  std::vector<std::vector<std::uint8_t>> streams;

  explicit GainRig(bool open = true) {
    if (open) port.sbrInitUsb();
    port.setWriteObserver([this](std::span<const std::uint8_t> s) { streams.emplace_back(s.begin(), s.end()); });
    log.clear();
  }
};

}  // namespace velmora::testing
