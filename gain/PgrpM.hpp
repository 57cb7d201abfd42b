// The output gain panel: the factor the user wants (GnFctr, hundredths) is
// applied to the digital potentiometer and drawn as a bar on a two-decade
// scale from 0.01 to 1, green up to the factor at which the peak level times
// the output stage reaches 1 V, yellow up to twice that, red above. The panel
// also writes the peak-level panel's output-stage caption and keeps the
// gain section of the configuration file.
// Writes only into plain control models; depends on gain/PotM, state/, text/
// and, from channels/, the panel models and the meters' logarithm.
//
// Errors: none are returned. Moves lost to an absent device are not noticed;
// the menu's realignment puts the wiper right again.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "frontend/MeterModel.hpp"
#include "gain/PotM.hpp"
#include "state/ControlState.hpp"
#include "state/SetupValues.hpp"

namespace velmora {

// Scale of the gain meter: the 17 tick Ys and the Tops shared by the preset
// caption and button of each index 0 (0.01) to 6 (1).
struct GainScale {
  std::array<int, 17> TickY{};
  std::array<int, 7> PresetTops{};
  bool operator==(const GainScale&) const = default;
};

// Zone limits of the gain meter, in twips inside the box.
struct GainZones {
  int Hg = 0;  // height of the green zone
  int Tg = 0;  // its top
  int Hy = 0;  // height of the yellow zone
  int Ty = 0;  // its top
};

class PgrpM {
 public:
  // GnFctr of the preset buttons btnGnFctr(0..6), for the click handlers.
  static constexpr std::array<std::int16_t, 7> kPresetFactors{1, 2, 5, 10, 20, 50, 100};

  // peakVolts is the peak-level channel's published PeakVolts, read at every
  // display; lblVGrpGnFctr is the peak-level panel's gain caption.
  PgrpM(PotM& pot, ControlState& control, const SetupValues& setup, const double& peakVolts, GainPanelModel& panel,
        PanelLabel& lblVGrpGnFctr);

  // Lays out ticks, preset captions and buttons once; moves neither the
  // potentiometer nor the bar.
  void sbrInitPGrp();
  // The gain stage of the poll: steps the potentiometer from CurPotPos to
  // GnFctr when they differ (not while GnFctr is still 0, unset), then
  // redraws the panel.
  void sbrPollPGrp();
  // Limits pos to 1..100 (written back), then draws the bar against the zone
  // limits of the present peak level and writes the three captions.
  void sbrShowPGrp(std::int16_t& pos);

  // The GnFctr value the potentiometer was last moved to (wiper position + 1);
  // 1 (the bottom, as the panel shows it) until the configuration file or a
  // move sets it.
  std::int16_t CurPotPos() const { return CurPotPos_; }
  // The wiper was put at the place of factor (1..100) another way (the
  // realignment): the count says so.
  void setCounted(std::int16_t factor) { CurPotPos_ = factor; }

  // Configuration section: "[PGrp]", "PotPos = " padded to 14 characters
  // with GnFctr, an empty line; every line ended by CR LF.
  void sbrSavePotPos(std::ostream& file) const;
  // A "POTPOS" line with exactly one value sets GnFctr and CurPotPos to it
  // (limited to 1..100, halves to even) and draws it; anything else is ignored.
  // Throws TextOverflow for an over-long line or an exponent beyond a double.
  void sbrLoadPotPos(std::string_view line);

  // Geometry and formats, public so that they are checked without a panel.
  static GainScale gainScale(int innerHeight, int boxTop);
  static GainZones gainZones(int innerHeight, double out);
  // Sets the three bar segments for pos (1..100); a hidden segment keeps its
  // last Top and Height.
  static void layGainBar(std::array<BarRect, 3>& bars, int innerHeight, std::int16_t pos, const GainZones& zones);
  // "0E+00": one significant digit, the exponent signed with two digits or more.
  static std::string formatE(double value);

 private:
  PotM& pot_;
  ControlState& control_;
  const SetupValues& setup_;
  const double& peakVolts_;
  GainPanelModel& panel_;
  PanelLabel& lblVGrpGnFctr_;
  std::int16_t CurPotPos_ = 1;
};

}  // namespace velmora
