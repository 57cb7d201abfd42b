// Shared set-up of the tests on the emulated chips: a fresh bus per test and
// the real libftdi backend over it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "emu/UsbEmu.hpp"
#include "usb/LibFtdiDriver.hpp"

namespace velmora::testing {

class EmuTest : public ::testing::Test {
 protected:
  void TearDown() override { emu::setDevices({}); }
  static emu::DeviceSpec chip(const char* serial) {
    emu::DeviceSpec spec;
    spec.Serial = serial;
    return spec;
  }
};

}  // namespace velmora::testing
