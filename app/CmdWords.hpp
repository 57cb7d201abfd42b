// The command line as the program keeps it (CmdWords) and the "--" options
// that select the simulator, the bus trace and the readings log.
// Depends on frontend/Commands (the default port) and the standard library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/Commands.hpp"
#include "remote/MetricsServer.hpp"

namespace velmora {

// The text after the program name split at every single blank, in order, with
// no trimming: two blanks give an empty word; an empty line gives no words.
std::vector<std::string> splitCmdWords(std::string_view commandLine);
// The command line text of argv: the arguments after the program name joined
// with single blanks.
std::string joinedCommandLine(int argc, const char* const* argv);
// The arguments after the program name, each one word as it was passed, for
// the "--" options: a file name with blanks in it stays whole.
std::vector<std::string> argumentList(int argc, const char* const* argv);

struct Options {
  bool Help = false;
  bool Version = false;
  bool Simulate = false;
  std::string SceneFile;  // --simulate=FILE
  std::string TraceFile;  // --trace FILE
  std::string LogFile;    // --log FILE
  bool Scpi = false;      // --scpi[=PORT]: serve remote control from the start
  std::uint16_t ScpiPort = kScpiDefaultPort;
  bool Trend = false;           // --trend: open the trend chart at start
  bool Headless = false;        // --headless: no display, no windows
  bool ScpiAnyUser = false;     // --scpi-any-user: SCPI clients of other users too
  bool Fast = false;            // --fast: fast mode for this run
  bool HighResolution = false;  // --high-resolution: high-resolution mode for this run
  bool Metrics = false;         // --metrics[=[ADDRESS:]PORT]: the Prometheus page
  scpi::MetricsAddress MetricsAt{};
  bool ScpiPortGiven = false;  // --scpi=PORT named the port (else the default, or the next free one)
  std::string Serial;          // --serial=SERIAL: the instrument with that serial number
};

struct OptionsResult {
  Options Parsed;
  std::string Error;  // set when a word was not understood; exit status 2
};

// Reads the words that start with "--"; every other word is left to the
// start-up steps (only "-usb" has a meaning there). Refused with a hint, so
// that nothing asked for is silently dropped: a long option with one dash
// ("-simulate"), a word right after a bare --simulate or --scpi (their value
// goes after '='; "-usb" keeps its meaning there), and --trace and --log
// naming the same file by any spelling (the bus trace's bytes would run into
// the CSV). --serial takes 1 to 15 printable ASCII characters without blanks
// (an FTDI serial number), after '=' or as the next word. Every argument quoted in an error is passed through
// printableArgument.
OptionsResult parseOptions(const std::vector<std::string>& words);

// An argument as a message may quote it: tab, line feed and carriage return as
// \t \n \r, a backslash doubled, every other byte below 0x20, 0x7F, a C1
// control (U+0080 to U+009F) and every byte that is not part of valid UTF-8 as
// \xHH, so that a terminal shows the text and never acts on it.
std::string printableArgument(std::string_view text);

// True when the toolkit would start on a window system (X11 or Wayland) and so
// needs a display: the platform named by "-platform NAME" among the arguments
// (the toolkit's own word), else by qpaPlatform ($QT_QPA_PLATFORM); none or an
// empty one means the default, a window system. A list "a;b" counts when every
// name in it is "xcb" or starts with "wayland".
bool needsWindowSystem(const char* qpaPlatform, const std::vector<std::string>& words);

// True for the toolkit's last words on a Wayland connection that broke (the
// compositor ended or crashed): the process ends right after them, without
// running exit handlers.
bool isWaylandLossMessage(std::string_view message);

// Texts printed by --help and --version.
std::string usageText();
std::string versionText();

}  // namespace velmora
