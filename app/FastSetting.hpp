// The program's own settings file beside the configuration file, for what
// that file has no line for: the fast mode chosen in the menu or over SCPI.
// "<folder>/<base>.cfg" gives "<folder>/<base>Settings.cfg"; it holds one
// section and one line, "FAST = 1" or "FAST = 0", lines ending in CR LF.
// Depends on the standard library only.
#pragma once

#include <optional>
#include <string>

namespace velmora {

std::string fastSettingPath(const std::string& cfgPath);
// The mode the file keeps; none when it is missing or has no valid FAST line.
std::optional<bool> readFastSetting(const std::string& path);
// Writes the file (its folder made, for this user only, when missing); an
// empty text, or what went wrong.
std::string writeFastSetting(const std::string& path, bool fast);

}  // namespace velmora
