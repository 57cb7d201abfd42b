// The configuration file: window places, the documentation window's size and
// open state, keep-on-top and the gain factor, carried from one run to the
// next. Read once at start-up (SbrLoad), written once at shutdown (SbrSave).
// ConfigM owns the file: its path, the dispatch of lines to the section
// readers and the save failure. The sections are "[WINDOWS]" (here),
// "[Velmora]" (keep-on-top, the main window's, kept here beside the file's
// owner) and "[PGrp]" (PgrpM's).
// Beside it, the places file (<base>Places.cfg, same folder) keeps the two
// windows' places per screen size, so that a laptop docked to a monitor and
// back finds each window where it was on that screen; the configuration file
// itself keeps exactly its ten lines, those of the last screen.
// Windows are reached only through config/ConfigWindows.hpp; no toolkit.
// Depends on gain/, text/ and state/.
//
// Errors: SbrLoad reports nothing (a missing or damaged file ends the load
// quietly, keeping what was applied); gainRead() says whether the file's
// gain was read whole, so that the caller can put the wiper right. SbrSave returns a SaveFailure with the
// path and the system's error number (errno); a replaced file is then intact,
// one rewritten in place holds what was written before the failure.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/ConfigWindows.hpp"
#include "gain/PgrpM.hpp"
#include "text/StringM.hpp"

namespace velmora {

// A save that did not complete: the file's path and the error number.
struct SaveFailure {
  std::string Path;
  int ErrorNumber = 0;
  bool operator==(const SaveFailure&) const = default;
};

// Title and text of the box that reports a failed save (stop icon, OK).
inline constexpr std::string_view kSaveFailureTitle = "ConfigMSbrSave";
std::string saveFailureText(const SaveFailure& failure);

// Keeps at least 500 twips of a window's corner on the screen: a position p
// (Top or Left) against the screen extent s (height or width).
std::int32_t placeOnScreen(std::int32_t p, double s);

// Writes content to a new file beside path and renames it over path once it
// is complete and flushed to disk, so that path holds either the old or the
// new content, never a part. A symbolic link is followed to its file, which
// keeps its owner and permissions. A writable file in a folder that is not
// (or whose owner a new file cannot take) is rewritten in place instead.
// Temporary files left by interrupted saves of ended processes are removed.
// Returns 0 or the errno of the failing call (EACCES for an existing file
// that is read-only). In place, the new text is written over the old before
// the length is cut, after a whole copy of it is put at copyPath (when given).
int replaceFile(const std::string& path, std::string_view content, const std::string& copyPath = {});

// What an in-place rewrite writes over an old file of oldSize bytes: the
// content, then blanks and a line end up to the old length, so that the file
// reads as the content alone before its length is cut.
std::string inPlaceText(std::string_view content, std::size_t oldSize);

// True for a configuration text that ended as it was written: every line
// ended, each a section header or a "name = values" line, no section and no
// name within one twice. A rewrite cut short leaves old lines after the new.
bool cfgTextIsWhole(std::string_view text);

// Keep-on-top section: "[Velmora]", "OnTop = " padded to 14 characters with
// -1 (checked) or 0, an empty line.
void sbrSaveOnTop(std::ostream& file, const OnTopMenu& onTop);
// An "ONTOP" line with exactly one negative value toggles keep-on-top once;
// anything else changes nothing. Throws TextOverflow for an over-long line.
void sbrLoadOnTop(std::string_view line, OnTopMenu& onTop);

// The places of both windows on one screen, in twips: the screen's width and
// height, the main window's Top and Left, the documentation window's Top,
// Left, Height and Width. A line of the places file:
//   "Screen = Width, Height, Top, Left, Top, Left, Height, Width"
// under "[Places]", the most recent screen first, at most kMaxScreenPlaces.
struct ScreenPlaces {
  std::int32_t ScreenWidth = 0, ScreenHeight = 0;
  std::int32_t MainTop = 0, MainLeft = 0;
  std::int32_t HelpTop = 0, HelpLeft = 0, HelpHeight = 0, HelpWidth = 0;
  bool operator==(const ScreenPlaces&) const = default;
};
inline constexpr std::size_t kMaxScreenPlaces = 8;
std::string screenPlacesText(const std::vector<ScreenPlaces>& places);
// Lines that are not eight whole numbers within 16 bits (sizes above 0) are skipped.
std::vector<ScreenPlaces> parseScreenPlaces(std::string_view text);
// "<folder>/<base>.cfg" gives "<folder>/<base>Places.cfg".
std::string placesPathFor(std::string_view cfgPath);

class ConfigM {
 public:
  ConfigM(const PathRule& paths, ConfigForm& mainForm, ConfigForm& helpForm, const ScreenTwips& screen,
          OnTopMenu& onTop, PgrpM& pgrp);
  // A program without windows passes null forms: the file's line of each
  // such window is kept as it was read and written back unchanged (none
  // when the file had none).
  ConfigM(const PathRule& paths, ConfigForm* mainForm, ConfigForm* helpForm, const ScreenTwips* screen,
          OnTopMenu& onTop, PgrpM& pgrp);

  // Writes the ten lines of the file; a failure leaves the old file as it was.
  // With both windows and a screen, the places file then gets this screen's
  // places (a failure there is not reported: a place is a convenience).
  std::optional<SaveFailure> SbrSave();
  // Reads the file and applies it, up to its end or its first failure; then,
  // with both windows and a screen, the places the places file keeps for a
  // screen of this size, when it keeps any and the file's lines were saved on
  // another screen (else the file's lines stand).
  void SbrLoad();
  // The places file beside the file SbrSave writes, and the one read.
  std::string placesSavePath() const { return placesPathFor(fntCfgPath()); }
  // Whether the last SbrLoad found a file to read.
  bool fileRead() const { return fileRead_; }
  // Whether the last SbrLoad read a whole gain setting: a "PotPos" line of the
  // "[PGrp]" section with one value from 1 to 100, ended by its line end.
  // False for a file without one, and for one cut or damaged before or in it.
  bool gainRead() const { return gainRead_; }
  // The copy an in-place save leaves in the user's settings folder, read
  // when the file itself is not whole: one per configuration file, its name
  // keyed by that file's path (<base>.cfg.<16 hex digits>.last), so that one
  // file's copy is never read for another.
  std::string fallbackCopyPath() const;
  // The key of a configuration file's copy: FNV-1a (64 bits) of its path, in hex.
  static std::string copyKey(std::string_view path);
  // The file SbrSave writes: <exe folder><base>Cfg/<base>.cfg, or the user's
  // <config home>/<base>/<base>.cfg when the one beside cannot be written.
  std::string fntCfgPath() const;

  // The whole file as SbrSave writes it.
  std::string cfgText() const;
  // "[WINDOWS]", the VelmoraF and HelpF lines, an empty line.
  void sbrSaveWindows(std::ostream& file) const;
  // One window line: name, " = ", the flag (always 1 for "VelmoraF"), then
  // count geometry values (Top, Left, Height, Width), each after ", ".
  void sbrSaveForm(std::ostream& file, std::string_view name, const ConfigForm& form, std::int16_t count) const;
  // One trimmed line of the window section, applied to the window its key names.
  void sbrLoadForm(std::string_view line);
  // Applies the flag and up to count geometry values of line to form. Throws
  // TextOverflow for a value outside 16 bits, which ends the load.
  void sbrApplyForm(std::string_view line, ConfigForm& form, std::int16_t count);

 private:
  // A window's line: to its form, or kept as text when there is none.
  void sbrLoadForm(std::string_view line, ConfigForm* form, std::string& kept, std::int16_t count);
  void sbrSaveWindow(std::ostream& file, std::string_view name, const ConfigForm* form, const std::string& kept,
                     std::int16_t count) const;
  std::int32_t onScreen(std::int32_t p, bool height) const;
  // This screen's size in whole twips.
  std::pair<std::int32_t, std::int32_t> screenSize() const;
  void loadScreenPlaces(const std::string& cfgPath);
  void saveScreenPlaces() const;
  // The fall-back copy of the configuration file at path.
  std::string copyPathFor(const std::string& path) const;

  const PathRule& paths_;
  ConfigForm* mainForm_;
  ConfigForm* helpForm_;
  const ScreenTwips* screen_;
  std::string keptMain_;
  std::string keptHelp_;
  bool fileRead_ = false;
  bool gainRead_ = false;
  OnTopMenu& onTop_;
  PgrpM& pgrp_;
};

}  // namespace velmora
