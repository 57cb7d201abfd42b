// The four windows on the offscreen platform: the device window's wait and
// close rules, the viewer's commands on real pages, the system lines as
// painted, and the About panel.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyleOption>
#include <QTextBlock>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <random>

#include "windows/DevInfoF.hpp"
#include "windows/FramePlacer.hpp"
#include "windows/HelpF.hpp"
#include "windows/SysInfoF.hpp"
#include "windows/Twips.hpp"
#include "windows/VrsionF.hpp"
#include "windows/WindowKit.hpp"
#include "windows/tests/FakeFtDriver.hpp"
#include "windows/tests/QtTestApp.hpp"

// fontconfig keeps its caches to the end of the process; that is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace velmora {
namespace {

namespace fs = std::filesystem;

// An empty fixture that gives the window tests their common name. The QApplication they need comes
// from the global environment in QtTestApp.hpp, which is set up before the first test runs, so a
// test can create widgets at once.
class WindowsF : public ::testing::Test {};

// One device with a serial number and a description; its other fields keep the defaults of
// FakeDevice, which the listing test below expects as type 5 and ID 0x04036001. The tests declare
// the driver before the module, so it is destroyed after it.
testing::FakeFtDriver oneDevice() {
  testing::FakeFtDriver d;
  testing::FakeDevice dev;
  dev.Serial = "12345678";
  dev.Description = "TIA Amplifier";
  d.devices = {dev};
  return d;
}

// fntListDevices(1) does not return until a menu item ends the wait, so the actions during the
// wait have to come from an event. The result tells the choices apart: 0 for Continue and 1 for
// the exit item.
TEST_F(WindowsF, DevInfoStartUpWaitEndsOnlyByMenu) {
  struct Row {
    const char* name;
    bool exitChoice;
    std::int32_t result;
  };
  for (const Row& row : {Row{"Continue", false, 0}, Row{"Exit Sorvenk", true, 1}}) {
    SCOPED_TRACE(row.name);
    auto driver = oneDevice();
    DevInfoM module(driver, {"-usb"});
    DevInfoF form(module);
    // Filled in during the wait and checked after it, when the call has returned and the outcome
    // of all the steps is known.
    bool visibleDuringWait = false, menusDuringWait = false, stillVisibleAfterClose = false;
    // The timer has to be set before the blocking call, whose event loop then delivers it. With
    // the form as its context, it is dropped if the form is destroyed first.
    QTimer::singleShot(0, &form, [&] {
      visibleDuringWait = form.isVisible();
      menusDuringWait = form.menuContinue()->isVisible() && form.menuExit()->isVisible();
      form.close();  // the close box during the wait does nothing
      stillVisibleAfterClose = form.isVisible();
      (row.exitChoice ? form.menuExit() : form.menuContinue())->trigger();
    });
    EXPECT_EQ(module.fntListDevices(1), row.result);
    EXPECT_EQ(visibleDuringWait, true);
    EXPECT_EQ(menusDuringWait, true);
    EXPECT_EQ(stillVisibleAfterClose, true);
    EXPECT_EQ(form.isVisible(), false);
    // The menu items belong to the wait alone, so they are gone once it is over.
    EXPECT_EQ(form.menuContinue()->isVisible(), false);
    // The text box holds single line feeds where the listing itself uses a carriage return and a
    // line feed. The complete text is compared, so a change in the order or spacing of the fields
    // fails here.
    EXPECT_EQ(form.txtboxDInfo()->toPlainText().toStdString(),
              " Number of FTDI devices detected: 1\n Supported devices follow:\n\n  Dev #1\n    Flags        = 0\n"
              "    Type         = 5\n    ID           = 0x04036001\n    LocId        = 0\n"
              "    SerialNumber = 12345678\n    Description  = TIA Amplifier\n    Handle       = 0");
  }
}

// Without the start-up argument and the wait, the close box is obeyed: it hides the window, and
// the menu can show it again.
TEST_F(WindowsF, DevInfoCloseBoxHidesAfterMenuOpenAndTextBoxKeepsItsMargins) {
  auto driver = oneDevice();
  DevInfoM module(driver, {});
  DevInfoF form(module);
  module.sbrLoadDevInfo();
  EXPECT_EQ(form.isVisible(), false);
  EXPECT_EQ(form.windowTitle().toStdString(), "Velmora - USB Device Information");

  module.showFromMenu();
  EXPECT_EQ(form.isVisible(), true);
  EXPECT_EQ(form.menuBar()->isVisible(), false);  // the wait's items stay hidden
  form.close();
  EXPECT_EQ(form.isVisible(), false);

  module.showFromMenu();
  form.resize(500, 420);
  // Lets the resize reach the window's contents before their geometry is read; otherwise the old
  // sizes could be compared.
  QApplication::processEvents();
  const QRect inner = form.centralWidget()->geometry();
  const QRect box = form.txtboxDInfo()->geometry();
  // The margin is 120 twips on each side, so both sides together take 240, which is 16 pixels at
  // 15 twips to a pixel.
  EXPECT_EQ(box.width(), inner.width() - toPx(240));
  EXPECT_EQ(box.height(), inner.height() - toPx(240));
  EXPECT_EQ(box.left(), toPx(120));

  module.sbrUnloadDevInfo();  // the program's close is not refused
  EXPECT_EQ(form.isVisible(), false);
}

// Three devices: this window's own, another instrument, and one whose serial
// number --serial does not take.
testing::FakeFtDriver threeDevices() {
  testing::FakeFtDriver d;
  for (const char* serial : {"12345678", "FT4ZX91BABCDEFG", "AB 12"}) {
    testing::FakeDevice dev;
    dev.Serial = serial;
    dev.Description = "TIA Amplifier";
    d.devices.push_back(dev);
  }
  return d;
}

// A double click on the given line of the device window's text box.
void doubleClickLine(DevInfoF& form, int line) {
  QTextCursor cursor(form.txtboxDInfo()->document()->findBlockByNumber(line));
  form.txtboxDInfo()->setTextCursor(cursor);
  form.txtboxDInfo()->ensureCursorVisible();
  const QPoint at = form.txtboxDInfo()->cursorRect(cursor).center() + QPoint(4, 0);
  QWidget* viewport = form.txtboxDInfo()->viewport();
  QMouseEvent press(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(viewport, &press);
}

TEST_F(WindowsF, DevInfoOpensAListedInstrumentInANewProcess) {
  auto driver = threeDevices();
  DevInfoM module(driver, {});
  DevInfoF form(module);
  std::vector<std::vector<std::string>> launched;
  std::string launchError;
  int shownOwn = 0;
  module.setOpener({[] { return std::string("12345678"); }, [&] { ++shownOwn; },
                    [&](const std::string& program, const std::vector<std::string>& args) {
                      EXPECT_EQ(program, "/usr/bin/Velmora");
                      launched.push_back(args);
                      return launchError;
                    },
                    "/usr/bin/Velmora"});
  module.sbrLoadDevInfo();
  module.showFromMenu();
  QApplication::processEvents();
  // At the window's own size the chooser is whole, not folded into the tool bar's extension.
  EXPECT_EQ(form.cmdOpenInstrument()->isVisible(), true);
  EXPECT_EQ(form.cboInstrument()->isVisible(), true);
  EXPECT_LE(form.cmdOpenInstrument()->mapTo(&form, QPoint(form.cmdOpenInstrument()->width(), 0)).x(), form.width());
  form.resize(toPx(5175), toPx(12000));  // every block in view
  QApplication::processEvents();

  // The chooser offers the serial numbers --serial takes; the text box keeps all three.
  QStringList offered;
  for (int i = 0; i < form.cboInstrument()->count(); ++i) offered << form.cboInstrument()->itemText(i);
  EXPECT_EQ(offered.join(','), "12345678,FT4ZX91BABCDEFG");
  EXPECT_EQ(form.cmdOpenInstrument()->isEnabled(), true);
  EXPECT_EQ(form.txtboxDInfo()->toPlainText().contains("SerialNumber = AB 12"), true);

  form.cboInstrument()->setCurrentIndex(1);
  form.cmdOpenInstrument()->click();
  EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"--serial=FT4ZX91BABCDEFG"}}));
  EXPECT_EQ(form.statusBar()->currentMessage().toStdString(), "Started Velmora --serial=FT4ZX91BABCDEFG");

  // This window's own instrument only comes forward.
  form.cboInstrument()->setCurrentIndex(0);
  form.cmdOpenInstrument()->click();
  EXPECT_EQ(shownOwn, 1);
  EXPECT_EQ(launched.size(), 1U);

  // A double click on a block opens its instrument: Dev #2 (lines 12..19), not Dev #3 (21..).
  launched.clear();
  doubleClickLine(form, 15);
  EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"--serial=FT4ZX91BABCDEFG"}}));
  EXPECT_EQ(form.cboInstrument()->currentText().toStdString(), "FT4ZX91BABCDEFG");
  doubleClickLine(form, 25);  // the block of "AB 12"
  doubleClickLine(form, 0);   // the head
  EXPECT_EQ(launched.size(), 1U);

  // A start that fails says why, in the window.
  launchError = "No such file or directory";
  form.cmdOpenInstrument()->click();
  EXPECT_EQ(form.statusBar()->currentMessage().toStdString(),
            "Could not start Velmora for FT4ZX91BABCDEFG: No such file or directory");

  // Without a device there is nothing to choose.
  driver.devices.clear();
  module.showFromMenu();
  EXPECT_EQ(form.cboInstrument()->count(), 0);
  EXPECT_EQ(form.cmdOpenInstrument()->isEnabled(), false);
  module.sbrUnloadDevInfo();
}

TEST_F(WindowsF, DevInfoStartsTheProgramWithItsWordsAsTheyAreOrSaysWhyNot) {
  // touch makes a file of each word: a shell would have split this one.
  const fs::path folder = fs::temp_directory_path() / ("velmora-start-" + std::to_string(std::random_device()()));
  fs::create_directories(folder);
  const fs::path made = folder / "a b;c $(x)";
  EXPECT_EQ(startProgram("/usr/bin/touch", {made.string()}), "");
  QElapsedTimer waited;
  waited.start();
  while (!fs::exists(made) && waited.elapsed() < 10000) QThread::msleep(10);
  EXPECT_EQ(fs::exists(made), true);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  fs::remove_all(folder);
  EXPECT_NE(startProgram((folder / "no-such-program").string(), {}), "");
}

// Two linked pages in a folder whose name has a space (or other characters).
class HelpPages {
 public:
  // Writes no help index, so the start page is found as the default page of the program folder.
  // The link to b.htm is relative and stays valid under any folder name.
  explicit HelpPages(const std::string& folderName = "lab docs") {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("velmora-helpf-" + std::to_string(rd()));
    folder_ = root_ / folderName;
    fs::create_directories(folder_ / "VelmoraHlp");
    std::ofstream(folder_ / "VelmoraHlp/Velmora.htm") << "<html><body><p>Start page</p><a href=\"b.htm\">B</a>"
                                                         "</body></html>";
    std::ofstream(folder_ / "VelmoraHlp/b.htm") << "<html><body><p>Second page</p></body></html>";
  }
  ~HelpPages() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  PathRule rule() const {
    const std::string exe = (folder_ / "Velmora").string();
    return PathRule([exe] { return exe; });
  }
  // The path is left unescaped, blanks and special characters included, because the viewer is
  // expected to report its address in the same form.
  std::string pageUrl(const char* name) const { return "file://" + (folder_ / "VelmoraHlp" / name).string(); }

 private:
  fs::path root_, folder_;
};

// The viewer's history is carried through the whole test, so the steps cannot be reordered without
// changing the expected addresses.
TEST_F(WindowsF, HelpViewerCommandsOnRealPages) {
  HelpPages pages;
  HelpM module(pages.rule());
  HelpF form(module);
  bool enabled = false;
  module.setMenuEnabler([&](bool on) { enabled = on; });
  EXPECT_EQ(form.locationUrl(), "");  // nothing before the first navigation

  module.sbrInitHelp();
  EXPECT_EQ(enabled, true);
  EXPECT_EQ(form.isVisible(), false);
  // The start page is already loaded while the window is hidden. The address alone would not show
  // that the file was found, so the page's text is checked as well.
  EXPECT_EQ(form.locationUrl(), pages.pageUrl("Velmora.htm"));
  EXPECT_NE(form.HelpBrowser()->toPlainText().indexOf("Start page"), -1) << "the page with a space in its path loads";

  module.openDocumentation();
  EXPECT_EQ(form.isVisible(), true);

  form.menuBack()->trigger();  // on the start page
  EXPECT_EQ(form.locationUrl(), pages.pageUrl("Velmora.htm"));
  form.menuForward()->trigger();  // no forward history
  EXPECT_EQ(form.locationUrl(), pages.pageUrl("Velmora.htm"));

  form.navigate(pages.pageUrl("b.htm"));  // as a followed link does
  EXPECT_NE(form.HelpBrowser()->toPlainText().indexOf("Second page"), -1);
  form.menuBack()->trigger();
  EXPECT_EQ(form.locationUrl(), pages.pageUrl("Velmora.htm"));
  form.menuForward()->trigger();
  // Going back kept the second page in the history, so Forward finds it again.
  EXPECT_EQ(form.locationUrl(), pages.pageUrl("b.htm"));

  form.close();  // close box: hidden, the page stays
  EXPECT_EQ(form.isVisible(), false);
  // Opening the documentation again does not go to the start page, because a page is already
  // loaded.
  module.openDocumentation();
  EXPECT_EQ(form.locationUrl(), pages.pageUrl("b.htm"));

  form.menuHome()->trigger();
  EXPECT_EQ(form.locationUrl(), pages.pageUrl("Velmora.htm"));

  // Unloading closes the window for the program, as opposed to the close box, which keeps the
  // viewer for the next opening.
  module.sbrUnloadHelp();
  EXPECT_EQ(form.isVisible(), false);
}

// Characters that mean something in an address are part of a folder's name.
TEST_F(WindowsF, HelpViewerPagesInFoldersWithAddressCharacters) {
  // Read as parts of an address, "#" would start an anchor, "?" a query and "%20" would turn into
  // a blank, so the viewer would look in a folder that does not exist. "100% done" has a percent
  // sign without a valid code after it.
  for (const char* name : {"lab #2", "100% done", "what?", "a%20b"}) {
    SCOPED_TRACE(name);
    HelpPages pages(name);
    HelpM module(pages.rule());
    HelpF form(module);
    module.sbrInitHelp();
    EXPECT_EQ(form.locationUrl(), pages.pageUrl("Velmora.htm"));
    EXPECT_NE(form.HelpBrowser()->toPlainText().indexOf("Start page"), -1);
    // The second page and the way back go through the same conversion, so the history has to keep
    // the folder name intact too.
    form.navigate(pages.pageUrl("b.htm"));
    EXPECT_NE(form.HelpBrowser()->toPlainText().indexOf("Second page"), -1);
    form.menuBack()->trigger();
    EXPECT_EQ(form.locationUrl(), pages.pageUrl("Velmora.htm"));
  }
  // An anchor after an existing page stays an anchor.
  HelpPages pages;
  // Here the "#" follows the name of an existing file, so it is split off: the fragment is "top"
  // and the file path ends in b.htm. In "lab #2" above it belongs to the path.
  const QUrl anchored = viewerUrl(pages.pageUrl("b.htm") + "#top");
  EXPECT_EQ(anchored.fragment(), "top");
  EXPECT_TRUE(anchored.toLocalFile().endsWith("VelmoraHlp/b.htm"));
  // An address that is not a file passes through unchanged.
  EXPECT_EQ(viewerUrl("http://example.org/x#y").toString(), "http://example.org/x#y");
}

// The program folder does not exist, so neither an index nor a default page can be found. The flag
// starts as true, so the menu has to be switched off actively for the check to pass.
TEST_F(WindowsF, HelpViewerWithoutPagesAndItsGeometryInTwips) {
  HelpM module(PathRule([] { return std::string("/nonexistent/folder/Velmora"); }));
  HelpF form(module);
  bool enabled = true;
  module.setMenuEnabler([&](bool on) { enabled = on; });
  module.sbrInitHelp();
  EXPECT_EQ(enabled, false);
  module.sbrHelpStart();  // an empty address: nothing happens, nothing fails
  EXPECT_EQ(form.HelpBrowser()->toPlainText().toStdString(), "");

  struct Row {
    const char* name;
    int top, left, height, width;
  };
  // All these values are multiples of 15, so they convert to whole pixels and come back exactly:
  // 4470 is 298 pixels and 600 is 40. A value such as 4475 could not be read back unchanged.
  for (const Row& row : {Row{"designed size", 1320, 3000, 4470, 9330}, Row{"small", 0, 15, 510, 600}}) {
    SCOPED_TRACE(row.name);
    form.setTwipsTop(row.top);
    form.setTwipsLeft(row.left);
    form.setTwipsHeight(row.height);
    form.setTwipsWidth(row.width);
    // Read back while the window is still hidden, so the setters have to take effect without a
    // show.
    EXPECT_EQ(form.twipsTop(), row.top);
    EXPECT_EQ(form.twipsLeft(), row.left);
    EXPECT_EQ(form.twipsHeight(), row.height);
    EXPECT_EQ(form.twipsWidth(), row.width);
    form.setVisible(true);
    QApplication::processEvents();
    // Checked again after the show, because a window gets its frame and its final layout then. The
    // small row also shows that no minimum size makes the window larger.
    EXPECT_EQ(form.twipsHeight(), row.height);
    EXPECT_EQ(form.twipsWidth(), row.width);
    EXPECT_EQ(form.HelpBrowser()->width(), form.width());  // the browser fills the window
    form.setVisible(false);
  }
}

// Constant answers except for the free memory, which the painting test changes between two paints.
class FixedSource : public SystemSource {
 public:
  std::uint64_t avail = 8589934592ull;
  std::string windowsDirectory() override { return "/usr"; }
  std::string systemDirectory() override { return "/lib/x86_64-linux-gnu"; }
  std::string exeName() override { return "/opt/velmora/Velmora"; }
  std::optional<OsVersionRecord> version() override { return OsVersionRecord{6, 1, 0, 0, "Linux"}; }
  std::optional<MemoryRecord> memory() override { return MemoryRecord{17179869184ull, avail}; }
  std::optional<SystemInfoRecord> systemInfo() override { return SystemInfoRecord{8, 8664}; }
  std::optional<int> keyboardType(int which) override { return which == 0 ? 4 : 12; }
  std::string groupSeparator() override { return ","; }
};

// The painted lines are read from the form after each grab, which makes the widget paint without
// being shown on a screen.
TEST_F(WindowsF, SystemWindowPaintsFreshLinesInPrintZones) {
  FixedSource source;
  SysinfoM module(source);
  SysInfoF form(module);
  form.loadHidden();
  EXPECT_EQ(form.isVisible(), false);
  // 9195 x 2955 twips are 613 x 197 pixels at 15 twips to a pixel.
  EXPECT_EQ(form.size(), QSize(toPx(9195), toPx(2955)));

  (void)form.grab();
  ASSERT_EQ(form.lastLines().size(), 12u);
  EXPECT_EQ(form.lastLines()[9].Value, "8,192 MB");
  source.avail = 1048576ull * 2000;  // covered and uncovered: fresh figures
  (void)form.grab();
  EXPECT_EQ(form.lastLines()[9].Value, "2,000 MB");
  // One paint for each grab, so the new figure comes from the second paint and not from an extra
  // one in between.
  EXPECT_EQ(form.paintCount(), 2);

  // A print zone is 14 average characters wide, so its pixel width follows the font and is
  // computed here instead of being written down.
  const int zone = 14 * QFontMetrics(form.font()).averageCharWidth();
  const auto places = form.textPlaces(form.lastLines());
  // Starts at 2 because the first two lines are blank, and that also gives the line spacing check
  // a line above to compare with. Labels stand at the second zone and values at the third.
  for (std::size_t i = 2; i < places.size(); ++i) {
    SCOPED_TRACE(form.lastLines()[i].Label);
    EXPECT_EQ(places[i].LabelX, zone);
    EXPECT_EQ(places[i].ValueX, 2 * zone);
    EXPECT_EQ(places[i].Y - places[i - 1].Y, QFontMetrics(form.font()).height());
  }

  form.showFromMenu();
  EXPECT_EQ(form.isVisible(), true);
  form.close();  // the close box unloads it
  EXPECT_EQ(form.isLoaded(), false);
  // Moves the unloaded window into the corner, so the centred position checked below has to come
  // from loading it again.
  form.move(0, 0);
  form.showFromMenu();  // loaded anew: centred again
  EXPECT_EQ(form.isLoaded(), true);
  const QRect screen = screenTwips(&form);
  // The position is worked out in twips and turned into pixels at the end. Centring directly in
  // pixels could round differently and miss by one.
  EXPECT_EQ(form.frameGeometry().left(),
            toPx(screen.x() + centredPos(screen.width(), toTwips(form.frameGeometry().width()))));
  form.unloadWindow();
}

// Loading sets up the panel without showing it, so size, colour and texts can be checked before it
// opens. 5025 x 3000 twips are 335 x 200 pixels.
TEST_F(WindowsF, AboutPanelCentredYellowAndOkHides) {
  VrsionF form;
  form.loadHidden();
  EXPECT_EQ(form.isVisible(), false);
  EXPECT_EQ(form.size(), QSize(toPx(5025), toPx(3000)));
  EXPECT_EQ(form.windowFlags().testFlag(Qt::FramelessWindowHint), true);
  EXPECT_EQ(form.palette().color(QPalette::Window), QColor(255, 255, 192));
  EXPECT_EQ(form.label(2)->text().toStdString(), "Dad UraraRazozezoz Uvaverodu Zedove");
  EXPECT_EQ(form.label(3)->text().toStdString(), "2021_05_17");
  EXPECT_EQ(form.label(4)->text().toStdString(), "By");
  EXPECT_EQ(form.okButton()->text().toStdString(), " &Ok");
  // The labels are numbered from 1. Each text is measured in its label's own font, so a longer
  // text or a larger font that no longer fits is reported with the label's number.
  for (int i = 1; i <= 7; ++i) {
    SCOPED_TRACE(i);
    const QLabel* l = form.label(i);
    EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(l->text()), l->width()) << "text cut";
    EXPECT_GE(l->x(), 0);
    EXPECT_LE(l->geometry().right(), form.width());
  }

  for (int round = 0; round < 2; ++round) {  // opened twice: one window, centred
    SCOPED_TRACE(round);
    form.showFromMenu();
    const QRect screen = form.screen()->geometry();
    // Pixels are multiplied by 15 to get twips, centred there and converted back, so the remainder
    // is dropped at the same point as in the panel. The screen's own origin is added because it
    // need not be at 0, 0.
    EXPECT_EQ(form.x(), toPx(screen.x() * 15 + centredPos(screen.width() * 15, form.width() * 15)));
    EXPECT_EQ(form.y(), toPx(screen.y() * 15 + centredPos(screen.height() * 15, form.height() * 15)));
  }
  // The panel has no frame and so no close box; the button is the way to dismiss it that is tested
  // here.
  form.okButton()->click();
  EXPECT_EQ(form.isVisible(), false);
}

// Samples single points of a 32-pixel picture: a blue body in the middle, red at the left and
// right for input and output, and a transparent corner. The limits on the colour parts allow other
// shades but would catch swapped colours. The points are fixed for this size, so another size
// needs other coordinates.
TEST_F(WindowsF, AmplifierPicture) {
  const QImage img = amplifierPixmap(32).toImage();
  EXPECT_EQ(img.size(), QSize(32, 32));
  const QColor inside = img.pixelColor(14, 16);
  const QColor input = img.pixelColor(3, 16);
  const QColor output = img.pixelColor(29, 16);
  EXPECT_GT(inside.blue(), 150);
  EXPECT_LT(inside.red(), 60);
  EXPECT_GT(input.red(), 150);
  EXPECT_LT(input.blue(), 60);
  EXPECT_GT(output.red(), 150);
  EXPECT_EQ(img.pixelColor(3, 3).alpha(), 0);
}

// Turns a rectangle into text such as "300,200 320x240", so a failed comparison shows position and
// size in readable form.
std::string text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// A place asked for before the window is shown is where its outer frame
// lands (the body moved in by the frame); a window that keeps its size takes
// the outer size asked for. Read back unchanged before and after the show,
// a corner of 0, 0 included.
// (Each place lies inside the offscreen platform's 800 x 600 screen, as a kept place is brought into it.)
TEST_F(WindowsF, FramePlacerPutsTheFrameWhereAsked) {
  struct Row {
    const char* name;
    bool keepsSize;
    QRect outer;
  };
  for (const Row& row :
       {Row{"corner", false, QRect(300, 200, 320, 240)}, Row{"corner and size", true, QRect(150, 100, 600, 400)},
        Row{"screen corner", true, QRect(0, 0, 600, 400)}}) {
    SCOPED_TRACE(row.name);
    QWidget window(nullptr, Qt::Window);
    window.resize(320, 240);
    FramePlacer placer(window, row.keepsSize);
    placer.setTop(row.outer.top());
    placer.setLeft(row.outer.left());
    if (row.keepsSize) {
      placer.setHeight(row.outer.height());
      placer.setWidth(row.outer.width());
    }
    EXPECT_EQ(text(placer.outer()), text(row.outer));
    window.show();
    QApplication::processEvents();
    ASSERT_NE(window.frameGeometry(), window.geometry()) << "the platform gives no frame";
    EXPECT_FALSE(placer.waiting());
    const QRect frame = window.frameGeometry();
    if (row.keepsSize) {
      EXPECT_EQ(text(frame), text(row.outer));
    } else {
      EXPECT_EQ(frame.topLeft(), row.outer.topLeft()) << text(frame);
      EXPECT_EQ(window.size(), QSize(320, 240));
    }
    EXPECT_EQ(text(placer.outer()), text(frame));
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The focus ring: two pixels in the highlight colour along a focused
// button's edge and around a focused option's label; none without focus.
TEST(FocusRing, TwoPixelsInTheHighlightColourAroundWhatHasTheFocus) {
  QPushButton button(QStringLiteral("OK"));
  button.resize(80, 30);
  QCheckBox box(QStringLiteral("Option"));
  box.resize(120, 30);
  for (QWidget* w : {static_cast<QWidget*>(&button), static_cast<QWidget*>(&box)}) useFocusRing(w);
  const QColor ring = button.palette().color(QPalette::Active, QPalette::Highlight);
  // The share of pixels on the widget's edge (button) or anywhere (box) in the ring's colour.
  const auto ringPixels = [&ring](QWidget& w, bool focused) {
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    if (auto* b = qobject_cast<QPushButton*>(&w)) {
      QStyleOptionButton option;
      option.initFrom(b);
      option.text = b->text();
      option.state.setFlag(QStyle::State_HasFocus, focused);
      b->style()->drawControl(QStyle::CE_PushButton, &option, &painter, b);
    } else {
      auto* c = qobject_cast<QCheckBox*>(&w);
      QStyleOptionButton option;
      option.initFrom(c);
      option.text = c->text();
      option.state.setFlag(QStyle::State_HasFocus, focused);
      c->style()->drawControl(QStyle::CE_CheckBox, &option, &painter, c);
    }
    painter.end();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (image.pixelColor(x, y) == ring) ++count;
      }
    }
    return count;
  };
  // Around the whole button: at least its perimeter twice over (two pixels wide).
  EXPECT_GE(ringPixels(button, true), 2 * (2 * 80 + 2 * 30) - 16);
  EXPECT_LT(ringPixels(button, false), 20);
  EXPECT_GE(ringPixels(box, true), 2 * 2 * 30);  // around the label, at least its height on both sides
  EXPECT_LT(ringPixels(box, false), 20);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A place kept from another screen, or a default that runs past an edge,
// comes wholly into the available area; a new window moves aside from one
// already at its corner.
TEST(WindowPlaces, ClampedIntoTheAvailableAreaAndCascaded) {
  const QRect small(0, 0, 1280, 1024 - 30);  // a panel of 30 px along the bottom
  struct Row {
    const char* name;
    QRect outer;
    QRect area;
    bool mayShrink;
    QRect placed;
  };
  const std::vector<Row> rows = {
      {"inside stays", {100, 100, 400, 300}, small, true, {100, 100, 400, 300}},
      {"kept on a 1600-high screen, 1404 down", {200, 1404, 640, 480}, small, true, {200, 994 - 480, 640, 480}},
      {"a default 15 px past the bottom", {0, 529, 640, 480}, QRect(0, 0, 1366, 768 - 0), true, {0, 288, 640, 480}},
      {"past the right edge", {1000, 10, 400, 300}, small, true, {880, 10, 400, 300}},
      {"above and left of the area", {-50, -20, 400, 300}, QRect(0, 24, 1280, 1000), true, {0, 24, 400, 300}},
      {"larger than the area, shrunk", {0, 0, 1500, 1200}, small, true, {0, 0, 1280, 994}},
      {"larger than the area, kept size, corner inside", {-10, -10, 1500, 1200}, small, false, {0, 0, 1500, 1200}},
      {"a second screen to the right", {1500, 100, 400, 300}, QRect(1280, 0, 1920, 1080), true, {1500, 100, 400, 300}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(clampedInto(row.outer, row.area, row.mayShrink), row.placed);
  }
  // Three windows asked for at one corner open one beside the other, never over one another.
  const QRect main(100, 100, 640, 480);
  const QRect second = cascadedFrom(main, {main}, small, true);
  EXPECT_EQ(second.topLeft(), QPoint(128, 128));
  const QRect third = cascadedFrom(main, {main, second}, small, true);
  EXPECT_EQ(third.topLeft(), QPoint(156, 156));
  EXPECT_EQ(cascadedFrom(main, {}, small, true), main);
  // At the area's bottom right corner the cascade starts again along the top.
  const QRect corner = clampedInto({2000, 2000, 640, 480}, small, true);
  const QRect next = cascadedFrom(corner, {corner}, small, true);
  EXPECT_NE(next.topLeft(), corner.topLeft());
  EXPECT_TRUE(small.contains(next));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A caption in a font wider than designed (another locale's fallback, a large
// scale) is drawn smaller until it fits, never cut; one that fits keeps its font.
TEST(LabelFit, ACaptionThatDoesNotFitIsDrawnSmallerNotCut) {
  QLabel label(QStringLiteral("300 mV"));
  label.resize(41, 17);  // 615 x 255 twips, as a scale mark of the main window
  struct Row {
    const char* name;
    double points;
    bool shrinks;
  };
  for (const Row& row : {Row{"the designed size fits", 8.25, false}, Row{"twice as large", 16.5, true},
                         Row{"a wide fallback", 12, true}}) {
    SCOPED_TRACE(row.name);
    const QFont designed = monoFont(row.points, true);
    fitLabelText(&label, designed);
    EXPECT_LE(QFontMetrics(label.font()).horizontalAdvance(label.text()), label.contentsRect().width());
    EXPECT_EQ(label.font().pointSizeF() < designed.pointSizeF(), row.shrinks) << label.font().pointSizeF();
  }
}

}  // namespace
}  // namespace velmora
