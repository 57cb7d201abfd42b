/*
 * Settles which instrument a start is for and where its files live. chooseInstrument weighs the
 * serial asked for against the setup file's USB line and builds the key; instrumentPaths then
 * moves the paths only for a choice that is not Own.
 */
#include "app/Instrument.hpp"

#include <filesystem>

#include "app/SetupM.hpp"

namespace velmora {

void applySerialChoice(SetupValues& setup, const std::string& serial) {
  if (serial.empty()) return;
  setup.UsbIndex = 0;
  setup.UsbSerial = serial;
}

std::string namedInstrumentKey(const std::string& serial, bool simulated) {
  if (serial.empty()) return {};
  return (simulated ? "simulated-serial-" : "serial-") + serial;
}

InstrumentChoice chooseInstrument(const std::string& serial, bool simulated, const PathRule& paths) {
  SetupValues asked;
  sbrSetupDefaults(asked);
  sbrReadSetup(asked, paths);
  InstrumentChoice choice;
  choice.Serial = serial;
  // Compared before applySerialChoice overwrites the USB line; afterwards every serial would
  // match.
  choice.Own = serial.empty() || (asked.UsbIndex == 0 && asked.UsbSerial == serial);
  applySerialChoice(asked, serial);
  if (!serial.empty()) {
    choice.Key = namedInstrumentKey(serial, simulated);
  } else if (simulated) {
    choice.Key = "simulated";
  } else {
    // UsbIndex 0 means the device is named by its serial number; UsbIndex 2 gives "place-2".
    choice.Key = asked.UsbIndex == 0 ? "serial-" + asked.UsbSerial : "place-" + std::to_string(asked.UsbIndex);
  }
  return choice;
}

PathRule instrumentPaths(PathRule paths, const InstrumentChoice& choice) {
  if (choice.Own) return paths;
  paths.setInstrument(instrumentFolderName(choice.Serial));
  makePrivateFolder(std::filesystem::path(paths.cfgSavePath()).parent_path().string());
  return paths;
}

}  // namespace velmora
