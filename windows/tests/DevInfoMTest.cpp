// The device listing text, the "-usb" start-up wait and the opening of a
// listed instrument, against a driver answering from a table, a view that
// records what it was asked to do and a launcher that records what it would start.
#include <gtest/gtest.h>

#include <functional>

#include "windows/DevInfoM.hpp"
#include "windows/tests/FakeFtDriver.hpp"

namespace velmora {
namespace {

using testing::FakeDevice;
using testing::FakeFtDriver;

// A supported device with the values most rows share. The default LocId 0x21 appears as 33 in the
// expected texts, because the listing prints it in decimal.
FakeDevice ft232(std::string serial, std::uint32_t locId = 0x21) {
  FakeDevice d;
  d.Type = 5;
  d.LocId = locId;
  d.Serial = std::move(serial);
  d.Description = "TIA Amplifier";
  return d;
}

// The opening lines of a listing. n is the number the driver reports, unsupported devices
// included, so it can exceed the number of blocks that follow.
std::string head(int n) {
  return " Number of FTDI devices detected: " + std::to_string(n) + "\r\n Supported devices follow:\r\n";
}

// One device's block as the listing should print it. number is the device's place in the driver's
// list counted from 1, and id is the eight hexadecimal digits without "0x". The leading line break
// gives the empty line between blocks.
std::string block(int number, const std::string& type, const std::string& id, const std::string& locId,
                  const std::string& serial, const std::string& description, const std::string& flags = "0",
                  const std::string& handle = "0") {
  return "\r\n  Dev #" + std::to_string(number) + "\r\n    Flags        = " + flags + "\r\n    Type         = " + type +
         "\r\n    ID           = 0x" + id + "\r\n    LocId        = " + locId + "\r\n    SerialNumber = " + serial +
         "\r\n    Description  = " + description + "\r\n    Handle       = " + handle + "\r\n";
}

// One driver set-up and the whole text it must give.
struct ListingRow {
  const char* name;
  std::function<void(FakeFtDriver&)> setup;
  std::string expected;
};

// Compares complete texts, so spacing, line ends and block numbers are all checked. Every row
// starts from a fresh driver that its setup function changes.
TEST(DevInfoListing, TextForDriverAnswers) {
  const std::vector<ListingRow> rows = {
      {"failing list call gives its line and no devices",
       [](FakeFtDriver& d) {
         // A device is present as well, which proves that the failed call ends the listing before
         // any device is looked at.
         d.listStatus = kFtIoError;
         d.devices = {ft232("A1")};
       },
       "FT_CreateDeviceInfoList() failed.\r\n"},
      {"driver that cannot be called lists zero devices", [](FakeFtDriver& d) { d.listThrows = true; }, head(0)},
      {"no devices", [](FakeFtDriver&) {}, head(0)},
      {"one FT232R, every label with = in column 18", [](FakeFtDriver& d) { d.devices = {ft232("12345678")}; },
       " Number of FTDI devices detected: 1\r\n"
       " Supported devices follow:\r\n"
       "\r\n"
       "  Dev #1\r\n"
       "    Flags        = 0\r\n"
       "    Type         = 5\r\n"
       "    ID           = 0x04036001\r\n"
       "    LocId        = 33\r\n"
       "    SerialNumber = 12345678\r\n"
       "    Description  = TIA Amplifier\r\n"
       "    Handle       = 0\r\n"},
      {"detail call failing for index 2 of three",
       [](FakeFtDriver& d) {
         d.devices = {ft232("A"), ft232("B"), ft232("C")};
         // The failure line names the index counted from 0, so the third device is reported as 2,
         // while the blocks before it are numbered 1 and 2.
         d.devices[2].Status = kFtOtherError;
       },
       head(3) + block(1, "5", "04036001", "33", "A", "TIA Amplifier") +
           block(2, "5", "04036001", "33", "B", "TIA Amplifier") + "FT_GetDeviceInfoDetail(2) Failed\r\n"},
      {"unsupported device before a supported one is left out",
       [](FakeFtDriver& d) {
         d.devices = {ft232("X"), ft232("B2")};
         // The head still counts both devices, and the supported one keeps its place as Dev #2
         // instead of moving up to 1.
         d.devices[0].Id = 0x04036015;  // FT-X series
       },
       head(2) + block(2, "5", "04036001", "33", "B2", "TIA Amplifier")},
      {"FT2232 ID is supported",
       [](FakeFtDriver& d) {
         d.devices = {ft232("FT2232A")};
         d.devices[0].Id = 0x04036010;
         d.devices[0].Type = 4;
       },
       head(1) + block(1, "4", "04036010", "33", "FT2232A", "TIA Amplifier")},
      {"16-character serial without NUL is shown whole",
       [](FakeFtDriver& d) {
         d.devices = {ft232("FT1234567890ABCD")};
         // A serial of 16 characters fills its field, leaving no terminator to stop at; the text
         // must end with the field.
         d.devices[0].FillNul = false;
       },
       head(1) + block(1, "5", "04036001", "33", "FT1234567890ABCD", "TIA Amplifier")},
      {"8 characters then NULs are cut at the first NUL",
       [](FakeFtDriver& d) { d.devices = {ft232(std::string("ABCD1234\0ZZZZ", 13))}; },
       head(1) + block(1, "5", "04036001", "33", "ABCD1234", "TIA Amplifier")},
      {"blank-padded texts without NUL are trimmed",
       [](FakeFtDriver& d) {
         d.devices = {ft232("  S1  ")};
         d.devices[0].FillNul = false;  // the 16 and 64 blanks stay around the texts
       },
       head(1) + block(1, "5", "04036001", "33", "S1", "TIA Amplifier")},
      {"negative 32-bit values keep their sign",
       [](FakeFtDriver& d) {
         // 0xFFFFFFFF has all 32 bits set and must be printed as the signed value -1, not
         // 4294967295.
         d.devices = {ft232("N", 0xFFFFFFFF)};
         d.devices[0].Flags = 3;
       },
       head(1) + block(1, "5", "04036001", "-1", "N", "TIA Amplifier", "3")},
      {"a detail call that throws is skipped",
       [](FakeFtDriver& d) {
         d.devices = {ft232("A"), ft232("B")};
         // An exception leaves no line at all, unlike a failing status, which prints one. The next
         // device is still listed, again under its own number 2.
         d.devices[0].Throws = true;
       },
       head(2) + block(2, "5", "04036001", "33", "B", "TIA Amplifier")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeFtDriver driver;
    row.setup(driver);
    EXPECT_EQ(deviceListing(driver), row.expected);
  }
}

// A device that is listed but cannot be opened keeps its normal block, with the explanation
// directly below it and before the next device. The second argument of deviceListing is the
// command shown among the instructions.
TEST(DevInfoListing, DeviceProblemShownUnderItsBlockWithTheFix) {
  FakeFtDriver driver;
  driver.devices = {ft232("A"), ft232("B")};
  driver.devices[0].Problem = "no permission to open the device (libusb: access denied)";
  const std::string text = deviceListing(driver, "sudo /opt/velmora/udev/install-udev-rule.sh");
  const std::string first = block(1, "5", "04036001", "33", "A", "TIA Amplifier");
  const std::string second = block(2, "5", "04036001", "33", "B", "TIA Amplifier");
  const std::string problem =
      "    Not usable   = present, but this program cannot open it:\r\n"
      "                   no permission to open the device (libusb: access denied)\r\n"
      "    Fix          = give your user access with the udev rule\r\n"
      "                   the program ships (60-velmora.rules):\r\n"
      "                   sudo /opt/velmora/udev/install-udev-rule.sh\r\n"
      "                   then unplug the device and plug it in again,\r\n"
      "                   and close any other program that uses it.\r\n";
  // Only the first device has a problem, so the second block must follow without any such lines.
  EXPECT_EQ(text, head(2) + first + problem + second);
}

// A view that records what it was asked and plays a script during the wait.
class RecordingView : public DevInfoView {
 public:
  std::string listing;
  std::vector<std::string> serials;
  bool visible = false;
  bool menusVisible = false;
  bool unloaded = false;
  int waits = 0;
  // Sampled inside the wait, because the module hides both the menus and the window again before
  // the test can look.
  bool menusVisibleDuringWait = false;
  // Plays the user's part during the wait; empty means that nobody acts.
  std::function<void()> duringWait;

  void setListing(const std::string& text) override { listing = text; }
  void setSerials(const std::vector<std::string>& s) override { serials = s; }
  void setWaitMenusVisible(bool v) override { menusVisible = v; }
  void showForm() override { visible = true; }
  void hideForm() override { visible = false; }
  void refreshForm() override {}
  void unloadForm() override {
    unloaded = true;
    visible = false;
  }
  // Stands in for an event loop without looping: the script runs once and the condition must then
  // hold. A module that would go on waiting therefore fails the test instead of hanging it.
  void waitUntil(const std::function<bool()>& done) override {
    ++waits;
    // Read before the script runs, since the script may end the wait or unload the window. The
    // menus count only if the window holding them is visible too.
    menusVisibleDuringWait = menusVisible && visible;
    if (duringWait) duringWait();
    ASSERT_TRUE(done()) << "the wait would not end";
  }
};

// A start-up or menu call and its outcome. mode is 1 for start-up and 0 for the menu; words are
// the program's arguments; waits is how often the view must be asked to wait.
struct WaitRow {
  const char* name;
  std::vector<std::string> words;
  std::int32_t mode;
  std::function<void(DevInfoM&, RecordingView&)> duringWait;
  int waits;
  std::int32_t result;
  std::int32_t choice;
};

// Start-up waits only for the exact word "-usb", wherever it stands among the arguments; a menu
// call doesn't wait even with it. The rows also separate the returned result from the stored
// choice: Continue gives 0 and 1, Exit gives 1 and 2, and an unload gives 0 and 0.
TEST(DevInfoWait, StartUpWaitAndMenuCall) {
  const auto pickContinue = [](DevInfoM& m, RecordingView&) { m.onMenuContinue(); };
  const auto pickExit = [](DevInfoM& m, RecordingView&) { m.onMenuExit(); };
  const std::vector<WaitRow> rows = {
      {"menu call makes choice 1 and never waits", {"-usb"}, 0, nullptr, 0, 0, 1},
      {"start-up without -usb does not wait", {"--simulate"}, 1, nullptr, 0, 0, 0},
      {"-USB in other letter case does not count", {"-USB", "-Usb"}, 1, nullptr, 0, 0, 0},
      {"-usb among other words waits, Continue ends it", {"", "--simulate", "-usb"}, 1, pickContinue, 1, 0, 1},
      {"Exit Sorvenk ends the wait with result 1", {"-usb"}, 1, pickExit, 1, 1, 2},
      {"close box during the wait is refused and does not hide",
       {"-usb"},
       1,
       [](DevInfoM& m, RecordingView& v) {
         // The close box may not hide the window here, as that would leave the wait running with
         // nothing to click. Continue is picked afterwards because the fake view requires the wait
         // to end.
         EXPECT_EQ(m.closeHides(), false);
         EXPECT_EQ(v.visible, true);
         m.onMenuContinue();
       },
       1,
       0,
       1},
      {"unload during the wait ends it",
       {"-usb"},
       1,
       [](DevInfoM& m, RecordingView&) { m.sbrUnloadDevInfo(); },
       1,
       0,
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeFtDriver driver;
    driver.devices = {ft232("12345678")};
    DevInfoM module(driver, row.words);
    RecordingView view;
    module.setView(&view);
    // The references stay valid because the wait happens inside fntListDevices, within this pass
    // of the loop. Rows without a script leave the view's function empty, so an unexpected wait
    // fails.
    if (row.duringWait) view.duringWait = [&] { row.duringWait(module, view); };
    EXPECT_EQ(module.fntListDevices(row.mode), row.result);
    EXPECT_EQ(module.DevInfoChoice(), row.choice);
    EXPECT_EQ(view.waits, row.waits);
    // The listing reaches the view whether or not there was a wait.
    EXPECT_EQ(view.listing, deviceListing(driver));
    // The wait menus must be gone afterwards in every row, including the one that unloads the
    // window.
    EXPECT_EQ(view.menusVisible, false);
    if (row.waits > 0) {
      EXPECT_EQ(view.menusVisibleDuringWait, true);
      EXPECT_EQ(view.visible, false);  // hidden again after the wait
    }
  }
}

// The close box is refused until the window has been opened from the menu, and hides it from then
// on. Opening it again asks the driver afresh, so a device plugged in meanwhile appears.
TEST(DevInfoWait, AfterMenuOpenTheCloseBoxHidesAndAReopenRelists) {
  FakeFtDriver driver;
  DevInfoM module(driver, {});
  RecordingView view;
  module.setView(&view);
  module.sbrLoadDevInfo();
  EXPECT_EQ(view.visible, false);
  EXPECT_EQ(module.closeHides(), false);
  module.showFromMenu();
  EXPECT_EQ(view.visible, true);
  EXPECT_EQ(module.closeHides(), true);
  driver.devices = {ft232("NEW1")};
  module.showFromMenu();
  EXPECT_EQ(view.listing, head(1) + block(1, "5", "04036001", "33", "NEW1", "TIA Amplifier"));
  // One call comes from the start-up listing and one from each of the two menu openings.
  EXPECT_EQ(driver.listCalls, 3);
}

// The module gets a maker instead of a view and must call it only when the window is about to be
// seen. Listing without "-usb" and shutting down must both manage without one.
TEST(DevInfoWait, TheWindowIsMadeOnlyWhenItIsToBeSeenAndTakesTheListing) {
  struct Row {
    const char* name;
    std::vector<std::string> words;
    std::function<void(DevInfoM&)> run;
    bool wantMade;
  };
  const std::vector<Row> rows{
      {"start-up without -usb lists without a window", {}, [](DevInfoM& m) { m.sbrLoadDevInfo(); }, false},
      {"shutdown of a window never made", {}, [](DevInfoM& m) { m.sbrUnloadDevInfo(); }, false},
      {"the -usb wait makes it", {"-usb"}, [](DevInfoM& m) { m.sbrLoadDevInfo(); }, true},
      {"the menu makes it",
       {},
       [](DevInfoM& m) {
         m.sbrLoadDevInfo();
         m.showFromMenu();
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeFtDriver driver;
    driver.devices = {ft232("12345678")};
    DevInfoM module(driver, row.words);
    RecordingView view;
    // Needed only by the "-usb" row, where the wait has to end; the other rows never reach it.
    view.duringWait = [&] { module.onMenuContinue(); };
    int made = 0;
    // The maker returns nothing: it hands the new view over through setView, which must also pass
    // on the listing already taken. Counting the calls shows that a window is not made twice.
    module.setViewMaker([&] {
      ++made;
      module.setView(&view);
    });
    row.run(module);
    EXPECT_EQ(made, row.wantMade ? 1 : 0);
    if (row.wantMade) EXPECT_EQ(view.listing, deviceListing(driver));
  }
  // A window made after the start-up listing shows that listing at once.
  FakeFtDriver driver;
  driver.devices = {ft232("LATE1")};
  DevInfoM module(driver, {});
  module.sbrLoadDevInfo();
  RecordingView view;
  module.setView(&view);
  // No further listing is requested here; setView alone has to deliver the text kept from
  // start-up.
  EXPECT_EQ(view.listing, deviceListing(driver));
}

// Devices whose serial numbers --serial takes, and ones it does not.
FakeFtDriver labDevices() {
  FakeFtDriver driver;
  FakeDevice other = ft232("OTHER001");
  other.Id = 0x04036015;  // not a supported chip: no block, not offered
  FakeDevice noAccess = ft232("");
  noAccess.Problem = "no permission to open the device";
  // Ten devices covering what decides whether a serial is offered: a blank, a control character, a
  // non-ASCII letter, an unsupported chip, an empty serial, a duplicate, a text that looks like an
  // option, and one of 15 characters.
  driver.devices = {
      ft232("12345678"), ft232("AB 12"),    ft232("FT4ZX91B"), ft232("AB\x1B"),         ft232("\xC3\xA9"), other,
      noAccess,          ft232("12345678"), ft232("--help"),   ft232("ABCDEFGHIJKLMNO")};
  return driver;
}

// Four of the ten devices remain, in the driver's order. "12345678" is listed twice but offered
// once, and "--help" stays because its characters are acceptable.
TEST(DevInfoOpen, OffersTheListedSerialNumbersThatSerialTakes) {
  FakeFtDriver driver = labDevices();
  DevInfoM module(driver, {});
  RecordingView view;
  module.setView(&view);
  module.showFromMenu();
  const std::vector<std::string> offered{"12345678", "FT4ZX91B", "--help", "ABCDEFGHIJKLMNO"};
  EXPECT_EQ(module.openableSerials(), offered);
  // The view and the module must agree, or the window would offer a serial that openInstrument
  // then refuses.
  EXPECT_EQ(view.serials, offered);
  // A view made later gets them with the listing.
  RecordingView late;
  module.setView(&late);
  EXPECT_EQ(late.serials, offered);
}

// Opening a serial has four outcomes: the program's own instrument is brought forward, another
// listed one is started in its own process, an unsuitable serial is refused before the launcher is
// called, and a launcher error is reported as a failure.
TEST(DevInfoOpen, OwnInstrumentComesForwardAnotherGetsItsOwnProcess) {
  struct Launch {
    std::string program;
    std::vector<std::string> args;
    // EXPECT_EQ on the vectors of launches needs this comparison.
    bool operator==(const Launch&) const = default;
  };
  struct Row {
    const char* name;
    std::string serial;
    std::string own;          // this program's instrument
    std::string launchError;  // what the launcher answers
    OpenResult result;
    std::vector<Launch> launched;
    int shown;
  };
  // The blank in the folder name shows that the program path is handed over whole, separate from
  // its arguments.
  const std::string exe = "/opt/lab bin/Velmora";
  const std::vector<Row> rows{
      {"another listed instrument",
       "FT4ZX91B",
       "12345678",
       "",
       OpenResult::Launched,
       {{exe, {"--serial=FT4ZX91B"}}},
       0},
      {"this window's own instrument", "12345678", "12345678", "", OpenResult::ShownOwn, {}, 1},
      {"own serial not known yet: a process whose running-copy rule finds this one",
       "12345678",
       "",
       "",
       OpenResult::Launched,
       {{exe, {"--serial=12345678"}}},
       0},
      {"a serial like an option stays one word",
       "--help",
       "",
       "",
       OpenResult::Launched,
       {{exe, {"--serial=--help"}}},
       0},
      {"a listed serial with a blank", "AB 12", "", "", OpenResult::Refused, {}, 0},
      {"a listed serial with a control character", "AB\x1B", "", "", OpenResult::Refused, {}, 0},
      {"a listed serial that is not ASCII", "\xC3\xA9", "", "", OpenResult::Refused, {}, 0},
      {"a serial not in the list", "NOTHERE1", "", "", OpenResult::Refused, {}, 0},
      {"a device not in a block", "OTHER001", "", "", OpenResult::Refused, {}, 0},
      {"nothing chosen", "", "", "", OpenResult::Refused, {}, 0},
      {"the launcher fails",
       "FT4ZX91B",
       "12345678",
       "No such file or directory",
       OpenResult::Failed,
       {{exe, {"--serial=FT4ZX91B"}}},
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeFtDriver driver = labDevices();
    DevInfoM module(driver, {});
    // Serials are checked against the last listing, so one must have been taken before anything
    // can be opened.
    module.sbrLoadDevInfo();
    std::vector<Launch> launched;
    int shown = 0;
    // In order: the program's own serial, the action that brings its window forward, the launcher,
    // and the program to start. An empty answer from the launcher means success.
    module.setOpener({[&] { return row.own; }, [&] { ++shown; },
                      [&](const std::string& program, const std::vector<std::string>& args) {
                        launched.push_back({program, args});
                        return row.launchError;
                      },
                      exe});
    std::string error;
    EXPECT_EQ(module.openInstrument(row.serial, &error), row.result);
    // The fake launcher records a call before it answers, so the failing row still expects one
    // launch. Refused rows expect none.
    EXPECT_EQ(launched, row.launched);
    EXPECT_EQ(shown, row.shown);
    // The message is filled exactly when nothing was opened, that is for Refused and Failed.
    EXPECT_EQ(error.empty(), row.result == OpenResult::Launched || row.result == OpenResult::ShownOwn) << error;
    if (!row.launchError.empty()) EXPECT_EQ(error, row.launchError);
  }
}

// The serial is listed and acceptable, so the result is Failed rather than Refused: what is absent
// is the means to start it.
TEST(DevInfoOpen, WithoutALauncherNothingStarts) {
  FakeFtDriver driver = labDevices();
  DevInfoM module(driver, {});
  module.sbrLoadDevInfo();
  std::string error;
  EXPECT_EQ(module.openInstrument("FT4ZX91B", &error), OpenResult::Failed);
  EXPECT_EQ(error, "no program to start");
}

// Two queues stand in for the driver's thread and the window's thread, and the test decides when
// each queued call runs. That makes every stage between asking the driver and updating the window
// visible.
TEST(DevInfoOpen, TheSerialNumbersComeWithTheListingFromTheDriversThread) {
  FakeFtDriver driver;
  driver.devices = {ft232("OLD1")};
  DevInfoM module(driver, {});
  std::vector<std::function<void()>> onDriver, onView;
  module.setThreads([&](std::function<void()> call) { onDriver.push_back(std::move(call)); },
                    [&](std::function<void()> call) { onView.push_back(std::move(call)); });
  RecordingView view;
  module.setView(&view);
  module.sbrLoadDevInfo();
  // The start-up listing arrives without either queue being run, so it is taken directly on the
  // calling thread.
  EXPECT_EQ(view.serials, std::vector<std::string>{"OLD1"});

  driver.devices = {ft232("NEW1"), ft232("NEW2")};
  module.showFromMenu();
  // Exactly one queued call also confirms that start-up queued none.
  ASSERT_EQ(onDriver.size(), 1U);
  EXPECT_EQ(driver.listCalls, 1);  // not asked on the window's thread
  onDriver[0]();
  EXPECT_EQ(driver.listCalls, 2);
  EXPECT_EQ(view.serials, std::vector<std::string>{"OLD1"});      // the window's thread has not run yet
  // Serials and text have to change together: until the window's call runs, a device the user
  // cannot yet see must not be accepted.
  EXPECT_EQ(module.openInstrument("NEW1"), OpenResult::Refused);  // not in the list the window shows yet
  ASSERT_EQ(onView.size(), 1U);
  // Only this step publishes the result, replacing the old serials and listing in one go.
  onView[0]();
  EXPECT_EQ(view.serials, (std::vector<std::string>{"NEW1", "NEW2"}));
  EXPECT_EQ(view.listing, head(2) + block(1, "5", "04036001", "33", "NEW1", "TIA Amplifier") +
                              block(2, "5", "04036001", "33", "NEW2", "TIA Amplifier"));
}

// Finds the serial from the listing text alone, given a line counted from 0. Lines outside a
// block, and blocks whose serial is empty, must give an empty text and not the serial of a
// neighbouring block.
TEST(DevInfoOpen, SerialNumberOfTheBlockALineBelongsTo) {
  FakeFtDriver driver;
  FakeDevice unreadable = ft232("");
  unreadable.Problem = "no permission";
  driver.devices = {ft232("A1"), ft232("B2"), unreadable};
  // The note follows the last block and contains "C3", which must not be taken for that block's
  // serial.
  const std::string text = deviceListing(driver) + "\r\nThe setup file asks for C3\r\n";
  struct Row {
    const char* name;
    int line;
    std::string serial;
  };
  // Lines: 0-1 head, 2 empty, 3 "Dev #1" .. 10 Handle, 11 empty, 12 "Dev #2" .. 19, 20 empty, 21 "Dev #3"
  // .. 37 (its problem from 29), 38 empty, 39 the note.
  for (const Row& row : std::vector<Row>{{"the head", 0, ""},
                                         {"the empty line before a block", 2, ""},
                                         {"a block's first line", 3, "A1"},
                                         {"its serial number's line", 8, "A1"},
                                         {"its last line", 10, "A1"},
                                         {"the second block", 12, "B2"},
                                         {"the second block's handle", 19, "B2"},
                                         {"a block without a serial number", 23, ""},
                                         {"its fix lines", 31, ""},
                                         {"the setup note", 39, ""},
                                         {"past the end", 400, ""},
                                         {"before the start", -1, ""}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(serialAtLine(text, row.line), row.serial);
  }
}

}  // namespace
}  // namespace velmora
