// The gain panel: layout, bar zones, captions, the service and its section
// of the configuration file. The meter box is the window's own: inner
// height A = 2835, Top 960.
#include <gtest/gtest.h>

#include <clocale>
#include <sstream>

#include "gain/PgrpM.hpp"
#include "gain/tests/GainRig.hpp"

namespace velmora {
namespace {

using testing::GainRig;

TEST(PgrpMLayout, TicksCaptionsAndButtonsOfTheWindowBox) {
  GainRig rig(false);
  rig.pgrp.sbrInitPGrp();
  // Each tick is A minus the rounded value of log10(value) * A/2 + 0.5. For 2 that is 426.7 + 0.5,
  // rounded to 427, so 2835 - 427 = 2408. The bars leave out the extra half, so the tick of 20
  // lies at 990 while a bar of factor 20 ends at 991.
  const std::array<int, 17> wantTicks{2408, 2158, 1981, 1844, 1731, 1637, 1554, 1482, 1417,
                                      990,  741,  564,  426,  314,  219,  137,  64};
  // The ends come from the box alone: 960 + 2835 - 105 = 3690 and 960 - 105 = 855. The five
  // between are a tick plus 855, for example 2408 + 855 = 3263 for .02.
  const std::array<int, 7> wantTops{3690, 3263, 2699, 2272, 1845, 1281, 855};
  const std::array<std::string, 7> wantCaptions{".01", ".02", ".05", ".1", ".2", ".5", "1"};
  EXPECT_EQ(wantTicks, rig.panel.Box.TickY);
  EXPECT_EQ(wantTops, rig.panel.ButtonTops);
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(wantTops[i], rig.panel.ScaleLabels[i].Top);
    EXPECT_EQ(wantCaptions[i], rig.panel.ScaleLabels[i].Caption);
  }
}

TEST(PgrpMLayout, LayoutLeavesBarAndPotentiometerAlone) {
  // The port must be open here: on a closed one no stream is sent, and the check for zero streams
  // would prove nothing.
  GainRig rig;
  const auto bars = rig.panel.Box.Bars;
  rig.pgrp.sbrInitPGrp();
  EXPECT_EQ(bars, rig.panel.Box.Bars);
  EXPECT_EQ(0u, rig.streams.size());
}

// A segment that is hidden is only checked for being hidden.
struct Seg {
  bool visible;
  int top;
  int height;
};

struct BarRow {
  const char* name;
  double peakVolts;
  double stage3;
  std::int16_t pos;
  Seg green, yellow, red;
};

// The rows with 0.5 V times 10 have an output of 5, so green ends at factor 100 / 5 = 20 and
// yellow at 40. Factor 50 gives a bar of 2408 twips: 1844 green, 427 yellow and the remaining 137
// red. An output of 0 is raised to 0.00001 and one of 200 cut to 100, which puts the green limit
// at factor 100 and at factor 1.
TEST(PgrpMShow, BarSegmentsAgainstThePeakLevel) {
  const BarRow rows[] = {
      {"at the green limit: green only", 0.5, 10, 20, {true, 991, 1844}, {false, 0, 0}, {false, 0, 0}},
      {"into yellow", 0.5, 10, 30, {true, 991, 1844}, {true, 741, 250}, {false, 0, 0}},
      {"into red", 0.5, 10, 50, {true, 991, 1844}, {true, 564, 427}, {true, 427, 137}},
      {"full scale in red", 0.5, 10, 100, {true, 991, 1844}, {true, 564, 427}, {true, 0, 564}},
      {"no peak level: full scale is green", 0.0, 10, 100, {true, 0, 2835}, {false, 0, 0}, {false, 0, 0}},
      {"no peak level, lowest factor: green of height 0", 0.0, 10, 1, {true, 2835, 0}, {false, 0, 0}, {false, 0, 0}},
      {"output of 100 or more: no green, yellow up to 0.02",
       20.0,
       10,
       2,
       {true, 2835, 0},
       {true, 2408, 427},
       {false, 0, 0}},
      {"output of 100 or more: red above 0.02", 20.0, 10, 3, {true, 2835, 0}, {true, 2408, 427}, {true, 2159, 249}},
      {"output of 1 or less counts as none", 0.1, 10, 100, {true, 0, 2835}, {false, 0, 0}, {false, 0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    GainRig rig(false);
    rig.peakVolts = row.peakVolts;
    // The panel holds references to the peak level and the setup, so values set after the rig is
    // built still count at the next display.
    rig.setup.GainChain[3] = row.stage3;
    std::int16_t pos = row.pos;
    rig.pgrp.sbrShowPGrp(pos);
    const Seg want[] = {row.green, row.yellow, row.red};
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const BarRect& bar = rig.panel.Box.Bars[i];
      EXPECT_EQ(want[i].visible, bar.Visible);
      // layGainBar only clears Visible on a hidden segment and leaves its old Top and Height, so
      // those carry no meaning here.
      if (!want[i].visible) continue;
      EXPECT_EQ(want[i].top, bar.Top);
      EXPECT_EQ(want[i].height, bar.Height);
    }
  }
}

// The limit factor is 100 / 5 = 20, and log10(20) * 1417.5 rounds to 1844. Twice the factor, 40,
// gives 2271 and a yellow top of 2835 - 2271 = 564. The yellow height is the difference of the two
// tops, 991 - 564 = 427, so the zones meet without a gap.
TEST(PgrpMShow, ZoneLimitsForHalfAVoltTimesTen) {
  const GainZones z = PgrpM::gainZones(2835, 0.5 * 10);
  EXPECT_EQ(1844, z.Hg);
  EXPECT_EQ(991, z.Tg);
  EXPECT_EQ(427, z.Hy);
  EXPECT_EQ(564, z.Ty);
}

struct CaptionRow {
  const char* name;
  const char* locale;  // nullptr: leave the C locale
  std::array<double, 4> chain;
  std::int16_t pos;
  const char* gain;
  const char* stage;
  const char* overall;
};

// The stage caption multiplies the factor by the last stage only, 0.37 * 10 = 3.70. The overall
// caption is the product of the four stages without the factor, so it stays 1E+09 at factor 37 and
// at 100.
TEST(PgrpMShow, Captions) {
  const CaptionRow rows[] = {
      {"factor and output stage", nullptr, {1e6, 10, 10, 10}, 37, "0.37", "x 3.70", "x 1E+09"},
      {"full factor", nullptr, {1e6, 10, 10, 10}, 100, "1.00", "x 10.00", "x 1E+09"},
      {"smaller transimpedance", nullptr, {1e5, 10, 10, 10}, 1, "0.01", "x 0.10", "x 1E+08"},
      {"output stage x1", nullptr, {1e6, 10, 10, 1}, 50, "0.50", "x 0.50", "x 1E+08"},
      {"all stages x1: exponent keeps two digits", nullptr, {1e5, 1, 1, 1}, 1, "0.01", "x 0.01", "x 1E+05"},
      {"a comma locale still shows points", "de_DE.utf8", {1e6, 10, 10, 10}, 37, "0.37", "x 3.70", "x 1E+09"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Copied into a string because a later setlocale call may overwrite the text the returned
    // pointer refers to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (row.locale != nullptr && std::setlocale(LC_ALL, row.locale) == nullptr) {
      ADD_FAILURE() << "locale " << row.locale << " is not installed";
      // A failed setlocale changes nothing, so there is no locale to restore before going on.
      continue;
    }
    GainRig rig(false);
    rig.setup.GainChain = row.chain;
    std::int16_t pos = row.pos;
    rig.pgrp.sbrShowPGrp(pos);
    // The locale belongs to the whole process, so it is put back before the next row or test runs.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(row.gain, rig.panel.Gain.Caption);
    EXPECT_EQ(row.stage, rig.lblVGrpGnFctr.Caption);
    EXPECT_EQ(row.overall, rig.panel.OverallGain.Caption);
  }
}

// The write-back matters to sbrPollPGrp, which passes its own position count. The limit also comes
// before the logarithm, which has no finite value at 0.
TEST(PgrpMShow, PositionIsLimitedAndWrittenBack) {
  const std::pair<std::int16_t, std::int16_t> rows[] = {{0, 1}, {-5, 1}, {1, 1}, {37, 37}, {100, 100}, {250, 100}};
  for (const auto& [given, want] : rows) {
    SCOPED_TRACE(given);
    GainRig rig(false);
    std::int16_t pos = given;
    rig.pgrp.sbrShowPGrp(pos);
    EXPECT_EQ(want, pos);
  }
}

struct ServiceRow {
  const char* name;
  std::int16_t stored;    // PotPos read at start-up: GnFctr = CurPotPos
  std::int16_t gnFctr;    // then chosen by the user
  std::size_t wantBytes;  // of the one write; 0 for none
  // The third byte of the stream, where the chip is selected with the step line low. Going down
  // also pulls the direction line low, giving 0x8F; going up leaves it high, giving 0x9F.
  std::uint8_t wantStepByte;
  int wantWiper;
  const char* wantGain;
};

TEST(PgrpMService, MovesThePotentiometerToTheChosenFactor) {
  const ServiceRow rows[] = {
      {"40 steps down", 50, 10, 2 * 40 + 5, 0x8F, 9, "0.10"},
      {"99 steps up", 1, 100, 2 * 99 + 5, 0x9F, 99, "1.00"},
      {"one up", 20, 21, 7, 0x9F, 20, "0.21"},
      {"unchanged factor sends nothing", 37, 37, 0, 0, 36, "0.37"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    GainRig rig;
    // Factor n belongs to wiper position n - 1. Loading the line only sets the count, so the
    // simulated wiper has to be placed by hand to agree with it.
    rig.driver.setWiperPosition(row.stored - 1);
    rig.pgrp.sbrLoadPotPos("PotPos = " + std::to_string(row.stored));
    // Must follow the load, which sets GnFctr to the stored value as well.
    rig.control.GnFctr = row.gnFctr;
    rig.pgrp.sbrPollPGrp();
    EXPECT_EQ(row.gnFctr, rig.pgrp.CurPotPos());
    EXPECT_EQ(row.wantWiper, rig.driver.wiperPosition());
    EXPECT_EQ(row.wantGain, rig.panel.Gain.Caption);
    if (row.wantBytes == 0) {
      EXPECT_EQ(0u, rig.streams.size());
      continue;
    }
    // A whole move goes out as one write. The assertion ends the test on a mismatch, before
    // streams[0] is read.
    ASSERT_EQ(1u, rig.streams.size());
    EXPECT_EQ(row.wantBytes, rig.streams[0].size());
    EXPECT_EQ(row.wantStepByte, rig.streams[0][2]);
  }
}

// Without a stored factor the panel shows 0.01 and no service moves the
// wiper: the factor shown is the one wanted until one is chosen, and a chosen
// one is reached from the bottom the count starts at.
TEST(PgrpMService, NoFactorYetSendsNothingAndAChosenOneIsReachedExactly) {
  GainRig rig;
  rig.driver.setWiperPosition(0);
  for (int tick = 0; tick < 3; ++tick) {
    SCOPED_TRACE(tick);
    rig.pgrp.sbrPollPGrp();
    EXPECT_EQ(0u, rig.streams.size());
    EXPECT_EQ(1, rig.pgrp.CurPotPos());
    EXPECT_EQ("0.01", rig.panel.Gain.Caption);
  }
  EXPECT_EQ(0, rig.driver.wiperPosition());
  // The poll draws from the position count, not from GnFctr, so the limiting to 1 never turns an
  // unset factor into a chosen one.
  EXPECT_EQ(0, rig.control.GnFctr);
  rig.control.GnFctr = 50;
  rig.pgrp.sbrPollPGrp();
  EXPECT_EQ(49, rig.driver.wiperPosition());  // 49 steps up, not 50
  EXPECT_EQ("0.50", rig.panel.Gain.Caption);
}

struct LoadRow {
  const char* name;
  const char* line;
  std::int16_t want;    // GnFctr and CurPotPos; 0: the line is ignored (CurPotPos stays 1)
  const char* caption;  // lblPGrpGain afterwards
};

// The value is limited to 1..100 before it is rounded and narrowed, so 250 becomes 100. The
// captions tell the cases apart: a drawn factor has two decimals, "0.10", while "0.1" is the
// untouched start-up text.
TEST(PgrpMConfig, PotPosLine) {
  const LoadRow rows[] = {
      {"standard line", "PotPos =      10", 10, "0.10"},     {"0 gives 1", "PotPos = 0", 1, "0.01"},
      {"negative gives 1", "PotPos = -7", 1, "0.01"},        {"250 gives 100", "PotPos = 250", 100, "1.00"},
      {"2.5 rounds to even 2", "PotPos = 2.5", 2, "0.02"},   {"3.5 rounds to even 4", "PotPos = 3.5", 4, "0.04"},
      {"key in any case, no blanks", "potpos=7", 7, "0.07"}, {"two values are ignored", "PotPos = 10, 20", 0, "0.1"},
      {"no value is ignored", "PotPos =", 0, "0.1"},         {"another key is ignored", "Pot = 5", 0, "0.1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    GainRig rig;
    rig.pgrp.sbrLoadPotPos(row.line);
    EXPECT_EQ(row.want, rig.control.GnFctr);
    EXPECT_EQ(row.want == 0 ? 1 : row.want, rig.pgrp.CurPotPos());
    // The panel shows it at once (the start-up caption stays for an ignored line),
    EXPECT_EQ(row.caption, rig.panel.Gain.Caption);
    if (row.want == 0) continue;
    // and the first service leaves the wiper alone.
    rig.pgrp.sbrPollPGrp();
    // Loading set the wanted factor and the count to the same value, so the poll finds no
    // difference to step.
    EXPECT_EQ(0u, rig.streams.size());
  }
}

TEST(PgrpMConfig, SectionWrittenWithCrLf) {
  GainRig rig(false);
  // Only GnFctr is set and the position count is still 1, so the 10 in the text shows that the
  // chosen factor is saved, not the counted position.
  rig.control.GnFctr = 10;
  std::ostringstream out;
  rig.pgrp.sbrSavePotPos(out);
  EXPECT_EQ("[PGrp]\r\nPotPos =      10\r\n\r\n", out.str());
}

}  // namespace
}  // namespace velmora
