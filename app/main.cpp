// Entry point: the "--" options that end the program at once, the driver
// choice, the trace and log files, then the sixteen start-up steps and the
// event loop. Exit status: 0 normal end (also for a running copy brought to
// the front), 1 start-up aborted by the user, 2 a bad option or a file that
// could not be opened.
#include <QApplication>

#include <cstdio>

#include "app/Application.hpp"
#include "app/CmdWords.hpp"
#include "app/LaunchM.hpp"
#include "app/QtShell.hpp"
#include "app/VelmoraF.hpp"
#include "app/WindowWiring.hpp"
#include "app/exitm/ExitM.hpp"
#include "channels/ReadingsLog.hpp"
#include "usb/Sleeper.hpp"
#include "windows/WindowKit.hpp"

// Leak reports of the sanitizer build that belong to the system's libraries
// (D-Bus and fontconfig keep their caches until the process ends).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  using namespace velmora;
  const std::string commandLine = joinedCommandLine(argc, argv);
  // The options from the arguments as passed, so that file names keep their blanks.
  const OptionsResult parsed = parseOptions(argumentList(argc, argv));
  if (!parsed.Error.empty()) {
    std::fprintf(stderr, "%s\n", parsed.Error.c_str());
    return 2;
  }
  if (parsed.Parsed.Help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (parsed.Parsed.Version) {
    std::fputs(versionText().c_str(), stdout);
    return 0;
  }
  // Start-up step 1 is taken here, before the toolkit makes its own helper
  // windows, so that a second copy creates no window at all; the step list
  // then only reads its result.
  ExitM exitm;
  const bool runningCopy = exitm.sbrExitIfRunning(kMainCaption);
  if (runningCopy) return 0;
  DriverChoice choice = chooseDriver(parsed.Parsed);
  if (!choice.Driver) {
    std::fprintf(stderr, "%s\n", choice.Error.c_str());
    return 2;
  }

  // A trace or log file that cannot be opened ends the program before the
  // toolkit starts; the program opens them again (for appending) below.
  for (const auto& [path, isTrace] :
       {std::pair{parsed.Parsed.TraceFile, true}, std::pair{parsed.Parsed.LogFile, false}}) {
    if (path.empty()) continue;
    TraceFile trace;
    ReadingsLog log;
    const std::string error = isTrace ? trace.open(path) : log.open(path);
    if (!error.empty()) {
      std::fprintf(stderr, "Velmora: %s\n", error.c_str());
      return 2;
    }
  }

  // Before the toolkit starts any thread, so that every thread leaves the end
  // signals to the event loop's signalfd.
  QtShell::blockEndSignals();
  QApplication qapp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);  // the main window's unload ends the program
  QApplication::setWindowIcon(amplifierIcon());    // one icon, drawn once, for every window

  RealSleeper sleeper;
  QtShell shell;
  AppPlatform platform{shell,
                       shell.pollTimer(),
                       shell.dialog(),
                       shell.mainForm(),
                       shell.helpForm(),
                       shell.screen(),
                       sleeper,
                       {},
                       xkbModel,
                       {},
                       PathRule(),
                       "sudo " + PathRule().AppFolder() + "udev/install-udev-rule.sh"};
  platform.ExitIfRunning = [runningCopy](std::string_view /*caption*/) { return runningCopy; };

  int status = 0;
  {
    Application app(platform, *choice.Driver, choice.Simulated, commandLine);
    shell.buildWindows(windowInputs(app));
    for (const auto& [path, start] : {std::pair{parsed.Parsed.TraceFile, &Recorder::startTrace},
                                      std::pair{parsed.Parsed.LogFile, &Recorder::startLog}}) {
      if (path.empty()) continue;
      const std::string error = (app.recorder().*start)(path);
      if (!error.empty()) {
        std::fprintf(stderr, "Velmora: %s\n", error.c_str());
        return 2;
      }
    }
    shell.watchEndSignals();

    switch (app.Main()) {
      case MainResult::RunningCopy:
      case MainResult::ShutDown: break;
      case MainResult::Aborted: status = 1; break;
      case MainResult::Running: {
        // Where no X display is reachable, a second copy asks through the socket.
        (void)exitm.fntListen([&shell, &exitm] {
          VelmoraF& w = shell.velmoraF();
          w.showNormal();
          w.raise();
          w.activateWindow();
          (void)exitm.fntBringToFront(static_cast<DesktopWindow>(w.winId()));
        });
        if (!shell.ended()) status = QApplication::exec();
        app.sbrShutdown();  // once: every way out has run it already
        exitm.sbrStopListening();
        break;
      }
    }
    shell.destroyWindows();
  }
  return status;
}
