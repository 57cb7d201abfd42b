// The instrument setup file: a hand-written [VELMORA] section of key lines
// that sets the SetupValues. Read at start-up and on every device
// re-initialisation; a missing or damaged file is never reported.
// Depends on text/ and state/.
#pragma once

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

// Whether the setup file is there and names the device: a file without a USB
// line in its [VELMORA] section leaves the built-in choice in force.
enum class SetupUsb { NoFile, NoUsbKey, Named };
SetupUsb setupUsbKey(const PathRule& paths);

}  // namespace velmora
