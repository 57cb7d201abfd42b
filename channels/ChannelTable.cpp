#include "channels/ChannelTable.hpp"

namespace velmora {

std::string fntFormatReadout(const RangeEntry& range, double value) {
  // The band is chosen on the value in the base unit, before scaling.
  for (const ReadoutBand& band : range.bands) {
    if (value >= band.atOrAbove) return fntFormatPattern(value * range.readoutScale, band.pattern);
  }
  return fntFormatPattern(value * range.readoutScale, range.bands.back().pattern);
}

}  // namespace velmora
