#include "channels/ChannelTable.hpp"

namespace velmora {

std::string formatReadout(const RangeEntry& range, double value) {
  // The band is chosen on the value in the base unit, before scaling.
  for (const ReadoutBand& band : range.bands) {
    if (value >= band.atOrAbove) return formatPattern(value * range.readoutScale, band.pattern);
  }
  return formatPattern(value * range.readoutScale, range.bands.back().pattern);
}

}  // namespace velmora
