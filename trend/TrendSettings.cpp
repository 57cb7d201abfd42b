/*
 * Turns TrendSettings into the text of a small sectioned file and back, and fits the window's
 * stored place to the screen at hand. Loading reads a bounded buffer and hands it to the parser,
 * which starts from the defaults and lets each accepted line overwrite its own fields, so a
 * rejected line costs just that line. Saving builds the whole text first and replaces the file
 * with it. Writer and parser share the key names, the order of the values and the newest-first
 * order of the screen places, so a change to one needs the same change in the other.
 */
#include "trend/TrendSettings.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "config/ConfigM.hpp"
#include "text/StringM.hpp"

namespace velmora {

std::string trendSettingsPath(std::string_view cfgPath) {
  std::string path(cfgPath);
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot counts as the start of an extension only after the last slash: "a/x.cfg" gives
  // "a/xTrend.cfg", while in "a.b/x" the dot belongs to the folder and the result is
  // "a.b/xTrend.cfg".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
  return path + "Trend.cfg";
}

namespace {
// A value as the file keeps it: round-trip exact, "." whatever the locale.
std::string numberText(double v) {
  // The shortest exact form of a double takes at most 24 characters, so the buffer cannot run out.
  // to_chars writes no terminating zero, hence the length taken from result.ptr.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, v);
  return std::string(text, result.ptr);
}

// A plot's index after a key's name ("Range0"), or -1.
int plotIndex(std::string_view line, std::string_view key) {
  // The line must be longer than the key, or reading the character behind it would run past the
  // view. "Range1" gives 1; "Range2" and "Range 1" give -1.
  if (line.size() <= key.size() || !startsWithNoCase(line, key)) return -1;
  const char c = line[key.size()];
  return c == '0' || c == '1' ? c - '0' : -1;
}

// A whole number within [lo, hi], else nothing.
std::optional<std::int32_t> whole(double v, double lo, double hi) {
  // The range is tested before the cast, because converting a double that does not fit into an
  // int32 is undefined. Fractions are refused, not rounded.
  if (!std::isfinite(v) || v < lo || v > hi || v != std::floor(v)) return std::nullopt;
  return static_cast<std::int32_t>(v);
}
}  // namespace

std::string trendNoteText(std::string_view text) {
  std::string kept;
  kept.reserve(std::min(text.size(), kMaxTrendNoteBytes));
  // Without the cast to unsigned, the bytes of a UTF-8 character above 0x7f would be negative
  // where char is signed and would turn into blanks.
  for (const char c : text) kept += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
  std::string_view t = trimBlanks(kept);
  if (t.size() > kMaxTrendNoteBytes) {
    // t[end] is the first byte to be cut off. If a two-byte character lies at bytes 199 and 200,
    // t[200] is a continuation byte, so end moves back to 199 and the character goes whole.
    std::size_t end = kMaxTrendNoteBytes;
    // Back to the first byte of a UTF-8 character.
    while (end > 0 && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) --end;
    t = trimBlanks(t.substr(0, end));
  }
  return std::string(t);
}

std::string trendSettingsText(const TrendSettings& s) {
  std::string text = "[TrendF]\r\n";
  // A place needs both coordinates. With one missing, the Size line still carries the window's
  // size to the next run, and the parser leaves Top and Left empty.
  if (s.Top && s.Left) {
    text += "Place = " + std::to_string(*s.Top) + ", " + std::to_string(*s.Left) + ", " + std::to_string(s.Height) +
            ", " + std::to_string(s.Width) + "\r\n";
  } else {
    text += "Size = " + std::to_string(s.Height) + ", " + std::to_string(s.Width) + "\r\n";
  }
  text += "Span = " + std::to_string(static_cast<int>(s.Span)) + "\r\n";
  text += std::string("LogAxes = ") + (s.LogAxes ? "-1" : "0") + "\r\n";
  text += std::string("ClockAxis = ") + (s.ClockAxis ? "-1" : "0") + "\r\n";
  for (int c = 0; c < 2; ++c) {
    const std::string n = std::to_string(c);
    if (s.RangeMin[c] && s.RangeMax[c]) {
      text += "Range" + n + " = " + numberText(*s.RangeMin[c]) + ", " + numberText(*s.RangeMax[c]) + "\r\n";
    }
    if (s.LowLimit[c]) text += "LowLimit" + n + " = " + numberText(*s.LowLimit[c]) + "\r\n";
    if (s.HighLimit[c]) text += "HighLimit" + n + " = " + numberText(*s.HighLimit[c]) + "\r\n";
  }
  // Written in the vector's order, newest first; the parser appends in file order, so
  // placeForScreen finds the same entry at index 0 after a reload.
  for (const TrendScreenPlace& p : s.Screens) {
    text += "Screen = " + std::to_string(p.ScreenWidth) + ", " + std::to_string(p.ScreenHeight) + ", " +
            std::to_string(p.Top) + ", " + std::to_string(p.Left) + ", " + std::to_string(p.Height) + ", " +
            std::to_string(p.Width) + "\r\n";
  }
  // The text comes last and unquoted. The parser splits at the first comma only, so "Note = 5, a,
  // b" reads back as the text "a, b".
  for (const TrendNote& note : s.Notes) text += "Note = " + numberText(note.Wall) + ", " + note.Text + "\r\n";
  return text;
}

TrendSettings parseTrendSettings(std::string_view text) {
  TrendSettings s;
  std::istringstream in{std::string(text)};
  CrLineReader reader(in, CrLineReader::LineEnds::AlsoLineFeed);
  std::string raw;
  bool inSection = false;
  constexpr double kTwipsLimit = 1e7;
  try {
    while (reader.next(raw)) {
      const std::string_view line = trimBlanks(raw);
      if (!line.empty() && line.front() == '[') {
        // Any other bracketed line ends the section, so equal keys in a foreign section are not
        // taken.
        inSection = containsNoCase(line, "[TRENDF]");
        continue;
      }
      if (!inSection) continue;
      // Cleared for each line; the parsed values are read from index 1 on.
      std::array<double, 5> v{};
      if (startsWithNoCase(line, "PLACE")) {
        if (fntParseValues(line, v, 4) != 4) continue;
        const auto top = whole(v[1], -kTwipsLimit, kTwipsLimit), left = whole(v[2], -kTwipsLimit, kTwipsLimit);
        const auto height = whole(v[3], kTrendMinHeight, kTwipsLimit), width = whole(v[4], kTrendMinWidth, kTwipsLimit);
        // The four values are taken together or not at all, so a bad height cannot leave a new
        // position with an old size.
        if (!top || !left || !height || !width) continue;
        s.Top = top;
        s.Left = left;
        s.Height = *height;
        s.Width = *width;
      } else if (startsWithNoCase(line, "SIZE")) {
        if (fntParseValues(line, v, 2) != 2) continue;
        const auto height = whole(v[1], kTrendMinHeight, kTwipsLimit), width = whole(v[2], kTrendMinWidth, kTwipsLimit);
        if (!height || !width) continue;
        s.Height = *height;
        s.Width = *width;
      } else if (startsWithNoCase(line, "SPAN")) {
        if (fntParseValues(line, v, 1) != 1) continue;
        // The bounds keep the cast within the enumerators 0 to 3; a number outside leaves the span
        // as it was.
        if (const auto span = whole(v[1], 0, kTrendSpanCount - 1)) s.Span = static_cast<TrendSpan>(*span);
      } else if (startsWithNoCase(line, "LOGAXES")) {
        if (fntParseValues(line, v, 1) != 1) continue;
        if (v[1] == -1 || v[1] == 0) s.LogAxes = v[1] != 0;
      } else if (startsWithNoCase(line, "CLOCKAXIS")) {
        if (fntParseValues(line, v, 1) != 1) continue;
        if (v[1] == -1 || v[1] == 0) s.ClockAxis = v[1] != 0;
      } else if (const int r = plotIndex(line, "RANGE"); r >= 0) {
        if (fntParseValues(line, v, 2) != 2) continue;
        // The strict comparison refuses an empty or reversed range, so both ends are set and the
        // minimum lies below the maximum.
        if (std::isfinite(v[1]) && std::isfinite(v[2]) && v[1] < v[2]) s.RangeMin[r] = v[1], s.RangeMax[r] = v[2];
      } else if (const int lo = plotIndex(line, "LOWLIMIT"); lo >= 0) {
        if (fntParseValues(line, v, 1) == 1 && std::isfinite(v[1])) s.LowLimit[lo] = v[1];
      } else if (const int hi = plotIndex(line, "HIGHLIMIT"); hi >= 0) {
        if (fntParseValues(line, v, 1) == 1 && std::isfinite(v[1])) s.HighLimit[hi] = v[1];
      } else if (startsWithNoCase(line, "SCREEN")) {
        std::array<double, 8> p{};
        // Entries past the limit are skipped. As the newest stand first, the ones lost are the
        // oldest.
        if (fntParseValues(line, p, 7) != 6 || s.Screens.size() >= kMaxTrendScreens) continue;
        const auto w = whole(p[1], 1, kTwipsLimit), h = whole(p[2], 1, kTwipsLimit);
        const auto top = whole(p[3], -kTwipsLimit, kTwipsLimit), left = whole(p[4], -kTwipsLimit, kTwipsLimit);
        const auto height = whole(p[5], kTrendMinHeight, kTwipsLimit), width = whole(p[6], kTrendMinWidth, kTwipsLimit);
        if (!w || !h || !top || !left || !height || !width) continue;
        s.Screens.push_back({*w, *h, *top, *left, *height, *width});
      } else if (startsWithNoCase(line, "NOTE")) {
        // "Note = seconds, text": the number up to the first comma, the text after it.
        const std::size_t equals = line.find('='), comma = line.find(',');
        if (equals == std::string_view::npos || comma == std::string_view::npos || comma < equals) continue;
        const std::string_view number = trimBlanks(line.substr(equals + 1, comma - equals - 1));
        double wall = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), wall);
        // The number must fill the whole field, so "12x" is refused. from_chars also accepts "inf"
        // and "nan", which the isfinite test turns away.
        if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(wall) || wall < 0) continue;
        TrendNote note{wall, trendNoteText(line.substr(comma + 1))};
        if (note.Text.empty()) continue;
        s.Notes.push_back(std::move(note));
      }
    }
  } catch (const std::exception&) {
    // A damaged file keeps what was read before the damage, as the other settings readers do.
  }
  // Sorting has to come before the cut below, which takes from the front: of 203 notes the three
  // earliest go. Notes with equal times keep their order in the file.
  std::stable_sort(s.Notes.begin(), s.Notes.end(),
                   [](const TrendNote& a, const TrendNote& b) { return a.Wall < b.Wall; });
  if (s.Notes.size() > kMaxTrendNotes) {
    s.Notes.erase(s.Notes.begin(), s.Notes.end() - static_cast<std::ptrdiff_t>(kMaxTrendNotes));
  }
  return s;
}

TrendSettings fitToScreen(TrendSettings s, const TrendScreen& screen) {
  // Without a known screen size there is nothing to fit to, and the settings pass unchanged.
  if (screen.Width <= 0 || screen.Height <= 0) return s;
  const auto fit = [](std::int32_t v, std::int32_t least, std::int32_t most) {
    // The lower bound is applied last and wins where the two cross: with least 4500 and most 4000
    // the result is 4500. std::clamp would be undefined for such bounds.
    return std::max(least, std::min(v, most));
  };
  s.Width = fit(s.Width, kTrendMinWidth, screen.Width - screen.FrameWidth);
  s.Height = fit(s.Height, kTrendMinHeight, screen.Height - screen.FrameHeight);
  if (s.Top && s.Left) {
    // Uses the width already fitted above, so the size must be settled first. On a screen from 0
    // to 15000 with a width of 12000 and a frame of 120, right is 2880, and a Left of 5000 becomes
    // 2880.
    const std::int32_t right = screen.Left + screen.Width - s.Width - screen.FrameWidth;
    const std::int32_t bottom = screen.Top + screen.Height - s.Height - screen.FrameHeight;
    // The outer max wins when the window is wider than the screen: right then lies before the
    // screen's left edge, and the window starts at that edge.
    s.Left = std::max(screen.Left, std::min(*s.Left, right));
    s.Top = std::max(screen.Top, std::min(*s.Top, bottom));
  }
  return s;
}

TrendSettings placeForScreen(TrendSettings s, std::int32_t screenWidth, std::int32_t screenHeight) {
  // Only the place and size are copied; the order of Screens changes in keepPlaceForScreen alone.
  for (std::size_t i = 0; i < s.Screens.size(); ++i) {
    const TrendScreenPlace& p = s.Screens[i];
    if (p.ScreenWidth != screenWidth || p.ScreenHeight != screenHeight) continue;
    if (i == 0) break;  // the Place line is this screen's, also when edited by hand
    s.Top = p.Top;
    s.Left = p.Left;
    s.Height = p.Height;
    s.Width = p.Width;
    break;
  }
  return s;
}

void keepPlaceForScreen(TrendSettings& s, std::int32_t screenWidth, std::int32_t screenHeight) {
  if (!s.Top || !s.Left || screenWidth <= 0 || screenHeight <= 0) return;
  // The old entry for this size goes before the new one is put in front, so a size appears once
  // and index 0 is the latest. With eight other sizes stored, the insertion makes nine and the
  // resize drops the last, the oldest.
  std::erase_if(s.Screens, [&](const TrendScreenPlace& p) {
    return p.ScreenWidth == screenWidth && p.ScreenHeight == screenHeight;
  });
  s.Screens.insert(s.Screens.begin(), {screenWidth, screenHeight, *s.Top, *s.Left, s.Height, s.Width});
  if (s.Screens.size() > kMaxTrendScreens) s.Screens.resize(kMaxTrendScreens);
}

TrendSettings loadTrendSettings(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // The file is a few lines; anything past 64 KiB is not ours and is not read.
  constexpr std::size_t kMaxBytes = 64 * 1024;
  std::string buffer(kMaxBytes, '\0');
  in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  // Cut to the bytes really read; otherwise the zero bytes left in the buffer would reach the
  // parser as text.
  buffer.resize(static_cast<std::size_t>(in.gcount()));
  return parseTrendSettings(buffer);
}

int saveTrendSettings(const std::string& path, const TrendSettings& settings) {
  return replaceFile(path, trendSettingsText(settings));
}

}  // namespace velmora
