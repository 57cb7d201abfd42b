/*
 * Keeps one on/off choice in a small text file: derives its path from the configuration file's,
 * scans it line by line and rewrites it whole.
 */
#include "app/FastSetting.hpp"

#include <cctype>
#include <filesystem>
#include <fstream>

#include "text/StringM.hpp"

namespace velmora {

std::string fastSettingPath(const std::string& cfgPath) {
  std::filesystem::path path(cfgPath);
  const std::string stem = path.stem().string();
  return path.replace_filename(stem + "Settings.cfg").string();
}

std::optional<bool> readFastSetting(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::optional<bool> fast;
  std::string line;
  while (std::getline(in, line)) {
    std::string word;
    for (char c : line) {
      // "fast = 1" with its CR becomes FAST=1. The whole line must match, so FAST=10 is passed
      // over, and the last valid line wins.
      if (c != ' ' && c != '\t' && c != '\r') word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (word == "FAST=1") fast = true;
    if (word == "FAST=0") fast = false;
  }
  return fast;
}

std::string writeFastSetting(const std::string& path, bool fast) {
  makePrivateFolder(std::filesystem::path(path).parent_path().string());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "[VELMORA]\r\nFAST = " << (fast ? 1 : 0) << "\r\n";
  // The flush brings out a failed open as well as a failed write.
  if (!out.flush()) return "cannot write " + path;
  return {};
}

}  // namespace velmora
