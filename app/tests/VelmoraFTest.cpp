// The main window on the offscreen platform, started through the real shell
// and the simulated instrument: control places in twips, captions and menus,
// clicks reaching the control state, the meter painting, and the way out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcutEvent>
#include <QStatusBar>
#include <QStyle>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHostAddress>
#include <QMetaMethod>
#include <QTcpSocket>
#include <QWindow>
#include "app/Application.hpp"

#include "app/MeterBox.hpp"
#include "app/QtShell.hpp"
#include "app/VelmoraF.hpp"
#include "app/WindowWiring.hpp"
#include "app/tests/AppFakes.hpp"
#include "sim/SimDriver.hpp"
#include "trend/TrendF.hpp"
#include "windows/DevInfoF.hpp"

// As in the program: fontconfig keeps its caches until the process ends, and
// the toolkit here is never torn down.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }

namespace velmora {
namespace {

namespace fs = std::filesystem;

QApplication& qtApp() {
  static int argc = 1;
  static char name[] = "app_widget_tests";
  static char* argv[] = {name, nullptr};
  // Made once and never destroyed: destroyed among the exit handlers it would
  // run after the toolkit's own statics are gone (a crash or leak reports).
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

struct Program {
  Program() {
    qtApp();
    fs::create_directories(folder.path() / "VelmoraCfg");
    const std::string exe = (folder.path() / "Velmora").string();
    AppPlatform platform = shellPlatform(shell, sleeper);
    platform.KeyboardModel = {};
    platform.Paths = PathRule([exe] { return exe; });
    app = std::make_unique<Application>(platform, sim, true, "");
    // The test ticks the instrument itself, on the windows' thread.
    link = std::make_unique<InstrumentLink>(*app, nullptr);
    link->setRemotePort(0);  // the remote-control server on any free port
    shell.buildWindows(windowInputs(*app, *link));
  }
  ~Program() { shell.destroyWindows(); }

  testing::TempFolder folder;
  QtShell shell;
  RecordingSleeper sleeper;
  SimDriver sim{Scene::constant(2.0, 0.3), [] { return 0.0; }};
  std::unique_ptr<Application> app;
  std::unique_ptr<InstrumentLink> link;
};

TEST(MainWindow, ControlsStandAtTheirTwipPlaces) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  VelmoraF& w = p.shell.velmoraF();
  struct Row {
    const char* name;
    QWidget* control;
    QRect wantTwips;  // left, top, width, height
  };
  const std::vector<Row> rows{
      {"frmIGrp", w.frmIGrp(), {120, 120, 2535, 4815}},
      {"frmVGrp", w.frmVGrp(), {2760, 120, 2535, 4815}},
      {"frmPGrp", w.frmPGrp(), {5400, 120, 2535, 4815}},
      {"pbxIGrp", w.pbxIGrp(), {840, 960, 255, 2895}},
      {"pbxPGrp", w.pbxPGrp(), {1320, 960, 255, 2895}},
      {"optIGrp(0)", w.optIGrp(0), {1560, 3480, 735, 255}},
      {"optIGrp(5)", w.optIGrp(5), {1560, 1080, 735, 255}},
      {"optVGrp(2)", w.optVGrp(2), {1560, 2520, 855, 255}},
      {"lblIGrpCurrent", w.lblIGrpCurrent(), {480, 4200, 975, 315}},
      {"lblVGrpVoltage", w.lblVGrpVoltage(), {360, 4200, 975, 315}},
      {"lblVGrpGnFctr", w.lblVGrpGnFctr(), {1440, 4200, 855, 315}},
      {"btnGnFctUp", w.btnGnFctUp(), {1920, 1980, 255, 375}},
      {"btnGnFctDn", w.btnGnFctDn(), {1920, 2460, 255, 375}},
      {"lblPGrpGain", w.lblPGrpGain(), {360, 4200, 975, 315}},
      {"lblPGrpGnFctr", w.lblPGrpGnFctr(), {1440, 4200, 855, 315}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QRect g = row.control->geometry();
    EXPECT_EQ(QRect(g.x() * 15, g.y() * 15, g.width() * 15, g.height() * 15), row.wantTwips);
  }
  EXPECT_EQ(w.centralWidget()->size(), QSize(537, 337));
  EXPECT_EQ(p.app->currentPanel().Box.InnerHeight, 2835.0);
  EXPECT_EQ(p.app->gainPanel().Box.InnerHeight, 2835.0);
  EXPECT_EQ(w.windowTitle().toStdString(), "TransImpedance Amplifier Control - simulated instrument");
  EXPECT_EQ(w.frmIGrp()->title().toStdString(), " Photo Diode DC Current ");
  EXPECT_EQ(w.optIGrp(0)->text().toStdString(), " .3 uA");
  EXPECT_EQ(w.optVGrp(3)->text().toStdString(), " 1 V");
  EXPECT_EQ(w.optVGrp(5)->text().toStdString(), "Auto");
  EXPECT_EQ(w.optIGrp(5)->isChecked(), true);
  EXPECT_EQ(w.isVisible(), true);
  EXPECT_EQ(p.shell.TmrCallBack().isActive(), true);
  EXPECT_EQ(p.shell.TmrCallBack().interval(), 100);
}

TEST(MainWindow, MenusCarryTheirCaptionsInOrder) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  VelmoraF& w = p.shell.velmoraF();
  std::vector<std::string> texts;
  for (QAction* top : w.menuBar()->actions()) {
    texts.push_back(top->text().toStdString());
    for (QAction* item : top->menu()->actions())
      texts.push_back(item->isSeparator() ? "-" : item->text().toStdString());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"&Exit",
                                             "E&xit Velmora",
                                             "&Configure",
                                             "&Keep OnTop",
                                             "-",
                                             "&Reset Gain Factor",
                                             "-",
                                             "&USB Device Information",
                                             "-",
                                             "&Initialize USB Device",
                                             "-",
                                             "&Log Readings...",
                                             "Remote &Control (SCPI)",
                                             "&Fast Readings",
                                             "&High Resolution Readings",
                                             "-",
                                             "&Trend Chart...",
                                             "&Help",
                                             "&Documentation",
                                             "&System",
                                             "&About"}));
}

// Ctrl+Q and F1, the desktop's keys for the way out and the manual, pressed
// on the main window; no other item of its menus has a key.
TEST(MainWindow, CtrlQExitsAndF1OpensTheManual) {
  Program p;
  fs::create_directories(p.folder.path() / "VelmoraHlp");
  std::ofstream(p.folder.path() / "VelmoraHlp" / "Velmora.htm") << "<html><body>Manual</body></html>";
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  VelmoraF& w = p.shell.velmoraF();
  std::vector<std::string> keys;
  for (QAction* top : w.menuBar()->actions()) {
    for (QAction* item : top->menu()->actions()) {
      if (!item->shortcut().isEmpty()) keys.push_back(item->shortcut().toString().toStdString());
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"Ctrl+Q", "F1"}));
  // The key as the toolkit's shortcut map delivers it to the action that holds it.
  const auto press = [](QAction* action, const QKeySequence& key) {
    EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
    QShortcutEvent event(key, 0);
    QApplication::sendEvent(action, &event);
    QApplication::processEvents();
  };
  press(w.Menu_Help_Documentation(), QKeySequence(Qt::Key_F1));
  EXPECT_TRUE(p.shell.isVisible(FormId::HelpF));
  EXPECT_FALSE(p.app->shutdownStarted());
  press(w.Menu_Exit_Exit(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_TRUE(p.app->shutdownStarted());
}

// Tab enters each range group at its checked option, and the arrow keys move
// within the group and choose; the presets are named by their factors.
TEST(MainWindow, TabEntersARangeGroupAtItsCheckedOptionAndTheArrowsChoose) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  VelmoraF& w = p.shell.velmoraF();
  w.optIGrp(5)->click();  // Auto
  w.optVGrp(2)->click();
  ASSERT_EQ(p.app->control().IGrpSel, 5);
  w.activateWindow();
  QApplication::processEvents();
  // The Tab chain from the first option: which options of each group it passes.
  std::vector<QWidget*> chain;
  QWidget* at = w.optIGrp(5);
  for (int i = 0; i < 40; ++i) {
    chain.push_back(at);
    at = at->nextInFocusChain();
    while (at != nullptr && !((at->focusPolicy() & Qt::TabFocus) && at->isVisibleTo(&w) && at->isEnabled())) {
      at = at->nextInFocusChain();
    }
    if (at == nullptr || at == w.optIGrp(5)) break;
  }
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::count(chain.begin(), chain.end(), w.optIGrp(i)), i == 5 ? 1 : 0);
    EXPECT_EQ(std::count(chain.begin(), chain.end(), w.optVGrp(i)), i == 2 ? 1 : 0);
  }
  // An arrow key moves to the next option and chooses it.
  w.optIGrp(5)->setFocus(Qt::TabFocusReason);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(w.optIGrp(5), &down);
  QApplication::processEvents();
  EXPECT_EQ(p.app->control().IGrpSel, 4);
  EXPECT_TRUE(w.optIGrp(4)->isChecked());
  EXPECT_TRUE(w.optIGrp(4)->focusPolicy() & Qt::TabFocus);
  EXPECT_FALSE(w.optIGrp(5)->focusPolicy() & Qt::TabFocus);
  // Each preset by its factor, each read-out with its panel, value and unit.
  p.app->velmora().sbrPollTick();
  std::set<std::string> presets;
  for (int i = 0; i < 7; ++i) {
    presets.insert(w.btnGnFctr(i)->accessibleName().toStdString());
    EXPECT_EQ(w.btnGnFctr(i)->accessibleName(), QStringLiteral("Gain factor ") + w.lblPGrp(i)->text().trimmed());
    EXPECT_FALSE(w.btnGnFctr(i)->accessibleDescription().isEmpty());
  }
  EXPECT_EQ(presets.size(), 7u);
  EXPECT_EQ(w.lblIGrpCurrent()->accessibleName(),
            QStringLiteral("Photo Diode DC Current: %1 %2")
                .arg(w.lblIGrpCurrent()->text().trimmed(), w.lblIGrp1()->text().trimmed()));
  for (MeterBox* meter : {w.pbxIGrp(), w.pbxVGrp(), w.pbxPGrp()}) {
    SCOPED_TRACE(meter->reading().Name.toStdString());
    EXPECT_TRUE(meter->reading().Name.endsWith(QStringLiteral(" meter")));
    EXPECT_TRUE(meter->reading().Value.has_value());
    EXPECT_LT(meter->reading().Min, meter->reading().Max);
  }
}

// Every one-line caption and range option fits its control whole, in each
// range's captions: a font wider than designed is drawn smaller, not cut.
TEST(MainWindow, EveryCaptionFitsItsControl) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  VelmoraF& w = p.shell.velmoraF();
  const auto fits = [&w] {
    for (QLabel* label : w.findChildren<QLabel*>()) {
      if (label->wordWrap() || !label->isVisibleTo(&w)) continue;
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
          << label->text().toStdString();
    }
    for (int i = 0; i < 6; ++i) {
      for (QRadioButton* option : {w.optIGrp(i), w.optVGrp(i)}) {
        const int indicator = option->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, option) +
                              option->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, option);
        EXPECT_LE(option->fontMetrics().horizontalAdvance(option->text()) + indicator, option->width())
            << option->text().toStdString();
      }
    }
  };
  for (int range = 0; range < 5; ++range) {
    SCOPED_TRACE(range);
    w.optIGrp(range)->click();
    w.optVGrp(range)->click();
    for (int tick = 0; tick < 4; ++tick) p.app->velmora().sbrPollTick();
    QApplication::processEvents();  // captions are fitted from the event loop
    fits();
  }
}

TEST(MainWindow, ClicksAndMenusReachTheControlState) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  VelmoraF& w = p.shell.velmoraF();
  w.optIGrp(3)->click();
  EXPECT_EQ(p.app->control().IGrpSel, 3);
  EXPECT_EQ(p.app->control().PollStep, 1);
  w.btnGnFctr(5)->click();
  EXPECT_EQ(p.app->control().GnFctr, 50);
  w.btnGnFctUp()->click();
  EXPECT_EQ(p.app->control().GnFctr, 51);
  w.Menu_Configure_Initialize_USB_Device()->trigger();
  w.Menu_Configure_Reset_Gain_Factor()->trigger();
  EXPECT_EQ(p.app->control().InitUsbReq, kTrue);
  EXPECT_EQ(p.app->control().ResetGainReq, kTrue);
  // Two clicks on "&Keep OnTop" leave it unchecked.
  w.Menu_Configure_Keep_OnTop()->trigger();
  EXPECT_EQ(w.Menu_Configure_Keep_OnTop()->isChecked(), true);
  w.Menu_Configure_Keep_OnTop()->trigger();
  EXPECT_EQ(w.Menu_Configure_Keep_OnTop()->isChecked(), false);
  // A tick serves the gain, and its read-out shows the new factor.
  p.app->velmora().sbrPollTick();
  EXPECT_EQ(w.lblPGrpGain()->text().toStdString(), p.app->gainPanel().Gain.Caption);
  EXPECT_EQ(p.app->gainPanel().Gain.Caption, "0.51");
}

// The device list's choice in the program: the instrument this window drives
// only brings the main window forward, whatever the list's launcher is.
TEST(MainWindow, TheDeviceListsOwnInstrumentBringsThisWindowForward) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  p.app->velmora().sbrPollTick();
  VelmoraF& w = p.shell.velmoraF();
  w.Menu_Configure_USB_Device_Information()->trigger();
  DevInfoF& list = p.shell.devInfoF();
  ASSERT_EQ(list.cboInstrument()->count(), 1);
  EXPECT_EQ(list.cboInstrument()->itemText(0).toStdString(), "12345678");

  // The shell's opener, with a launcher that records in place of starting.
  InstrumentOpener opener = p.shell.instrumentOpener(p.link->commands());
  EXPECT_EQ(opener.Program, QCoreApplication::applicationFilePath().toStdString());
  EXPECT_EQ(opener.OwnSerial(), "12345678");
  std::vector<std::vector<std::string>> launched;
  opener.Launch = [&](const std::string&, const std::vector<std::string>& args) {
    launched.push_back(args);
    return std::string();
  };
  p.app->devInfo()->setOpener(opener);
  w.showMinimized();
  list.cmdOpenInstrument()->click();
  EXPECT_EQ(launched.empty(), true);
  EXPECT_EQ(list.statusBar()->currentMessage().toStdString(), "12345678 is this window's instrument");
  EXPECT_EQ(w.isVisible(), true);
  EXPECT_EQ(w.isMinimized(), false);
}

TEST(MainWindow, LoggingShowsInTheCaptionAndTheMenu) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  VelmoraF& w = p.shell.velmoraF();
  ASSERT_EQ(p.link->commands().startLog((p.folder.path() / "r.csv").string()), "");
  EXPECT_EQ(w.windowTitle().toStdString(),
            "TransImpedance Amplifier Control - simulated instrument - logging to r.csv");
  EXPECT_EQ(w.Menu_Configure_Log_Readings()->text().toStdString(), "Stop &Logging");
  w.Menu_Configure_Log_Readings()->trigger();  // while logging: stops, no dialog
  EXPECT_EQ(p.link->commands().logging(), false);
  EXPECT_EQ(w.Menu_Configure_Log_Readings()->text().toStdString(), "&Log Readings...");
}

TEST(MainWindow, RemoteControlItemStartsAndStopsTheServer) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  VelmoraF& w = p.shell.velmoraF();
  QAction* item = w.Menu_Configure_Remote_Control();
  EXPECT_FALSE(item->isChecked());
  item->trigger();
  ASSERT_TRUE(p.link->commands().remoteControlRunning());
  EXPECT_TRUE(item->isChecked());

  EXPECT_NE(p.link->remote().port(), 0);

  item->trigger();
  EXPECT_FALSE(p.link->commands().remoteControlRunning());
  EXPECT_FALSE(item->isChecked());

  // Started elsewhere (the command line): the mark follows the published state.
  ASSERT_EQ(p.link->commands().startRemoteControl(), "");
  EXPECT_TRUE(item->isChecked());
}

// The menu's check item, SCPI and the command line's --fast switch the same
// mode; the check mark shows the one in force, and the menu's choice is kept
// for the next start.
TEST(MainWindow, FastReadingsItemSwitchesTheModeAndShowsTheOneInForce) {
  {
    Program p;
    ASSERT_EQ(p.app->Main(), MainResult::Running);
    VelmoraF& w = p.shell.velmoraF();
    QAction* item = w.Menu_Configure_Fast_Readings();
    EXPECT_FALSE(item->isChecked());
    item->trigger();
    EXPECT_TRUE(p.app->fastMode());
    EXPECT_TRUE(p.link->commands().status().Fast);
    EXPECT_TRUE(item->isChecked());
    // Switched elsewhere (SCPI, the command line): the mark follows the state.
    p.link->commands().setFastMode(false);
    EXPECT_FALSE(item->isChecked());
    p.app->setFastMode(true);
    EXPECT_TRUE(item->isChecked());
    item->trigger();
    EXPECT_FALSE(p.app->fastMode());
    item->trigger();
    const auto kept = [&] {
      std::ifstream in(p.folder.path() / "VelmoraCfg" / "VelmoraSettings.cfg", std::ios::binary);
      return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    EXPECT_EQ(kept(), "[VELMORA]\r\nFAST = 1\r\nHIRES = 0\r\n");
    // High resolution turns fast mode off, and fast mode it; both marks follow.
    QAction* high = w.Menu_Configure_High_Resolution();
    EXPECT_NE(high->toolTip().indexOf("Fast Readings off"), -1);
    high->trigger();
    EXPECT_EQ(p.app->mode(), ReadingMode::HighResolution);
    EXPECT_TRUE(high->isChecked());
    EXPECT_FALSE(item->isChecked());
    EXPECT_EQ(kept(), "[VELMORA]\r\nFAST = 0\r\nHIRES = 1\r\n");
    // Turning fast mode off while it is not in force leaves high resolution on.
    p.link->commands().setFastMode(false);
    EXPECT_TRUE(p.link->commands().status().HighResolution);
    item->trigger();
    EXPECT_TRUE(item->isChecked());
    EXPECT_FALSE(high->isChecked());
    EXPECT_FALSE(p.link->commands().status().HighResolution);
  }
  // The next start reads the choice back.
  Program q;
  std::ofstream(q.folder.path() / "VelmoraCfg" / "VelmoraSettings.cfg", std::ios::binary)
      << "[VELMORA]\r\nFAST = 1\r\n";
  ASSERT_EQ(q.app->Main(), MainResult::Running);
  EXPECT_TRUE(q.app->fastMode());
  EXPECT_TRUE(q.shell.velmoraF().Menu_Configure_Fast_Readings()->isChecked());
}

// Each row of the settings table gets its check item at its place, with its
// text and tip, and the item switches the setting in the published state;
// a setting that excludes another turns that one off.
TEST(MainWindow, EverySettingOfTheTableHasACheckItemThatSwitchesIt) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  VelmoraF& w = p.shell.velmoraF();
  QObject* configure = w.Menu_Configure_Trend_Chart()->parent();
  for (const SettingRow& row : kSettings) {
    SCOPED_TRACE(std::string(row.MenuText));
    QAction* item = w.settingItem(row.Id);
    if (row.Menu == MenuPlace::None) {
      EXPECT_EQ(item, nullptr);
      continue;
    }
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->parent(), configure);
    EXPECT_EQ(item->text().toStdString(), row.MenuText);
    EXPECT_EQ(item->statusTip().toStdString(), row.MenuTip);
    EXPECT_EQ(item->isChecked(), row.Default);
    item->trigger();
    EXPECT_TRUE(isOn(p.link->commands().status(), row.Id));
    EXPECT_TRUE(item->isChecked());
    if (row.Excludes) {
      w.settingItem(*row.Excludes)->trigger();
      EXPECT_FALSE(isOn(p.link->commands().status(), row.Id));
      EXPECT_FALSE(item->isChecked());
      item->trigger();
      EXPECT_FALSE(isOn(p.link->commands().status(), *row.Excludes));
    }
    item->trigger();
    EXPECT_FALSE(isOn(p.link->commands().status(), row.Id));
    EXPECT_FALSE(item->isChecked());
  }
}

// In fast mode the panels take every reading but refresh at most once a
// frame; the read-out then shows the newest. In normal mode each reading
// refreshes its panel at once.
TEST(MainWindow, FastReadingsRefreshThePanelsAtMostOnceAFrame) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  VelmoraF& w = p.shell.velmoraF();
  p.app->setFastMode(true);
  std::size_t readings = 0;
  std::string newest;
  p.app->readings().subscribe([&](const Reading& r) {
    if (r.Kind != ReadingKind::Service || r.Source != Panel::Current) return;
    ++readings;
    newest = r.Readout;
  });
  const std::uint64_t before = w.panelRefreshes();
  for (int k = 0; k < 100; ++k) {
    p.sim.setInputs(1.0 + k * 0.05, 0.3);
    p.app->velmora().sbrPollTick();
  }
  // 50 services of the current; the new result after fast mode's rate write,
  // and after each gain step of the rising input, may be older than that
  // write and is not counted.
  EXPECT_GE(readings, 44u);
  EXPECT_LE(readings, 49u);
  // The first at once; the rest wait for the frame's end, which needs the event loop.
  EXPECT_EQ(w.panelRefreshes() - before, 1u);
  // The poll timer's own ticks stay out meanwhile.
  p.app->control().EvtBusy = kTrue;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  p.app->control().EvtBusy = kFalse;
  EXPECT_LE(w.panelRefreshes() - before, 3u);
  EXPECT_EQ(w.lblIGrpCurrent()->text().toStdString(), newest);

  p.app->setFastMode(false);
  const std::uint64_t normal = w.panelRefreshes();
  for (int k = 0; k < 6; ++k) p.app->velmora().sbrPollTick();
  EXPECT_EQ(w.panelRefreshes() - normal, 6u);
}

// A line to the program's SCPI port, answered while the event loop runs.
std::string scpiLine(std::uint16_t port, const std::string& line, bool query) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(2000)) return "<no connection>";
  socket.write(QByteArray::fromStdString(line + "\n" + (query ? "" : "*OPC?\n")));
  QByteArray got;
  QElapsedTimer clock;
  clock.start();
  while (!got.contains('\n') && clock.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    got += socket.readAll();
  }
  return got.trimmed().toStdString();
}

TEST(MainWindow, RangesAndGainSetOverScpiShowInTheButtonsAndReadOuts) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  VelmoraF& w = p.shell.velmoraF();
  ASSERT_EQ(p.link->commands().startRemoteControl(), "");
  const std::uint16_t port = p.link->remote().port();
  EXPECT_TRUE(w.optIGrp(5)->isChecked());
  // *OPC? after each command answers once its tick has run; the event loop
  // runs the poll timer meanwhile.
  EXPECT_EQ(scpiLine(port, "SENS:CURR:RANG 1E-6", false), "1");
  EXPECT_TRUE(w.optIGrp(1)->isChecked());
  EXPECT_FALSE(w.optIGrp(5)->isChecked());
  EXPECT_EQ(w.lblIGrp(4)->text().toStdString(), "1");  // the scale of the 1 uA range
  EXPECT_EQ(scpiLine(port, "SENS:PEAK:RANG 0.1", false), "1");
  EXPECT_TRUE(w.optVGrp(1)->isChecked());
  EXPECT_EQ(scpiLine(port, "OUTP:GAIN 0.5", false), "1");
  EXPECT_EQ(w.lblPGrpGain()->text().toStdString(), "0.50");
  EXPECT_EQ(scpiLine(port, "OUTP:GAIN?", true), "0.50");
  // And back to automatic ranging from the window: SCPI says so.
  w.optIGrp(5)->click();
  EXPECT_EQ(scpiLine(port, "SENS:CURR:RANG:AUTO?", true), "1");
}

TEST(MainWindow, TrendChartMenuOpensTheTrendWindowWithTheReadingsSinceTheStart) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  for (int i = 0; i < 6; ++i) p.app->velmora().sbrPollTick();  // before the window exists
  EXPECT_FALSE(p.shell.loaded(FormId::TrendF));
  p.shell.velmoraF().Menu_Configure_Trend_Chart()->trigger();
  ASSERT_TRUE(p.shell.isVisible(FormId::TrendF));
  TrendF* trend = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* t = dynamic_cast<TrendF*>(top); t != nullptr && t->isVisible()) trend = t;
  }
  ASSERT_NE(trend, nullptr);
  // Made by the chart module beside the program: the window's code is the module's.
  EXPECT_EQ(p.shell.trendModuleError(), "");
  Dl_info code{};
  ASSERT_NE(dladdr(*reinterpret_cast<void* const*>(trend), &code), 0);
  EXPECT_EQ(fs::path(code.dli_fname).filename(), "VelmoraTrend.so");
  EXPECT_EQ(trend->windowTitle().toStdString(), "Trend Chart - simulated instrument");
  // The saved picture's caption names the device that is open.
  EXPECT_FALSE(p.link->commands().status().Serial.empty());
  EXPECT_EQ(trend->instrumentSerial().toStdString(), p.link->commands().status().Serial);
  // Fast mode in force shows in its caption, and goes again.
  p.app->setFastMode(true);
  EXPECT_EQ(trend->windowTitle().toStdString(), "Trend Chart - simulated instrument - fast readings");
  p.app->setFastMode(false);
  EXPECT_EQ(trend->windowTitle().toStdString(), "Trend Chart - simulated instrument");
  p.app->setMode(ReadingMode::HighResolution);
  EXPECT_EQ(trend->windowTitle().toStdString(), "Trend Chart - simulated instrument - high-resolution readings");
  p.app->setMode(ReadingMode::Normal);
  EXPECT_EQ(trend->windowTitle().toStdString(), "Trend Chart - simulated instrument");
  EXPECT_EQ(trend->store().channel(TrendChannelId::Current).size(), 2u);
  EXPECT_EQ(trend->store().channel(TrendChannelId::Peak).size(), 2u);
  EXPECT_EQ(trend->store().channel(TrendChannelId::Current).value(1), p.app->readings().latest(Panel::Current)->Value);
  EXPECT_NEAR(trend->store().channel(TrendChannelId::Current).value(1), 2.0, 0.05);
  // Closed, it keeps its settings beside the configuration file.
  trend->close();
  EXPECT_TRUE(fs::exists(p.folder.path() / "VelmoraCfg" / "VelmoraTrend.cfg"));
}

// --trend: the trend window is made only once the main window has had its
// first paint, so that it never holds the main window back.
TEST(MainWindow, AWindowOpenedAtTheStartWaitsForTheMainWindowsFirstPaint) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  QWidget& main = p.shell.velmoraF();
  ASSERT_TRUE(main.isVisible());
  struct FirstPaint : QObject {
    std::function<void()> seen;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint && seen) std::exchange(seen, nullptr)();
      return false;
    }
  } watch;
  std::optional<bool> trendAtFirstPaint;
  watch.seen = [&] { trendAtFirstPaint = p.shell.loaded(FormId::TrendF); };
  main.installEventFilter(&watch);
  p.shell.afterMainWindowShown([&] { p.link->commands().openWindow(WindowId::TrendChart); });
  QElapsedTimer clock;
  clock.start();
  while (!p.shell.isVisible(FormId::TrendF) && clock.elapsed() < 10000) QApplication::processEvents();
  main.removeEventFilter(&watch);
  ASSERT_TRUE(p.shell.isVisible(FormId::TrendF));
  ASSERT_TRUE(trendAtFirstPaint.has_value());
  EXPECT_FALSE(*trendAtFirstPaint) << "the trend window was made before the main window's first paint";
}

// A chart module that is missing or cannot serve: the menu item and a box say
// why, the window stays closed, the program runs on, and the next try loads
// the module once it is there.
TEST(MainWindow, ATrendModuleThatCannotBeLoadedIsToldInTheMenuItemAndABox) {
  struct Case {
    const char* name;
    std::function<std::string(const fs::path& folder)> module;  // the file to load
    const char* item;                                           // in the menu item
    const char* box;                                            // in the box
  };
  const std::vector<Case> cases{
      {"missing", [](const fs::path& f) { return (f / "VelmoraTrend.so").string(); }, "VelmoraTrend.so is missing",
       "VelmoraTrend.so is missing."},
      {"not a library",
       [](const fs::path& f) {
         std::ofstream(f / "VelmoraTrend.so") << "not a shared object\n";
         return (f / "VelmoraTrend.so").string();
       },
       "VelmoraTrend.so cannot be loaded", "VelmoraTrend.so"},
      {"a library without the entry point",
       [](const fs::path&) {
         return QLibraryInfo::path(QLibraryInfo::LibrariesPath).toStdString() + "/libQt6Core.so.6";
       },
       "VelmoraTrend.so is not the chart module", "has no velmora_trend_module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    ASSERT_EQ(p.app->Main(), MainResult::Running);
    p.shell.setTrendModulePath(c.module(p.folder.path()));
    QAction* item = p.shell.velmoraF().Menu_Configure_Trend_Chart();
    item->trigger();
    EXPECT_FALSE(p.shell.loaded(FormId::TrendF));
    EXPECT_FALSE(p.shell.isVisible(FormId::TrendF));
    EXPECT_THAT(item->text().toStdString(), ::testing::HasSubstr("could not be loaded"));
    EXPECT_THAT(item->text().toStdString(), ::testing::HasSubstr(c.item));
    EXPECT_THAT(p.shell.trendModuleError(), ::testing::HasSubstr(c.box));
    // The box comes over the main window once that is on the screen.
    std::vector<QMessageBox*> boxes;
    QElapsedTimer waited;
    waited.start();
    while (boxes.empty() && waited.elapsed() < 5000) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(top); box != nullptr && box->isVisible()) boxes.push_back(box);
      }
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0]->text().toStdString(), ::testing::HasSubstr("The trend chart could not be loaded"));
    EXPECT_THAT(boxes[0]->text().toStdString(), ::testing::HasSubstr(c.box));
    boxes[0]->close();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The program still polls, and the module beside the program loads at the next try.
    p.app->velmora().sbrPollTick();
    p.shell.setTrendModulePath("");
    item->trigger();
    EXPECT_TRUE(p.shell.isVisible(FormId::TrendF));
    EXPECT_EQ(item->text().toStdString(), "&Trend Chart...");
    EXPECT_EQ(p.shell.trendModuleError(), "");
  }
}

TEST(MeterBox, PaintsTheSegmentsInTheirZoneColoursAndTheTicksOverThem) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  // The box paints the panel a published reading carries.
  ChannelPanelModel panel = p.app->currentPanel();
  MeterModel& model = panel.Box;
  model.Bars[0] = {1500, 1335, true};  // green from Y 1500 to the bottom
  model.Bars[1] = {600, 900, true};
  model.Bars[2] = {0, 600, false};
  model.TickY.fill(2640);
  Reading shown;
  shown.Kind = ReadingKind::Layout;
  shown.Source = Panel::Current;
  shown.Channel = std::make_shared<const ChannelPanelModel>(panel);
  p.app->readings().publish(shown);
  // The live model alone reaches no pixel: there is one route to the screen.
  p.app->currentPanel().Box.Bars[0] = {0, 2835, true};
  MeterBox* box = p.shell.velmoraF().pbxIGrp();
  box->refresh();
  QImage image(box->size(), QImage::Format_RGB32);
  box->render(&image);
  struct Row {
    const char* name;
    QPoint at;  // pixels of the box, frame included
    QColor want;
  };
  const QColor text = box->palette().color(QPalette::WindowText);
  const QColor ground = box->palette().color(QPalette::Window);
  for (const Row& row :
       {Row{"green segment", {8, 2 + 120}, QColor(128, 255, 128)},
        Row{"yellow segment", {8, 2 + 60}, QColor(255, 255, 128)}, Row{"hidden red segment", {8, 2 + 20}, ground},
        Row{"tick line at Y 2640", {8, 2 + 176}, text}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(image.pixelColor(row.at).name().toStdString(), row.want.name().toStdString());
  }
}

// A second copy searches the native windows: the main window has one as
// soon as it is loaded, hidden, before it is first shown.
TEST(MainWindow, NativeWindowExistsOnceLoaded) {
  Program p;
  p.shell.load(FormId::VelmoraF);
  const VelmoraF& w = p.shell.velmoraF();
  EXPECT_EQ(w.isVisible(), false);
  EXPECT_EQ(w.testAttribute(Qt::WA_WState_Created), true);
  ASSERT_NE(w.windowHandle(), nullptr);
  EXPECT_EQ(w.windowHandle()->title().toStdString().find("TransImpedance Amplifier Control"), 0u);
}

// The session manager's checkpoint (also the start of a logout that may be
// cancelled) leaves the program running.
TEST(MainWindow, SessionCheckpointDoesNotEndTheProgram) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  const QMetaMethod signal = QMetaMethod::fromSignal(&QGuiApplication::commitDataRequest);
  alignas(QObject) char manager[sizeof(QObject)] = {};  // never read: no receiver takes the manager
  void* args[] = {nullptr, manager};
  QMetaObject::activate(qApp, &QGuiApplication::staticMetaObject,
                        signal.methodIndex() - QGuiApplication::staticMetaObject.methodOffset(), args);
  EXPECT_EQ(p.shell.ended(), false);
  EXPECT_EQ(p.app->shutdownStarted(), false);
  EXPECT_EQ(p.shell.TmrCallBack().isActive(), true);
}

// Counts the paint events that reach a widget.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// A new reading in a read-out repaints the read-out alone: it is opaque, so
// the group box behind it is not painted again through the style.
TEST(MeterBox, ANewReadingRepaintsTheReadOutAloneNotItsGroupBox) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  VelmoraF& w = p.shell.velmoraF();
  struct Row {
    const char* name;
    QLabel* readout;
    QGroupBox* frame;
  };
  const std::vector<Row> rows{{"current", w.lblIGrpCurrent(), w.frmIGrp()},
                              {"peak", w.lblVGrpVoltage(), w.frmVGrp()},
                              {"gain", w.lblPGrpGain(), w.frmPGrp()}};
  PaintCounter first;
  w.installEventFilter(&first);
  for (int i = 0; i < 200 && first.paints == 0; ++i) QApplication::processEvents();
  w.removeEventFilter(&first);
  ASSERT_GT(first.paints, 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PaintCounter readout;
    PaintCounter frame;
    row.readout->installEventFilter(&readout);
    row.frame->installEventFilter(&frame);
    row.readout->setText(row.readout->text() + "9");
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    EXPECT_GT(readout.paints, 0);
    EXPECT_EQ(frame.paints, 0);
    row.readout->removeEventFilter(&readout);
    row.frame->removeEventFilter(&frame);
  }
}

TEST(MeterBox, PaintsOnlyWhenItsModelChanged) {
  qtApp();
  MeterModel model = MeterModel::design(1500, 525, 0);
  MeterBox box(model, 255, 2895);
  EXPECT_EQ(box.testAttribute(Qt::WA_OpaquePaintEvent), true);
  PaintCounter counter;
  box.installEventFilter(&counter);
  box.show();
  for (int i = 0; i < 100 && counter.paints == 0; ++i) QApplication::processEvents();
  ASSERT_GT(counter.paints, 0);
  struct Row {
    const char* name;
    std::function<void(MeterModel&)> change;
    bool wantPaint;
  };
  const std::vector<Row> rows{
      {"nothing changed", [](MeterModel&) {}, false},
      {"a bar moved", [](MeterModel& m) { m.Bars[0].Top = 1200; }, true},
      {"the same bar again", [](MeterModel& m) { m.Bars[0].Top = 1200; }, false},
      {"a tick moved", [](MeterModel& m) { m.TickY[3] = 100; }, true},
      {"only the inner height", [](MeterModel& m) { m.InnerHeight = 2000; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    counter.paints = 0;
    row.change(model);
    box.refresh();
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    EXPECT_EQ(counter.paints > 0, row.wantPaint);
  }
}

TEST(MainWindow, ClosingRunsTheShutdownOnce) {
  Program p;
  ASSERT_EQ(p.app->Main(), MainResult::Running);
  const fs::path cfg = p.folder.path() / "VelmoraCfg" / "Velmora.cfg";
  p.shell.velmoraF().close();
  EXPECT_EQ(p.app->shutdownStarted(), true);
  EXPECT_EQ(p.shell.ended(), true);
  EXPECT_EQ(fs::exists(cfg), true);
  EXPECT_EQ(p.sim.storeCount(), 1);
  EXPECT_EQ(p.shell.TmrCallBack().isActive(), false);
  p.shell.velmoraF().Menu_Exit_Exit()->trigger();  // a second way out does nothing more
  EXPECT_EQ(p.sim.storeCount(), 1);
}

}  // namespace
}  // namespace velmora
