// The program's own settings file beside the configuration file, for what
// that file has no line for: the settings of the table (frontend/Settings.hpp)
// kept between runs, today the reading mode chosen in the menu or over SCPI.
// "<folder>/<base>.cfg" gives "<folder>/<base>Settings.cfg"; it holds one
// section and a line "KEY = 0|1" per kept setting ("FAST", "HIRES"), ending
// in CR LF.
// Depends on frontend/Settings and the standard library only.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/Settings.hpp"

namespace velmora {

std::string modeSettingPath(const std::string& cfgPath);
// The kept settings the file has a valid line for, in its order.
std::vector<std::pair<Setting, bool>> readKeptSettings(const std::string& path);
// The mode the file keeps; none when it is missing or has no valid line.
// A file of an older version holds only FAST.
std::optional<ReadingMode> readModeSetting(const std::string& path);
// Writes the file (its folder made, for this user only, when missing); an
// empty text, or what went wrong.
std::string writeModeSetting(const std::string& path, ReadingMode mode);

}  // namespace velmora
