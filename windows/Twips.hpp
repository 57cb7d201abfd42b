// Twips and pixels (15 twips per pixel), and the centring rule of the
// windows that place themselves in the middle of the screen.
// Depends on text/ only.
#pragma once

#include "text/StringM.hpp"

namespace velmora {

inline constexpr int kTwipsPerPixel = 15;

// Twips to whole pixels, to the nearest one.
constexpr int toPx(double twips) {
  const double p = twips / kTwipsPerPixel;
  return static_cast<int>(p < 0 ? p - 0.5 : p + 0.5);
}
constexpr int toTwips(int px) { return px * kTwipsPerPixel; }

// (screen - window) rounded to a whole number, then halved dropping any
// remainder (towards zero): the Top or Left of a centred window.
inline int centredPos(double screenExtent, double windowExtent) {
  const auto diff = static_cast<long long>(roundHalfEven(screenExtent - windowExtent));
  return static_cast<int>(diff / 2);
}

}  // namespace velmora
