#include "channels/ChannelEngine.hpp"

#include <array>

#include "frontend/Commands.hpp"

namespace velmora {

ChannelEngine::ChannelEngine(const ChannelTable& table, I2CM& bus, const Flag& usbOk, const SetupValues& setup,
                             std::int16_t& sel, ChannelPanelModel& panel)
    : table_(table), bus_(bus), usbOk_(usbOk), setup_(setup), sel_(sel), panel_(panel) {}

void ChannelEngine::init() {
  sel_ = Commands::kAutoRange;
  range_ = 0;
  countsPerUnit_ = table_.CountsPerUnit;
  for (std::size_t k = 0; k < upLimit_.size(); ++k) upLimit_[k] = countsPerUnit_ * table_.UpFactors[k];
  for (std::size_t r = 0; r < table_.Ranges.size(); ++r) {
    holdLimit_[r] = countsPerUnit_ * table_.Ranges[r].HoldFactor;
    pctFactor_[r] = (100 / countsPerUnit_) / table_.Ranges[r].FullScale;
  }
  zones_ = zoneTables(innerHeight());
  // Lay out the scale of the range in force now, so that the box never shows
  // the evenly spaced ticks under a logarithmic bar.
  setScale(range_);
}

void ChannelEngine::poll() {
  readAdc();
  rangeAndShow();
}

bool ChannelEngine::pollNew() {
  if (!readAdc(true)) return false;
  rangeAndShow();
  return true;
}

void ChannelEngine::rangeAndShow() {
  const double normCounts = normalisedCounts(counts_, gainRead_);
  // A converter that does not answer gives nothing to range on.
  const bool noReading = isSet(usbOk_) && !answered_;
  const std::int16_t r = noReading ? range_ : decideRange(normCounts, sel_, range_, upLimit_, holdLimit_);
  if (r != range_) {
    range_ = r;
    setScale(range_);
  }
  show(normCounts, range_);
}

void ChannelEngine::setRate(std::optional<std::uint8_t> rateCode) {
  wantedRate_ = rateCode;
  selectDue_ = rateCode.has_value();
  stale_ = false;
}

std::uint8_t ChannelEngine::configByte(std::uint8_t gainCode) const {
  return static_cast<std::uint8_t>((wantedRate_.value_or(kRate240) << 2) | (gainCode & 3));
}

void ChannelEngine::writeConfig(std::uint8_t gainCode) {
  const std::array<std::uint8_t, 1> data{configByte(gainCode)};
  bus_.sbrWrite(table_.AddressByte, data, 1);
}

bool ChannelEngine::readAdc(bool onlyNew) {
  const bool usable = isSet(usbOk_);
  // A mode's rate goes out before the read that could count.
  if (selectDue_ && usable) {
    writeConfig(adcState_.GainCode);
    selectDue_ = false;
    stale_ = true;
  }
  std::int32_t code = 0;
  const std::uint8_t status = bus_.fntRead(table_.AddressByte, code);
  const bool answered = bus_.lastReadAnswered();
  readAnswered_ = usable && answered;
  bool counted = true;
  if (usable && answered) {
    rateRead_ = static_cast<std::uint8_t>((status >> 2) & 3);
    const bool fresh = (status & kResultReadBefore) == 0;
    if (wantedRate_ && rateRead_ != *wantedRate_) {
      // Another rate than the mode's: a power-up. The rate is written again
      // before anything is counted.
      selectDue_ = true;
      counted = false;
    } else if (stale_) {
      // The register may still hold a result made before the last write.
      counted = false;
      if (fresh) stale_ = false;
    } else if (onlyNew && !fresh) {
      counted = false;  // the converter sets bit 7 on a result delivered before
    }
  } else {
    // No device, or a converter that does not answer: by the time it reads
    // again, the result that stood at the last write has long been replaced.
    stale_ = false;
  }
  if (!counted) return false;
  code_ = code;
  // Only an answered read carries a status byte; -1 and 255 stay as they came.
  counts_ = usable && answered ? twelveBitCounts(code, rateRead_) : static_cast<double>(code);
  gainRead_ = status & 3;
  answered_ = answered;
  // A usable device whose converter does not answer: nothing to step on.
  if (usable && !answered_) return true;
  if (const auto gainCode = stepGain(adcState_, counts_, gainRead_)) {
    writeConfig(*gainCode);
    // Taking results as they come (fast mode), or at a mode's own rate: none
    // from before the new configuration.
    if (usable && (onlyNew || wantedRate_)) stale_ = true;
  }
  return true;
}

void ChannelEngine::setScale(std::int16_t range) {
  const ScaleLayout layout = scaleLayout(innerHeight(), roundTwips(panel_.Box.Top), range);
  panel_.Box.TickY = layout.TickY;
  for (std::size_t k = 0; k < layout.LabelTop.size(); ++k) panel_.ScaleLabels[k + 1].Top = layout.LabelTop[k];
  const RangeEntry& entry = table_.Ranges[static_cast<std::size_t>(range)];
  for (std::size_t i = 0; i < panel_.ScaleLabels.size(); ++i) panel_.ScaleLabels[i].Caption = entry.Captions[i];
  panel_.Unit.Caption = entry.Unit;
}

void ChannelEngine::show(double normCounts, std::int16_t range) {
  const auto r = static_cast<std::size_t>(range);
  panel_.Box.Bars = barSegments(normCounts * pctFactor_[r], innerHeight(), zones_, range % 2, panel_.Box.Bars);
  double value = 0;
  if (isSet(usbOk_)) {
    value = normCounts / countsPerUnit_ + setup_.*table_.Offset;
    if (!(value >= 0)) value = 0;
  }
  reading_ = value;
  panel_.Readout.Caption = formatReadout(table_.Ranges[r], reading_);
}

}  // namespace velmora
