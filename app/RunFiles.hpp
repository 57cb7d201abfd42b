// The small files a run keeps beside its configuration file: the wiper
// marker (written before the first step stream of a run, removed once the
// shutdown's store sequence reached the device), the note of settings that
// could not be saved with nobody at the screen (shown once by the next
// start), why the start realigns the wiper, and the reading mode kept for
// the next start.
// Depends on config/ (SaveFailure), app/AppShell, app/ModeSetting, app/CmdWords, channels/MeterMath,
// text/ and frontend/State.
//
// Errors: a file that cannot be written is said on standard error; nothing
// is thrown.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/AppShell.hpp"
#include "config/ConfigM.hpp"
#include "frontend/State.hpp"
#include "text/StringM.hpp"

namespace velmora {

// Title of the notice that the last run's settings were not saved.
inline constexpr std::string_view kUnsavedNoticeTitle = "Velmora Settings";

class RunFiles {
 public:
  // configPath: the configuration file's path as the configuration module
  // has it now; shell: where the notice is shown (null: standard error).
  RunFiles(const PathRule& paths, std::function<std::string()> configPath, AppShell* shell);

  // After the configuration file's load: true when the first tick is to
  // realign the wiper (a first run, no whole gain setting, or a last run
  // that moved the wiper and did not store it).
  bool loaded(bool fileRead, bool gainRead);
  // Why the start realigns the wiper and to what (the factor shown, in
  // hundredths), or empty text.
  std::string realignText(int shown) const;

  // The marker: this run moved the wiper (true) or stored it (false).
  void noteWiper(bool moved);
  bool wiperNoted() const { return wiperNoted_; }
  bool wiperMoved() const;

  // A save that failed with nobody at the screen is noted for the next start,
  // which shows it once (a notice in the window, else standard error),
  // together with the realignment.
  void noteUnsavedSettings(const SaveFailure& failure);
  void showUnsavedSettingsNotice(int shownFactor);

  // The reading mode the menu or SCPI chose last, for the next start.
  std::optional<ReadingMode> keptMode() const;
  void keepMode(ReadingMode mode) const;

 private:
  std::string wiperMarkerPath() const;
  std::vector<std::string> unsavedNotePaths() const;

  const PathRule& paths_;
  std::function<std::string()> configPath_;
  AppShell* shell_;
  bool wiperNoted_ = false;  // this run has written the marker
  std::string realignNote_;  // why the start realigns the wiper, when it says so
};

}  // namespace velmora
