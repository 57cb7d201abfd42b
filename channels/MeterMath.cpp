#include "channels/MeterMath.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "text/StringM.hpp"

namespace velmora {

double fntLog10(double x) { return std::log(x) / std::log(10.0); }

int roundTwips(double x) { return static_cast<int>(roundHalfEven(x)); }

ZoneTables zoneTables(int a) {
  const double h = a / 2.0;
  const double g = fntLog10(10.0 / 3.0) * h;
  // Edges of the three zones per series, bottom (A) first.
  const std::array<std::array<int, 4>, 2> edges{{
      {a, a - roundTwips(fntLog10(10) * h + g), a - roundTwips(fntLog10(20) * h + g),
       a - roundTwips(fntLog10(30) * h + g)},
      {a, a - roundTwips(fntLog10(40) * h), a - roundTwips(fntLog10(70) * h), a - roundTwips(fntLog10(100) * h)},
  }};
  ZoneTables t;
  for (std::size_t s = 0; s < 2; ++s) {
    for (std::size_t z = 0; z < 3; ++z) {
      t.Bottom[z][s] = static_cast<std::int16_t>(edges[s][z]);
      t.Top[z][s] = static_cast<std::int16_t>(edges[s][z + 1]);
    }
  }
  return t;
}

std::optional<std::uint8_t> stepGain(AdcState& state, double counts, std::uint8_t gainRead) {
  if (counts > kBandHigh) ++state.StepCount;
  if (counts < kBandLow) --state.StepCount;
  std::optional<std::uint8_t> written;
  // Too small twice: more gain, unless the converter already runs at x8.
  if (state.StepCount < -1) {
    state.StepCount = 0;
    if (gainRead < 3) {
      state.GainCode = static_cast<std::uint8_t>(std::min(state.GainCode + 1, 3));
      written = state.GainCode;
    }
  }
  // Too large twice: less gain, unless the converter already runs at x1.
  if (state.StepCount > 1) {
    state.StepCount = 0;
    if (gainRead > 0) {
      if (state.GainCode > 0) --state.GainCode;
      written = state.GainCode;
    }
  }
  return written;
}

int resolutionBits(std::uint8_t rateCode) {
  static constexpr std::array<int, 4> kBits{12, 14, 15, 16};
  return kBits[rateCode & 3];
}

double twelveBitCounts(std::int32_t code, std::uint8_t rateCode) {
  // A power of two: exact for every code of every resolution.
  return static_cast<double>(code) / static_cast<double>(1 << (resolutionBits(rateCode) - 12));
}

double normalisedCounts(double counts, std::uint8_t gainRead) { return std::pow(2.0, 3 - (gainRead & 3)) * counts; }

std::int16_t decideRange(double normCounts, std::int16_t sel, std::int16_t rangeInForce, const UpLimits& upLimit,
                         const PerRange& holdLimit) {
  if (sel >= 0 && static_cast<std::size_t>(sel) < kRangeCount) return sel;  // chosen by hand; anything else is Auto
  std::int16_t r = 0;
  for (std::size_t k = 0; k < upLimit.size(); ++k) {
    if (normCounts > upLimit[k]) r = static_cast<std::int16_t>(k + 1);
  }
  // Down only once the reading is at or below a tenth of the range in force.
  if (normCounts > holdLimit[static_cast<std::size_t>(rangeInForce)] && r < rangeInForce) r = rangeInForce;
  return r;
}

ScaleLayout scaleLayout(int a, int boxTop, std::int16_t range) {
  const double h = a / 2.0;
  ScaleLayout layout;
  std::array<int, 17> values{};
  std::array<int, 3> labelValues{};
  double shift = 0.0;
  if (range % 2 == 1) {
    // 1 % to 100 %: c stands for c percent of full scale.
    values = {2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    labelValues = {3, 10, 30};
  } else {
    // Ticks at thirds of the decades: c stands for c/3 percent of full scale.
    values = {4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 200};
    labelValues = {10, 30, 100};
    shift = fntLog10(3) * h;
  }
  auto tickY = [&](int c) { return a - roundTwips(fntLog10(c) * h - shift); };
  for (std::size_t i = 0; i < values.size(); ++i) layout.TickY[i] = tickY(values[i]);
  for (std::size_t k = 0; k < labelValues.size(); ++k) layout.LabelTop[k] = tickY(labelValues[k]) + boxTop - 105;
  return layout;
}

std::array<BarRect, 3> barSegments(double percent, int a, const ZoneTables& zones, int series,
                                   const std::array<BarRect, 3>& previous) {
  double p = percent;
  if (p > 100) p = 100;
  if (!(p >= 1)) p = 1;  // also negative readings
  const int h = roundTwips(fntLog10(p) * a / 2);
  const auto s = static_cast<std::size_t>(series);
  const int l1 = a - zones.Bottom[1][s];
  const int l2 = a - zones.Bottom[2][s];
  std::array<BarRect, 3> bars = previous;
  auto whole = [&](std::size_t z) { bars[z] = {zones.Top[z][s], zones.Bottom[z][s] - zones.Top[z][s], true}; };
  auto partial = [&](std::size_t z, int height) { bars[z] = {zones.Bottom[z][s] - height, height, true}; };
  if (h > l2) {
    whole(0);
    whole(1);
    partial(2, h - l2);
  } else if (h > l1) {
    whole(0);
    partial(1, h - l1);
    bars[2].Visible = false;
  } else {
    bars[0] = {a - h, h, true};
    bars[1].Visible = false;
    bars[2].Visible = false;
  }
  return bars;
}

std::string formatPattern(double value, std::string_view pattern) {
  int decimals = 0;
  if (const auto point = pattern.find('.'); point != std::string_view::npos) {
    decimals = static_cast<int>(pattern.size() - point - 1);
  }
  // Exact decimal rounding of the binary value, independent of the locale.
  std::array<char, 400> buf{};  // room for any finite double
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return {};
  std::string text(buf.data(), end);
  // A value that rounds to zero shows no minus sign.
  if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

}  // namespace velmora
