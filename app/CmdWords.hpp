// The command line as the program keeps it (CmdWords) and the "--" options
// that select the simulator, the bus trace and the readings log.
// Depends on the standard library only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The text after the program name split at every single blank, in order, with
// no trimming: two blanks give an empty word; an empty line gives no words.
std::vector<std::string> fntSplitCmdWords(std::string_view commandLine);
// The command line text of argv: the arguments after the program name joined
// with single blanks.
std::string fntCommandLine(int argc, const char* const* argv);
// The arguments after the program name, each one word as it was passed, for
// the "--" options: a file name with blanks in it stays whole.
std::vector<std::string> fntArguments(int argc, const char* const* argv);

struct Options {
  bool help = false;
  bool version = false;
  bool simulate = false;
  std::string sceneFile;  // --simulate=FILE
  std::string traceFile;  // --trace FILE
  std::string logFile;    // --log FILE
  bool scpi = false;      // --scpi[=PORT]: serve remote control from the start
  std::uint16_t scpiPort = 5025;
  bool trend = false;  // --trend: open the trend chart at start
};

struct OptionsResult {
  Options options;
  std::string error;  // set when a word was not understood; exit status 2
};

// Reads the words that start with "--"; every other word is left to the
// start-up steps (only "-usb" has a meaning there).
OptionsResult fntParseOptions(const std::vector<std::string>& words);

// Texts printed by --help and --version.
std::string fntUsageText();
std::string fntVersionText();

}  // namespace velmora
