#include "channels/ChannelTable.hpp"

namespace velmora {

std::string formatReadout(const RangeEntry& range, double value) {
  // The band is chosen on the value in the base unit, before scaling.
  for (const ReadoutBand& band : range.Bands) {
    if (value >= band.AtOrAbove) return formatPattern(value * range.ReadoutScale, band.Pattern);
  }
  return formatPattern(value * range.ReadoutScale, range.Bands.back().Pattern);
}

}  // namespace velmora
