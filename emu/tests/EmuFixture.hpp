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
  static emu::ChipSettings chip(const char* serial) {
    emu::ChipSettings settings;
    settings.Serial = serial;
    return settings;
  }
};

}  // namespace velmora::testing
