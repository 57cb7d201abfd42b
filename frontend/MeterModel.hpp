// Plain models of the panel controls ("controls as data"): the panel logic
// writes into them, every service publishes a copy on the readings feed, and
// the widgets paint the copy. All numbers are whole twips in the coordinates
// of the containing meter box or frame.
// Depends on the standard library only.
#pragma once

#include <array>
#include <string>

namespace velmora {

// A filled rectangle of a bar meter: Left 0, width 255, no border.
struct BarRect {
  int Top = 0;
  int Height = 975;
  bool Visible = true;
  bool operator==(const BarRect&) const = default;
};

// A label whose caption and top the panel logic may change.
struct PanelLabel {
  std::string Caption;
  int Top = 0;
  bool operator==(const PanelLabel&) const = default;
};

// One meter picture box: 17 tick lines (Y1 = Y2 = TickY[i], X from 0 to 240)
// and three bar rectangles, 0 green, 1 yellow, 2 red.
struct MeterModel {
  double InnerHeight = 2835.0;  // A before rounding, read by the panel logic
  double Top = 960.0;           // Top of the box in its frame
  std::array<int, 17> TickY{};
  std::array<BarRect, 3> Bars{};

  // The design layout: ticks 120 apart from Y 2640 (index 0) up to Y 720,
  // bars stacked from the bottom at the given tops.
  static MeterModel design(int greenTop, int yellowTop, int redTop) {
    MeterModel m;
    for (int i = 0; i < 17; ++i) m.TickY[static_cast<std::size_t>(i)] = 2640 - 120 * i;
    m.Bars[0] = {greenTop, 975, true};
    m.Bars[1] = {yellowTop, 975, true};
    m.Bars[2] = {redTop, 975, true};
    return m;
  }
};

// The model of the current or the peak-level panel. Only captions and tops
// change at run time; the other geometry is the window's design.
struct ChannelPanelModel {
  MeterModel Box = MeterModel::design(1930, 965, 0);  // pbxIGrp / pbxVGrp
  // Scale captions, bottom (0) to top (4): lblIGrp(0..4) / lblVGrp(0..4).
  std::array<PanelLabel, 5> ScaleLabels{{{"0.003", 3735}, {"0.01", 3000}, {"0.03", 2280}, {"0.1", 1560}, {"0.3", 855}}};
  PanelLabel Unit{"uA", 480};       // lblIGrp1 / lblVGrp1
  PanelLabel Readout{"0.1", 4200};  // lblIGrpCurrent / lblVGrpVoltage
  // lblVGrpGnFctr: the peak-level panel's output-stage gain, written by the gain panel.
  PanelLabel GainCaption{"x 10.00", 4200};

  static ChannelPanelModel currentDesign() { return {}; }
  static ChannelPanelModel peakDesign() {
    ChannelPanelModel m;
    m.Unit.Caption = "V";
    return m;
  }
};

// The model of the output gain panel.
struct GainPanelModel {
  MeterModel Box = MeterModel::design(1920, 960, 0);  // pbxPGrp
  // Preset captions lblPGrp(0..6), bottom to top, and the tops of btnGnFctr(0..6).
  std::array<PanelLabel, 7> ScaleLabels{
      {{"0.01", 3720}, {"0.02", 3240}, {"0.05", 2760}, {"0.1", 2280}, {"0.2", 1800}, {"0.5", 1320}, {"1.0", 840}}};
  std::array<int, 7> ButtonTops{3720, 3240, 2760, 2280, 1800, 1320, 840};
  PanelLabel Gain{"0.1", 4200};            // lblPGrpGain
  PanelLabel OverallGain{"x 1E09", 4200};  // lblPGrpGnFctr
};

// Fill colours of the three bar segments (red, green, blue).
struct Rgb {
  int R, G, B;
};
inline constexpr std::array<Rgb, 3> kZoneColours{{{128, 255, 128}, {255, 255, 128}, {255, 128, 128}}};

}  // namespace velmora
