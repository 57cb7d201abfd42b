// Entry point: the "--" options that end the program at once, the driver
// choice, the trace and log files, then the sixteen start-up steps and the
// event loop, or the program without a display (--headless). Exit status: 0
// normal end (also for a running copy brought to the front), 1 start-up
// aborted, 2 a bad option, a file that could not be opened, or no display
// for the windows, 3 the instrument driven by another copy (a service that
// shows no window on it, or a window on another display), which a message
// names. A windowed start for an instrument a service drives is a window on
// that service (app/ServiceWindow).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>

#include "app/Application.hpp"
#include "app/CmdWords.hpp"
#include "app/Headless.hpp"
#include "app/Instrument.hpp"
#include "app/InstrumentLink.hpp"
#include "app/InstrumentThread.hpp"
#include "app/LaunchM.hpp"
#include "app/QtShell.hpp"
#include "app/ServiceWindow.hpp"
#include "app/SetupM.hpp"
#include "app/UdevHint.hpp"
#include "app/VelmoraF.hpp"
#include "app/WindowWiring.hpp"
#include "app/exitm/ExitM.hpp"
#include "app/exitm/InstrumentLock.hpp"
#include "app/exitm/ServiceSocket.hpp"
#include "app/exitm/X11Desktop.hpp"
#include "channels/ReadingsLog.hpp"
#include "remote/MetricsServer.hpp"
#include "remote/ServiceClient.hpp"
#include "usb/Sleeper.hpp"
#include "windows/WindowKit.hpp"

namespace {

// Run by exit(): the toolkit ends the process with exit() when its display
// goes away (a logout that ends the X server, a crashed XWayland, a dropped
// forwarded display), with no event left to run the shutdown from.
std::function<void()>& displayLostHook() {
  static std::function<void()> hook;
  return hook;
}

void runDisplayLostHook() {
  if (auto& hook = displayLostHook()) {
    const auto run = std::move(hook);
    hook = nullptr;
    run();
  }
}

// The Wayland platform ends the process with _exit() right after its warning
// on a broken connection, from the event loop's thread or from its own reader
// thread, whichever sees the break first. So the warning runs the shutdown on
// the event loop's thread, and a reader thread waits (bounded) for it to end.
QtMessageHandler previousMessageHandler = nullptr;
std::mutex waylandLossMutex;
std::condition_variable waylandLossDone;
bool waylandLossHandled = false;

void shutDownAfterWaylandLoss() {
  std::fflush(stderr);
  runDisplayLostHook();
  {
    const std::lock_guard lock(waylandLossMutex);
    waylandLossHandled = true;
  }
  waylandLossDone.notify_all();
}

void watchForWaylandLoss(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (previousMessageHandler != nullptr) {
    previousMessageHandler(type, context, message);
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (type != QtWarningMsg || app == nullptr || !velmora::isWaylandLossMessage(message.toStdString())) return;
  if (QThread::currentThread() == app->thread()) {
    shutDownAfterWaylandLoss();
    return;
  }
  QMetaObject::invokeMethod(app, shutDownAfterWaylandLoss, Qt::QueuedConnection);
  std::unique_lock lock(waylandLossMutex);
  waylandLossDone.wait_for(lock, std::chrono::seconds(20), [] { return waylandLossHandled; });
}

// True when a Wayland compositor answers at $WAYLAND_DISPLAY (a name in
// $XDG_RUNTIME_DIR, or a path): a name that nobody serves would make the
// toolkit abort.
bool waylandReachable() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || name[0] == '\0') return false;
  std::string path = name;
  if (path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return false;
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool reached = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return reached;
}

// Who drives the instrument and how to stop it, for a start that finds it taken.
std::string drivenElsewhereText(const std::optional<velmora::InstrumentLock::Holder>& holder) {
  std::string text = "another copy of this program drives this instrument";
  if (!holder) return text + " (without a display, or on another display); end it, then start again";
  const std::string pid = std::to_string(holder->Pid);
  if (holder->Headless) {
    return text + ": process " + pid +
           ", without a display (the user service velmora.service when it runs as one). Stop it with "
           "'systemctl --user stop velmora' (or 'kill " +
           pid + "'), then start again";
  }
  return text + ": process " + pid + ", with its window on another display. Close that window (or 'kill " + pid +
         "'), then start again";
}

}  // namespace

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
  const bool headless = parsed.Parsed.Headless;
  // A connection to the X display, held until the toolkit has made its own:
  // the server resets when its last client leaves, and a connection made
  // during the reset fails.
  std::unique_ptr<X11Desktop> xDisplay = headless ? nullptr : X11Desktop::fntOpen();
  // Start-up step 1 is taken here, before the toolkit makes its own helper
  // windows, so that a second copy creates no window at all; the step list
  // then only reads its result. A copy without a display searches no windows.
  // Each instrument has a copy of its own: the running-copy rule is per
  // instrument (the socket of the one --serial names; the setup file is read
  // only for a window that says which instrument it drives).
  const std::string& serial = parsed.Parsed.Serial;
  const bool simulate = parsed.Parsed.Simulate;
  ExitM exitm = ExitM::forInstrument(namedInstrumentKey(serial, simulate),
                                     [&] { return chooseInstrument(serial, simulate, PathRule()).Key; });
  const bool runningCopy = !headless && exitm.sbrExitIfRunning(kMainCaption);
  if (runningCopy) return 0;
  const InstrumentChoice instrument = chooseInstrument(serial, simulate, PathRule());
  // Without a display the toolkit would abort the program; it ends here
  // instead, before the trace and log files are made.
  if (!headless && !xDisplay && !waylandReachable() &&
      needsWindowSystem(std::getenv("QT_QPA_PLATFORM"), argumentList(argc, argv))) {
    std::fputs("Velmora: no display: set DISPLAY or WAYLAND_DISPLAY, or use --headless\n", stderr);
    return 2;
  }
  DriverChoice choice = chooseDriver(parsed.Parsed);
  if (!choice.Driver) {
    std::fprintf(stderr, "%s\n", choice.Error.c_str());
    return 2;
  }
  // One copy per user drives a real instrument, whether it shows windows or
  // not: the device the setup file asks for is locked for this run. (A
  // simulated instrument belongs to its own copy, unless --serial names it.)
  InstrumentLock instrumentLock;
  if (locksInstrument(choice.Simulated, serial)) {
    const std::string lockPath = instrumentLockPath(instrument.Key);
    if (!instrumentLock.take(lockPath, headless)) {
      if (!instrumentLock.errorText().empty()) {
        std::fprintf(stderr, "Velmora: %s\n", printableArgument(instrumentLock.errorText()).c_str());
        return 2;
      }
      // A service drives it: a window on the service where it answers, else the message below.
      const auto holder = InstrumentLock::holderOf(lockPath);
      if (!headless) {
        service::ServiceClient onService;
        const std::string why = onService.connect(serviceSocketPath(instrument.Key));
        if (why.empty()) {
          return runServiceWindow(argc, argv, onService, instrument, parsed.Parsed, exitm, xDisplay != nullptr,
                                  [&xDisplay] { xDisplay.reset(); });
        }
        if (holder && holder->Headless) std::fprintf(stderr, "Velmora: no window on the service: %s\n", why.c_str());
      }
      const std::string text = drivenElsewhereText(holder);
      std::fprintf(stderr, "Velmora: %s\n", text.c_str());
      // A start from the menu has no terminal: the same words in a box.
      if (!headless) {
        QApplication box(argc, argv);
        xDisplay.reset();
        QString sentence = QString::fromStdString(text);
        sentence[0] = sentence[0].toUpper();
        QMessageBox::critical(nullptr, "Velmora", sentence + ".");
      }
      return 3;
    }
  }

  // The trace and log files this run creates are removed again when the start
  // stops on a later step, as long as they hold nothing of a run: a failed
  // start leaves nothing behind.
  const auto existed = [](const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
  };
  const std::string& tracePath = parsed.Parsed.TraceFile;
  const std::string& logPath = parsed.Parsed.LogFile;
  const bool traceExisted = existed(tracePath);
  const bool logExisted = existed(logPath);
  const auto dropNewTrace = [&] {
    std::error_code ignored;
    if (!tracePath.empty() && !traceExisted && std::filesystem::is_regular_file(tracePath, ignored) &&
        std::filesystem::file_size(tracePath, ignored) == 0) {
      std::filesystem::remove(tracePath, ignored);
    }
    const auto headerOnly = std::string(kReadingsHeader).size() + 2;  // and its CR LF
    if (!logPath.empty() && !logExisted && std::filesystem::is_regular_file(logPath, ignored) &&
        std::filesystem::file_size(logPath, ignored) <= headerOnly) {
      std::filesystem::remove(logPath, ignored);
    }
  };

  // A trace or log file that cannot be opened ends the program before the
  // toolkit starts; the program opens them again (for appending) below.
  for (const auto& [path, isTrace] :
       {std::pair{parsed.Parsed.TraceFile, true}, std::pair{parsed.Parsed.LogFile, false}}) {
    if (path.empty()) continue;
    TraceFile trace;
    ReadingsLog log;
    const std::string error = isTrace ? trace.open(path) : log.open(path);
    if (!error.empty()) {
      std::fprintf(stderr, "Velmora: %s\n", printableArgument(error).c_str());
      trace.close();
      dropNewTrace();
      return 2;
    }
  }

  if (headless) {
    return runHeadless(argc, argv, parsed.Parsed, *choice.Driver, choice.Simulated, commandLine, dropNewTrace);
  }

  // On a Wayland session the X11 platform (through XWayland) keeps window
  // places, keep-on-top and the running-copy search working.
  if (preferX11(std::getenv("QT_QPA_PLATFORM"), xDisplay != nullptr)) {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  }

  // Before the toolkit starts any thread, so that every thread leaves the end
  // signals to the event loop's signalfd.
  QtShell::blockEndSignals();
  QApplication qapp(argc, argv);
  xDisplay.reset();
  QApplication::setQuitOnLastWindowClosed(false);  // the main window's unload ends the program
  QApplication::setWindowIcon(amplifierIcon());    // one icon, drawn once, for every window

  // The instrument runs on a thread of its own; the windows, the SCPI server
  // and the metrics page stay on this one and reach it through the link.
  QtShell shell;
  FrontQueue windowsQueue;
  FrontShell frontShell(shell, windowsQueue);
  InstrumentThread instrumentThread;
  AppPlatform platform = threadPlatform(shell, frontShell, windowsQueue, instrumentThread);
  platform.FixHint = udevFixHint(PathRule().AppFolder());
  platform.Serial = instrument.Serial;
  platform.Paths = instrumentPaths(PathRule(), instrument);
  platform.ExitIfRunning = [runningCopy](std::string_view /*caption*/) { return runningCopy; };

  int status = 0;
  {
    Application app(platform, *choice.Driver, choice.Simulated, commandLine);
    InstrumentLink link(app, &instrumentThread);
    link.setRemotePort(parsed.Parsed.ScpiPort, !parsed.Parsed.ScpiPortGiven);
    link.remote().setAnyUser(parsed.Parsed.ScpiAnyUser);
    // A port that cannot be bound ends the program before any window opens.
    if (const std::string error = link.startFromCommandLine(parsed.Parsed.Scpi, tracePath, logPath); !error.empty()) {
      std::fprintf(stderr, "Velmora: %s\n", printableArgument(error).c_str());
      dropNewTrace();
      return 2;
    }
    // Which port this copy's SCPI took, for the scripts of several instruments.
    if (parsed.Parsed.Scpi) {
      std::printf("Velmora: SCPI on port %u\n", static_cast<unsigned>(link.remote().port()));
      std::fflush(stdout);
    }
    // The Prometheus page, read-only, from the same feeds as the windows.
    scpi::MetricsServer metrics(link.readings(), link.states());
    if (parsed.Parsed.Metrics) {
      if (const std::string error = metrics.start(parsed.Parsed.MetricsAt); !error.empty()) {
        std::fprintf(stderr, "Velmora: %s\n", error.c_str());
        link.commands().stopRemoteControl();
        dropNewTrace();
        return 2;
      }
      std::fprintf(stderr, "Velmora: metrics for Prometheus at http://%s:%u/metrics\n",
                   metricsHost(parsed.Parsed.MetricsAt).c_str(), metrics.port());
    }
    shell.buildWindows(windowInputs(app, link));
    // The main window says which instrument it drives, for the running-copy
    // search of a copy for another one.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
      (void)exitm.tagWindow(static_cast<DesktopWindow>(shell.velmoraF().winId()), instrument.Key);
    }
    shell.watchEndSignals();
    displayLostHook() = [&link] { link.shutdownWithoutDisplay(); };
    std::atexit(runDisplayLostHook);
    previousMessageHandler = qInstallMessageHandler(watchForWaylandLoss);

    // A second copy that finds no window shown asks through the socket claimed
    // at step 1, also while this copy starts: the main window comes forward
    // once it is shown; before that, the window the start shows (the -usb
    // device list), and the hidden main window stays hidden.
    bool started = false;
    const auto comeForward = [&shell, &exitm, &started] {
      QWidget* w = started ? &shell.velmoraF() : QApplication::activeModalWidget();
      if (w == nullptr) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
          if (top->isVisible() && top != &shell.velmoraF()) w = top;
        }
      }
      if (w == nullptr) return;  // nothing shown yet: the start shows the main window itself
      if (w->isMinimized() || started) w->showNormal();
      w->raise();
      w->activateWindow();
      (void)exitm.bringToFront(static_cast<DesktopWindow>(w->winId()));
    };
    (void)exitm.listenForCopies(comeForward);

    switch (app.Main()) {
      case MainResult::RunningCopy:
      case MainResult::ShutDown: break;
      case MainResult::Aborted: status = 1; break;
      case MainResult::Running: {
        if (parsed.Parsed.Fast) app.setFastMode(true);
        if (parsed.Parsed.HighResolution) app.setMode(ReadingMode::HighResolution);
        started = true;
        // The trend window after the main window is on the screen, never before it.
        if (parsed.Parsed.Trend) {
          shell.afterMainWindowShown([&link] { link.commands().openWindow(WindowId::TrendChart); });
        }
        link.startInstrument();
        link.remote().setAccepting(true);
        if (!shell.ended()) status = QApplication::exec();
        link.shutdown(true);  // once: every way out has run it already
        link.commands().stopRemoteControl();
        break;
      }
    }
    exitm.stopListening();
    displayLostHook() = nullptr;
    qInstallMessageHandler(previousMessageHandler);
    shell.destroyWindows();
  }
  return status;
}
