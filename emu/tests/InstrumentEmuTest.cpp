// The instrument end to end over the real libftdi1: the bus engine, both
// channels and the gain panel on the USB port with the libftdi backend, the
// emulated chip and the instrument behind its pins.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bus/I2CM.hpp"
#include "channels/IGrpM.hpp"
#include "channels/VGrpM.hpp"
#include "emu/UsbEmu.hpp"
#include "emu/tests/EmuFixture.hpp"
#include "frontend/MeterModel.hpp"
#include "gain/PgrpM.hpp"
#include "gain/PotM.hpp"
#include "state/ControlState.hpp"
#include "state/SetupValues.hpp"
#include "usb/LibFtdiDriver.hpp"
#include "usb/Sleeper.hpp"
#include "usb/USBPortM.hpp"

namespace velmora {
namespace {

using InstrumentEmu = testing::EmuTest;

// The program's wiring of the instrument, over libftdi.
struct Rig {
  Rig() {
    setup.UaOffset = 0;
    setup.VoltsOffset = 0;
    port.sbrInitUsb();
    igrp.sbrInitIGrp();
    vgrp.sbrInitVGrp();
  }
  void serveChannels(int times) {
    for (int k = 0; k < times; ++k) {
      igrp.sbrPollIGrp();
      vgrp.sbrPollVGrp();
    }
  }

  LibFtdiDriver driver;
  SetupValues setup;  // serial number 12345678
  RecordingSleeper sleeper;
  USBPortM port{driver, setup, sleeper};
  I2CM bus{port};
  ControlState control;
  ChannelPanelModel ipanel = ChannelPanelModel::currentDesign();
  ChannelPanelModel vpanel = ChannelPanelModel::peakDesign();
  IGrpM igrp{bus, port.UsbOk(), setup, control, ipanel};
  VGrpM vgrp{bus, port.UsbOk(), setup, control, vpanel};
  PotM pot{port};
  GainPanelModel gpanel;
  PanelLabel lblVGrpGnFctr{"x 10.00", 4200};
  PgrpM pgrp{pot, control, setup, vgrp.PeakVolts(), gpanel, lblVGrpGnFctr};
};

TEST_F(InstrumentEmu, BothChannelsReadTheInstrument) {
  struct Row {
    const char* name;
    double microamps, volts;
    int currentGain, peakGain;
    const char* current;
    const char* peak;
    const char* peakUnit;
  };
  const Row rows[] = {
      {"5 uA, 0.5 V", 5, 0.5, 2, 2, "5.0", "0.50", "V"},
      {"19 uA, 150 mV", 19, 0.15, 0, 3, "19.0", "150", "mV"},
      {"0.15 uA, 2 V", 0.15, 2, 3, 0, "0.15", "2.00", "V"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    emu::ChipSettings settings = chip("12345678");
    settings.CurrentMicroamps = row.microamps;
    settings.PeakVolts = row.volts;
    emu::setDevices({settings});
    Rig rig;
    ASSERT_EQ(rig.port.UsbOk(), kTrue) << rig.driver.lastErrorText();
    rig.serveChannels(10);
    // The converters were stepped on the bus, as their own decoding saw it.
    EXPECT_EQ(emu::instrument(0).converter(0x90).gainCode(), row.currentGain);
    EXPECT_EQ(emu::instrument(0).converter(0x92).gainCode(), row.peakGain);
    EXPECT_EQ(rig.igrp.IGrpGainRead(), row.currentGain);
    EXPECT_EQ(rig.ipanel.Readout.Caption, row.current);
    EXPECT_EQ(rig.vpanel.Readout.Caption, row.peak);
    EXPECT_EQ(rig.vpanel.Unit.Caption, row.peakUnit);
  }
}

// Over the real libftdi1 the lean transactions read what the normal ones
// read, with the same bytes on the pins, in fewer USB transfers and without
// the normal write's pauses, with the chip's latency timer at 1 ms.
TEST_F(InstrumentEmu, LeanReadsMatchTheNormalOnesInFewerTransfers) {
  struct Run {
    std::string current, peak;
    int gainI = 0, gainV = 0;
    std::vector<std::vector<std::uint8_t>> streams;
    std::size_t transfers = 0;  // libusb bulk and control transfers of the last two reads
    std::size_t pauses = 0;
    int latency = 0;       // the chip's latency timer after the reads
    int latencyAfter = 0;  // and after one more read in normal mode
  };
  const auto run = [](bool lean) {
    emu::ChipSettings settings = chip("12345678");
    settings.CurrentMicroamps = 5;
    settings.PeakVolts = 0.5;
    emu::setDevices({settings});
    Rig rig;
    EXPECT_EQ(rig.port.UsbOk(), kTrue) << rig.driver.lastErrorText();
    rig.bus.setLean(lean);
    Run r;
    rig.port.setWriteObserver([&r](std::span<const std::uint8_t> s) { r.streams.emplace_back(s.begin(), s.end()); });
    rig.serveChannels(10);
    r.current = rig.ipanel.Readout.Caption;
    r.peak = rig.vpanel.Readout.Caption;
    r.gainI = emu::instrument(0).converter(0x90).gainCode();
    r.gainV = emu::instrument(0).converter(0x92).gainCode();
    rig.sleeper.pauses.clear();
    emu::recordCalls(true);
    rig.serveChannels(1);
    for (const std::string& call : emu::calls()) {
      if (call == "libusb_bulk_transfer" || call == "libusb_control_transfer") ++r.transfers;
    }
    emu::recordCalls(false);
    r.pauses = rig.sleeper.pauses.size();
    r.latency = emu::latencyMs(0);
    rig.bus.setLean(false);
    rig.serveChannels(1);
    r.latencyAfter = emu::latencyMs(0);
    return r;
  };
  const Run normal = run(false);
  const Run lean = run(true);
  EXPECT_EQ(lean.current, "5.0");
  EXPECT_EQ(lean.peak, "0.50");
  EXPECT_EQ(lean.current, normal.current);
  EXPECT_EQ(lean.peak, normal.peak);
  EXPECT_EQ(lean.gainI, normal.gainI);
  EXPECT_EQ(lean.gainV, normal.gainV);
  EXPECT_EQ(lean.streams, normal.streams);
  EXPECT_LT(lean.transfers, normal.transfers);
  EXPECT_EQ(lean.pauses, 0u);
  EXPECT_GT(normal.pauses, 0u);
  // Fast mode's short last packets wait for the chip's least latency timer.
  EXPECT_EQ(lean.latency, 1);
  EXPECT_EQ(normal.latency, 2);
  EXPECT_EQ(lean.latencyAfter, 2);
  EXPECT_EQ(normal.latencyAfter, 2);
}

TEST_F(InstrumentEmu, GainChangeMovesTheWiper) {
  emu::setDevices({chip("12345678")});
  Rig rig;
  ASSERT_EQ(rig.port.UsbOk(), kTrue) << rig.driver.lastErrorText();
  emu::instrument(0).potentiometer().setPosition(49);
  rig.pgrp.sbrLoadPotPos("PotPos = 50");
  struct Step {
    std::int16_t factor;
    int wiper;
    const char* caption;
  };
  const Step steps[] = {{10, 9, "0.10"}, {100, 99, "1.00"}, {37, 36, "0.37"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.caption);
    rig.control.GnFctr = step.factor;
    rig.pgrp.sbrPollPGrp();
    EXPECT_EQ(emu::instrument(0).potentiometer().position(), step.wiper);
    EXPECT_EQ(rig.gpanel.Gain.Caption, step.caption);
  }
  // The store sequence of the shutdown reaches the chip too.
  rig.pot.sbrStorePot();
  EXPECT_EQ(emu::instrument(0).potentiometer().storedPosition(), 36);
}

}  // namespace
}  // namespace velmora
