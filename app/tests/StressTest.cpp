// The program as it runs, the instrument on its own thread and the front
// ends on the event loop's, under a load of every kind at once: SCPI clients
// on threads of their own streaming queries and commands, range, gain and
// mode changes from the window's side, the device initialised again and
// again, and unplugged and plugged in. Run under ThreadSanitizer by CI; here it
// checks that the readings go on, every query is answered in order and the
// shutdown ends the run cleanly.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/Application.hpp"
#include "app/EventLoop.hpp"
#include "app/InstrumentLink.hpp"
#include "app/InstrumentThread.hpp"
#include "app/tests/AppFakes.hpp"
#include "sim/SimDriver.hpp"
#include "usb/Sleeper.hpp"

namespace velmora {
namespace {

// One SCPI client: sends `rounds` batches of queries and reads every answer.
int scpiClient(std::uint16_t port, int rounds, std::atomic<bool>& failed) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    failed = true;
    ::close(fd);
    return 0;
  }
  int answers = 0;
  std::string pending;
  for (int r = 0; r < rounds && !failed; ++r) {
    const std::string batch = "*IDN?\nFETC:CURR?\nSENS:CURR:RANG:AUTO ON\nOUTP:GAIN?\nSYST:ERR?\n";
    if (::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(batch.size())) break;
    int want = 4;
    while (want > 0) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        failed = true;
        break;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        // The answers of a batch come in the order of its queries.
        if (want == 4 && line.rfind("Velmora,", 0) != 0) failed = true;
        if (want == 1 && line.find(',') == std::string::npos) failed = true;  // SYST:ERR?
        --want;
        ++answers;
      }
    }
  }
  ::close(fd);
  return answers;
}

TEST(Stress, CommandsFloodsAndReinitialisationsAgainstTheRunningCycle) {
  int argc = 1;
  char name[] = "stress";
  char* argv[] = {name, nullptr};
  QCoreApplication qapp(argc, argv);
  testing::TempFolder folder;
  std::filesystem::create_directories(folder.path() / "VelmoraCfg");
  const std::string exe = (folder.path() / "Velmora").string();
  SimDriver sim{Scene::builtIn()};
  InstrumentThread instrument;
  QObject context;
  AppPlatform platform{instrument, instrument};
  platform.Paths = PathRule([exe] { return exe; }, [&folder] { return (folder.path() / "home").string(); });
  Application app(platform, sim, true, "");
  InstrumentLink link(app, &instrument);
  link.setRemotePort(0);
  ASSERT_EQ(link.startFromCommandLine(true, "", ""), "");
  ASSERT_EQ(app.Main(), MainResult::Running);
  link.startInstrument();
  link.remote().setAccepting(true);
  const std::uint16_t port = link.remote().port();
  std::size_t served = 0;
  std::size_t lost = 0;
  link.readings().subscribe([&](const Reading& r) {
    if (r.Kind == ReadingKind::Service) ++served;
    if (r.Kind == ReadingKind::DeviceLost) ++lost;
  });

  std::atomic<bool> failed{false};
  std::atomic<int> answers{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 3; ++c) clients.emplace_back([&, port] { answers += scpiClient(port, 150, failed); });

  // The window's side: a command every few ms, a mode change and a device
  // initialisation now and then, and the instrument unplugged and plugged
  // in again (on its own thread, as the hardware changes under it), all
  // while the instrument's thread runs its ticks.
  int step = 0;
  QTimer commands;
  QObject::connect(&commands, &QTimer::timeout, &context, [&] {
    Commands& c = link.commands();
    if (step % 200 == 100) link.toInstrument([&sim] { sim.setUnplugged(true); });
    if (step % 200 == 140)
      link.toInstrument([&sim] {
        sim.powerCycle();
        sim.setUnplugged(false);
      });
    switch (step++ % 8) {
      case 0: c.chooseCurrentRange(static_cast<std::int16_t>(step % 6)); break;
      case 1: c.pickGainPreset(static_cast<std::int16_t>(step % 7)); break;
      case 2: c.choosePeakRange(Commands::kAutoRange); break;
      case 3: c.setFastMode(step % 16 == 3); break;
      case 4: c.stepGainUp(); break;
      case 5: c.setHighResolution(step % 24 == 5); break;
      case 6: c.initializeUsbDevice(); break;
      default: c.stepGainDown(); break;
    }
  });
  commands.start(3);
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 2500) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  commands.stop();
  // The clients finish their rounds while the loop keeps serving them.
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    for (auto& t : clients) t.join();
    done = true;
  });
  clock.restart();
  while (!done && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  waiter.join();

  link.shutdown(false);
  link.commands().stopRemoteControl();
  EXPECT_FALSE(failed);
  EXPECT_EQ(answers, 3 * 150 * 4);
  EXPECT_GT(served, 10u);
  EXPECT_GE(lost, 1u);
  EXPECT_FALSE(instrument.running());
  EXPECT_EQ(app.control().TmrBusy, kTrue);  // the shutdown found the tick ended
}

}  // namespace
}  // namespace velmora
