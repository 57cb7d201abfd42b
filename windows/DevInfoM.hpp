// The USB device listing: what the FTDI driver sees, as text for the device
// window, and the "-usb" start-up wait. The listing never opens a device.
// The window itself is reached through DevInfoView, so this module runs and
// is tested without a display. A listed device can be opened in a program of
// its own (Velmora --serial=SERIAL, one process per instrument), through a
// launcher the caller hands in.
// Depends on usb/FtDriver and text/ only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "usb/FtDriver.hpp"

namespace velmora {

// Builds the listing text from the driver's device list. Every line ends with
// CR LF. Failures are lines of the text, never exceptions:
//   "FT_CreateDeviceInfoList() failed."     the list call returned non-zero
//   "FT_GetDeviceInfoDetail(<i>) Failed"     a detail call returned non-zero
// A call that throws is skipped as if it had not been made. Only devices with
// the IDs 0x04036001 and 0x04036010 get a block; a device the driver reports
// as not usable by this program gets, under its block, that it is present
// but cannot be opened, the reason and the fix (and, when its serial number
// could not be read, how to find it).
// fixHint names the udev rule installer shown in that fix.
std::string deviceListing(FtDriver& driver, const std::string& fixHint = {});

// The listing and the serial numbers of its blocks, in the list's order (a
// block whose serial number could not be read has none here).
struct DeviceListing {
  std::string Text;
  std::vector<std::string> Serials;
};
DeviceListing listDevices(FtDriver& driver, const std::string& fixHint = {});

// The serial number of the block that line (counted from 0) of the listing
// text belongs to; empty outside a block or for a block without one.
std::string serialAtLine(const std::string& listing, int line);

// What DevInfoM needs of its window (DevInfoF in the widget library).
class DevInfoView {
 public:
  virtual ~DevInfoView() = default;
  virtual void setListing(const std::string& text) = 0;  // txtboxDInfo
  virtual void setWaitMenusVisible(bool visible) = 0;    // "Continue", "Exit Sorvenk"
  virtual void showForm() = 0;
  virtual void hideForm() = 0;
  virtual void refreshForm() = 0;
  // Closes the window for good (program shutdown; not refused).
  virtual void unloadForm() = 0;
  // Processes window events until done() holds.
  virtual void waitUntil(const std::function<bool()>& done) = 0;
  // The serial numbers a new window may be opened for, with each listing.
  virtual void setSerials(const std::vector<std::string>& /*serials*/) {}
};

// How a listed device is opened: this program's own instrument comes forward,
// another one gets a new process of this program.
struct InstrumentOpener {
  // The serial number of this program's instrument; empty while not known.
  std::function<std::string()> OwnSerial;
  // Brings this program's window forward.
  std::function<void()> ShowOwn;
  // Starts program with args as a new process, never through a shell; empty
  // text once started, else why it was not.
  std::function<std::string(const std::string& program, const std::vector<std::string>& args)> Launch;
  std::string Program;  // this program's file
};

// What opening a listed device did.
enum class OpenResult {
  Launched,  // a new process for that instrument was started
  ShownOwn,  // it is this program's own instrument: its window came forward
  Refused,   // not a serial number of the listing that --serial takes
  Failed,    // the new process could not be started (see the error)
};

class DevInfoM {
 public:
  // cmdWords: the command line words; only the exact word "-usb" counts.
  DevInfoM(FtDriver& driver, std::vector<std::string> cmdWords, std::string fixHint = {});

  // A view that comes takes the listing at once, so that it may be built late.
  void setView(DevInfoView* view);
  // Builds the window (it calls setView) the first time it is to be seen;
  // until then the window is simply hidden.
  void setViewMaker(std::function<void()> makeView) { makeView_ = std::move(makeView); }
  // Lines put after the listing: which device the setup file asks for and,
  // when it was not opened, why. Empty text: none.
  void setSetupNote(std::function<std::string()> note) { setupNote_ = std::move(note); }

  // How the menu's listing reaches the driver and its text the window, when
  // the driver is another thread's: toDriver runs a call where the driver
  // may be asked, toView where the window may be touched. Empty: in place.
  using Post = std::function<void(std::function<void()>)>;
  void setThreads(Post toDriver, Post toView) {
    toDriver_ = std::move(toDriver);
    toView_ = std::move(toView);
  }
  void setOpener(InstrumentOpener opener) { opener_ = std::move(opener); }

  // The serial numbers of the last listing that --serial takes, in its order;
  // a serial number that fails that rule is never offered.
  std::vector<std::string> openableSerials() const;
  // Opens the listed device with that serial number; error: why it failed.
  OpenResult openInstrument(const std::string& serial, std::string* error = nullptr);

  // Start-up step: loads the window hidden, lists, runs the "-usb" wait.
  void sbrLoadDevInfo();
  // Shutdown step: unloads the window; also ends a start-up wait still running.
  void sbrUnloadDevInfo();
  // Mode 1 start-up, 0 menu. Lists the devices into the window; at start-up
  // with "-usb" shows the window and waits for a menu choice. Returns 1 when
  // the wait ended with "Exit Sorvenk", otherwise 0.
  std::int32_t fntListDevices(std::int32_t mode);

  // Main menu "&USB Device Information": show the window, then list.
  void showFromMenu();

  // Window events.
  void onMenuContinue() { DevInfoChoice_ = 1; }
  void onMenuExit() { DevInfoChoice_ = 2; }
  // The user's close box: always refused; returns true when the window is to
  // be hidden (a choice was made), false during the start-up wait.
  bool closeHides() const { return DevInfoChoice_ != 0; }

  std::int32_t DevInfoChoice() const { return DevInfoChoice_; }
  const std::string& listing() const { return listing_; }

 private:
  FtDriver& driver_;
  std::vector<std::string> cmdWords_;
  std::string fixHint_;
  // The view, built first when there is none yet.
  DevInfoView* shownView();

  DevInfoView* view_ = nullptr;
  std::function<void()> makeView_;
  std::function<std::string()> setupNote_;
  Post toDriver_;
  Post toView_;
  // The driver's list as text, with the setup note after it.
  DeviceListing listingText();
  // Shows a listing (its text and serial numbers) in the view, if any.
  void takeListing(DeviceListing listing);
  std::string listing_;
  std::vector<std::string> serials_;
  InstrumentOpener opener_;
  std::int32_t DevInfoChoice_ = 0;
  bool unloaded_ = false;
};

}  // namespace velmora
