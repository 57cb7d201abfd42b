#include "app/SetupM.hpp"

#include <array>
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

// Hands each line of the file's [VELMORA] section, trimmed, to each. Throws
// for a file that cannot be read (a folder opens like a file on Linux but
// cannot be read) and for an over-long line.
template <typename Each>
void readSetupSection(const std::string& path, Each each) {
  if (std::filesystem::is_directory(path)) throw std::ios_base::failure("setup path is a folder");
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) throw std::ios_base::failure("setup file cannot be opened");
  bool inSection = false;
  // Bare line feeds end lines too: the file is written by hand with any editor.
  CrLineReader reader(file, CrLineReader::LineEnds::AlsoLineFeed);
  std::string raw;
  while (reader.next(raw)) {
    const std::string_view line = trimBlanks(raw);
    if (!line.empty() && line.front() == '[') {
      inSection = containsNoCase(line, "[VELMORA]");
    } else if (inSection) {
      each(line);
    }
  }
}

}  // namespace

void sbrReadSetup(SetupValues& setup, const PathRule& paths) {
  // Lines are applied to a copy, so a failure part-way leaves nothing half done.
  SetupValues read = setup;
  try {
    std::array<double, 17> scratch{};  // indices 1..16; kept between lines
    readSetupSection(fntSetupPath(paths), [&](std::string_view line) {
      const Key key = keyOf(line);
      if (key == Key::None) return;
      fntParseValues(line, scratch, 16);
      applyKey(read, key, line, scratch[1]);
    });
    setup = read;
  } catch (const std::exception&) {
    sbrSetupDefaults(setup);
  }
}

SetupUsb setupUsbKey(const PathRule& paths) {
  bool named = false;
  try {
    readSetupSection(fntSetupPath(paths), [&](std::string_view line) { named = named || keyOf(line) == Key::Usb; });
  } catch (const std::exception&) {
    return SetupUsb::NoFile;
  }
  return named ? SetupUsb::Named : SetupUsb::NoUsbKey;
}

}  // namespace velmora
