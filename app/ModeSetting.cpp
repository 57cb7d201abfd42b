/*
 * Keeps the reading mode between runs as lines of "KEY = 0|1". Reading and writing both walk
 * kSettings and pass over rows with an empty KeptAs, so the table decides which keys exist. The
 * mode is split into two switches on writing and put together from them on reading.
 */
#include "app/ModeSetting.hpp"

#include <cctype>
#include <filesystem>
#include <fstream>

#include "text/StringM.hpp"

namespace velmora {

std::string modeSettingPath(const std::string& cfgPath) {
  std::filesystem::path path(cfgPath);
  const std::string stem = path.stem().string();
  return path.replace_filename(stem + "Settings.cfg").string();
}

std::vector<std::pair<Setting, bool>> readKeptSettings(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::pair<Setting, bool>> kept;
  std::string line;
  while (std::getline(in, line)) {
    std::string word;
    for (char c : line) {
      // Blanks, tabs and the CR of the line end go and letters become capitals, so "hires = 1" is
      // compared as "HIRES=1".
      if (c != ' ' && c != '\t' && c != '\r') word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const SettingRow& row : kSettings) {
      if (row.KeptAs.empty()) continue;
      const std::string key = std::string(row.KeptAs) + "=";
      if (word == key + "1") kept.emplace_back(row.Id, true);
      if (word == key + "0") kept.emplace_back(row.Id, false);
    }
  }
  return kept;
}

std::optional<ReadingMode> readModeSetting(const std::string& path) {
  std::optional<bool> fast, hires;
  // When a setting has several valid lines, the last one wins.
  for (const auto& [setting, on] : readKeptSettings(path)) {
    if (setting == Setting::FastReadings) fast = on;
    if (setting == Setting::HighResolution) hires = on;
  }
  // A file holding just "FAST = 0" is an answer, Normal, and not a missing one.
  if (!fast && !hires) return std::nullopt;
  // The two exclude each other; a hand-edited file with both gets fast mode.
  if (fast.value_or(false)) return ReadingMode::Fast;
  if (hires.value_or(false)) return ReadingMode::HighResolution;
  return ReadingMode::Normal;
}

std::string writeModeSetting(const std::string& path, ReadingMode mode) {
  makePrivateFolder(std::filesystem::path(path).parent_path().string());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "[VELMORA]\r\n";
  // Every kept setting, in the table's order, "KEY = 0|1".
  for (const SettingRow& row : kSettings) {
    if (row.KeptAs.empty()) continue;
    const bool on = (row.Id == Setting::FastReadings && mode == ReadingMode::Fast) ||
                    (row.Id == Setting::HighResolution && mode == ReadingMode::HighResolution);
    out << row.KeptAs << " = " << (on ? 1 : 0) << "\r\n";
  }
  // The flush brings a failed open or a full disk to light here, before the stream is dropped.
  if (!out.flush()) return "cannot write " + path;
  return {};
}

}  // namespace velmora
