// The instrument setup file: a hand-written [VELMORA] section of key lines
// that sets the SetupValues. Read at start-up and on every device
// re-initialisation; a missing or damaged file leaves the defaults, and
// readSetupReport says which it was, and which line failed, for the messages.
// Depends on text/, state/ and frontend/State (SetupUsb).
#pragma once

#include <string>

#include "frontend/State.hpp"
#include "state/SetupValues.hpp"
#include "text/StringM.hpp"

namespace velmora {

// All setup values to their built-in defaults.
void sbrSetupDefaults(SetupValues& setup);
// Reads the setup file over the values held. End of file keeps what was read;
// any other failure (no file, a USB number outside 16 bits, an over-long line)
// restores all defaults.
void sbrReadSetup(SetupValues& setup, const PathRule& paths);
// The setup file's full path.
std::string fntSetupPath(const PathRule& paths);

// Whether the setup file is there and names the device (SetupUsb, kept in
// the published state).
SetupUsb setupUsbKey(const PathRule& paths);

// What reading the setup file found, as sbrReadSetup reads it.
struct SetupReport {
  enum class Outcome { Read, Missing, Unreadable, BadLine };
  Outcome Result = Outcome::Missing;
  bool NamesUsb = false;  // its [VELMORA] section has a USB line (read whole)
  int Line = 0;           // BadLine: the line that failed, counted from 1
  std::string LineText;   // its start, raw (at most 60 bytes, "..." after a longer one)
  std::string Why;        // what was wrong with the line, or why the file cannot be read
};
SetupReport readSetupReport(const PathRule& paths);
// The setup file's USB key as a report found it.
SetupUsb setupUsbOf(const SetupReport& report);

}  // namespace velmora
