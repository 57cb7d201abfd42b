#include "app/DeviceSupervisor.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "app/Instrument.hpp"
#include "app/SetupM.hpp"

namespace velmora {

DeviceSupervisor::DeviceSupervisor(FtDriver& driver, USBPortM& port, SetupValues& setup, const PathRule& paths,
                                   Recorder& recorder, ReadingsFeed& feed, bool simulated, std::string serial,
                                   std::function<double()> clock)
    : driver_(driver),
      port_(port),
      setup_(setup),
      paths_(paths),
      recorder_(recorder),
      feed_(feed),
      simulated_(simulated),
      serial_(std::move(serial)),
      clock_(std::move(clock)) {}

void DeviceSupervisor::changed() {
  if (events_.Changed) events_.Changed();
}

std::string DeviceSupervisor::openSerial() const {
  // Named by the setup file (or --serial), or learnt from the list when it
  // was opened by its place.
  return setup_.UsbIndex == 0 ? setup_.UsbSerial : placeSerial_;
}

void DeviceSupervisor::reopen() {
  port_.sbrCloseUsb();
  sbrReadSetup(setup_, paths_);
  applySerialChoice(setup_, serial_);
  // A device opened by its place is taken back by its serial number, wherever
  // it sits now, and no other device is ever opened in its place.
  const std::int16_t askedPlace = setup_.UsbIndex;
  const bool byRememberedSerial = askedPlace != 0 && askedPlace == placeIndex_ && !placeSerial_.empty();
  if (byRememberedSerial) {
    setup_.UsbIndex = 0;
    setup_.UsbSerial = placeSerial_;
  }
  port_.sbrInitUsb();
  // A reopened device may have been through a power-up.
  if (isSet(port_.UsbOk()) && events_.Opened) events_.Opened();
  if (isSet(port_.UsbOk()) && askedPlace != 0 && !byRememberedSerial) {
    const auto serials = listedSerials();
    placeSerial_ = serials && static_cast<std::size_t>(askedPlace) < serials->size() && askedPlace > 0
                       ? (*serials)[static_cast<std::size_t>(askedPlace)]
                       : std::string();
    placeIndex_ = askedPlace;
  }
  noteSetup(askedPlace);
  lastOpenAttempt_ = clock_();
  follow();
}

std::optional<std::vector<std::string>> DeviceSupervisor::listedSerials() {
  // One enumeration of the driver's list, whatever the caller looks up in it.
  std::uint32_t count = 0;
  if (driver_.createDeviceInfoList(count) != kFtOk) return std::nullopt;
  std::vector<std::string> serials;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t flags = 0, type = 0, id = 0, locId = 0;
    std::array<char, 16> serial{};
    std::array<char, 64> description{};
    FtHandle handle = 0;
    const bool read = driver_.getDeviceInfoDetail(i, flags, type, id, locId, serial, description, handle) == kFtOk;
    serials.emplace_back(read ? trimBlanks(std::string_view(serial.data(), strnlen(serial.data(), serial.size())))
                              : "");
  }
  return serials;
}

void DeviceSupervisor::noteSetup(std::int16_t askedPlace) {
  // Every text taken from the file or the system is quoted with its control
  // characters escaped, so that the message cannot act on the terminal.
  const std::string path = printableArgument(fntSetupPath(paths_));
  const SetupReport report = readSetupReport(paths_);
  const SetupUsb usbKey = setupUsbOf(report);
  // The simulated instrument answers whatever the setup file asks for, and
  // --serial names the device whatever the file says.
  if (!simulated_) setupNaming_ = serial_.empty() ? usbKey : SetupUsb::Named;
  std::string note;
  switch (report.Result) {
    case SetupReport::Outcome::Missing: note = "No setup file at " + path + "; the defaults ask for "; break;
    case SetupReport::Outcome::Unreadable:
      note =
          "The setup file " + path + " cannot be read (" + printableArgument(report.Why) + "); the defaults ask for ";
      break;
    case SetupReport::Outcome::BadLine:
      note = "The setup file " + path + " is not used: its line " + std::to_string(report.Line) + " \"" +
             printableArgument(report.LineText) + "\" fails (" + report.Why + "); the defaults ask for ";
      break;
    case SetupReport::Outcome::Read:
      note = report.NamesUsb
                 ? "The setup file " + path + " asks for "
                 : "The setup file " + path + " names no USB key (USB = place, serial number); the default asks for ";
      break;
  }
  if (!serial_.empty()) note = "The command line (--serial) asks for ";
  if (askedPlace == 0) {
    note += "the device with serial number " + printableArgument(setup_.UsbSerial);
  } else {
    note += "the device at place " + std::to_string(askedPlace) + " of the list (Dev #" +
            std::to_string(askedPlace + 1) + ")";
    if (!placeSerial_.empty() && placeIndex_ == askedPlace)
      note += ", serial number " + printableArgument(placeSerial_);
  }
  const bool opened = isSet(port_.UsbOk());
  if (opened) {
    note += ": opened.";
  } else {
    // The open's own words, before the listing below asks the driver anew.
    const std::string why = driver_.lastErrorText();
    const auto serials = listedSerials();
    const std::size_t count = serials ? serials->size() : 0;
    bool present = false;
    if (askedPlace == 0 || (!placeSerial_.empty() && placeIndex_ == askedPlace)) {
      const std::string wanted = askedPlace == 0 ? setup_.UsbSerial : placeSerial_;
      present = serials && std::find(serials->begin(), serials->end(), wanted) != serials->end();
      note += present ? "; it is there but could not be opened" : "; no device with that serial number is plugged in";
    } else if (askedPlace < 0) {
      note += "; a place below 0 is no place of the list";
    } else if (static_cast<std::size_t>(askedPlace) >= count) {
      note += "; the list has " + std::to_string(count) + " device" + (count == 1 ? "" : "s");
    } else {
      present = true;
      note += "; it could not be opened";
    }
    if (present && !why.empty()) note += " (" + printableArgument(why) + ")";
    note += ".";
  }
  // Standard error hears of a device not opened once per reason, not at every retry.
  if (!opened && note != lastSetupNote_) std::fprintf(stderr, "Velmora: %s\n", note.c_str());
  lastSetupNote_ = note;
  recorder_.setNoDeviceReason(note);
  recorder_.setInstrument(instrumentText(setup_));
}

std::string DeviceSupervisor::instrumentText(const SetupValues& setup) const {
  if (simulated_) return serial_.empty() ? "simulated" : serial_ + " (simulated)";
  // The serial number the device was opened by (or is asked for); a device
  // asked for by its place, before it was first opened, by that place.
  if (setup.UsbIndex == 0) return printableArgument(setup.UsbSerial);
  if (!placeSerial_.empty() && placeIndex_ == setup.UsbIndex) return printableArgument(placeSerial_);
  return "Dev #" + std::to_string(setup.UsbIndex + 1);
}

void DeviceSupervisor::retry() {
  if (isSet(port_.UsbOk())) return;
  if (clock_() - lastOpenAttempt_ < retrySeconds_) return;
  reopen();
}

void DeviceSupervisor::follow() {
  const bool usable = isSet(port_.UsbOk());
  if (deviceUsable_ == usable) return;
  const bool first = !deviceUsable_.has_value();
  deviceUsable_ = usable;
  if (events_.UsableChanged) events_.UsableChanged();
  if (first) {
    if (!usable) recorder_.noteNoDevice();
    changed();
    return;
  }
  if (usable) {
    // Back only once a service has gone through (a chip that opens but does
    // not echo is lost again before that, and then was never back).
    awaitingBack_ = true;
    // Back after a power cycle perhaps: the wiper goes where the factor says.
    if (events_.Reconnected) events_.Reconnected();
    changed();
    return;
  }
  // The next try to open it comes retrySeconds_ after the loss: twice as long
  // as the last one for a device that failed before any service went through.
  const double now = clock_();
  lastOpenAttempt_ = now;
  if (awaitingBack_) {
    awaitingBack_ = false;
    retrySeconds_ = std::min(2 * retrySeconds_, kMaxRetrySeconds);
    changed();
    return;
  }
  retrySeconds_ = kRetrySeconds;
  publishEvent(false, now);
  changed();
}

void DeviceSupervisor::served(double seconds) {
  if (!awaitingBack_) return;
  awaitingBack_ = false;
  retrySeconds_ = kRetrySeconds;
  publishEvent(true, seconds);
}

void DeviceSupervisor::publishEvent(bool back, double seconds) {
  Reading r;
  r.Kind = back ? ReadingKind::DeviceBack : ReadingKind::DeviceLost;
  r.Seconds = seconds;
  r.DeviceUsable = back;
  feed_.publish(std::move(r));
}

}  // namespace velmora
