/*
 * Builds the text listing of the devices the FTDI driver reports and keeps the serial numbers
 * found in it, so that one device can be opened in another process. listDevices asks the driver,
 * listingText adds the setup note, and takeListing stores the result and passes it to the view if
 * there is one. openInstrument accepts only serial numbers from that stored result. DevInfoChoice_
 * and unloaded_ link the window events to the start-up wait: a menu choice or an unload ends it.
 */
#include "windows/DevInfoM.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "text/StringM.hpp"

namespace velmora {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::uint32_t kIdFt232 = 0x04036001;
constexpr std::uint32_t kIdFt2232 = 0x04036010;
// Continuation lines start where the values do, in column 20.
constexpr std::string_view kIndent = "                   ";

// A driver text buffer up to its first NUL (all of it when it has none),
// without blanks at either end.
template <std::size_t N>
std::string bufferText(const std::array<char, N>& buf) {
  const auto end = std::find(buf.begin(), buf.end(), '\0');
  return std::string(trimBlanks(std::string_view(buf.data(), static_cast<std::size_t>(end - buf.begin()))));
}

// Printed as signed 32-bit, so a value with the top bit set comes out negative: 0xFFFFFFFF gives
// -1.
std::string dec(std::uint32_t value) { return std::to_string(static_cast<std::int32_t>(value)); }

void addLine(std::string& text, std::string_view line) {
  text += line;
  text += kCrLf;
}

// Under the block of a device the driver sees but this program cannot open:
// that it is there, why it cannot be opened, and the fix.
void addProblem(std::string& text, const std::string& problem, const std::string& fixHint, bool serialKnown) {
  addLine(text, "    Not usable   = present, but this program cannot open it:");
  addLine(text, std::string(kIndent) + problem);
  addLine(text, "    Fix          = give your user access with the udev rule");
  addLine(text, std::string(kIndent) + "the program ships (60-velmora.rules):");
  addLine(text, std::string(kIndent) + (fixHint.empty() ? std::string("run install-udev-rule.sh as root") : fixHint));
  addLine(text, std::string(kIndent) + "then unplug the device and plug it in again,");
  addLine(text, std::string(kIndent) + "and close any other program that uses it.");
  if (!serialKnown) {
    addLine(text, std::string(kIndent) + "The serial number shows here once the device");
    addLine(text, std::string(kIndent) + "can be opened (before that: sudo lsusb -v).");
  }
}

}  // namespace

std::string deviceListing(FtDriver& driver, const std::string& fixHint) { return listDevices(driver, fixHint).Text; }

DeviceListing listDevices(FtDriver& driver, const std::string& fixHint) {
  DeviceListing listing;
  std::string& text = listing.Text;
  std::uint32_t numDevs = 0;
  FtStatus status = kFtOk;
  try {
    status = driver.createDeviceInfoList(numDevs);
  } catch (...) {
    // A driver that cannot be called at all lists nothing.
    status = kFtOk;
    // The driver may have written a count before it threw. With zero and an OK status the two
    // heading lines still appear, with no blocks under them.
    numDevs = 0;
  }
  if (status != kFtOk) {
    addLine(text, "FT_CreateDeviceInfoList() failed.");
    numDevs = 0;
  } else {
    addLine(text, " Number of FTDI devices detected: " + dec(numDevs));
    addLine(text, " Supported devices follow:");
  }

  for (std::uint32_t index = 0; index < numDevs; ++index) {
    std::uint32_t flags = 0, type = 0, id = 0, locId = 0;
    FtHandle handle = 0;
    std::array<char, 16> serial{};
    std::array<char, 64> description{};
    // Blanks rather than NULs: a buffer the driver leaves untouched is trimmed to empty text,
    // which reads as "no serial number".
    serial.fill(' ');
    description.fill(' ');
    status = kFtOk;
    try {
      status = driver.getDeviceInfoDetail(index, flags, type, id, locId, serial, description, handle);
    } catch (...) {
      continue;  // this step is skipped; the listing goes on
    }
    if (status != kFtOk) {
      // The index counts from 0 here but from 1 in the block headings: the third device fails as
      // (2) and would be headed "Dev #3".
      addLine(text, "FT_GetDeviceInfoDetail(" + std::to_string(index) + ") Failed");
      continue;
    }
    // Skipped devices keep their place in the count. With three devices and a foreign ID on the
    // second, the heading says 3 and the blocks are #1 and #3.
    if (id != kIdFt232 && id != kIdFt2232) continue;
    // serialAtLine relies on this empty line to tell where one block ends and the next begins.
    addLine(text, "");
    addLine(text, "  Dev #" + std::to_string(index + 1));
    addLine(text, "    Flags        = " + dec(flags));
    addLine(text, "    Type         = " + dec(type));
    addLine(text, "    ID           = 0x" + fntHex8(id));
    addLine(text, "    LocId        = " + dec(locId));
    const std::string serialText = bufferText(serial);
    addLine(text, "    SerialNumber = " + serialText);
    // Two blocks with the same serial number both add it; openableSerials removes the repeat.
    if (!serialText.empty()) listing.Serials.push_back(serialText);
    addLine(text, "    Description  = " + bufferText(description));
    addLine(text, "    Handle       = " + dec(static_cast<std::uint32_t>(handle)));
    std::string problem;
    try {
      problem = driver.deviceProblem(index);
    } catch (...) {
      problem.clear();
    }
    if (!problem.empty()) addProblem(text, problem, fixHint, !serialText.empty());
  }
  return listing;
}

// Splits the text into lines, climbs from the given line to its block's heading, then scans down
// for the serial number. A click on the "Description" line thus climbs past "SerialNumber" to "Dev
// #" and finds it on the way back.
std::string serialAtLine(const std::string& listing, int line) {
  constexpr std::string_view kBlock = "  Dev #";
  constexpr std::string_view kSerial = "    SerialNumber = ";
  // The listing's lines, without their CR LF (or plain LF) ends.
  std::vector<std::string_view> lines;
  std::string_view rest = listing;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view one = rest.substr(0, end);
    if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
    lines.push_back(one);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  // Text ending in a line break has no extra empty last line here, so a view that counts one gets
  // an empty result for it.
  if (line < 0 || static_cast<std::size_t>(line) >= lines.size()) return {};
  // A block runs from its "Dev #" line to the empty line before the next one.
  auto first = static_cast<std::size_t>(line);
  while (first > 0 && lines[first].substr(0, kBlock.size()) != kBlock && !lines[first].empty()) --first;
  if (lines[first].substr(0, kBlock.size()) != kBlock) return {};
  for (std::size_t i = first + 1; i < lines.size() && !lines[i].empty(); ++i) {
    if (lines[i].substr(0, kSerial.size()) == kSerial) return std::string(lines[i].substr(kSerial.size()));
  }
  return {};
}

DevInfoM::DevInfoM(FtDriver& driver, std::vector<std::string> cmdWords, std::string fixHint)
    : driver_(driver), cmdWords_(std::move(cmdWords)), fixHint_(std::move(fixHint)) {}

void DevInfoM::setView(DevInfoView* view) {
  view_ = view;
  if (view_ != nullptr) {
    view_->setListing(listing_);
    view_->setSerials(openableSerials());
  }
}

void DevInfoM::takeListing(DeviceListing listing) {
  listing_ = std::move(listing.Text);
  serials_ = std::move(listing.Serials);
  if (view_ != nullptr) {
    view_->setListing(listing_);
    view_->setSerials(openableSerials());
  }
}

std::vector<std::string> DevInfoM::openableSerials() const {
  std::vector<std::string> offered;
  for (const std::string& serial : serials_) {
    if (serialNumberOk(serial) && std::find(offered.begin(), offered.end(), serial) == offered.end()) {
      offered.push_back(serial);
    }
  }
  return offered;
}

OpenResult DevInfoM::openInstrument(const std::string& serial, std::string* error) {
  // Every outcome goes through here, so a non-null error is overwritten each time, with empty text
  // on success.
  const auto done = [error](OpenResult result, std::string why) {
    if (error != nullptr) *error = std::move(why);
    return result;
  };
  // Only what the list shows, and only what --serial would take.
  const std::vector<std::string> offered = openableSerials();
  if (std::find(offered.begin(), offered.end(), serial) == offered.end()) {
    return done(OpenResult::Refused, "not a serial number of the device list that --serial takes");
  }
  // Checked before launching, so this program's own instrument gets no second process. An unknown
  // own serial number is empty and cannot match, since listDevices stores only non-empty ones.
  if (opener_.OwnSerial && opener_.OwnSerial() == serial) {
    if (opener_.ShowOwn) opener_.ShowOwn();
    return done(OpenResult::ShownOwn, {});
  }
  if (!opener_.Launch || opener_.Program.empty()) return done(OpenResult::Failed, "no program to start");
  // One word, so that no serial number can be taken for another option.
  const std::string why = opener_.Launch(opener_.Program, {"--serial=" + serial});
  if (!why.empty()) return done(OpenResult::Failed, why);
  return done(OpenResult::Launched, {});
}

// The maker is expected to call setView, which sets view_. The result can still be null, so
// callers check it.
DevInfoView* DevInfoM::shownView() {
  if (view_ == nullptr && makeView_) makeView_();
  return view_;
}

// Clears unloaded_ first, or a wait would end at once. The result is dropped, but after an exit
// choice DevInfoChoice() still returns 2.
void DevInfoM::sbrLoadDevInfo() {
  unloaded_ = false;
  if (view_ != nullptr) {
    view_->hideForm();
    view_->refreshForm();
  }
  (void)fntListDevices(1);
}

void DevInfoM::sbrUnloadDevInfo() {
  unloaded_ = true;
  if (view_ != nullptr) view_->unloadForm();
}

void DevInfoM::showFromMenu() {
  unloaded_ = false;
  if (DevInfoView* view = shownView()) view->showForm();
  // Both hops are needed; with either one missing, the driver is asked right here on the calling
  // thread.
  if (!toDriver_ || !toView_) {
    (void)fntListDevices(0);
    return;
  }
  // The window shows the last listing until the driver's thread has the new one.
  DevInfoChoice_ = 1;
  // The driver is asked, and the setup note made, where toDriver_ runs the call; listing_ and
  // serials_ change only where toView_ does. Both calls capture this, so the object must outlive
  // them.
  toDriver_([this] { toView_([this, listing = listingText()]() mutable { takeListing(std::move(listing)); }); });
}

DeviceListing DevInfoM::listingText() {
  DeviceListing listing = listDevices(driver_, fixHint_);
  if (setupNote_) {
    // The leading line break makes an empty line, which keeps serialAtLine from counting the note
    // as part of the last block.
    if (const std::string note = setupNote_(); !note.empty()) listing.Text += "\r\n" + note + "\r\n";
  }
  return listing;
}

std::int32_t DevInfoM::fntListDevices(std::int32_t mode) {
  takeListing(listingText());

  DevInfoChoice_ = 0;
  std::int32_t result = 0;
  if (mode != 1) {
    // A non-zero choice lets closeHides report true, so a window opened from the menu can be
    // closed.
    DevInfoChoice_ = 1;
    return 0;
  }
  if (std::find(cmdWords_.begin(), cmdWords_.end(), "-usb") == cmdWords_.end()) return 0;
  if (shownView() == nullptr) return 0;  // no window to wait in

  view_->setWaitMenusVisible(true);
  view_->showForm();
  view_->refreshForm();
  // Drops a choice made while the window was being shown, so the wait starts with none.
  DevInfoChoice_ = 0;
  // An unload (shutdown from a signal) ends the wait too, so it cannot hang.
  view_->waitUntil([this] { return DevInfoChoice_ != 0 || unloaded_; });
  // Continue (1) and an unload with no choice made (0) both leave the result at 0.
  if (DevInfoChoice_ == 2) result = 1;
  view_->setWaitMenusVisible(false);
  view_->hideForm();
  return result;
}

}  // namespace velmora
