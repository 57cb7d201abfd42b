// The trend window's own settings file, beside the configuration file (which
// keeps exactly its ten lines): the window's place and size in twips, the
// span and the axis choice. Same reading style as the program's settings
// files: CR LF lines, trimmed, a bracketed section, keys by their first
// letters in any case, numbers after "=". Unknown lines are skipped; a value
// out of range keeps the default.
//   [TrendF]
//   Place = Top, Left, Height, Width
//   Span = 0..3 (1 min, 10 min, 1 h, All)
//   LogAxes = -1 (logarithmic) or 0 (linear)
//   ClockAxis = -1 (time of day on the time axis) or 0 (time before the newest)
//   Range0 = Min, Max     (a locked value range of the current plot; Range1 the peak plot's)
//   Limits0 = Low, High   (limit lines of the current plot, NaN-free; Limits1 the peak plot's)
//   LowLimit0 = Low / HighLimit0 = High   (a single limit line)
//   Screen = Width, Height, Top, Left, Height, Width   (the place on a screen
//            of that size in twips, the newest first: the Place line's screen)
//   Note = Seconds, Text  (a note at a wall-clock time, seconds since 1970
//                          UTC; the text to the line's end, UTF-8, one line)
// Depends on text/ and config/ (the whole-file replace).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trend/TrendScale.hpp"

namespace velmora {

// A user's note at a time of the chart: the wall-clock time, so that it stays
// at its reading across runs, and one line of text.
struct TrendNote {
  double Wall = 0;  // seconds since 1970 UTC
  std::string Text;
  bool operator==(const TrendNote&) const = default;
};
// At most this many notes are kept (the oldest go first), each at most this
// many bytes; a text is one line without control characters.
inline constexpr std::size_t kMaxTrendNotes = 200;
inline constexpr std::size_t kMaxTrendNoteBytes = 200;
// The text as a note keeps it: control characters as blanks, trimmed, cut at
// the byte limit on a character's boundary.
std::string trendNoteText(std::string_view text);

// The window's place and size on a screen of one size, in twips.
struct TrendScreenPlace {
  std::int32_t ScreenWidth = 0, ScreenHeight = 0;
  std::int32_t Top = 0, Left = 0, Height = 0, Width = 0;
  bool operator==(const TrendScreenPlace&) const = default;
};
inline constexpr std::size_t kMaxTrendScreens = 8;

struct TrendSettings {
  // Twips; no place yet lets the window manager place the window.
  std::optional<std::int32_t> Top, Left;
  std::int32_t Height = 7200;  // 480 pixels
  std::int32_t Width = 12000;  // 800 pixels
  TrendSpan Span = TrendSpan::TenMinutes;
  bool LogAxes = true;
  bool ClockAxis = false;
  // Per plot (current, peak): a value range kept whatever the readings, and
  // up to two limit lines.
  std::optional<double> RangeMin[2], RangeMax[2];
  std::optional<double> LowLimit[2], HighLimit[2];
  std::vector<TrendNote> Notes;  // in time order
  // The places on the screens seen, the newest first (that of Place).
  std::vector<TrendScreenPlace> Screens;
  bool operator==(const TrendSettings&) const = default;
};

// The smallest size a read file may give, in twips.
inline constexpr std::int32_t kTrendMinHeight = 3000;
inline constexpr std::int32_t kTrendMinWidth = 4500;

// A screen's usable area, and what the window manager's frame adds to the
// window's own size, in twips.
struct TrendScreen {
  std::int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  std::int32_t FrameWidth = 0, FrameHeight = 0;
  // The whole screen's size, the key of the places kept per screen.
  std::int32_t ScreenWidth = 0, ScreenHeight = 0;
};
// The settings with the window's size at most what fits on the screen with
// its frame (but not below the smallest size) and its frame's corner where
// the whole frame is on the screen; no place stays no place.
TrendSettings fitToScreen(TrendSettings settings, const TrendScreen& screen);

// On a screen of this size (twips): the place kept for it, unless the Place
// line is already that screen's (the newest entry); else the settings as they are.
TrendSettings placeForScreen(TrendSettings settings, std::int32_t screenWidth, std::int32_t screenHeight);
// Keeps the settings' place and size as this screen's, the newest entry.
void keepPlaceForScreen(TrendSettings& settings, std::int32_t screenWidth, std::int32_t screenHeight);

// "<folder>/<base>Cfg/<base>.cfg" gives "<folder>/<base>Cfg/<base>Trend.cfg".
std::string trendSettingsPath(std::string_view cfgPath);

std::string trendSettingsText(const TrendSettings& settings);
TrendSettings parseTrendSettings(std::string_view text);

// A missing or unreadable file gives the defaults.
TrendSettings loadTrendSettings(const std::string& path);
// Replaces the file whole; 0 or the system's error number.
int saveTrendSettings(const std::string& path, const TrendSettings& settings);

}  // namespace velmora
