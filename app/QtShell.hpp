// The toolkit side of the application: creates each window on first use (as
// the original loads a form when it is first referenced), answers the window
// operations of the logic, owns the poll timer TmrCallBack, shows the start-up
// question and the stop boxes, gives the configuration file the main and
// documentation windows in twips, and moves the main window into or out of the
// top-most band through the window manager. It also ends the program: every
// way out (close box, "E&xit Velmora", SIGTERM/SIGINT/SIGHUP, the session's
// end) runs the shutdown once and leaves the event loop.
// Depends on app/Application, app/VelmoraF, windows/ and Qt Widgets (X11 for
// the top-most band).
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "app/AppShell.hpp"
#include "app/StartupM.hpp"
#include "config/ConfigWindows.hpp"

class QSocketNotifier;

namespace velmora {

class Application;
class VelmoraF;
class HelpF;
class DevInfoF;
class SysInfoF;
class VrsionF;

class QtShell : public QObject, public AppShell, public PollTimer, public StartupDialog, public ScreenTwips {
 public:
  QtShell();
  ~QtShell() override;

  // The program whose windows these are; before Main.
  void attach(Application& app);
  // Destroys the windows (before the program they show goes away).
  void destroyWindows();

  // Turns SIGTERM, SIGINT and SIGHUP into the shutdown, through a signalfd
  // read by the event loop (no work in a signal handler). Blocks the three
  // signals for the calling thread: call it before any thread is started.
  static bool fntBlockEndSignals();
  void watchEndSignals();
  // The one way out: shutdown (once), then leave the event loop.
  void sbrEndProgram();
  bool ended() const { return ended_; }

  ConfigForm& mainForm() { return *mainForm_; }
  ConfigForm& helpForm() { return *helpForm_; }

  // FormOps / AppShell.
  bool isMinimized() const override;
  bool isVisible(FormId form) const override;
  void show(FormId form) override;
  void hide(FormId form) override;
  bool onTopChecked() const override;
  void setOnTopChecked(bool checked) override;
  void setTopMost(bool topMost) override;
  void load(FormId form) override;
  void refresh(FormId form) override;
  void unload(FormId form) override;
  void setDocumentationEnabled(bool enabled) override;
  void repaintPanel(std::int16_t pollStep) override;
  void setCaption(const std::string& caption) override;
  void showStopMessage(const std::string& title, const std::string& text) override;

  // PollTimer.
  void setEnabled(bool enabled) override;
  void setInterval(std::int32_t ms) override;
  QTimer& TmrCallBack() { return TmrCallBack_; }

  // StartupDialog: Abort/Retry/Ignore, no icon, Abort the default.
  StartupAnswer ask(const std::string& text, const std::string& title) override;

  // ScreenTwips of the main window's screen.
  double Height() const override;
  double Width() const override;

  // The windows, created on first use.
  VelmoraF& velmoraF();
  HelpF& helpF();
  DevInfoF& devInfoF();
  SysInfoF& sysInfoF();
  VrsionF& vrsionF();
  bool loaded(FormId form) const;

 private:
  QWidget* widgetOf(FormId form) const;

  Application* app_ = nullptr;
  std::unique_ptr<VelmoraF> velmoraF_;
  std::unique_ptr<HelpF> helpF_;
  std::unique_ptr<DevInfoF> devInfoF_;
  std::unique_ptr<SysInfoF> sysInfoF_;
  std::unique_ptr<VrsionF> vrsionF_;
  std::unique_ptr<ConfigForm> mainForm_;
  std::unique_ptr<ConfigForm> helpForm_;
  QTimer TmrCallBack_;
  std::string caption_;
  std::optional<bool> documentationEnabled_;
  int signalFd_ = -1;
  std::unique_ptr<QSocketNotifier> signalNotifier_;
  bool ended_ = false;
};

}  // namespace velmora
