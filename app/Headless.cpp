#include "app/Headless.hpp"

#include <QCoreApplication>

#include <cstdio>

#include "app/Application.hpp"
#include "app/EventLoop.hpp"
#include "app/Instrument.hpp"
#include "app/InstrumentLink.hpp"
#include "app/InstrumentThread.hpp"
#include "app/UdevHint.hpp"
#include "app/exitm/ServiceSocket.hpp"
#include "remote/MetricsServer.hpp"
#include "remote/ServiceServer.hpp"

namespace velmora {

int runHeadless(int argc, char** argv, const Options& options, FtDriver& driver, bool simulated,
                const std::string& commandLine, const std::function<void()>& dropNewTrace) {
  // Before Qt starts a thread, so that every thread leaves the signals to the signalfd.
  EndSignals::block();
  QCoreApplication core(argc, argv);
  // The instrument on a thread of its own; SCPI and the metrics page on this one.
  InstrumentThread instrument;
  AppPlatform platform{instrument, instrument};
  platform.FixHint = udevFixHint(PathRule().AppFolder());
  // The instrument --serial names, its files in a folder of its own unless it is the setup file's.
  const InstrumentChoice named = chooseInstrument(options.Serial, simulated, PathRule());
  platform.Serial = named.Serial;
  platform.Paths = instrumentPaths(PathRule(), named);

  int status = 0;
  Application app(platform, driver, simulated, commandLine);
  InstrumentLink link(app, &instrument);
  link.setRemotePort(options.ScpiPort, !options.ScpiPortGiven);
  link.remote().setAnyUser(options.ScpiAnyUser);
  if (const std::string error = link.startFromCommandLine(options.Scpi, options.TraceFile, options.LogFile);
      !error.empty()) {
    std::fprintf(stderr, "Velmora: %s\n", printableArgument(error).c_str());
    dropNewTrace();
    return 2;
  }
  // The Prometheus page, read-only, from the same feeds as SCPI.
  scpi::MetricsServer metrics(link.readings(), link.states());
  if (options.Metrics) {
    if (const std::string error = metrics.start(options.MetricsAt); !error.empty()) {
      std::fprintf(stderr, "Velmora: %s\n", error.c_str());
      link.commands().stopRemoteControl();
      dropNewTrace();
      return 2;
    }
    std::fprintf(stderr, "Velmora: metrics for Prometheus at http://%s:%u/metrics\n",
                 metricsHost(options.MetricsAt).c_str(), metrics.port());
  }
  service::ServiceServer windows(link.commands(), link.readings(), link.states());
  EndSignals endSignals;
  // SIGTERM and SIGINT end the service; SIGHUP, as log rotators send it,
  // opens the readings log again at its path.
  endSignals.watch(
      [&link] {
        link.shutdown(false);
        QCoreApplication::exit(0);
      },
      [&app, &link] { link.toInstrument([&app] { app.recorder().reopenLog(); }); });

  switch (app.Main()) {
    case MainResult::RunningCopy:
    case MainResult::ShutDown: break;
    case MainResult::Aborted: status = 1; break;
    case MainResult::Running:
      if (options.Fast) app.setFastMode(true);
      if (options.HighResolution) app.setMode(ReadingMode::HighResolution);
      std::fprintf(stderr, "Velmora: running without a display%s%s; %s readings\n",
                   options.Scpi ? "; SCPI on port " : "",
                   options.Scpi ? std::to_string(link.remote().port()).c_str() : "",
                   app.mode() == ReadingMode::Fast             ? "fast"
                   : app.mode() == ReadingMode::HighResolution ? "high-resolution"
                                                               : "normal");
      link.startInstrument();
      link.remote().setAccepting(true);
      // Windows started for this instrument show it through this socket (the lock's holder serves it).
      if (locksInstrument(simulated, options.Serial)) {
        if (const std::string error = windows.start(serviceSocketPath(named.Key)); !error.empty()) {
          std::fprintf(stderr, "Velmora: %s; windows started for this instrument will not show it\n", error.c_str());
        }
      }
      status = QCoreApplication::exec();
      break;
  }
  link.shutdown(true);  // once: the signal has run it already
  link.commands().stopRemoteControl();
  windows.stop();
  return status;
}

}  // namespace velmora
