// Which instrument a start is for: the one --serial names, whatever the setup
// file's USB line says, else the setup file's own. Each instrument runs in a
// process of its own; this says how the process tells its instrument apart
// from the others: the key of its running-copy socket, window and lock, and
// where its own files live (another instrument than the setup file's keeps
// them in a folder of its own, see PathRule::setInstrument).
// Depends on app/SetupM and text/.
#pragma once

#include <string>

#include "state/SetupValues.hpp"
#include "text/StringM.hpp"

namespace velmora {

struct InstrumentChoice {
  std::string Serial;  // from --serial; empty: the setup file's instrument
  // The setup file's own instrument (no --serial, or --serial names the
  // serial number the setup file's USB line names): its files stay where they
  // always were.
  bool Own = true;
  // Names the instrument for the running-copy rule and the instrument lock:
  // "serial-<serial>" or "place-<N>" for a real device, as the setup file (or
  // --serial) asks for it; "simulated", or "simulated-serial-<serial>".
  std::string Key;
};

// The key of an instrument named by --serial, known without the setup file;
// empty for an empty serial.
std::string namedInstrumentKey(const std::string& serial, bool simulated);

// Reads the setup file through paths (read only) to compare its USB line.
InstrumentChoice chooseInstrument(const std::string& serial, bool simulated, const PathRule& paths);

// The serial number --serial names in place of the setup file's USB line; no
// change for an empty serial.
void applySerialChoice(SetupValues& setup, const std::string& serial);

// The path rule of the chosen instrument: for another instrument than the
// setup file's, its own folder beside the shared one (made here, private, so
// that every file kept in it can be written from the first run on).
PathRule instrumentPaths(PathRule paths, const InstrumentChoice& choice);

}  // namespace velmora
