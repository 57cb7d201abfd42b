#include "app/Headless.hpp"

#include <QCoreApplication>

#include <cstdio>

#include "app/Application.hpp"
#include "app/EventLoop.hpp"
#include "app/Instrument.hpp"
#include "app/UdevHint.hpp"
#include "remote/MetricsServer.hpp"
#include "usb/Sleeper.hpp"

namespace velmora {

int runHeadless(int argc, char** argv, const Options& options, FtDriver& driver, bool simulated,
                const std::string& commandLine, const std::function<void()>& dropNewTrace) {
  // Before Qt starts a thread, so that every thread leaves the signals to the signalfd.
  EndSignals::block();
  QCoreApplication core(argc, argv);
  RealSleeper sleeper;
  QtPollTimer timer;
  QObject context;
  AppPlatform platform{timer, sleeper};
  platform.FixHint = udevFixHint(PathRule().AppFolder());
  platform.ScpiPort = options.ScpiPort;
  platform.ScpiNextFree = !options.ScpiPortGiven;
  platform.ScpiAnyUser = options.ScpiAnyUser;
  // The instrument --serial names, its files in a folder of its own unless it is the setup file's.
  const InstrumentChoice instrument = chooseInstrument(options.Serial, simulated, PathRule());
  platform.Serial = instrument.Serial;
  platform.Paths = instrumentPaths(PathRule(), instrument);
  platform.Schedule = eventLoopScheduler(context);

  int status = 0;
  Application app(platform, driver, simulated, commandLine);
  QObject::connect(&timer.timer(), &QTimer::timeout, &context, [&app] { app.tick(); });
  if (const std::string error = app.startFromCommandLine(options.Scpi, options.TraceFile, options.LogFile);
      !error.empty()) {
    std::fprintf(stderr, "Velmora: %s\n", printableArgument(error).c_str());
    dropNewTrace();
    return 2;
  }
  // The Prometheus page, read-only, from the same feeds as SCPI.
  scpi::MetricsServer metrics(app.readings(), app.states());
  if (options.Metrics) {
    if (const std::string error = metrics.start(options.MetricsAt); !error.empty()) {
      std::fprintf(stderr, "Velmora: %s\n", error.c_str());
      app.commands().stopRemoteControl();
      dropNewTrace();
      return 2;
    }
    std::fprintf(stderr, "Velmora: metrics for Prometheus at http://%s:%u/metrics\n",
                 metricsHost(options.MetricsAt).c_str(), metrics.port());
  }
  EndSignals endSignals;
  // SIGTERM and SIGINT end the service; SIGHUP, as log rotators send it,
  // opens the readings log again at its path.
  endSignals.watch(
      [&app] {
        app.sbrShutdown(false);
        QCoreApplication::exit(0);
      },
      [&app] { app.recorder().reopenLog(); });

  switch (app.Main()) {
    case MainResult::RunningCopy:
    case MainResult::ShutDown: break;
    case MainResult::Aborted: status = 1; break;
    case MainResult::Running:
      if (options.Fast) app.setFastMode(true);
      if (options.HighResolution) app.setMode(ReadingMode::HighResolution);
      app.remote().setAccepting(true);
      std::fprintf(stderr, "Velmora: running without a display%s%s; %s readings\n",
                   options.Scpi ? "; SCPI on port " : "",
                   options.Scpi ? std::to_string(app.remote().port()).c_str() : "",
                   app.mode() == ReadingMode::Fast             ? "fast"
                   : app.mode() == ReadingMode::HighResolution ? "high-resolution"
                                                               : "normal");
      status = QCoreApplication::exec();
      break;
  }
  app.sbrShutdown();  // once: the signal has run it already
  app.commands().stopRemoteControl();
  return status;
}

}  // namespace velmora
