#include "app/CmdWords.hpp"

#include <optional>
#include <string_view>

#include "velmora/Version.hpp"

namespace velmora {

std::vector<std::string> splitCmdWords(std::string_view commandLine) {
  std::vector<std::string> words;
  if (commandLine.empty()) return words;
  std::size_t start = 0;
  for (;;) {
    const auto blank = commandLine.find(' ', start);
    if (blank == std::string_view::npos) {
      words.emplace_back(commandLine.substr(start));
      return words;
    }
    words.emplace_back(commandLine.substr(start, blank - start));
    start = blank + 1;
  }
}

std::string joinedCommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

std::vector<std::string> argumentList(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

namespace {
constexpr std::string_view kKnown =
    "--help, --version, --simulate[=FILE], --trace FILE, --log FILE, --scpi[=PORT], --trend, --headless";

// A port number 1 to 65535 in decimal digits only.
std::optional<std::uint16_t> portOf(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}
}  // namespace

OptionsResult parseOptions(const std::vector<std::string>& words) {
  OptionsResult r;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.rfind("--", 0) != 0) continue;
    auto takeValue = [&](std::string& into) {
      if (i + 1 >= words.size() || words[i + 1].empty() || words[i + 1].rfind("--", 0) == 0) {
        r.Error = "Velmora: option " + w + " needs a file name.\nKnown options: " + std::string(kKnown);
        return false;
      }
      into = words[++i];
      return true;
    };
    if (w == "--help") {
      r.Parsed.Help = true;
    } else if (w == "--version") {
      r.Parsed.Version = true;
    } else if (w == "--simulate") {
      r.Parsed.Simulate = true;
    } else if (w.rfind("--simulate=", 0) == 0) {
      r.Parsed.Simulate = true;
      r.Parsed.SceneFile = w.substr(11);
      if (r.Parsed.SceneFile.empty()) {
        r.Error = "Velmora: option --simulate= needs a scene file name.\nKnown options: " + std::string(kKnown);
        return r;
      }
    } else if (w == "--trace") {
      if (!takeValue(r.Parsed.TraceFile)) return r;
    } else if (w == "--log") {
      if (!takeValue(r.Parsed.LogFile)) return r;
    } else if (w == "--scpi") {
      r.Parsed.Scpi = true;
    } else if (w.rfind("--scpi=", 0) == 0) {
      const auto port = portOf(std::string_view(w).substr(7));
      if (!port) {
        r.Error = "Velmora: option --scpi= needs a port number from 1 to 65535.\nKnown options: " + std::string(kKnown);
        return r;
      }
      r.Parsed.Scpi = true;
      r.Parsed.ScpiPort = *port;
    } else if (w == "--trend") {
      r.Parsed.Trend = true;
    } else if (w == "--headless") {
      r.Parsed.Headless = true;
    } else {
      r.Error = "Velmora: unknown option " + w + "\nKnown options: " + std::string(kKnown);
      return r;
    }
  }
  return r;
}

std::string usageText() {
  return "Usage: Velmora [-usb] [--simulate[=FILE]] [--trace FILE] [--log FILE] [--scpi[=PORT]] [--trend]\n"
         "               [--headless]\n"
         "Operates the TransImpedance Amplifier instrument over its FTDI USB chip.\n"
         "\n"
         "  -usb              show the USB device list at start-up and wait\n"
         "  --simulate        use the built-in simulated instrument, not the hardware\n"
         "  --simulate=FILE   use the simulated instrument driven by a scene file\n"
         "  --trace FILE      append every port-byte stream written, raw, to FILE\n"
         "  --log FILE        write every reading to FILE as CSV\n"
         "  --scpi[=PORT]     serve SCPI remote control on the loopback interface,\n"
         "                    port " +
         std::to_string(kScpiDefaultPort) +
         " or PORT (anyone logged in here can reach it)\n"
         "  --trend           open the trend chart at start\n"
         "  --headless        run without a display or windows: the readings log, the\n"
         "                    bus trace and SCPI only; SIGTERM or SIGINT ends it\n"
         "  --help            print this text and exit\n"
         "  --version         print the version and exit\n"
         "\n"
         "Data files are found beside the program: VelmoraCfg/Velmora.stp (setup),\n"
         "VelmoraCfg/Velmora.cfg (settings), VelmoraCfg/VelmoraTrend.cfg (trend chart),\n"
         "VelmoraHlp/Velmora.htm (manual). Where the program's folder may not be\n"
         "written, the settings are kept in ~/.config/Velmora/, and a Velmora.stp\n"
         "placed there is read instead.\n";
}

std::string versionText() { return "Velmora " VELMORA_VERSION "\n"; }

}  // namespace velmora
