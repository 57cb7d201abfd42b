#include "gain/PgrpM.hpp"

#include <algorithm>
#include <charconv>

#include "channels/MeterMath.hpp"
#include "text/StringM.hpp"

namespace velmora {
namespace {

// Tick values: 2 .. 9, then 10 .. 90, for tick indices 0 to 16.
constexpr std::array<int, 17> kTickValues{2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50, 60, 70, 80, 90};
// Preset captions, bottom (0.01) to top (1).
constexpr std::array<const char*, 7> kPresetCaptions{".01", ".02", ".05", ".1", ".2", ".5", "1"};
// Caption and button tops sit 105 twips above their tick.
constexpr int kCaptionLift = 105;

}  // namespace

PgrpM::PgrpM(PotM& pot, ControlState& control, const SetupValues& setup, const double& peakVolts, GainPanelModel& panel,
             PanelLabel& lblVGrpGnFctr)
    : pot_(pot),
      control_(control),
      setup_(setup),
      peakVolts_(peakVolts),
      panel_(panel),
      lblVGrpGnFctr_(lblVGrpGnFctr) {}

GainScale PgrpM::gainScale(int innerHeight, int boxTop) {
  const int a = innerHeight;
  const double h = a / 2.0;
  GainScale s;
  // The ticks take half a twip more before rounding than the bar heights do.
  for (std::size_t k = 0; k < kTickValues.size(); ++k) {
    s.TickY[k] = a - roundTwips(fntLog10(kTickValues[k]) * h + 0.5);
  }
  s.PresetTops[0] = boxTop + a - kCaptionLift;
  // Presets 0.02 .. 0.5 sit on the ticks of c = 2, 5, 10, 20, 50.
  constexpr std::array<std::size_t, 5> kPresetTicks{0, 3, 8, 9, 12};
  for (std::size_t i = 0; i < kPresetTicks.size(); ++i) {
    s.PresetTops[i + 1] = s.TickY[kPresetTicks[i]] + boxTop - kCaptionLift;
  }
  s.PresetTops[6] = boxTop - kCaptionLift;
  return s;
}

void PgrpM::sbrInitPGrp() {
  const GainScale s = gainScale(roundTwips(panel_.Box.InnerHeight), roundTwips(panel_.Box.Top));
  panel_.Box.TickY = s.TickY;
  for (std::size_t i = 0; i < s.PresetTops.size(); ++i) {
    panel_.ScaleLabels[i].Top = s.PresetTops[i];
    panel_.ScaleLabels[i].Caption = kPresetCaptions[i];
    panel_.ButtonTops[i] = s.PresetTops[i];
  }
}

GainZones PgrpM::gainZones(int innerHeight, double out) {
  const int a = innerHeight;
  const double h = a / 2.0;
  if (!(out >= 0.00001)) out = 0.00001;
  if (out > 100.0) out = 100.0;
  // g: the factor (hundredths) at which the output reaches 1 V; green ends there.
  double g = 100.0 / out;
  if (g > 100.0) g = 100.0;
  if (!(g >= 1.0)) g = 1.0;
  GainZones z;
  z.Hg = std::clamp(roundTwips(fntLog10(g) * h), 0, a);
  z.Tg = a - z.Hg;
  const int h2 = std::clamp(roundTwips(fntLog10(2.0 * g) * h), 0, a);
  z.Ty = a - h2;
  z.Hy = z.Tg - z.Ty;
  return z;
}

void PgrpM::layGainBar(std::array<BarRect, 3>& bars, int innerHeight, std::int16_t pos, const GainZones& z) {
  const int a = innerHeight;
  const int l = std::clamp(roundTwips(fntLog10(pos) * (a / 2.0)), 0, a);
  BarRect& green = bars[0];
  BarRect& yellow = bars[1];
  BarRect& red = bars[2];
  if (l <= z.Hg) {
    green = {a - l, l, true};
    yellow.Visible = false;
    red.Visible = false;
  } else if (l <= z.Hg + z.Hy) {
    green = {z.Tg, z.Hg, true};
    yellow = {a - l, l - z.Hg, true};
    red.Visible = false;
  } else {
    green = {z.Tg, z.Hg, true};
    yellow = {z.Ty, z.Hy, true};
    red = {a - l, l - (z.Hy + z.Hg), true};
  }
}

void PgrpM::sbrShowPGrp(std::int16_t& pos) {
  if (pos > 100) pos = 100;
  if (pos < 1) pos = 1;
  const int a = roundTwips(panel_.Box.InnerHeight);
  const auto& chain = setup_.GainChain;
  layGainBar(panel_.Box.Bars, a, pos, gainZones(a, peakVolts_ * chain[3]));
  lblVGrpGnFctr_.Caption = "x " + formatPattern(pos / 100.0 * chain[3], "0.00");
  panel_.Gain.Caption = formatPattern(pos / 100.0, "0.00");
  panel_.OverallGain.Caption = "x " + formatE(chain[1] * chain[0] * chain[2] * chain[3]);
}

void PgrpM::sbrPollPGrp() {
  // While no factor has been chosen (a first run), the one shown is the one
  // wanted: the wiper is left where it is believed to be.
  const int want = control_.GnFctr >= 1 ? control_.GnFctr : CurPotPos_;
  const int have = CurPotPos_;
  // The counts go as copies: the cut to 100 must not reach CurPotPos.
  if (want > have) {
    std::int16_t steps = static_cast<std::int16_t>(want - have);
    pot_.sbrStepPot(steps, -1);
  }
  if (want < have) {
    std::int16_t steps = static_cast<std::int16_t>(have - want);
    pot_.sbrStepPot(steps, 0);
  }
  // The position the steps went to: a factor chosen while the stream was on
  // the wire is served by the next gain service, not counted as reached.
  if (want != have) CurPotPos_ = static_cast<std::int16_t>(want);
  sbrShowPGrp(CurPotPos_);
}

std::string PgrpM::formatE(double value) {
  std::array<char, 32> buf{};  // room for any double in this form
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific, 0);
  if (ec != std::errc()) return {};
  std::string text(buf.data(), end);
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  return text;
}

void PgrpM::sbrSavePotPos(std::ostream& file) const {
  file << "[PGrp]\r\n";
  file << "PotPos =      " << std::to_string(control_.GnFctr) << "\r\n";
  file << "\r\n";
}

void PgrpM::sbrLoadPotPos(std::string_view line) {
  if (!startsWithNoCase(line, "POTPOS")) return;
  std::array<double, 17> values{};  // indices 1..16
  if (fntParseValues(line, values, 16) != 1) return;
  double v = values[1];
  if (!(v >= 1.0)) v = 1.0;
  if (v > 100.0) v = 100.0;
  control_.GnFctr = static_cast<std::int16_t>(roundHalfEven(v));
  CurPotPos_ = control_.GnFctr;
  sbrShowPGrp(control_.GnFctr);
}

}  // namespace velmora
