// A copy of the program as start-up runs it, for the X server and socket tests.
// Plain run: step 1 first; with a running copy found it ends at once with 0,
// otherwise it goes on like a start-up and writes VelmoraCfg/Velmora.cfg in
// the working folder (status 3), which the tests see as a touched file.
// "--listen": a first copy without a display, listening on the socket; prints
// "listening", then "activated" when asked forward (status 0), or ends with
// status 4 after 30 s without a request.
// "--race": step 1 as start-up takes it, for copies started together: ends
// with 0 when a running copy was found; otherwise prints "running", serves
// the socket and ends with 3 once asked forward, or with 4 after 5 s.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <string_view>

#include "app/exitm/ExitM.hpp"

namespace {

constexpr std::string_view kCaption = "TransImpedance Amplifier Control";

int runFirstCopy(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  velmora::ExitM exitM;
  const auto result = exitM.listenForCopies([&app] {
    std::puts("activated");
    std::fflush(stdout);
    app.exit(0);
  });
  if (result != velmora::ListenResult::kListening) {
    std::fprintf(stderr, "cannot listen on %s (%d)\n", exitM.socketPath().c_str(), static_cast<int>(result));
    return 5;
  }
  std::puts("listening");
  std::fflush(stdout);
  QTimer::singleShot(30000, &app, [&app] { app.exit(4); });
  return app.exec();
}

int runRacingCopy(int argc, char** argv) {
  velmora::ExitM exitM;
  if (exitM.sbrExitIfRunning(kCaption)) return 0;
  QCoreApplication app(argc, argv);
  std::puts("running");
  std::fflush(stdout);
  // Requests made while this copy started are served at once, before exec runs.
  (void)exitM.listenForCopies([&app] { QTimer::singleShot(0, &app, [&app] { app.exit(3); }); });
  QTimer::singleShot(5000, &app, [&app] { app.exit(4); });
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--listen") return runFirstCopy(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "--race") return runRacingCopy(argc, argv);

  velmora::ExitM exitM;
  if (exitM.sbrExitIfRunning(kCaption)) return 0;

  std::ofstream("VelmoraCfg/Velmora.cfg", std::ios::app) << "started\r";
  return 3;
}
