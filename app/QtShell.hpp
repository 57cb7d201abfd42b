// The toolkit side of the application: creates each window on first use (as
// the original loads a form when it is first referenced), answers the window
// operations of the logic, owns the poll timer TmrCallBack, shows the start-up
// question and the stop boxes, gives the configuration file the main and
// documentation windows in twips, and moves the main window into or out of the
// top-most band through the window manager. It also ends the program: every
// way out (close box, "E&xit Velmora", SIGTERM/SIGINT/SIGHUP, the session's
// end) runs the shutdown once and leaves the event loop.
// The windows are one table keyed by FormId (how each is made, shown, hidden
// and unloaded), built from what the program hands over once it exists: its
// commands, panel models, readings feed and the auxiliary windows' logic.
// The trend window comes from its module (trend/TrendModule), loaded when the
// window is first shown; a module that cannot be loaded is told in the trend
// menu item and a notice box, and the window stays closed.
// Depends on frontend/, app/AppShell, app/VelmoraF, windows/, trend/ and Qt Widgets
// (X11 for the top-most band); never on Application.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppShell.hpp"
#include "app/EventLoop.hpp"
#include "app/StartupM.hpp"
#include "app/VelmoraF.hpp"
#include "config/ConfigWindows.hpp"
#include "frontend/Commands.hpp"
#include "frontend/Readings.hpp"
#include "frontend/State.hpp"
#include "windows/DevInfoM.hpp"

class QLibrary;
class QWidget;
class QWindow;

namespace velmora {

class HelpF;
class TrendHistory;
class TrendModule;
class DevInfoF;
class SysInfoF;
class VrsionF;
class HelpM;
class DevInfoM;
class SysinfoM;

// What the windows show and act on, handed over once the program exists.
struct WindowInputs {
  Commands& Actions;
  MainPanels Panels;
  ReadingsFeed& Feed;
  StateFeed& States;
  HelpM& Help;
  // The device list's logic, which exists from start-up step 2 on.
  std::function<DevInfoM*()> DevInfo;
  SysinfoM& Sysinfo;
  std::function<void()> Tick;         // the poll timer's event
  std::function<void()> WindowState;  // the main window's resize handler
  // The shutdown sequence (runs once); byUser: started from the window, so a
  // failed save may be put to the user in a box.
  std::function<void(bool byUser)> Shutdown;
  std::string TrendSettings;  // the trend window's settings file
};

// The start-up question: Abort/Retry/Ignore, no icon, Abort the default.
class QtStartupDialog : public StartupDialog {
 public:
  StartupAnswer ask(const std::string& text, const std::string& title) override;
};

class QtShell : public QObject, public AppShell {
 public:
  QtShell();
  ~QtShell() override;

  // The windows' table, from the program's pieces; before Main. Until then
  // only the caption and the documentation switch are kept for the main window.
  void buildWindows(WindowInputs inputs);
  // Destroys the windows (before the program they show goes away).
  void destroyWindows();

  // Turns SIGTERM, SIGINT and SIGHUP into the shutdown, through a signalfd
  // read by the event loop (no work in a signal handler). Blocks the three
  // signals for the calling thread: call it before any thread is started.
  static bool blockEndSignals();
  void watchEndSignals();
  // The one way out: shutdown (once), then leave the event loop. byUser: the
  // window was closed; a signal or the session's end is nobody at the screen.
  void endProgram(bool byUser);
  bool ended() const { return ended_; }

  // What the program needs of the toolkit besides the windows' operations.
  PollTimer& pollTimer() { return timer_; }
  StartupDialog& dialog() { return dialog_; }
  // The main window's screen, in twips.
  const ScreenTwips& screen() const { return *screen_; }
  ConfigForm& mainForm() { return *mainForm_; }
  ConfigForm& helpForm() { return *helpForm_; }
  QTimer& TmrCallBack() { return timer_.timer(); }

  // FormOps / AppShell.
  bool isMinimized() const override;
  bool isVisible(FormId form) const override;
  void show(FormId form) override;
  void hide(FormId form) override;
  void setTopMost(bool topMost) override;
  void load(FormId form) override;
  void refresh(FormId form) override;
  void unload(FormId form) override;
  void setDocumentationEnabled(bool enabled) override;
  void setCaption(const std::string& caption) override;
  void showStopMessage(const std::string& title, const std::string& text) override;
  void showNotice(const std::string& title, const std::string& text) override;

  // The windows, created on first use.
  VelmoraF& velmoraF();
  HelpF& helpF();
  DevInfoF& devInfoF();
  SysInfoF& sysInfoF();
  VrsionF& vrsionF();
  bool loaded(FormId form) const;
  // The main window, or null while it is not made yet.
  const QWidget* mainWidget() const { return widgetOf(FormId::VelmoraF); }

  // Runs then once the main window shown is on the screen and painted (at
  // once when it is, or when it is not shown), so that a window opened at the
  // start does not hold the main one back; after 2 s at the latest.
  void afterMainWindowShown(std::function<void()> then);

  // How the device list opens a listed instrument: its own comes forward,
  // another one gets a process of this program with --serial.
  InstrumentOpener instrumentOpener(Commands& actions);

  // The trend module's file; empty (the default) is kTrendModuleFile beside the program.
  void setTrendModulePath(std::string path) { trendModulePath_ = std::move(path); }
  // Why the trend module could not be loaded at the last try; empty once it is.
  const std::string& trendModuleError() const { return trendModuleError_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One window: made on first use (null while it cannot be made yet), then
  // shown, hidden and unloaded its own way.
  struct Window {
    std::function<std::unique_ptr<QWidget>()> make;
    std::function<void(QWidget&)> show;
    std::function<void(QWidget&)> hide;
    std::function<void(QWidget&)> unload;
    std::unique_ptr<QWidget> widget;
  };
  Window& window(FormId form) { return windows_[static_cast<std::size_t>(form)]; }
  const Window& window(FormId form) const { return windows_[static_cast<std::size_t>(form)]; }
  QWidget* widgetOf(FormId form) const { return window(form).widget.get(); }
  template <typename Form>
  Form& made(FormId form);
  // The loaded trend module, or null after telling why it cannot be loaded.
  TrendModule* trendModule();
  void runAfterMainWindow();

  std::optional<WindowInputs> inputs_;
  std::array<Window, 6> windows_{};
  // The trend window's readings, collected from the start whether it is open or not.
  std::unique_ptr<TrendHistory> trendHistory_;
  // Kept loaded once loaded: the trend window's code is in it.
  std::unique_ptr<QLibrary> trendLibrary_;
  TrendModule* trendModule_ = nullptr;
  std::optional<StateFeed::Handle> trendStateHandle_;
  std::string trendModulePath_;
  std::string trendModuleError_;
  std::vector<std::function<void()>> afterMain_;
  QPointer<QWindow> afterMainWindow_;
  QTimer afterMainTimer_;
  QtPollTimer timer_;
  QtStartupDialog dialog_;
  std::unique_ptr<ScreenTwips> screen_;
  std::unique_ptr<ConfigForm> mainForm_;
  std::unique_ptr<ConfigForm> helpForm_;
  std::string caption_;
  std::optional<bool> documentationEnabled_;
  EndSignals endSignals_;
  bool ended_ = false;
};

}  // namespace velmora
