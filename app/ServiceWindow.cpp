/*
 * Puts the main window on a connection to a running service and keeps its title and stay-on-top
 * setting in step with the service's state. Command-line options that have no effect here are
 * named on standard error first, then Qt starts, the windows are built on the client's feeds, and
 * the event loop runs. State updates and the loss of the connection both go through one local
 * function, follow, which sets the caption from the latest state. The callbacks hold references to
 * locals of runServiceWindow, so the order of building and taking down matters.
 */
#include "app/ServiceWindow.hpp"

#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/LaunchM.hpp"
#include "app/QtShell.hpp"
#include "frontend/Caption.hpp"
#include "trend/TrendSettings.hpp"
#include "windows/HelpM.hpp"
#include "windows/SysinfoM.hpp"
#include "windows/WindowKit.hpp"

namespace velmora {

std::string unusedOnService(const Options& o) {
  std::string words;
  // Words are joined by one space with none in front: with Scpi and Fast set and the rest unset,
  // the result is "--scpi --fast".
  const auto add = [&words](bool given, const char* word) {
    if (given) words += (words.empty() ? "" : " ") + std::string(word);
  };
  add(o.Scpi, "--scpi");
  add(o.ScpiAnyUser, "--scpi-any-user");
  add(!o.LogFile.empty(), "--log");
  add(!o.TraceFile.empty(), "--trace");
  add(o.Fast, "--fast");
  add(o.HighResolution, "--high-resolution");
  add(o.Metrics, "--metrics");
  // The literal word FILE is reported, not the path the user gave.
  add(!o.SceneFile.empty(), "--simulate=FILE");
  return words;
}

int runServiceWindow(int argc, char** argv, service::ServiceClient& client, const InstrumentChoice& instrument,
                     const Options& options, ExitM& exitm, bool xDisplay, const std::function<void()>& toolkitUp) {
  if (const std::string unused = unusedOnService(options); !unused.empty()) {
    std::fprintf(stderr,
                 "Velmora: a window on the service (process %ld), which drives the instrument; %s not used here\n",
                 client.servicePid(), unused.c_str());
  }
  // Qt reads this variable while QApplication is constructed, so it has to be set before that.
  if (preferX11(std::getenv("QT_QPA_PLATFORM"), xDisplay)) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QtShell::blockEndSignals();
  QApplication qapp(argc, argv);
  toolkitUp();
  QApplication::setQuitOnLastWindowClosed(false);  // the main window's unload ends the program
  QApplication::setWindowIcon(amplifierIcon());

  const std::string pid = std::to_string(client.servicePid());
  const std::string whose = " - service, process " + pid;
  const PathRule paths = instrumentPaths(PathRule(), instrument);
  QtShell shell;
  ChannelPanelModel current = ChannelPanelModel::currentDesign();
  ChannelPanelModel peak = ChannelPanelModel::peakDesign();
  GainPanelModel gain;
  HelpM help(paths);
  LinuxSystemSource system(xkbModel);
  SysinfoM sysinfo(system);
  client.setWindowOpener([&](WindowId window) {
    switch (window) {
      case WindowId::Documentation: help.openDocumentation(); break;
      case WindowId::SystemInformation: shell.show(FormId::SysInfoF); break;
      case WindowId::About: shell.show(FormId::VrsionF); break;
      case WindowId::TrendChart: shell.show(FormId::TrendF); break;
      case WindowId::UsbDeviceInformation:
        shell.showNotice("Velmora", "The service (process " + pid +
                                        ") drives the USB device; its device list is not shown in this window.");
        break;
    }
  });
  shell.buildWindows({client,
                      {current, peak, gain},
                      client.readings(),
                      client.states(),
                      help,
                      [] { return static_cast<DevInfoM*>(nullptr); },
                      sysinfo,
                      [] {},
                      [] {},
                      [&client](bool /*byUser*/) { client.close(); },  // the service goes on
                      trendSettingsPath(paths.fntCfgPath())});
  shell.load(FormId::HelpF);
  help.setMenuEnabler([&shell](bool enabled) { shell.setDocumentationEnabled(enabled); });
  help.sbrInitHelp();

  // The caption and keep-on-top as the service's state says.
  bool ended = false;
  bool shown = false;
  // Empty until first applied, and an empty optional differs from both true and false. The first
  // follow after the window is shown therefore calls setTopMost even for false; later ones call it
  // only on a change.
  std::optional<bool> onTop;
  const auto follow = [&] {
    const InstrumentState& state = client.states().latest();
    shell.setCaption(captionOf(state) + whose + (ended ? " - ended" : ""));
    if (shown && onTop != state.KeepOnTop) {
      onTop = state.KeepOnTop;
      shell.setTopMost(state.KeepOnTop);
    }
  };
  const StateFeed::Handle handle = client.states().subscribe([&](const InstrumentState&) { follow(); });
  client.setOnClosed([&] {
    // Set before follow runs, so that the caption it builds already ends in " - ended".
    ended = true;
    follow();
    shell.showNotice("Velmora", "The service (process " + pid +
                                    ") has ended; this window shows its last readings. Close it, and start "
                                    "Velmora again once the service runs, or to drive the instrument itself.");
  });
  // Gives the window its caption before it appears; shown is still false, so keep-on-top is left
  // alone until the follow after client.watch.
  follow();
  shell.watchEndSignals();
  shell.show(FormId::VelmoraF);
  shown = true;
  // The window says which instrument it shows, so that another start for it brings this one forward.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    (void)exitm.tagWindow(static_cast<DesktopWindow>(shell.velmoraF().winId()), instrument.Key);
  }
  (void)exitm.listenForCopies([&shell, &exitm] {
    QWidget& w = shell.velmoraF();
    // A minimized window has to be restored first, since raising alone would leave it minimized.
    w.showNormal();
    w.raise();
    w.activateWindow();
    (void)exitm.bringToFront(static_cast<DesktopWindow>(w.winId()));
  });
  client.watch();  // the service's state and latest readings first, then as they come
  follow();
  if (options.Trend) {
    shell.afterMainWindowShown([&client] { client.openWindow(WindowId::TrendChart); });
  }

  // A quit requested before exec starts has no effect on the loop, so an end that came during
  // start-up is checked for here and gives status 0.
  const int status = shell.ended() ? 0 : QApplication::exec();
  client.close();
  exitm.stopListening();
  // The state subscription and the closed callback capture follow, ended and shell by reference,
  // so both are dropped before the windows go and these locals end.
  client.states().unsubscribe(handle);
  client.setOnClosed({});
  // The panel models, help and sysinfo are declared after shell and so are destroyed before it;
  // taking the windows down here does it while those objects still exist.
  shell.destroyWindows();
  return status;
}

}  // namespace velmora
