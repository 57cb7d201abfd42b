// Which device the program drives and whether it is there: the setup file
// (or --serial) read again at every open, the open itself, a device asked
// for by its place taken back by its serial number, what standard error and
// the device list are told when it is not opened, and the retries while no
// device is usable (every 2 s, twice as long after each loss of a device
// that opened but never served, up to 64 s). A loss and a return (once a
// service has gone through) are published on the readings feed.
// Depends on usb/, state/, app/SetupM, app/Recorder and frontend/Readings.
//
// Errors: none are thrown; a device that cannot be opened is a state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Recorder.hpp"
#include "frontend/Readings.hpp"
#include "frontend/State.hpp"
#include "state/SetupValues.hpp"
#include "text/StringM.hpp"
#include "usb/FtDriver.hpp"
#include "usb/USBPortM.hpp"

namespace velmora {

class DeviceSupervisor {
 public:
  static constexpr double kRetrySeconds = 2.0;
  static constexpr double kMaxRetrySeconds = 64.0;

  // What the instrument core does when the device changes.
  struct Events {
    std::function<void()> Changed;        // publish the state
    std::function<void()> UsableChanged;  // the converters' answering starts afresh
    std::function<void()> Opened;         // a device was opened: a mode's rate is written again
    std::function<void()> Reconnected;    // usable again after a loss: the wiper is realigned
  };

  // serial: the device --serial names (empty: the setup file's choice).
  DeviceSupervisor(FtDriver& driver, USBPortM& port, SetupValues& setup, const PathRule& paths, Recorder& recorder,
                   ReadingsFeed& feed, bool simulated, std::string serial, std::function<double()> clock);
  DeviceSupervisor(const DeviceSupervisor&) = delete;
  DeviceSupervisor& operator=(const DeviceSupervisor&) = delete;
  void setEvents(Events events) { events_ = std::move(events); }

  // Close the device, reread the setup file, open and configure the device.
  void reopen();
  // While no device is usable, the next try once its wait is over.
  void retry();
  // A change of the device's usability (the port's loss, an open): a loss is
  // published at once, a return with the first service that goes through.
  void follow();
  // A service went through at seconds.
  void served(double seconds);

  // The device is usable and, after a loss, has served since.
  bool reading() const { return isSet(port_.UsbOk()) && !awaitingBack_; }
  // Whether the first open has been tried.
  bool known() const { return deviceUsable_.has_value(); }
  SetupUsb setupNaming() const { return setupNaming_; }
  // Which device the setup asks for and whether (or why not) it was opened.
  const std::string& setupNote() const { return lastSetupNote_; }
  // The serial number of the device asked for, as opened.
  std::string openSerial() const;
  // The instrument the readings log names: "simulated", or the serial number
  // the device is opened by or asked for.
  std::string instrumentText(const SetupValues& setup) const;

 private:
  void changed();
  // The readings feed's event of a device lost, or back at its first service.
  void publishEvent(bool back, double seconds);
  // The serial numbers of the driver's device list, in its order (empty for
  // an entry whose details cannot be read); none when the list cannot be built.
  std::optional<std::vector<std::string>> listedSerials();
  // Says which device the setup asks for and why it was not opened (on
  // standard error when that changed, and in the device list).
  void noteSetup(std::int16_t askedPlace);

  FtDriver& driver_;
  USBPortM& port_;
  SetupValues& setup_;
  const PathRule& paths_;
  Recorder& recorder_;
  ReadingsFeed& feed_;
  bool simulated_;
  std::string serial_;
  std::function<double()> clock_;
  Events events_;
  std::optional<bool> deviceUsable_;  // as last followed
  double lastOpenAttempt_ = 0;
  double retrySeconds_ = kRetrySeconds;
  // Reopened, and no service has gone through since: DeviceBack waits for one.
  bool awaitingBack_ = false;
  // The device the setup file asked for by its place, once opened: its place
  // and its serial number, by which it is opened from then on.
  std::int16_t placeIndex_ = 0;
  std::string placeSerial_;
  std::string lastSetupNote_;
  SetupUsb setupNaming_ = SetupUsb::Named;
};

}  // namespace velmora
