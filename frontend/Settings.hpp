// The settings a user switches on and off, declared once: each row says what
// the published state calls it, its default, its menu item, its SCPI form
// and where it is kept between runs. The command (Commands::setSetting), the
// menu's check items, the SCPI entries and the settings file all come from
// these rows; the program serves each setting in one place
// (Application::serveSetting). A new setting is a row here, its state field
// and the code that serves it.
// Depends on frontend/State.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "frontend/State.hpp"

namespace velmora {

enum class Setting { KeepOnTop, FastReadings, HighResolution };

// Where the main window's Configure menu shows a setting's check item: at
// its top, or among the reading settings after remote control.
enum class MenuPlace { None, Top, Readings };

struct SettingRow {
  Setting Id;
  bool InstrumentState::*Field;  // on or off in the published state
  bool Default;
  MenuPlace Menu;
  std::string_view MenuText;  // with its "&" key
  std::string_view MenuTip;   // tool tip and status tip; empty: none
  // SCPI: the header (command and query), and the words for on and off,
  // written with their short forms in capitals. Empty: no SCPI form of its
  // own (the high resolution is the aperture's, in seconds).
  std::string_view ScpiHeader;
  std::string_view ScpiOn;
  std::string_view ScpiOff;
  // Its key in the settings file beside the configuration file
  // (VelmoraSettings.cfg, "KEY = 0|1"); empty: not kept there.
  std::string_view KeptAs;
  // Turning it on turns this one off.
  std::optional<Setting> Excludes;
};

inline constexpr std::array<SettingRow, 3> kSettings{{
    {Setting::KeepOnTop, &InstrumentState::KeepOnTop, false, MenuPlace::Top, "&Keep OnTop", {}, {}, {}, {}, {}, {}},
    {Setting::FastReadings, &InstrumentState::Fast, false, MenuPlace::Readings, "&Fast Readings",
     "Up to 240 readings a second per channel at 12 bits; turns High Resolution Readings off", "[SENSe]:SPEed", "FAST",
     "NORMal", "FAST", Setting::HighResolution},
    {Setting::HighResolution,
     &InstrumentState::HighResolution,
     false,
     MenuPlace::Readings,
     "&High Resolution Readings",
     "15 results a second at 16 bits, 16 times finer steps; turns Fast Readings off",
     {},
     {},
     {},
     "HIRES",
     Setting::FastReadings},
}};

constexpr const SettingRow& rowOf(Setting setting) {
  for (const SettingRow& row : kSettings)
    if (row.Id == setting) return row;
  return kSettings[0];
}

inline bool isOn(const InstrumentState& state, Setting setting) { return state.*(rowOf(setting).Field); }

}  // namespace velmora
