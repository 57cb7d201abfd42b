// The one engine behind both measurement channels. Each service reads the
// channel's converter, steps its gain to keep it in band, decides the range
// in force, lays out the scale when the range changes, draws the bar and
// writes the read-out into the panel model. A ChannelTable holds all that
// differs between the current and the peak-level channel.
// Bus failures are not detected here: with no device the read delivers -1
// counts and status 255, the bar drops to 0 and the read-out shows 0 while
// UsbOk is false. No routine reports an error.
// Depends on bus/I2CM, state/, channels/ChannelTable, channels/MeterMath and
// frontend/Commands (the Auto range choice).
#pragma once

#include <cstdint>
#include <optional>

#include "bus/I2CM.hpp"
#include "channels/ChannelTable.hpp"
#include "channels/MeterMath.hpp"
#include "frontend/MeterModel.hpp"
#include "state/Flags.hpp"
#include "state/SetupValues.hpp"

namespace velmora {

class ChannelEngine {
 public:
  // sel is the shared range choice (IGrpSel or VGrpSel), a range index or
  // Commands::kAutoRange; usbOk is the USB port's flag. All references must
  // outlive the engine.
  ChannelEngine(const ChannelTable& table, I2CM& bus, const Flag& usbOk, const SetupValues& setup, std::int16_t& sel,
                ChannelPanelModel& panel);

  // Start-up: Auto, range 0, constants and zone tables from the box height,
  // then the range-0 scale. Touches no bus.
  void init();
  // One service: read with gain stepping, normalise, decide the range, lay out
  // the scale if the range changed, draw bar and read-out.
  void poll();
  // Fast mode's service: as poll, but a result the converter marks as read
  // before (bit 7 of its status byte) is no reading: the counts, gain, range
  // and panel stay as they were and nothing is written. True when the service
  // took a reading (a new result, or a read that was not answered).
  bool pollNew();
  // One converter read with gain stepping; with onlyNew, false (and nothing
  // stepped or kept) for a result read before. False too for a read that is
  // not counted while a rate chosen with setRate is being selected.
  bool readAdc(bool onlyNew = false);
  // The converter rate a mode wants (fast mode 240/s, high resolution 15/s),
  // or none (the instrument's own bytes: the converter keeps the rate it has
  // and a gain step writes 000000GG). With a rate, the next service writes
  // the configuration byte with it and the gain code kept before it reads;
  // call it again after a reopen. A read that reports another rate (a
  // power-up) is not counted and the byte is written again. The first new
  // result after any write, which may have been made before it, is not
  // counted either. Gain steps then carry the rate bits.
  void setRate(std::optional<std::uint8_t> rateCode);
  // Ticks, caption tops, captions and unit of range (0..kRangeCount - 1).
  void setScale(std::int16_t range);
  // Bar and read-out of normCounts in range (0..kRangeCount - 1).
  void show(double normCounts, std::int16_t range);

  const ChannelTable& table() const { return table_; }
  const ChannelPanelModel& panel() const { return panel_; }
  double countsPerUnit() const { return countsPerUnit_; }
  const UpLimits& upLimit() const { return upLimit_; }
  const PerRange& holdLimit() const { return holdLimit_; }
  const PerRange& pctFactor() const { return pctFactor_; }
  const ZoneTable& zoneBottom() const { return zones_.Bottom; }
  const ZoneTable& zoneTop() const { return zones_.Top; }
  std::int16_t range() const { return range_; }
  // The last conversion result on the 12-bit scale of the band and the
  // normalisation: the converter's code divided by 2^(bits-12) for the
  // resolution its status byte reported, finer steps kept as fractions.
  double counts() const { return counts_; }
  // The converter's code as it came, at that resolution.
  std::int32_t code() const { return code_; }
  std::uint8_t gainRead() const { return gainRead_; }
  // The rate code in bits 3..2 of the status byte of the last answered read
  // (0 for the fastest rate), for how soon a new result can be due.
  std::uint8_t rateRead() const { return rateRead_; }
  // Whether the converter acknowledged the last read. A read it did not
  // answer while the device is usable is no reading: the converter's gain
  // is not stepped and automatic ranging keeps the range in force.
  bool answered() const { return answered_; }
  // Whether the last read, counted or not, was acknowledged by the converter
  // of a usable device: the device answers, whatever came of the result.
  bool readAnswered() const { return readAnswered_; }
  const AdcState& adcState() const { return adcState_; }
  // The last value shown, in the base unit, offset added, floored at 0; 0
  // while UsbOk is false. Rewritten at every service.
  const double& reading() const { return reading_; }

  // Bit 7 of the converter's status byte: the result was read before.
  static constexpr std::uint8_t kResultReadBefore = 0x80;

 private:
  // Range decision, scale and read-out of the counts last read.
  void rangeAndShow();
  int innerHeight() const { return roundTwips(panel_.Box.InnerHeight); }

  const ChannelTable& table_;
  I2CM& bus_;
  const Flag& usbOk_;
  const SetupValues& setup_;
  std::int16_t& sel_;
  ChannelPanelModel& panel_;

  double countsPerUnit_ = 0;
  UpLimits upLimit_{};
  PerRange holdLimit_{};
  PerRange pctFactor_{};
  ZoneTables zones_{};
  std::int16_t range_ = 0;
  // The configuration byte for gainCode at the rate in force for writes.
  std::uint8_t configByte(std::uint8_t gainCode) const;
  void writeConfig(std::uint8_t gainCode);

  double counts_ = 0;
  std::int32_t code_ = 0;
  std::uint8_t gainRead_ = 0;
  std::uint8_t rateRead_ = 0;
  bool answered_ = true;
  bool readAnswered_ = false;
  std::optional<std::uint8_t> wantedRate_;
  bool selectDue_ = false;  // the wanted rate is to be written before the next read
  bool stale_ = false;      // the first new result after a write is not counted
  AdcState adcState_{};
  double reading_ = 0;
};

}  // namespace velmora
