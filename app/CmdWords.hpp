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
  bool Trend = false;     // --trend: open the trend chart at start
  bool Headless = false;  // --headless: no display, no windows
};

struct OptionsResult {
  Options Parsed;
  std::string Error;  // set when a word was not understood; exit status 2
};

// Reads the words that start with "--"; every other word is left to the
// start-up steps (only "-usb" has a meaning there).
OptionsResult parseOptions(const std::vector<std::string>& words);

// Texts printed by --help and --version.
std::string usageText();
std::string versionText();

}  // namespace velmora
