#include "trend/TrendSettings.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace velmora {
namespace {

TEST(TrendSettings, WrittenTextReadsBackTheSame) {
  TrendSettings s;
  s.Top = 1200;
  s.Left = -300;
  s.Height = 6000;
  s.Width = 9000;
  s.Span = TrendSpan::All;
  s.LogAxes = false;
  // The text is compared byte for byte, so key order, blanks and CRLF line ends are part of the
  // format. Plot ranges and limits that are not set produce no lines at all.
  EXPECT_EQ(trendSettingsText(s),
            "[TrendF]\r\nPlace = 1200, -300, 6000, 9000\r\nSpan = 3\r\nLogAxes = 0\r\nClockAxis = 0\r\n");
  EXPECT_EQ(parseTrendSettings(trendSettingsText(s)), s);
  // The time of day, a locked range and limit lines per plot.
  s.ClockAxis = true;
  // The index becomes the digit at the end of the key, and lines are grouped by plot, so
  // HighLimit0 comes before LowLimit1 whatever the order of assignment. A true flag is written as
  // -1.
  s.RangeMin[0] = 0.5, s.RangeMax[0] = 2.5e-3 * 1000;
  s.LowLimit[1] = -0.125;
  s.HighLimit[1] = 1e-6;
  s.HighLimit[0] = 3;
  EXPECT_EQ(trendSettingsText(s),
            "[TrendF]\r\nPlace = 1200, -300, 6000, 9000\r\nSpan = 3\r\nLogAxes = 0\r\nClockAxis = -1\r\n"
            "Range0 = 0.5, 2.5\r\nHighLimit0 = 3\r\nLowLimit1 = -0.125\r\nHighLimit1 = 1e-06\r\n");
  EXPECT_EQ(parseTrendSettings(trendSettingsText(s)), s);
  // Without a place only the size is written, and the window manager places the window.
  const TrendSettings unplaced;
  EXPECT_EQ(parseTrendSettings(trendSettingsText(unplaced)), unplaced);
}

// Notes keep their wall-clock time exactly and their text to the line's end,
// commas and all; a damaged note line is skipped, the rest read in time order.
TEST(TrendSettings, NotesReadBackAndDamagedOnesAreSkipped) {
  TrendSettings s;
  s.Notes = {{1798200005.25, "lamp on, shutter open"}, {1798200100, "Probe \xc3\xa4 \xe6\xb8\xac\xe5\xae\x9a"}};
  const std::string text = trendSettingsText(s);
  EXPECT_NE(text.find("Note = 1798200005.25, lamp on, shutter open\r\n"), std::string::npos) << text;
  EXPECT_EQ(parseTrendSettings(text), s);
  const TrendSettings read = parseTrendSettings(
      "[TrendF]\r\nNote = 200, later\r\nNote = x, not a time\r\nNote = 100\r\nNote = -5, before 1970\r\n"
      "Note = 150,   \r\nNOTE=100,earlier\r\n");
  ASSERT_EQ(read.Notes.size(), 2u);
  EXPECT_EQ(read.Notes[0], (TrendNote{100, "earlier"}));
  EXPECT_EQ(read.Notes[1], (TrendNote{200, "later"}));
  // Only the newest notes past the limit are kept.
  std::string many = "[TrendF]\r\n";
  for (std::size_t i = 0; i < kMaxTrendNotes + 5; ++i) many += "Note = " + std::to_string(i) + ", n\r\n";
  const TrendSettings kept = parseTrendSettings(many);
  ASSERT_EQ(kept.Notes.size(), kMaxTrendNotes);
  EXPECT_EQ(kept.Notes.front().Wall, 5);
}

// The place on each screen size comes back on a screen of that size; the
// Place line stands on the screen it was saved on (the newest entry), also
// when edited by hand; a screen never seen keeps the Place line.
TEST(TrendSettings, PlacesAreKeptPerScreenSize) {
  TrendSettings s;
  s.Top = 1500, s.Left = 3000, s.Height = 6000, s.Width = 9000;
  keepPlaceForScreen(s, 19200, 15360);
  s.Top = 9000, s.Left = 20000, s.Height = 7000, s.Width = 12000;
  keepPlaceForScreen(s, 28800, 16200);
  const TrendSettings read = parseTrendSettings(trendSettingsText(s));
  EXPECT_EQ(read, s);
  ASSERT_EQ(read.Screens.size(), 2u);
  EXPECT_EQ(read.Screens[0], (TrendScreenPlace{28800, 16200, 9000, 20000, 7000, 12000}));

  const TrendSettings first = placeForScreen(read, 19200, 15360);
  EXPECT_EQ(*first.Top, 1500);
  EXPECT_EQ(*first.Left, 3000);
  EXPECT_EQ(first.Width, 9000);
  TrendSettings edited = read;
  edited.Top = 600;  // the Place line, edited by hand
  EXPECT_EQ(*placeForScreen(edited, 28800, 16200).Top, 600);
  EXPECT_EQ(*placeForScreen(edited, 20490, 11520).Top, 600);  // never seen

  // The old reader's Place line is untouched by the Screen lines, which it skips.
  const std::string text = trendSettingsText(s);
  EXPECT_NE(text.find("Place = 9000, 20000, 7000, 12000\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Screen = 19200, 15360, 1500, 3000, 6000, 9000\r\n"), std::string::npos) << text;
  EXPECT_TRUE(parseTrendSettings("[TrendF]\r\nScreen = 1, 2, 3\r\nScreen = 0, 2, 3, 4, 6000, 9000\r\n"
                                 "Screen = 1, 2, 3, 4, 10, 9000\r\n")
                  .Screens.empty());
  for (int i = 1; i <= 10; ++i) keepPlaceForScreen(s, 15000 + i, 12000);
  EXPECT_EQ(s.Screens.size(), kMaxTrendScreens);
  EXPECT_EQ(s.Screens.front().ScreenWidth, 15010);
}

TEST(TrendSettings, NoteTextsAreOneTrimmedLineWithinTheLimit) {
  EXPECT_EQ(trendNoteText("  two\r\nlines\ttab "), "two  lines tab");
  EXPECT_EQ(trendNoteText("\x01\x7f"), "");
  // Cut at the limit, never inside a character: 100 two-byte characters and one more.
  std::string umlauts;
  for (int i = 0; i < 101; ++i) umlauts += "\xc3\xa4";
  const std::string cut = trendNoteText("x" + umlauts);
  EXPECT_LE(cut.size(), kMaxTrendNoteBytes);
  EXPECT_EQ(cut.size(), 199u);
  EXPECT_EQ(cut.back(), '\xa4');
}

TEST(TrendSettings, ReadsInTheSettingsStyleAndKeepsDefaultsForBadValues) {
  const TrendSettings defaults;
  struct Case {
    const char* name;
    const char* text;
    TrendSettings expected;
  };
  TrendSettings placed = defaults;
  placed.Top = 15;
  placed.Left = 30;
  placed.Height = 4500;
  placed.Width = 6000;
  TrendSettings hour = defaults;
  hour.Span = TrendSpan::OneHour;
  // A rejected value costs only its own key: in the row with the oversized place, Span = 2 still
  // takes effect. That size does not fit 32 bits, and 1e999 overflows a double. Range2 is well
  // formed, but its plot index leaves the settings unchanged. Span = 1.5 is refused, not cut to 1.
  const Case cases[] = {
      {"keys in any case, blanks around, LF line ends", "  [trendf]\n  place = 15, 30, 4500, 6000\n", placed},
      {"span and axes", "[TrendF]\r\nSpan = 2\r\nLogAxes = 0\r\n",
       [] {
         TrendSettings s;
         s.Span = TrendSpan::OneHour;
         s.LogAxes = false;
         return s;
       }()},
      {"a range upside down, a limit beyond any number",
       "[TrendF]\r\nRange1 = 5, 1\r\nLowLimit0 = 1e999\r\nRange2 = 1, 5\r\n", defaults},
      {"another section is not ours", "[WINDOWS]\r\nSpan = 2\r\n", defaults},
      {"span out of range", "[TrendF]\r\nSpan = 4\r\n", defaults},
      {"span not whole", "[TrendF]\r\nSpan = 1.5\r\n", defaults},
      {"axes flag other than -1 or 0", "[TrendF]\r\nLogAxes = 1\r\n", defaults},
      {"too small a window", "[TrendF]\r\nPlace = 0, 0, 100, 100\r\n", defaults},
      {"a place with too few values", "[TrendF]\r\nPlace = 10, 20\r\n", defaults},
      {"a size beyond any screen", "[TrendF]\r\nSpan = 2\r\nPlace = 1, 2, 99999999999999, 4\r\n", hour},
      {"empty file", "", defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseTrendSettings(c.text), c.expected);
  }
}

TEST(TrendSettings, FileBesideTheConfigurationFile) {
  // The file name is replaced as a whole and the folder kept. The second path has a dot only in a
  // folder name, which must not be mistaken for the start of an extension.
  EXPECT_EQ(trendSettingsPath("/opt/v/VelmoraCfg/Velmora.cfg"), "/opt/v/VelmoraCfg/VelmoraTrend.cfg");
  EXPECT_EQ(trendSettingsPath("/a.b/VelmoraCfg/Velmora"), "/a.b/VelmoraCfg/VelmoraTrend.cfg");

  // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char folderTemplate[] = "/tmp/velmora-trend-XXXXXX";
  // An assertion that ends the test, since the steps below need the folder. Later checks are
  // expectations, so a failure there still reaches the removal at the end.
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  const std::filesystem::path folder(folderTemplate);
  const std::string path = (folder / "VelmoraTrend.cfg").string();
  EXPECT_EQ(loadTrendSettings(path), TrendSettings{});  // missing file: defaults
  TrendSettings s;
  s.Span = TrendSpan::OneMinute;
  EXPECT_EQ(saveTrendSettings(path, s), 0);
  EXPECT_EQ(loadTrendSettings(path), s);
  // Saving does not create missing folders; the system's error number comes back as the result.
  EXPECT_EQ(saveTrendSettings((folder / "missing" / "x.cfg").string(), s), ENOENT);
  std::filesystem::remove_all(folder);
}

TEST(TrendSettings, APlaceAndSizeFitTheScreenWithTheFrame) {
  // A 1280x1024 screen below a 30 px panel; a frame of 8 x 32 px.
  const TrendScreen screen{0, 450, 19200, 14910, 120, 480};
  // Rows give top before left and height before width, whereas the screen above starts with its
  // left edge and has width before height. Lengths are in units of 15 per pixel: 19200 is 1280
  // pixels.
  struct Case {
    std::optional<std::int32_t> Top, Left;
    std::int32_t Height, Width;
    std::optional<std::int32_t> WantTop, WantLeft;
    std::int32_t WantHeight, WantWidth;
  };
  // The largest size is the work area less the frame: 14910 - 480 = 14430 high and 19200 - 120 =
  // 19080 wide. A window off the corner keeps its size and is moved back, here to top 7680 and
  // left 7080. An unset position stays unset while the size is still limited at both ends.
  const Case cases[] = {
      {3000, 4500, 7200, 12000, 3000, 4500, 7200, 12000},          // fits: unchanged
      {9999999, 9999999, 9999999, 9999999, 450, 0, 14430, 19080},  // the damaged file
      {-900000, -900000, 32400, 57600, 450, 0, 14430, 19080},      // from a 3840x2160 screen
      {12000, 15000, 7200, 12000, 450 + 14910 - 7200 - 480, 19200 - 12000 - 120, 7200, 12000},  // off the corner
      {std::nullopt, std::nullopt, 9999999, 100, std::nullopt, std::nullopt, 14430, kTrendMinWidth},
  };
  for (const Case& c : cases) {
    TrendSettings s;
    s.Top = c.Top, s.Left = c.Left, s.Height = c.Height, s.Width = c.Width;
    const TrendSettings fit = fitToScreen(s, screen);
    EXPECT_EQ(fit.Top, c.WantTop);
    EXPECT_EQ(fit.Left, c.WantLeft);
    EXPECT_EQ(fit.Height, c.WantHeight);
    EXPECT_EQ(fit.Width, c.WantWidth);
  }
  // Without a screen nothing changes.
  TrendSettings s;
  // A default-constructed screen stands for no screen, so even this width must come back unchanged
  // instead of being cut to zero.
  s.Width = 9999999;
  EXPECT_EQ(fitToScreen(s, TrendScreen{}).Width, 9999999);
}

}  // namespace
}  // namespace velmora
