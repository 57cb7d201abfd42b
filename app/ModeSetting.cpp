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

std::optional<ReadingMode> readModeSetting(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::optional<bool> fast, hires;
  std::string line;
  while (std::getline(in, line)) {
    std::string word;
    for (char c : line) {
      if (c != ' ' && c != '\t' && c != '\r') word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (word == "FAST=1") fast = true;
    if (word == "FAST=0") fast = false;
    if (word == "HIRES=1") hires = true;
    if (word == "HIRES=0") hires = false;
  }
  if (!fast && !hires) return std::nullopt;
  // The two exclude each other; a hand-edited file with both gets fast mode.
  if (fast.value_or(false)) return ReadingMode::Fast;
  if (hires.value_or(false)) return ReadingMode::HighResolution;
  return ReadingMode::Normal;
}

std::string writeModeSetting(const std::string& path, ReadingMode mode) {
  makePrivateFolder(std::filesystem::path(path).parent_path().string());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "[VELMORA]\r\nFAST = " << (mode == ReadingMode::Fast ? 1 : 0)
      << "\r\nHIRES = " << (mode == ReadingMode::HighResolution ? 1 : 0) << "\r\n";
  if (!out.flush()) return "cannot write " + path;
  return {};
}

}  // namespace velmora
