#include "app/RunFiles.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/CmdWords.hpp"
#include "app/ModeSetting.hpp"
#include "channels/MeterMath.hpp"

namespace velmora {

RunFiles::RunFiles(const PathRule& paths, std::function<std::string()> configPath, AppShell* shell)
    : paths_(paths), configPath_(std::move(configPath)), shell_(shell) {}

bool RunFiles::loaded(bool fileRead, bool gainRead) {
  // Where the last run left the wiper is known only after a clean end (its
  // gain saved, its store sequence run) and from a whole gain setting:
  // otherwise, and on a first run, the first tick realigns it to the factor
  // shown, and the start says why.
  realignNote_.clear();
  if (fileRead && !gainRead) {
    realignNote_ = "The configuration file " + configPath_() + " holds no whole gain setting";
  } else if (fileRead && wiperMoved()) {
    realignNote_ = "The last run ended before the potentiometer's wiper was stored with its gain saved";
  }
  return !fileRead || !realignNote_.empty();
}

std::optional<ReadingMode> RunFiles::keptMode() const { return readModeSetting(modeSettingPath(configPath_())); }

void RunFiles::keepMode(ReadingMode mode) const {
  const std::string error = writeModeSetting(modeSettingPath(configPath_()), mode);
  if (!error.empty()) std::fprintf(stderr, "Velmora: %s\n", error.c_str());
}

std::string RunFiles::realignText(int shown) const {
  if (realignNote_.empty()) return {};
  return realignNote_ + ", so the wiper is put at the gain factor shown, " + formatPattern(shown / 100.0, "0.00") + ".";
}

std::vector<std::string> RunFiles::unsavedNotePaths() const {
  const std::string name = paths_.AppBase() + ".unsaved";
  return {std::filesystem::path(configPath_()).parent_path() / name, paths_.userFolder() + name};
}

void RunFiles::noteUnsavedSettings(const SaveFailure& failure) {
  // Beside the file that could not be written, else in the user's own folder
  // (made as the first save would make it).
  const std::string text = saveFailureText(failure) + "\n";
  const std::vector<std::string> paths = unsavedNotePaths();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) makePrivateFolder(std::filesystem::path(paths[i]).parent_path().string());
    std::ofstream note(paths[i], std::ios::binary | std::ios::trunc);
    if (note << text && note.flush()) return;
  }
  std::fputs("Velmora: the next start cannot be told that these settings were not saved\n", stderr);
}

void RunFiles::showUnsavedSettingsNotice(int shownFactor) {
  std::string text;
  bool found = false;
  const std::string realigned = realignText(shownFactor);
  for (const std::string& path : unsavedNotePaths()) {
    std::ifstream note(path, std::ios::binary);
    if (!note.is_open()) continue;
    std::string read((std::istreambuf_iterator<char>(note)), std::istreambuf_iterator<char>());
    note.close();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (!found) text = std::move(read);
    found = true;
  }
  if (!found && realigned.empty()) return;
  if (text.size() > 4096) text.resize(4096);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string unsaved;
  if (found) {
    unsaved =
        "The settings of the last run could not be saved when it ended, so this run started from the ones "
        "saved before:\n" +
        text;
  }
  // The wiper's realignment is said once, on standard error and in the window.
  if (!realigned.empty()) std::fprintf(stderr, "Velmora: %s\n", printableArgument(realigned).c_str());
  if (shell_ != nullptr) {
    shell_->showNotice(std::string(kUnsavedNoticeTitle),
                       unsaved + (found && !realigned.empty() ? "\n" : "") + realigned);
  } else if (found) {
    std::fprintf(stderr, "Velmora: %s\n", printableArgument(unsaved).c_str());
  }
}

std::string RunFiles::wiperMarkerPath() const {
  return std::filesystem::path(configPath_()).replace_extension(".wiper").string();
}

bool RunFiles::wiperMoved() const {
  std::error_code ec;
  return std::filesystem::exists(wiperMarkerPath(), ec);
}

void RunFiles::noteWiper(bool moved) {
  const std::string path = wiperMarkerPath();
  std::error_code ec;
  wiperNoted_ = moved;
  if (!moved) {
    std::filesystem::remove(path, ec);
    return;
  }
  // The folder of the configuration file, made as its first save would: only
  // the user's own settings folder, never the one beside the program.
  const bool besideProgram = configPath_() == paths_.fntCfgPath();
  if (!besideProgram) makePrivateFolder(std::filesystem::path(path).parent_path().string());
  std::ofstream marker(path, std::ios::binary | std::ios::trunc);
  marker << "The potentiometer's wiper was moved and not stored yet.\r\n";
  if (!marker.flush()) std::fprintf(stderr, "Velmora: cannot write %s\n", path.c_str());
}

}  // namespace velmora
