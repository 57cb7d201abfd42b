/*
 * Turns the program's command line into option settings and error texts, and holds the texts for
 * help and version. A line can be joined from argv and split again at blanks, while the option
 * parser works from a separate list that keeps each argument whole. parseOptions walks that list
 * once, stops at the first word it refuses, and checks conflicts between options only after the
 * last word. User text quoted in its errors first goes through an escaping step. Two further
 * tests, on platform names and on toolkit messages, share no state with the parser.
 */
#include "app/CmdWords.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "remote/MetricsServer.hpp"
#include "text/StringM.hpp"
#include "velmora/Version.hpp"

namespace velmora {

// Each blank closes one word, even an empty one. "a  b" gives "a", "" and "b", and "a " gives "a"
// and "", because the search after the last blank finds nothing and adds the empty rest.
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

// The loop starts at 1 to leave out the program name, so argc of 0 or 1 gives an empty line. Word
// borders are lost here: the arguments "my file" and "x" become "my file x", which splitCmdWords
// cuts into three words. Options are therefore read from argumentList.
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
// Appended to most of the parser's errors. It is kept by hand, so a new option needs an entry here
// and in kLongNames, a branch in parseOptions and a line in usageText.
constexpr std::string_view kKnown =
    "--help (-h), --version, --simulate[=FILE], --trace[=]FILE, --log[=]FILE, --scpi[=PORT], --scpi-any-user, "
    "--trend, --headless, --fast, --high-resolution, --metrics[=[ADDRESS:]PORT], --serial[=]SERIAL";

// A port number 1 to 65535 in decimal digits only.
std::optional<std::uint16_t> portOf(std::string_view text) {
  // Five digits at most keep the sum below 100000, so it cannot overflow before the range test.
  // Leading zeros count as digits: "00080" is port 80, "000080" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The long options that a single dash in front would turn into a plain word.
constexpr std::array<std::string_view, 13> kLongNames = {
    "simulate", "trace",           "log",  "scpi",  "scpi-any-user", "trend", "headless", "help", "version",
    "metrics",  "high-resolution", "fast", "serial"};

// For a long option written with one dash ("-simulate", "-scpi=5100",
// "-trace"): the option meant ("--simulate", "--scpi=5100", "--trace FILE").
std::optional<std::string> doubleDashOf(const std::string& word) {
  if (word.size() < 2 || word[0] != '-' || word[1] == '-') return std::nullopt;
  const std::string_view rest = std::string_view(word).substr(1);
  // The name must end the word or be followed by '='. For "-scpi-any-user" the entry "scpi"
  // matches as a prefix but is followed by '-', so the loop goes on to the longer name. "-usb" and
  // "-h" match no entry and give nullopt.
  for (const std::string_view name : kLongNames) {
    if (rest.substr(0, name.size()) != name) continue;
    if (rest.size() > name.size() && rest[name.size()] != '=') continue;
    // The word is kept with its value and gains one dash, so "-scpi=5100" gives "--scpi=5100". The
    // result is ready for a message, already escaped, and is not meant to be parsed again.
    if (name == "simulate" || name == "scpi") return "-" + printableArgument(word);
    if (name == "trace" || name == "log") return "--" + std::string(name) + " FILE";
    if (name == "serial") return "--serial=SERIAL";
    return "--" + std::string(name);
  }
  return std::nullopt;
}

// A word that can stand in the hint as it is, without quoting for the shell.
bool plainForShell(std::string_view word) {
  // A leading dash is refused because the word could be read as an option; an empty word would
  // vanish from the hint.
  if (word.empty() || word[0] == '-') return false;
  for (const char c : word) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("._/+,:@%-").find(c) != std::string_view::npos;
    if (!safe) return false;
  }
  return true;
}

// The same file, also through another spelling ("./a", "d/../a", a link).
bool sameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  // The error_code overloads keep a file system failure from throwing; a failure just leads to the
  // comparison by spelling.
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    // With both files present the file system itself decides, which also sees through links. If
    // the query fails, for instance because a file has just gone, the code below still gives an
    // answer.
    const bool same = fs::equivalent(a, b, ec);
    if (!ec) return same;
  }
  // Used when a file does not exist yet, as is usual for an output file. The path is made
  // absolute, then the part that exists is resolved and the rest is tidied by text alone. Each
  // failed step falls back to a purely textual form, so "./a" and "a" still compare equal.
  const auto spelled = [](const std::string& path) {
    std::error_code e;
    fs::path full = fs::absolute(path, e);
    if (e) return fs::path(path).lexically_normal();
    fs::path resolved = fs::weakly_canonical(full, e);
    return e ? full.lexically_normal() : resolved;
  };
  return spelled(a) == spelled(b);
}
}  // namespace

// On a refusal Error is set and Parsed keeps whatever was read up to then, so a caller must look
// at Error first. When an option with a value is repeated, the later value replaces the earlier
// one.
OptionsResult parseOptions(const std::vector<std::string>& words) {
  OptionsResult r;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // This test has to come before the skip of words without "--", or "-simulate" would be passed
    // over in silence. A word already taken as another option's value is not tested, since the
    // index has moved past it.
    if (const auto meant = doubleDashOf(w)) {
      r.Error = "Velmora: " + printableArgument(w) + " is not an option: did you mean " + *meant +
                "?\nKnown options: " + std::string(kKnown);
      return r;
    }
    if (w == "-h") {
      r.Parsed.Help = true;
      continue;
    }
    if (w.rfind("--", 0) != 0) continue;
    // The value of --simulate and --scpi may follow '=' or stand as the next
    // word; a next word that cannot be that value is refused, not dropped.
    // ("-usb" keeps its meaning there, and a word with a dash is no scene file.)
    if ((w == "--simulate" || w == "--scpi") && i + 1 < words.size() && words[i + 1] != "-usb" &&
        words[i + 1].rfind("--", 0) != 0 && !doubleDashOf(words[i + 1])) {
      // Reached only when the next word is neither "-usb", nor a "--" word, nor a long option with
      // one dash. After "--simulate -fast" the bare option is accepted below, and "-fast" gets its
      // own hint in the next round.
      const std::string& next = words[i + 1];
      const bool scpi = w == "--scpi";
      // The extra step of the index consumes the value, so the loop does not meet it again as a
      // word of its own.
      if (scpi && portOf(next)) {
        r.Parsed.Scpi = true;
        r.Parsed.ScpiPort = *portOf(next);
        r.Parsed.ScpiPortGiven = true;
        ++i;
        continue;
      }
      if (!scpi && !next.empty() && next[0] != '-') {
        r.Parsed.Simulate = true;
        r.Parsed.SceneFile = next;
        ++i;
        continue;
      }
      // What arrives here is a word after --scpi that is no port, such as "70000", or a word after
      // --simulate that is empty or starts with a dash, such as "-h".
      const std::string value = scpi ? "PORT" : (plainForShell(next) ? next : "FILE");
      r.Error = "Velmora: option " + w + " takes " +
                (scpi ? "a port number from 1 to 65535" : std::string("a scene file name")) + ", not the word '" +
                printableArgument(next) + "' after it: did you mean " + w + "=" + value +
                "?\nKnown options: " + std::string(kKnown);
      return r;
    }
    // Takes the next word as the value and moves the index over it. A missing or empty word, or
    // one starting with "--", is refused, so that "--trace --fast" does not use an option as a
    // file name. On false the error is already set and the caller returns at once.
    auto takeValue = [&](std::string& into) {
      if (i + 1 >= words.size() || words[i + 1].empty() || words[i + 1].rfind("--", 0) == 0) {
        r.Error = "Velmora: option " + w + " needs a file name.\nKnown options: " + std::string(kKnown);
        return false;
      }
      into = words[++i];
      return true;
    };
    // --trace=FILE and --log=FILE: the same file as --trace FILE and --log FILE.
    auto takeAttached = [&](std::string_view name, std::string& into) {
      // The extra 1 skips the '=': for "--trace=a.bin" the name has 7 characters and the value
      // starts at 8. Unlike the separate form, this one also takes a file name that begins with
      // "--".
      into = w.substr(name.size() + 1);
      if (into.empty()) {
        r.Error =
            "Velmora: option " + std::string(name) + "= needs a file name.\nKnown options: " + std::string(kKnown);
        return false;
      }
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
      // 11 is the length of "--simulate=". The offsets 7 for "--scpi=", 9 for "--serial=" and 10
      // for "--metrics=" below follow the same rule and must change with the names.
      r.Parsed.SceneFile = w.substr(11);
      if (r.Parsed.SceneFile.empty()) {
        r.Error = "Velmora: option --simulate= needs a scene file name.\nKnown options: " + std::string(kKnown);
        return r;
      }
    } else if (w == "--trace") {
      if (!takeValue(r.Parsed.TraceFile)) return r;
    } else if (w.rfind("--trace=", 0) == 0) {
      if (!takeAttached("--trace", r.Parsed.TraceFile)) return r;
    } else if (w == "--log") {
      if (!takeValue(r.Parsed.LogFile)) return r;
    } else if (w.rfind("--log=", 0) == 0) {
      if (!takeAttached("--log", r.Parsed.LogFile)) return r;
    } else if (w == "--scpi") {
      // The port stays as it was and ScpiPortGiven is not touched, which lets later code tell a
      // port the user named from the default.
      r.Parsed.Scpi = true;
    } else if (w.rfind("--scpi=", 0) == 0) {
      const auto port = portOf(std::string_view(w).substr(7));
      if (!port) {
        r.Error = "Velmora: option --scpi= needs a port number from 1 to 65535.\nKnown options: " + std::string(kKnown);
        return r;
      }
      r.Parsed.Scpi = true;
      r.Parsed.ScpiPort = *port;
      r.Parsed.ScpiPortGiven = true;
    } else if (w == "--serial" || w.rfind("--serial=", 0) == 0) {
      std::string serial;
      if (w == "--serial") {
        // An empty next word passes this test and is judged by serialNumberOk, like the empty
        // value of "--serial=".
        if (i + 1 >= words.size() || words[i + 1].rfind("--", 0) == 0) {
          r.Error =
              "Velmora: option --serial needs the instrument's serial number.\nKnown options: " + std::string(kKnown);
          return r;
        }
        serial = words[++i];
      } else {
        serial = w.substr(9);
      }
      if (!serialNumberOk(serial)) {
        r.Error =
            "Velmora: option --serial takes a serial number of 1 to 15 printable characters without blanks, "
            "not '" +
            printableArgument(serial) + "'.\nKnown options: " + std::string(kKnown);
        return r;
      }
      r.Parsed.Serial = serial;
    } else if (w == "--trend") {
      r.Parsed.Trend = true;
    } else if (w == "--headless") {
      r.Parsed.Headless = true;
    } else if (w == "--scpi-any-user") {
      r.Parsed.ScpiAnyUser = true;
    } else if (w == "--fast") {
      r.Parsed.Fast = true;
    } else if (w == "--high-resolution") {
      r.Parsed.HighResolution = true;
    } else if (w == "--metrics" || w.rfind("--metrics=", 0) == 0) {
      const std::string value = w.size() > 10 ? w.substr(10) : std::string();
      // A length of 10 is "--metrics=" with nothing after it, refused before the address is
      // parsed. The bare "--metrics" has length 9 and hands an empty text to parseMetricsAddress.
      if (w.size() == 10 || !scpi::parseMetricsAddress(value, r.Parsed.MetricsAt)) {
        r.Error = "Velmora: option --metrics= needs PORT, ADDRESS:PORT or [IPV6]:PORT with a numeric address, not " +
                  printableArgument(value) + ".\nKnown options: " + std::string(kKnown);
        return r;
      }
      r.Parsed.Metrics = true;
    } else {
      // Options without a value are compared as whole words, so "--trend=1" and a lone "--" end
      // here too.
      r.Error = "Velmora: unknown option " + printableArgument(w) + "\nKnown options: " + std::string(kKnown);
      return r;
    }
  }
  // These checks wait until all words are read, because the options may come in either order.
  const Options& o = r.Parsed;
  if (o.Fast && o.HighResolution) {
    r.Error =
        "Velmora: --fast and --high-resolution exclude each other: the converters run either at 240 "
        "results a second (12 bits) or at 15 (16 bits)";
    return r;
  }
  if (!o.TraceFile.empty() && !o.LogFile.empty() && sameFile(o.TraceFile, o.LogFile)) {
    r.Error = "Velmora: --trace " + printableArgument(o.TraceFile) + " and --log " + printableArgument(o.LogFile) +
              " are the same file: the bus trace and the readings log need one file each";
  }
  return r;
}

// Doubling the backslash keeps the output unambiguous: a typed backslash followed by n shows as
// two backslashes and n, a real line feed as one backslash and n.
std::string printableArgument(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  const auto hex = [&](unsigned char byte) {
    out += "\\x";
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  };
  std::size_t i = 0;
  while (i < text.size()) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be negative and
    // fail the comparisons and the table index.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default:
          if (byte < 0x20 || byte == 0x7F) {
            hex(byte);
          } else {
            out.push_back(static_cast<char>(byte));
          }
      }
      ++i;
      continue;
    }
    // A UTF-8 sequence: its length from the lead byte, then the code point,
    // which must be the shortest form, no surrogate, at most U+10FFFF.
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    // The mask drops the length bits of the lead byte, and each following byte adds six bits. For
    // E2 82 AC that is 0x2, then 0x82, then 0x20AC.
    char32_t point = byte & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    bool valid = length != 0 && i + length <= text.size();
    // Testing valid first keeps the loop from reading beyond the text when a sequence is cut off
    // at its end.
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      point = (point << 6) | (next & 0x3F);
    }
    // Indexed by sequence length; the first two entries are fillers. C0 AF decodes to 0x2F, below
    // the 0x80 that two bytes require, and is refused as an overlong form.
    static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && point >= kShortest[length] && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
    if (!valid) {
      // Only one byte is consumed, so the next one is examined afresh: C3 followed by 'A' gives
      // \xC3A and the letter survives.
      hex(byte);
      ++i;
      continue;
    }
    // Such a character is valid UTF-8 but can still steer a terminal. U+0085, the bytes C2 85, is
    // written as \xC2\x85.
    if (point <= 0x9F) {  // C1 control
      for (std::size_t k = 0; k < length; ++k) hex(static_cast<unsigned char>(text[i + k]));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

// Only the start of the message is compared, so whatever the toolkit adds after it does not
// matter. A change in the toolkit's wording would make this return false.
bool isWaylandLossMessage(std::string_view message) {
  return message.rfind("The Wayland connection broke", 0) == 0 ||
         message.rfind("The Wayland connection experienced a fatal error", 0) == 0;
}

// The last "-platform" that has a word after it wins over earlier ones and over qpaPlatform; one
// at the very end is ignored. The null test is needed because a string may not be built from a
// null pointer.
bool needsWindowSystem(const char* qpaPlatform, const std::vector<std::string>& words) {
  std::string platform = qpaPlatform != nullptr ? qpaPlatform : "";
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "-platform") platform = words[i + 1];
  }
  if (platform.empty()) return true;
  std::string_view list = platform;
  for (;;) {
    // One name is taken per round, up to the next ';' or the end. "wayland;xcb" gives true,
    // "xcb;offscreen" gives false at the second name, and "xcb:arg" counts as "xcb". An empty
    // name, as after the ';' in "xcb;", also gives false.
    const std::size_t end = list.find(';');
    std::string_view name = list.substr(0, end);
    name = name.substr(0, name.find(':'));  // plugin arguments follow a colon
    if (name != "xcb" && name.rfind("wayland", 0) != 0) return false;
    if (end == std::string_view::npos) return true;
    list.remove_prefix(end + 1);
  }
}

// The two default ports are inserted from their constants, so the text follows a change of either.
std::string usageText() {
  return "Usage: Velmora [-usb] [--simulate[=FILE]] [--trace[=]FILE] [--log[=]FILE] [--scpi[=PORT]] [--trend]\n"
         "               [--scpi-any-user] [--headless] [--fast | --high-resolution]\n"
         "               [--metrics[=[ADDRESS:]PORT]] [--serial[=]SERIAL]\n"
         "       Velmora -h | --help | --version\n"
         "Operates the TransImpedance Amplifier instrument over its FTDI USB chip.\n"
         "\n"
         "  -usb              show the USB device list at start-up and wait\n"
         "  --simulate        use the built-in simulated instrument, not the hardware\n"
         "  --simulate=FILE   use the simulated instrument driven by a scene file\n"
         "                    (every value may also follow as the next word)\n"
         "  --trace FILE      append every port-byte stream written, raw, to FILE\n"
         "  --log FILE        write every reading to FILE as CSV\n"
         "  --scpi[=PORT]     serve SCPI remote control on the loopback interface,\n"
         "                    port " +
         std::to_string(kScpiDefaultPort) +
         " or PORT; only this user's programs may connect. Without\n"
         "                    PORT, a port in use (another copy's) gives the next free\n"
         "                    one above it; the port is printed\n"
         "  --serial=SERIAL   drive the instrument with this serial number, whatever\n"
         "                    the setup file's USB line names; one copy per instrument\n"
         "  --scpi-any-user   let programs of every user on this machine connect to SCPI\n"
         "  --trend           open the trend chart at start\n"
         "  --fast            fast readings: each channel read as soon as its converter\n"
         "                    has a new result, up to 240 a second at 12 bits\n"
         "  --high-resolution high-resolution readings: the converters at 15 results a\n"
         "                    second with 16-bit codes, 16 times finer steps\n"
         "  --metrics[=[ADDRESS:]PORT]\n"
         "                    serve the readings for Prometheus at GET /metrics, port " +
         std::to_string(scpi::kMetricsDefaultPort) +
         " or PORT,\n"
         "                    on the loopback interface unless a numeric ADDRESS is given;\n"
         "                    read-only, open to every user who can reach it\n"
         "  --headless        run without a display or windows: the readings log, the\n"
         "                    bus trace and SCPI only; SIGTERM or SIGINT ends it\n"
         "  -h, --help        print this text and exit\n"
         "  --version         print the version and exit\n"
         "\n"
         "Data files are found beside the program: VelmoraCfg/Velmora.stp (setup),\n"
         "VelmoraCfg/Velmora.cfg (settings), VelmoraCfg/VelmoraTrend.cfg (trend chart),\n"
         "VelmoraCfg/VelmoraSettings.cfg (reading mode), VelmoraHlp/Velmora.htm (manual).\n"
         "Where the program's folder may not be written, the settings are kept in\n"
         "~/.config/Velmora/, and a Velmora.stp placed there is read instead. An\n"
         "installed copy (the Debian package) never\n"
         "writes beside itself and reads ~/.config/Velmora/Velmora.stp, else\n"
         "/etc/velmora/Velmora.stp.\n"
         "An instrument named by --serial other than the setup file's keeps its own\n"
         "settings in VelmoraCfg/instruments/SERIAL/ (the setup file stays shared).\n";
}

// The literals are joined at compile time, so VELMORA_VERSION must be a string literal.
std::string versionText() { return "Velmora " VELMORA_VERSION "\n"; }

}  // namespace velmora
