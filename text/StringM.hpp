// Text, number and path routines shared by the file readers, the device
// listing and the system information window. Positions are 1-based, 0 means
// "not found". Texts longer than kMaxText characters raise TextOverflow, which
// the calling readers treat like any other read failure.
// Depends on the standard library only.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::size_t kMaxText = 32767;

// The overflow failure of these routines (a text or a number too large).
class TextOverflow : public std::overflow_error {
 public:
  using std::overflow_error::overflow_error;
};

// Position of the first character of text that is any of chars; 0 if none.
int fntFindAny(std::string_view text, std::string_view chars);
// Position of the last character of text that is any of chars; 0 if none.
int fntFindLastAny(std::string_view text, std::string_view chars);
// Exactly eight upper-case hexadecimal digits; negatives in two's complement.
std::string fntHex8(std::int32_t value);
inline std::string fntHex8(std::uint32_t value) { return fntHex8(static_cast<std::int32_t>(value)); }

// Numeric value of one token: the longest leading decimal number ("." as the
// separator whatever the locale), &H hexadecimal or &O octal; tabs inside the
// token are skipped; no number at all reads 0.
double numericValue(std::string_view token);

// The text after the first "=" of line; the whole line when it has none.
std::string_view valueText(std::string_view line);
// One step through a value text: drops blanks and leading commas from rest and
// returns the text before the next comma or blank, leaving rest after that one
// delimiter. The token is empty only when rest is used up.
std::string_view nextValueToken(std::string_view& rest);

// Decodes the numbers after the first "=" of line into values[1], values[2],
// ... (values[0] is not used) and returns how many it stored, at most count.
// Elements after the last one found keep what they held.
int fntParseValues(std::string_view line, std::span<double> values, int count);

// Removes blanks (character 32 only) from both ends.
std::string_view trimBlanks(std::string_view text);
// Upper-cases ASCII letters.
std::string upperCase(std::string_view text);
// True when text begins with word, letter case ignored.
bool startsWithNoCase(std::string_view text, std::string_view word);
// True when text contains word anywhere, letter case ignored.
bool containsNoCase(std::string_view text, std::string_view word);

// Nearest whole number, an exact half going to the even neighbour.
double roundHalfEven(double x);
// Nearest 16-bit integer (halves to even); TextOverflow when out of range.
std::int16_t toInt16(double x);

// Full path of the running program file, whatever its length. A program file
// replaced or removed while it runs is named by the path it was started from.
std::string fntExeName();
// The link text of /proc/self/exe without the " (deleted)" that Linux appends
// once the file is gone, unless a file of that very name exists.
std::string liveExePath(std::string link);

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config, else the
// home folder of the user's account followed by /.config; no trailing "/".
std::string userConfigHome();
// /etc/velmora: the administrator's setup file of an installed copy.
std::string systemSetupFolder();

// Makes folder and its missing parents, private to their owner as a user's
// settings folder is (mode 0700); a folder that is there is left as it is.
// Failures are left for the file written into it to report.
void makePrivateFolder(const std::string& folder);

// Reads 8-bit text lines ended by a carriage return; a line feed right after
// it belongs to the line end. A line feed on its own ends a line only with
// LineEnds::AlsoLineFeed (for files people edit by hand on this system).
// A line longer than kMaxText raises TextOverflow without reading it whole.
class CrLineReader {
 public:
  enum class LineEnds { CarriageReturn, AlsoLineFeed };
  explicit CrLineReader(std::istream& in, LineEnds ends = LineEnds::CarriageReturn) : in_(in), ends_(ends) {}
  // False at the end of the input; a last line without its end still counts.
  bool next(std::string& line);

 private:
  std::istream& in_;
  LineEnds ends_;
};

// The folder name of an instrument's own files (see PathRule::setInstrument):
// letters, digits and "-" kept, every other byte (also "_") as "_" and two
// upper-case hexadecimal digits, so that no serial number can reach outside
// the folder and two serial numbers never share one. Empty for an empty serial.
std::string instrumentFolderName(std::string_view serial);

// An FTDI serial number as --serial takes it and a device list offers it: 1 to
// 15 characters (the chip's string holds 15 and its end), printable ASCII
// without blanks.
bool serialNumberOk(std::string_view text);

// The application-folder rule: the data files live in folders named after the
// executable, beside it. Where the user may not write there (an installed
// program), the configuration file lives in the user's folder
// <config home>/<base>/ instead, and a setup file the user put there is read
// in place of the one beside the program. Applied afresh on every call;
// nothing is cached.
class PathRule {
 public:
  using ExeSource = std::function<std::string()>;
  using FolderSource = std::function<std::string()>;
  explicit PathRule(ExeSource exeName = fntExeName, FolderSource configHome = userConfigHome,
                    FolderSource systemFolder = systemSetupFolder)
      : exeName_(std::move(exeName)), configHome_(std::move(configHome)), systemFolder_(std::move(systemFolder)) {}

  std::string AppFolder() const;         // with its trailing "/", may be empty
  std::string AppBase() const;           // file name without its extension
  std::string fntCfgPath() const;        // <folder><base>Cfg/<base>.cfg
  std::string fntHelpIndexPath() const;  // <folder><base>Cfg/<base>.hlp
  std::string fntHelpPagePath() const;   // <folder><base>Hlp/<base>.htm

  // <config home>/<base>/, the user's own settings folder.
  std::string userFolder() const;
  // True for an installed copy (the package, or a prefix the build marks so):
  // a file <folder><base>.installed beside the program. Such a copy never
  // writes beside itself, even for root; its settings are the user's own.
  bool installed() const;
  // True when the configuration file beside the program can be written: the
  // file is writable, or the settings folder is; with no settings folder at
  // all, when the program's folder is (the save then reports the missing one).
  bool besideWritable() const;
  // The setup file to read: the user's <base>.stp when the settings beside the
  // program cannot be written and the user has one; else, for an installed
  // copy, the administrator's <system folder>/<base>.stp when there is one;
  // else the one beside the program.
  std::string fntSetupPath() const;
  // The configuration file to read at start-up, chosen the same way.
  std::string cfgLoadPath() const;
  // The configuration file to write: beside the program whenever it can be
  // written, else in the user's folder.
  std::string cfgSavePath() const;

  // Another instrument than the setup file's: its configuration file (and so
  // every file kept beside it) lives in <base>Cfg/instruments/<folder>/, or
  // <config home>/<base>/instruments/<folder>/ where the settings go to the
  // user's folder. The setup file and the manual stay shared. Empty (the
  // default): the setup file's own instrument, its files where they always were.
  void setInstrument(std::string folder) { instrument_ = std::move(folder); }
  const std::string& instrument() const { return instrument_; }

 private:
  struct Location {
    std::string Folder;
    std::string Base;
  };
  Location locate() const;
  std::string besideOrUser(const Location& l, const std::string& fileName, const std::string& part = {}) const;
  // "instruments/<folder>/" for another instrument, else empty.
  std::string instrumentPart() const;
  ExeSource exeName_;
  FolderSource configHome_;
  FolderSource systemFolder_;
  std::string instrument_;
};

}  // namespace velmora
