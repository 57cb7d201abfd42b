// The configuration file: the lines as written, the readers' rules, damaged
// files, and saves that fail. Every test works in a folder of its own that
// stands for the program's folder, with the program file named Velmora.
#include <gtest/gtest.h>

#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "config/tests/FakeConfigForm.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "config/ConfigM.hpp"
#include "frontend/MeterModel.hpp"
#include "sim/SimDriver.hpp"
#include "usb/USBPortM.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using FakeForm = testing::FakeConfigForm;

// The expectations rest on these two numbers: a position may go up to the extent less 500 twips,
// so Top stops at 15360 - 500 = 14860 and Left at 19200 - 500 = 18700.
struct FakeScreen : ScreenTwips {
  double height = 15360;  // 1024 pixels
  double width = 19200;   // 1280 pixels
  double Height() const override { return height; }
  double Width() const override { return width; }
};

// The toggles are counted beside the check mark because two of them end in the same state as none;
// the count tells a load that toggled twice from one that left the item alone.
struct FakeOnTop : OnTopMenu {
  bool checked = false;
  int toggles = 0;
  bool Checked() const override { return checked; }
  void sbrToggleOnTop() override {
    checked = !checked;
    ++toggles;
  }
};

// Everything a load can change, to compare in one piece.
struct Applied {
  // Height and width of the main window are left out because its line in the file carries only Top
  // and Left.
  std::int32_t mainTop, mainLeft;
  bool helpVisible;
  std::int32_t helpTop, helpLeft, helpHeight, helpWidth;
  bool onTop;
  int toggles;
  // These are two separate records of the gain: the setting that is saved, and the position PgrpM
  // counts. Assigning control.GnFctr in a test moves only the first; a load brings both to the
  // same value.
  std::int16_t gnFctr, curPotPos;
  bool operator==(const Applied&) const = default;
};

// GoogleTest prints a value through this operator when a comparison fails, so a mismatch shows the
// fields by name instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Applied& a) {
  return os << "main " << a.mainTop << "," << a.mainLeft << " help " << a.helpVisible << "," << a.helpTop << ","
            << a.helpLeft << "," << a.helpHeight << "," << a.helpWidth << " onTop " << a.onTop << " toggles "
            << a.toggles << " GnFctr " << a.gnFctr << " CurPotPos " << a.curPotPos;
}

// The designed places, before any file is read.
// (The counted potentiometer position starts at the bottom, 1.)
constexpr Applied kDesign{3000, 4000, false, 600, 700, 6000, 8000, false, 0, 0, 1};

class ConfigFile : public ::testing::Test {
 protected:
  // The process id and the test name make the folder distinct, so tests running at the same time
  // do not share files. A folder left by an earlier run under the same id is cleared first.
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = fs::temp_directory_path() / ("velmora-config-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    resetState();
  }
  // Some tests take write permission away from folders, and entries cannot be deleted from such a
  // folder by an ordinary user, so the permissions come back before remove_all. The exists checks
  // are needed because fs::permissions throws for a missing path.
  void TearDown() override {
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    if (fs::exists(root_ / "elsewhere")) fs::permissions(root_ / "elsewhere", fs::perms::owner_all);
    if (fs::exists(cfgFolder())) fs::permissions(cfgFolder(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }

  fs::path cfgFolder() const { return root_ / "VelmoraCfg"; }
  fs::path cfgFile() const { return cfgFolder() / "Velmora.cfg"; }

  // Puts the fakes back to the designed state by assigning to them in place, so references to them
  // stay valid. ConfigM refers to the PgrpM, so pgrp is built first and config right after it;
  // config must not be used between the two lines. The new PgrpM also starts its counted position
  // again at 1. The screen, panel and label are not reset.
  void resetState() {
    mainForm = {};
    mainForm.top = kDesign.mainTop;
    mainForm.left = kDesign.mainLeft;
    mainForm.height = 5745;
    mainForm.width = 8175;
    mainForm.visible = false;
    helpForm = {};
    helpForm.top = kDesign.helpTop;
    helpForm.left = kDesign.helpLeft;
    helpForm.height = kDesign.helpHeight;
    helpForm.width = kDesign.helpWidth;
    onTop = {};
    control = {};
    pgrp = std::make_unique<PgrpM>(pot, control, setup, peakVolts, panel, lblVGrpGnFctr);
    config = std::make_unique<ConfigM>(paths, mainForm, helpForm, screen, onTop, *pgrp);
  }

  // The braces fill Applied by position, so this order must follow the order of its members; two
  // swapped values of the same type would still compile.
  Applied applied() const {
    return {mainForm.top,   mainForm.left, helpForm.visible, helpForm.top,   helpForm.left,    helpForm.height,
            helpForm.width, onTop.checked, onTop.toggles,    control.GnFctr, pgrp->CurPotPos()};
  }

  // The stream is a temporary that closes at the end of the statement, so the content is in the
  // file before a load or a change of permissions follows.
  void writeFile(const std::string& content) {
    fs::create_directories(cfgFolder());
    std::ofstream(cfgFile(), std::ios::binary) << content;
  }

  // A file that cannot be opened gives an empty string rather than an error, so a missing file
  // shows up as a mismatch with the expected text.
  static std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
  fs::path userFile() const { return root_ / "home" / "Velmora" / "Velmora.cfg"; }

  // The first function names the program file, the second the user's configuration home. Both read
  // root_ when they are called, because SetUp fills it only after this member has been
  // constructed.
  PathRule paths{[this] { return (root_ / "Velmora").string(); }, [this] { return (root_ / "home").string(); }};
  // Declaration order matters from here on: the port is built from the driver, the setup values
  // and the sleeper, and the pot from the port. Members are destroyed in reverse, so config and
  // pgrp, declared last, go before the objects they refer to.
  SimDriver driver;
  RecordingSleeper sleeper;
  SetupValues setup;
  USBPortM port{driver, setup, sleeper};  // never opened: nothing here moves the wiper
  PotM pot{port};
  double peakVolts = 0.0;
  GainPanelModel panel;
  PanelLabel lblVGrpGnFctr;
  ControlState control;
  FakeForm mainForm, helpForm;
  FakeScreen screen;
  FakeOnTop onTop;
  std::unique_ptr<PgrpM> pgrp;
  std::unique_ptr<ConfigM> config;
};

// The ten lines of a saved file. The OnTop and PotPos values start after 14 characters: "OnTop ="
// is 7 long and takes 7 blanks, "PotPos =" is 8 long and takes 6.
constexpr const char* kSample =
    "[WINDOWS]\r\n"
    "VelmoraF = 1, 1200, 2400\r\n"
    "HelpF = 0, 1320, 3000, 4470, 9330\r\n"
    "\r\n"
    "[Velmora]\r\n"
    "OnTop =       -1\r\n"
    "\r\n"
    "[PGrp]\r\n"
    "PotPos =      10\r\n"
    "\r\n";

// SetUp creates only the root folder, so this also shows that a settings folder which does not
// exist yet still gives the path beside the program, not the user's.
TEST_F(ConfigFile, PathFollowsTheProgramFile) { EXPECT_EQ(cfgFile().string(), config->fntCfgPath()); }

TEST_F(ConfigFile, SampleFileWrittenByteForByte) {
  fs::create_directories(cfgFolder());
  mainForm.top = 1200;
  mainForm.left = 2400;
  helpForm = {};
  helpForm.top = 1320;
  helpForm.left = 3000;
  helpForm.height = 4470;
  helpForm.width = 9330;
  onTop.checked = true;
  control.GnFctr = 10;
  EXPECT_EQ(std::nullopt, config->SbrSave());
  EXPECT_EQ(kSample, readFile(cfgFile()));
  // Nothing but the file and the places file beside it is left in the folder.
  EXPECT_EQ(2, std::distance(fs::directory_iterator(cfgFolder()), fs::directory_iterator()));
  EXPECT_EQ("[Places]\r\nScreen = 19200, 15360, 1200, 2400, 1320, 3000, 4470, 9330\r\n",
            readFile(cfgFolder() / "VelmoraPlaces.cfg"));
}

// Each screen size gets back the places the windows had on it; a screen never
// seen keeps the configuration file's; a place from a larger screen is brought
// onto this one; the configuration file keeps its ten lines whatever the places.
TEST_F(ConfigFile, PlacesAreKeptPerScreenSize) {
  fs::create_directories(cfgFolder());
  const auto placeOn = [this](double width, double height, std::int32_t top, std::int32_t left) {
    screen.width = width;
    screen.height = height;
    mainForm.top = top;
    mainForm.left = left;
    helpForm.top = top + 15;
    helpForm.left = left + 30;
    helpForm.height = 4500;
    helpForm.width = 9000;
    EXPECT_EQ(std::nullopt, config->SbrSave());
  };
  placeOn(19200, 15360, 1200, 2400);   // 1280 x 1024
  placeOn(28800, 16200, 9000, 20000);  // 1920 x 1080
  const auto cfgLines = [this] {
    const std::string text = readFile(cfgFile());
    return std::count(text.begin(), text.end(), '\n');
  };
  EXPECT_EQ(10, cfgLines());
  const struct {
    const char* name;
    double width, height;
    Applied want;
  } cases[] = {
      {"the first screen", 19200, 15360, {1200, 2400, false, 1215, 2430, 4500, 9000, false, 0, 0, 1}},
      {"the second screen", 28800, 16200, {9000, 20000, false, 9015, 20030, 4500, 9000, false, 0, 0, 1}},
      // Never seen: the configuration file's places (the last screen's), brought onto this one.
      {"a smaller screen never seen", 20490, 11520, {9000, 19990, false, 9015, 19990, 4500, 9000, false, 0, 0, 1}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    resetState();
    screen.width = row.width;
    screen.height = row.height;
    config->SbrLoad();
    Applied want = row.want;
    want.gnFctr = applied().gnFctr;
    want.curPotPos = applied().curPotPos;
    EXPECT_EQ(want, applied());
  }
  // On the screen it was saved on, the configuration file's lines stand, also when edited by hand since.
  writeFile(readFile(cfgFile()).replace(readFile(cfgFile()).find("9000, 20000"), 11, "600, 900"));
  for (const double width : {28800.0, 19200.0}) {
    resetState();
    screen.width = width;
    screen.height = width == 28800 ? 16200 : 15360;
    config->SbrLoad();
    EXPECT_EQ(mainForm.top, width == 28800 ? 600 : 1200) << width;
    EXPECT_EQ(mainForm.left, width == 28800 ? 900 : 2400) << width;
  }
  // The newest screen first; the file keeps at most eight, and skips a damaged line.
  const std::vector<ScreenPlaces> kept = parseScreenPlaces(readFile(cfgFolder() / "VelmoraPlaces.cfg"));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].ScreenWidth, 28800);
  EXPECT_EQ(kept[1], (ScreenPlaces{19200, 15360, 1200, 2400, 1215, 2430, 4500, 9000}));
  EXPECT_TRUE(parseScreenPlaces("[Places]\r\nScreen = 1, 2, 3\r\nScreen = 1, 2, 3, 4, 5, 6, 7, 8.5\r\n"
                                "Screen = 0, 2, 3, 4, 5, 6, 7, 8\r\n[Other]\r\nScreen = 1, 2, 3, 4, 5, 6, 7, 8\r\n")
                  .empty());
  for (int i = 1; i <= 10; ++i) placeOn(15000 + i * 15, 12000, 100, 200);
  EXPECT_EQ(parseScreenPlaces(readFile(cfgFolder() / "VelmoraPlaces.cfg")).size(), kMaxScreenPlaces);
  EXPECT_EQ(10, cfgLines());
}

// The positions chosen lie inside the limits (45 and 900 up to 14860, 18000 and 1500 up to 18700)
// and the help window's sizes are above 500, so neither the save nor the load adjusts them and the
// round trip must be exact.
TEST_F(ConfigFile, SavedFileReadBackRestoresEveryEntry) {
  fs::create_directories(cfgFolder());
  mainForm.top = 45;
  mainForm.left = 18000;
  helpForm.visible = true;
  helpForm.top = 900;
  helpForm.left = 1500;
  helpForm.height = 7200;
  helpForm.width = 10500;
  onTop.checked = true;
  control.GnFctr = 37;
  const Applied saved = applied();
  ASSERT_EQ(std::nullopt, config->SbrSave());

  resetState();
  config->SbrLoad();
  Applied want = saved;
  want.toggles = 1;  // keep-on-top came back through one toggle
  // The snapshot was taken when only GnFctr had been set, so it still holds the starting position
  // 1; the load moves the counted position to 37 as well.
  want.curPotPos = 37;
  EXPECT_EQ(want, applied());
  // The load refreshes the panel too: position 37 is shown as the fraction 0.37.
  EXPECT_EQ("0.37", panel.Gain.Caption);
}

// The upper limit is s - 500, rounded half to even, and the result is not below 0. For 20000 on
// 15360 that is 14860; for 1000.5 the limit 500.5 rounds to 500; for an extent of 500 the limit is
// 0, so 300 becomes 0.
TEST_F(ConfigFile, PositionRule) {
  struct Row {
    const char* name;
    std::int32_t p;
    double s;
    std::int32_t want;
  };
  const Row rows[] = {
      {"negative gives 0", -15, 15360, 0},
      {"inside stays", 1200, 15360, 1200},
      {"exactly 500 from the edge stays", 14860, 15360, 14860},
      {"beyond is pulled back to 500 from the edge", 20000, 15360, 14860},
      {"fractional screen rounds half to even", 20000, 1000.5, 500},
      {"screen of 500 or less gives 0", 300, 500, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.want, placeOnScreen(row.p, row.s));
  }
}

// The limits apply on writing as well as on reading. Top 20000 becomes 14860, Left -300 becomes 0
// and Left 19000 becomes 18700, while the help window's height 300 and width 499 are raised to the
// minimum of 500.
TEST_F(ConfigFile, WindowLinesKeepTheWindowsReachable) {
  mainForm.top = 20000;  // below the screen
  mainForm.left = -300;
  mainForm.visible = false;  // the main window's flag is written as 1 anyway
  helpForm.visible = true;
  helpForm.top = 100;
  helpForm.left = 19000;
  helpForm.height = 300;
  helpForm.width = 499;
  std::ostringstream out;
  config->sbrSaveWindows(out);
  EXPECT_EQ("[WINDOWS]\r\nVelmoraF = 1, 14860, 0\r\nHelpF = 1, 100, 18700, 500, 500\r\n\r\n", out.str());
}

// Kept lines are not parsed as numbers: -300 is not raised to 0, and 99999, which is beyond 16
// bits, does not end the load, so PotPos further down still arrives as 37. Only the blanks around
// a line are lost.
TEST_F(ConfigFile, WithoutWindowsTheWindowLinesAreKeptAsTheyWere) {
  ConfigM windowless(paths, nullptr, nullptr, nullptr, onTop, *pgrp);
  writeFile("[WINDOWS]\r\n  VelmoraF = 1, -300, 99999\r\nHelpF = 0, 100, 200, 30, 40\r\n\r\n[PGrp]\r\nPotPos = 37\r\n");
  windowless.SbrLoad();
  EXPECT_EQ(control.GnFctr, 37);
  ASSERT_FALSE(windowless.SbrSave().has_value());
  EXPECT_EQ(readFile(cfgFile()),
            "[WINDOWS]\r\nVelmoraF = 1, -300, 99999\r\nHelpF = 0, 100, 200, 30, 40\r\n\r\n"
            "[Velmora]\r\nOnTop =       0\r\n\r\n[PGrp]\r\nPotPos =      37\r\n\r\n");
  // A file without window lines gets none: no place is made up.
  ConfigM fresh(paths, nullptr, nullptr, nullptr, onTop, *pgrp);
  // The file goes but its folder stays, so the load finds nothing to keep and the save can still
  // write. The 13 characters compared are the header with its line end (11) and the empty line
  // (2).
  fs::remove(cfgFile());
  fresh.SbrLoad();
  ASSERT_FALSE(fresh.SbrSave().has_value());
  EXPECT_EQ(readFile(cfgFile()).substr(0, 13), "[WINDOWS]\r\n\r\n");
}

TEST_F(ConfigFile, OnTopLineAsWritten) {
  const std::pair<bool, const char*> rows[] = {{true, "[Velmora]\r\nOnTop =       -1\r\n\r\n"},
                                               {false, "[Velmora]\r\nOnTop =       0\r\n\r\n"}};
  for (const auto& [checked, want] : rows) {
    SCOPED_TRACE(checked);
    onTop.checked = checked;
    std::ostringstream out;
    sbrSaveOnTop(out, onTop);
    EXPECT_EQ(want, out.str());
  }
}

// The expected state, built from the designed one.
struct Want {
  // Starting from the designed state means that a plain Want() asserts that the load changed
  // nothing. Each setter returns the object itself, so calls can be chained, and the finished
  // value is copied into the table row.
  Applied a = kDesign;
  Want& main(std::int32_t top, std::int32_t left) {
    a.mainTop = top;
    a.mainLeft = left;
    return *this;
  }
  Want& helpShown() {
    a.helpVisible = true;
    return *this;
  }
  Want& helpAt(std::int32_t top, std::int32_t left) {
    a.helpTop = top;
    a.helpLeft = left;
    return *this;
  }
  Want& helpSize(std::int32_t height, std::int32_t width) {
    a.helpHeight = height;
    a.helpWidth = width;
    return *this;
  }
  Want& onTop(bool checked, int toggles) {
    a.onTop = checked;
    a.toggles = toggles;
    return *this;
  }
  Want& gain(std::int16_t v) {
    // One value serves both fields because a load that accepts a PotPos line sets the gain factor
    // and the counted position together.
    a.gnFctr = a.curPotPos = v;
    return *this;
  }
};

struct LoadRow {
  const char* name;
  const char* content;  // nullptr: no file
  // This matters only for rows without content, because writeFile creates the folder itself.
  bool folder;          // the settings folder exists
  Want want;
};

// A load applies values as it reads them and does not undo them on failure. With "HelpF = 1, 1320,
// 40000, ..." the flag and Top 1320 are already applied when 40000 overflows 16 bits; Left, Height
// and Width keep their designed values and the later sections are not read. In contrast, the main
// window's line stops after two geometry values, so a 99999 behind them is not converted and does
// no harm.
TEST_F(ConfigFile, DamagedAndUnusualFiles) {
  // Accepted gains end up between 1 and 100, so 0 gives 1 and 250 gives 100. Halves go to the even
  // neighbour: 2.5 gives 2 and 3.5 gives 4, just as 10.5 and 11.5 twips give 10 and 12.
  const LoadRow rows[] = {
      {"missing folder", nullptr, false, Want()},
      {"missing file", nullptr, true, Want()},
      {"empty file", "", true, Want()},
      {"the sample", kSample, true,
       Want().main(1200, 2400).helpAt(1320, 3000).helpSize(4470, 9330).onTop(true, 1).gain(10)},
      {"bare line feeds", "[WINDOWS]\nVelmoraF = 1, 1200, 2400\n[PGrp]\nPotPos = 10\n", true,
       Want().main(1200, 2400).gain(10)},
      {"value above 32767 ends the load at that line",
       "[WINDOWS]\r\nVelmoraF = 1, 1200, 2400\r\nHelpF = 1, 1320, 40000, 4470, 9330\r\n"
       "[Velmora]\r\nOnTop = -1\r\n[PGrp]\r\nPotPos = 10\r\n",
       true, Want().main(1200, 2400).helpShown().helpAt(1320, kDesign.helpLeft)},
      {"value below -32768 ends the load too", "[WINDOWS]\r\nVelmoraF = 1, -40000, 2400\r\n[PGrp]\r\nPotPos = 10\r\n",
       true, Want()},
      {"spaces as separators", "[WINDOWS]\r\nHelpF = 1 1320 3000 4470 9330\r\n", true,
       Want().helpShown().helpAt(1320, 3000).helpSize(4470, 9330)},
      {"runs of commas and spaces", "[WINDOWS]\r\nHelpF = ,1,, 1320 ,,3000, ,4470,,,9330,\r\n", true,
       Want().helpShown().helpAt(1320, 3000).helpSize(4470, 9330)},
      {"HelpF with only its flag opens it where it was", "[WINDOWS]\r\nHelpF = 1\r\n", true, Want().helpShown()},
      {"HelpF flag 0 keeps it hidden", "[WINDOWS]\r\nHelpF = 0, 10, 20\r\n", true, Want().helpAt(10, 20)},
      {"HelpF ending in = applies nothing", "[WINDOWS]\r\nHelpF =\r\n", true, Want()},
      {"extra values are ignored", "[WINDOWS]\r\nVelmoraF = 1, 10, 20, 99999, 5\r\n", true, Want().main(10, 20)},
      {"VelmoraF flag 0 still moves the main window", "[WINDOWS]\r\nVelmoraF = 0, 10, 20\r\n", true,
       Want().main(10, 20)},
      {"places beyond the screen are pulled back", "[WINDOWS]\r\nHelpF = 1, 30000, -5, 100, 200\r\n", true,
       Want().helpShown().helpAt(14860, 0).helpSize(500, 500)},
      {"halves of values round to even", "[WINDOWS]\r\nVelmoraF = 1, 10.5, 11.5\r\n", true, Want().main(10, 12)},
      {"lower-case headers and keys",
       "  [windows]  \r\n  velmoraf = 1, 10, 20  \r\n[velmora]\r\nontop = -1\r\n[pgrp]\r\npotpos = 5\r\n", true,
       Want().main(10, 20).onTop(true, 1).gain(5)},
      {"lines of an unknown section are skipped",
       "[Other]\r\nVelmoraF = 1, 10, 20\r\nPotPos = 7\r\n[PGrp]\r\nPotPos = 5\r\n", true, Want().gain(5)},
      {"keys outside their own section are ignored", "[PGrp]\r\nOnTop = -1\r\n[Velmora]\r\nPotPos = 5\r\nHelpF = 1\r\n",
       true, Want()},
      {"OnTop 1 leaves keep-on-top off", "[Velmora]\r\nOnTop = 1\r\n", true, Want()},
      {"OnTop 0 leaves keep-on-top off", "[Velmora]\r\nOnTop = 0\r\n", true, Want()},
      {"OnTop with two values changes nothing", "[Velmora]\r\nOnTop = -1, -1\r\n", true, Want()},
      {"two OnTop lines of -1 leave it off", "[Velmora]\r\nOnTop = -1\r\nOnTop = -1\r\n", true, Want().onTop(false, 2)},
      {"PotPos 0 gives 1", "[PGrp]\r\nPotPos = 0\r\n", true, Want().gain(1)},
      {"PotPos 250 gives 100", "[PGrp]\r\nPotPos = 250\r\n", true, Want().gain(100)},
      {"PotPos 2.5 gives 2", "[PGrp]\r\nPotPos = 2.5\r\n", true, Want().gain(2)},
      {"PotPos 3.5 gives 4", "[PGrp]\r\nPotPos = 3.5\r\n", true, Want().gain(4)},
      {"PotPos with two values is ignored", "[PGrp]\r\nPotPos = 10, 20\r\n", true, Want()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts without the previous row's file and with fresh objects, so a toggle or a
    // position from one row cannot satisfy the next.
    fs::remove_all(cfgFolder());
    if (row.folder) fs::create_directories(cfgFolder());
    if (row.content != nullptr) writeFile(row.content);
    resetState();
    config->SbrLoad();
    EXPECT_EQ(row.want.a, applied());
  }
}

// Only a whole gain setting counts as read: a file without one, or cut or
// damaged before or in it, leaves the caller to put the wiper right. A last
// line cut while written is not read at all ("PotPos = 5" of "PotPos = 55").
TEST_F(ConfigFile, GainIsReadOnlyFromAWholeSetting) {
  std::string random(4096, '\0');
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919 + 13) % 251);
  const std::string cutBefore = std::string(kSample).substr(0, std::string(kSample).find("[PGrp]"));
  const std::string longLine = "[WINDOWS]\r\nHelpF = 1" + std::string(10 << 20, ' ') + "\r\n[PGrp]\r\nPotPos = 5\r\n";
  struct Row {
    const char* name;
    std::string content;
    bool gainRead;
    int gnFctr;  // as applied; -1: whatever the value reader makes of it
  };
  const Row rows[] = {
      {"the sample", kSample, true, 10},
      {"PotPos 1 and 100 are whole", "[PGrp]\r\nPotPos = 1\r\n[Other]\r\nPotPos = 100\r\n", true, 1},
      {"random bytes", random, false, 0},
      {"cut before [PGrp]", cutBefore, false, 0},
      {"a 10 MB line before it", longLine, false, 0},
      {"an exponent beyond a double", "[PGrp]\r\nPotPos = 1e999\r\n", false, 0},
      {"no value", "[PGrp]\r\nPotPos =\r\n", false, 0},
      {"below 1 (applied as 1)", "[PGrp]\r\nPotPos = -5\r\n", false, 1},
      {"hex text", "[PGrp]\r\nPotPos = 0x20\r\n", false, -1},
      {"two values", "[PGrp]\r\nPotPos = 10, 20\r\n", false, 0},
      {"cut inside PotPos = 55", "[WINDOWS]\r\n\r\n[PGrp]\r\nPotPos =      5", false, 0},
      {"a later damaged line wins", "[PGrp]\r\nPotPos = 40\r\nPotPos = 400\r\n", false, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile(row.content);
    resetState();
    config->SbrLoad();
    EXPECT_TRUE(config->fileRead());
    EXPECT_EQ(config->gainRead(), row.gainRead);
    if (row.gnFctr >= 0) EXPECT_EQ(control.GnFctr, row.gnFctr);
  }
  fs::remove(cfgFile());
  config->SbrLoad();
  EXPECT_FALSE(config->gainRead());
}

// Each configuration file has a fall-back copy of its own: another program
// folder's copy is never read for a file cut short.
TEST_F(ConfigFile, AnotherFilesCopyIsNeverRead) {
  const fs::path other = root_ / "other";
  fs::create_directories(other / "VelmoraCfg");
  PathRule otherPaths{[other] { return (other / "Velmora").string(); }, [this] { return (root_ / "home").string(); }};
  ControlState otherControl;
  PgrpM otherPgrp(pot, otherControl, setup, peakVolts, panel, lblVGrpGnFctr);
  FakeOnTop otherOnTop;
  ConfigM otherConfig(otherPaths, nullptr, nullptr, nullptr, otherOnTop, otherPgrp);
  EXPECT_NE(otherConfig.fallbackCopyPath(), config->fallbackCopyPath());
  EXPECT_EQ(fs::path(config->fallbackCopyPath()).parent_path(), userFile().parent_path());

  // This folder's last in-place save left its copy; the other folder's file was cut.
  const std::string mine = std::string(kSample).replace(std::string(kSample).find("10\r\n"), 2, "55");
  fs::create_directories(userFile().parent_path());
  std::ofstream(config->fallbackCopyPath(), std::ios::binary) << mine;
  std::ofstream(other / "VelmoraCfg" / "Velmora.cfg", std::ios::binary) << std::string(kSample).substr(0, 60);
  otherConfig.SbrLoad();
  EXPECT_EQ(otherControl.GnFctr, 0);
  EXPECT_FALSE(otherConfig.gainRead());

  // Its own copy is read.
  writeFile(std::string(kSample).substr(0, 60));
  config->SbrLoad();
  EXPECT_EQ(control.GnFctr, 55);
  EXPECT_TRUE(config->gainRead());
}

// A line longer than the text routines take ends the load like any failure.
TEST_F(ConfigFile, OverlongLineEndsTheLoad) {
  // The flag 1 stands before the 40000 blanks, yet the help window is expected to stay hidden: an
  // over-long line is refused as a whole before any of its values is applied. The main window's
  // line above it keeps its effect.
  writeFile("[WINDOWS]\r\nVelmoraF = 1, 10, 20\r\nHelpF = 1" + std::string(40000, ' ') +
            "\r\n[PGrp]\r\nPotPos = 5\r\n");
  config->SbrLoad();
  EXPECT_EQ(Want().main(10, 20).a, applied());
}

TEST_F(ConfigFile, SettingsPathThatIsAFolderLoadsNothing) {
  // This makes Velmora.cfg itself a directory. Linux lets a directory be opened for reading and
  // fails only the read, so a check of the open alone would not catch this case.
  fs::create_directories(cfgFile());
  config->SbrLoad();
  EXPECT_EQ(kDesign, applied());
}

TEST_F(ConfigFile, FailureMessage) {
  EXPECT_EQ("ConfigMSbrSave", kSaveFailureTitle);
  // The error number is followed by the system's words for it.
  EXPECT_EQ(
      "Error Saving Configuration File.\n/opt/VelmoraCfg/Velmora.cfg\n13 (" + std::string(std::strerror(13)) + ")",
      saveFailureText({"/opt/VelmoraCfg/Velmora.cfg", 13}));
}

struct SaveFailRow {
  const char* name;
  int wantError;
  // A plain function pointer accepts only lambdas without captures, which is why the folder and
  // file are passed in instead of being taken from the fixture.
  void (*prepare)(const fs::path& folder, const fs::path& file);
};

// Each row first writes a good file and then spoils the surroundings in one way. The read-only row
// needs a check of its own in the save, because a rename asks for write permission on the folder,
// not on the file it replaces.
TEST_F(ConfigFile, FailedSaveReportsPathAndErrorAndKeepsTheOldFile) {
  const std::string old = "[PGrp]\r\nPotPos = 42\r\n";
  const SaveFailRow rows[] = {
      {"no settings folder", ENOENT, [](const fs::path& folder, const fs::path&) { fs::remove_all(folder); }},
      {"settings folder is a file", ENOTDIR,
       [](const fs::path& folder, const fs::path&) {
         fs::remove_all(folder);
         std::ofstream(folder) << "not a folder";
       }},
      {"file name taken by a folder", EISDIR,
       [](const fs::path&, const fs::path& file) {
         fs::remove(file);
         fs::create_directories(file / "inside");
       }},
      {"file made read-only", EACCES,
       [](const fs::path&, const fs::path& file) {
         fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       }},
  };
  control.GnFctr = 10;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(cfgFolder());
    writeFile(old);
    row.prepare(cfgFolder(), cfgFile());
    const auto failure = config->SbrSave();
    ASSERT_NE(std::nullopt, failure);
    EXPECT_EQ(cfgFile().string(), failure->Path);
    EXPECT_EQ(row.wantError, failure->ErrorNumber);
    // Only the read-only row still has a regular file here; in the others the folder is gone, is a
    // file, or the name belongs to a directory, so there is no old text to compare.
    if (fs::is_regular_file(cfgFile())) {
      EXPECT_EQ(old, readFile(cfgFile()));
    }
    if (fs::is_directory(cfgFolder())) {
      // Only what was there before: no temporary file is left behind.
      EXPECT_EQ(1, std::distance(fs::directory_iterator(cfgFolder()), fs::directory_iterator()));
    }
  }
}

// File modes bind an ordinary user only; the build runs these tests as one
// (scripts/as-user.sh), and as root they cannot show anything.
#define SKIP_AS_ROOT() \
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: file modes do not stop writes"

// A shared install: the folder is read-only, the file is the user's to write.
TEST_F(ConfigFile, WritableFileInAReadOnlyFolderIsRewrittenInPlace) {
  SKIP_AS_ROOT();
  // The old text is longer than the new one, so the comparison below also shows that the file's
  // length was cut.
  writeFile(std::string(500, 'x'));
  fs::permissions(cfgFile(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  struct stat before {};
  ASSERT_EQ(0, ::stat(cfgFile().c_str(), &before));
  // Without write permission on the folder no temporary file can be made in it, which leaves
  // rewriting in place as the only way to save.
  fs::permissions(cfgFolder(), fs::perms::owner_read | fs::perms::owner_exec);
  control.GnFctr = 10;
  ASSERT_EQ(std::nullopt, config->SbrSave());
  EXPECT_EQ(config->cfgText(), readFile(cfgFile()));
  struct stat after {};
  ASSERT_EQ(0, ::stat(cfgFile().c_str(), &after));
  // The same inode number proves the rewrite in place; a rename over the path would have put a
  // different file there.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mode, after.st_mode);
  EXPECT_FALSE(fs::exists(userFile()));
  // A whole copy to fall back on waits in the user's settings folder.
  EXPECT_EQ(config->cfgText(), readFile(config->fallbackCopyPath()));
}

// An in-place rewrite cut short by a crash holds the new text with old bytes
// after it; that is never taken for a whole file, wherever the old text
// happens to be cut.
TEST(ConfigText, WholeOnlyAsWritten) {
  const std::string text = kSample;
  EXPECT_TRUE(cfgTextIsWhole(text));
  for (const char* eol : {"\n", "\r"}) {
    std::string other = text;
    // The search resumes at the replaced position, so the line end of an empty line directly after
    // it is found as well.
    for (std::size_t at = other.find("\r\n"); at != std::string::npos; at = other.find("\r\n", at)) {
      other.replace(at, 2, eol);
    }
    EXPECT_TRUE(cfgTextIsWhole(other)) << "line ends " << (eol[0] == '\n' ? "LF" : "CR");
  }
  EXPECT_FALSE(cfgTextIsWhole(""));
  // Ten characters reach back past both line ends and the value 10 into the padding, so the text
  // now stops within the PotPos line.
  EXPECT_FALSE(cfgTextIsWhole(text.substr(0, text.size() - 10)));  // a last line without its end
  EXPECT_FALSE(cfgTextIsWhole(text + "10\r\n\r\n"));               // an old line's end after the new text
  // What a rewrite puts over a longer old text reads as the new text alone, so
  // that an end before the length is cut changes nothing.
  for (std::size_t oldSize = text.size(); oldSize < text.size() + 40; ++oldSize) {
    const std::string over = inPlaceText(text, oldSize);
    EXPECT_EQ(over.size(), oldSize);
    EXPECT_EQ(over.substr(0, text.size()), text);
    EXPECT_TRUE(cfgTextIsWhole(over)) << "over " << oldSize << " bytes";
    EXPECT_EQ(over.find_first_not_of(" \r\n", text.size()), std::string::npos);
  }
  // Two shorter gain lines over an old, longer file: the old tail repeats a name.
  const std::string gain = "[PGrp]\r\nPotPos =      10\r\n\r\n";
  EXPECT_FALSE(cfgTextIsWhole(gain + "PotPos =      37\r\n\r\n"));
  // Here the header is repeated too, so PotPos is not a second name within one section; it is the
  // second "[PGrp]" that gives the old tail away.
  EXPECT_FALSE(cfgTextIsWhole(gain + "[PGrp]\r\nPotPos =      37\r\n\r\n"));
}

TEST_F(ConfigFile, FileCutShortIsReadFromTheSavedCopy) {
  // The copy of the last save, and the file as a crash in its rewrite left it.
  const std::string saved = kSample;
  // The first "10" followed by a line end is the PotPos value, and 37 has the same length, so the
  // older text matches the sample byte for byte except for those two digits and then runs on with
  // one more section.
  const std::string older =
      std::string(kSample).replace(std::string(kSample).find("10\r\n"), 2, "37") + "[Notes]\r\nKept = 1, 2, 3\r\n\r\n";
  fs::create_directories(fs::path(config->fallbackCopyPath()).parent_path());
  std::ofstream(config->fallbackCopyPath(), std::ios::binary) << saved;
  writeFile(saved + older.substr(saved.size()));
  config->SbrLoad();
  EXPECT_TRUE(config->fileRead());
  EXPECT_EQ(control.GnFctr, 10);
  EXPECT_TRUE(onTop.checked);

  // A whole file is read as it is, whatever the copy says.
  resetState();
  // The copy still says 10, so a gain of 37 can only come from the file itself.
  writeFile(older);
  config->SbrLoad();
  EXPECT_EQ(control.GnFctr, 37);
}

TEST_F(ConfigFile, SymbolicLinkIsSavedThroughToItsFile) {
  struct Row {
    const char* name;
    bool targetFolderReadOnly;
  };
  fs::create_directories(cfgFolder());
  fs::create_directories(root_ / "elsewhere");
  const fs::path target = root_ / "elsewhere" / "shared.cfg";
  // A relative link target is resolved from the folder that holds the link, here VelmoraCfg. The
  // target does not exist yet; the loop creates it.
  fs::create_symlink("../elsewhere/shared.cfg", cfgFile());
  control.GnFctr = 10;
  for (const Row row : {Row{"writable folder", false}, Row{"read-only folder", true}}) {
    SCOPED_TRACE(row.name);
    // Root can write to a read-only folder, so only this row is skipped and the other one still
    // runs.
    if (row.targetFolderReadOnly && ::geteuid() == 0) continue;
    fs::permissions(root_ / "elsewhere", fs::perms::owner_all);
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "old";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    if (row.targetFolderReadOnly) fs::permissions(root_ / "elsewhere", fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_EQ(std::nullopt, config->SbrSave());
    // A rename over the link's own path would have turned it into a regular file; the link
    // survives because the save works on the path it points to.
    EXPECT_TRUE(fs::is_symlink(cfgFile()));
    EXPECT_EQ(config->cfgText(), readFile(target));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, fs::status(target).permissions());
    control.GnFctr = 20;
  }
  fs::permissions(root_ / "elsewhere", fs::perms::owner_all);
  EXPECT_EQ(1, std::distance(fs::directory_iterator(root_ / "elsewhere"), fs::directory_iterator()));
}

// An installed program whose settings the user may not write: the file lives
// in the user's folder, and the shipped one stays as it is.
TEST_F(ConfigFile, ReadOnlySettingsGoToTheUsersFolder) {
  SKIP_AS_ROOT();
  const std::string shipped = "[PGrp]\r\nPotPos = 42\r\n";
  writeFile(shipped);
  // Both the file and its folder have to refuse writing before the user's folder is chosen. A
  // writable file in a read-only folder is rewritten in place, and a read-only file in a writable
  // folder makes the save fail with EACCES.
  fs::permissions(cfgFile(), fs::perms::owner_read);
  fs::permissions(cfgFolder(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(userFile().string(), config->fntCfgPath());

  // No file of the user's yet: the shipped one is read.
  config->SbrLoad();
  // The path to write and the file to read differ here: fntCfgPath already names the user's file,
  // while the load falls back to the shipped one until the user's exists.
  EXPECT_EQ(42, control.GnFctr);
  control.GnFctr = 10;
  ASSERT_EQ(std::nullopt, config->SbrSave());
  EXPECT_EQ(config->cfgText(), readFile(userFile()));
  EXPECT_EQ(shipped, readFile(cfgFile()));
  // Unlike the folder beside the program, the user's folder is created by the save, with access
  // for its owner alone.
  EXPECT_EQ(fs::perms::owner_all, fs::status(userFile().parent_path()).permissions());

  // The next start reads the user's file.
  resetState();
  config->SbrLoad();
  EXPECT_EQ(10, control.GnFctr);
}

// The two files hold different gains, 42 and 7, so the load shows which one was read, and the
// unchanged 7 shows that the save did not touch the user's file.
TEST_F(ConfigFile, WritableSettingsBesideTheProgramComeFirst) {
  writeFile("[PGrp]\r\nPotPos = 42\r\n");
  fs::create_directories(userFile().parent_path());
  std::ofstream(userFile(), std::ios::binary) << "[PGrp]\r\nPotPos = 7\r\n";
  config->SbrLoad();
  EXPECT_EQ(42, control.GnFctr);
  ASSERT_EQ(std::nullopt, config->SbrSave());
  EXPECT_EQ(config->cfgText(), readFile(cfgFile()));
  EXPECT_EQ("[PGrp]\r\nPotPos = 7\r\n", readFile(userFile()));
}

// Interrupted saves leave their temporary files; those of ended processes go.
TEST_F(ConfigFile, StaleTemporaryFilesAreRemovedAtTheNextSave) {
  writeFile("old");
  // This obtains the id of a process that has surely ended. The child leaves through _exit, so it
  // runs none of the test program's exit handlers, and waitpid reaps it; an unreaped child would
  // still count as an existing process.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  const std::string dead = "Velmora.cfg.tmp" + std::to_string(child) + "-0";
  const std::vector<std::string> kept = {
      "Velmora.cfg.tmp" + std::to_string(::getppid()) + "-0",  // a live process: its save may be under way
      "Velmora.cfg.tmp" + std::to_string(child) + "-x",        // not of our naming
      "Velmora.cfg.tmp-0",
      "notes.txt",
  };
  for (const auto& name : kept) std::ofstream(cfgFolder() / name) << "keep";
  std::ofstream(cfgFolder() / dead) << "stale";
  ASSERT_EQ(std::nullopt, config->SbrSave());
  EXPECT_FALSE(fs::exists(cfgFolder() / dead));
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(cfgFolder() / name)) << name;
}

// A write that stops part-way (here at a file size limit, as on a full disk)
// must leave the previous file whole.
TEST_F(ConfigFile, WriteStoppedPartWayKeepsTheOldFile) {
  const std::string old = "[PGrp]\r\nPotPos = 42\r\n";
  writeFile(old);
  control.GnFctr = 10;
  rlimit saved{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
  // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with EFBIG instead, and the save can report it.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Forty bytes hold the first lines of the new text but not all of it, so the write breaks off in
  // the middle. Only the soft limit is lowered, which lets an ordinary user raise it again.
  small.rlim_cur = 40;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
  const auto failure = config->SbrSave();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Limit and handler are restored before the assertions, because a failing ASSERT leaves the test
  // at once and later tests would inherit both.
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_NE(std::nullopt, failure);
  EXPECT_EQ(EFBIG, failure->ErrorNumber);
  EXPECT_EQ(old, readFile(cfgFile()));
  EXPECT_EQ(1, std::distance(fs::directory_iterator(cfgFolder()), fs::directory_iterator()));
}

// The folder is writable here, so the file is replaced by a new one through a rename; the mode set
// on the old file has to be carried over to it, or the new file would get default permissions.
TEST_F(ConfigFile, SaveReplacesTheOldFileAndKeepsItsPermissions) {
  writeFile(std::string(500, 'x'));
  fs::permissions(cfgFile(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  control.GnFctr = 10;
  ASSERT_EQ(std::nullopt, config->SbrSave());
  EXPECT_EQ(config->cfgText(), readFile(cfgFile()));
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
            fs::status(cfgFile()).permissions());
}

}  // namespace
}  // namespace velmora
