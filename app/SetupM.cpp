#include "app/SetupM.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace velmora {
namespace {

enum class Key { None, Usb, Ua, Volts, Tia, First, Second, Third };

// The key words in the order they are tested; the first that begins the line wins.
Key keyOf(std::string_view line) {
  static constexpr std::array<std::pair<std::string_view, Key>, 7> kKeys{{{"USB", Key::Usb},
                                                                          {"UA", Key::Ua},
                                                                          {"VOLTS", Key::Volts},
                                                                          {"TIA", Key::Tia},
                                                                          {"1ST", Key::First},
                                                                          {"2ND", Key::Second},
                                                                          {"3RD", Key::Third}}};
  for (const auto& [word, key] : kKeys) {
    if (startsWithNoCase(line, word)) return key;
  }
  return Key::None;
}

double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
double stageGain(double v) { return (v == 1.0 || v == 10.0) ? v : 10.0; }

void applyKey(SetupValues& s, Key key, std::string_view line, double value) {
  switch (key) {
    case Key::Usb: {
      s.UsbIndex = toInt16(value);
      const int comma = fntFindAny(line, ",");
      s.UsbSerial = std::string(trimBlanks(comma != 0 ? line.substr(static_cast<std::size_t>(comma)) : line));
      break;
    }
    case Key::Ua: s.UaOffset = clamp(value, -0.1, 0.1); break;
    case Key::Volts: s.VoltsOffset = clamp(value, -0.1, 0.1); break;
    case Key::Tia: s.GainChain[0] = clamp(value, 100000.0, 1000000.0); break;
    case Key::First: s.GainChain[1] = stageGain(value); break;
    case Key::Second: s.GainChain[2] = stageGain(value); break;
    case Key::Third: s.GainChain[3] = stageGain(value); break;
    case Key::None: break;
  }
}

}  // namespace

void sbrSetupDefaults(SetupValues& setup) { setup = SetupValues{}; }

std::string fntSetupPath(const PathRule& paths) { return paths.fntSetupPath(); }

namespace {

// Reads the file's [VELMORA] section over read, line by line as the file is
// written, and says how that went. Nothing is thrown: a folder or a file that
// cannot be opened is Unreadable, an over-long line or a value out of range
// is the BadLine it is in.
SetupReport walkSetup(const std::string& path, SetupValues& read) {
  SetupReport report;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return report;  // Missing
  report.Result = SetupReport::Outcome::Unreadable;
  if (std::filesystem::is_directory(status)) {
    report.Why = "it is a folder";
    return report;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    report.Why = std::strerror(errno);
    return report;
  }
  bool inSection = false;
  std::array<double, 17> scratch{};  // indices 1..16; kept between lines
  // Bare line feeds end lines too: the file is written by hand with any editor.
  CrLineReader reader(file, CrLineReader::LineEnds::AlsoLineFeed);
  std::string raw;
  int number = 0;
  try {
    while (true) {
      ++number;
      if (!reader.next(raw)) break;
      const std::string_view line = trimBlanks(raw);
      if (!line.empty() && line.front() == '[') {
        inSection = containsNoCase(line, "[VELMORA]");
        continue;
      }
      if (!inSection) continue;
      const Key key = keyOf(line);
      if (key == Key::None) continue;
      fntParseValues(line, scratch, 16);
      applyKey(read, key, line, scratch[1]);
      if (key == Key::Usb) report.NamesUsb = true;
    }
  } catch (const TextOverflow& e) {
    report.Result = SetupReport::Outcome::BadLine;
    report.Line = number;
    report.LineText = raw.size() > 60 ? raw.substr(0, 60) + "..." : raw;
    report.Why = e.what();
    return report;
  } catch (const std::exception& e) {
    report.Why = e.what();
    return report;
  }
  report.Result = SetupReport::Outcome::Read;
  return report;
}

}  // namespace

void sbrReadSetup(SetupValues& setup, const PathRule& paths) {
  // Lines are applied to a copy, so a failure part-way leaves nothing half done.
  SetupValues read = setup;
  if (walkSetup(fntSetupPath(paths), read).Result == SetupReport::Outcome::Read) {
    setup = read;
  } else {
    sbrSetupDefaults(setup);
  }
}

SetupReport readSetupReport(const PathRule& paths) {
  SetupValues scratch;
  return walkSetup(fntSetupPath(paths), scratch);
}

SetupUsb setupUsbKey(const PathRule& paths) { return setupUsbOf(readSetupReport(paths)); }

SetupUsb setupUsbOf(const SetupReport& report) {
  switch (report.Result) {
    case SetupReport::Outcome::Missing: return SetupUsb::NoFile;
    case SetupReport::Outcome::Unreadable:
    case SetupReport::Outcome::BadLine: return SetupUsb::Unusable;
    case SetupReport::Outcome::Read: break;
  }
  return report.NamesUsb ? SetupUsb::Named : SetupUsb::NoUsbKey;
}

}  // namespace velmora
