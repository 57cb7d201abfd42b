// The whole program on the emulated chip under the real libftdi1, driven by
// its event loop as it runs: *OPC? after a gain set over SCPI answers only
// once the potentiometer's step stream has reached the chip's pins; an
// instrument whose converters are muted gives no readings.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/Application.hpp"
#include "app/EventLoop.hpp"
#include "app/InstrumentLink.hpp"
#include "app/InstrumentThread.hpp"
#include "emu/UsbEmu.hpp"
#include "emu/tests/EmuFixture.hpp"
#include "usb/LibFtdiDriver.hpp"
#include "usb/Sleeper.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using CompletionEmu = testing::EmuTest;

QCoreApplication& coreApp() {
  static int argc = 1;
  static char name[] = "emu_completion_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// The program as it runs: the instrument on its own thread, SCPI on a free
// port on this one, the front ends' side of the link.
struct LiveProgram {
  explicit LiveProgram(const std::string& name)
      : folder(fs::temp_directory_path() / ("velmora-" + name + "-" + std::to_string(::getpid()))) {
    coreApp();
    fs::create_directories(folder / "VelmoraCfg");
    const std::string exe = (folder / "Velmora").string();
    AppPlatform platform{instrument, instrument};
    platform.Paths = PathRule([exe] { return exe; });
    core = std::make_unique<Application>(platform, driver, false, "");
    app = std::make_unique<InstrumentLink>(*core, &instrument);
    app->setRemotePort(0);
  }
  ~LiveProgram() {
    app->shutdown(true);
    app->commands().stopRemoteControl();
    app.reset();
    core.reset();
    fs::remove_all(folder);
  }
  // The start-up, then the instrument's thread takes over.
  MainResult start() {
    const MainResult result = core->Main();
    if (result == MainResult::Running) app->startInstrument();
    return result;
  }
  fs::path folder;
  LibFtdiDriver driver;
  InstrumentThread instrument;
  QObject loop;
  std::unique_ptr<Application> core;
  std::unique_ptr<InstrumentLink> app;
};

TEST_F(CompletionEmu, OperationCompleteAnswersOnlyOnceTheWiperHasMoved) {
  emu::setDevices({chip("12345678")});
  LiveProgram program("opc");
  const auto& app = program.app;
  ASSERT_EQ(app->commands().startRemoteControl(), "");
  ASSERT_EQ(program.start(), MainResult::Running);
  ASSERT_TRUE(app->commands().status().DeviceUsable) << program.driver.lastErrorText();

  const SimPotentiometer& wiper = emu::instrument(0).potentiometer();
  const int before = wiper.position();
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, app->remote().port());
  ASSERT_TRUE(client.waitForConnected(2000));
  client.write("OUTP:GAIN 0.5\n*OPC?\n");
  // The wiper as the chip's pins had moved it at the moment the answer came.
  QByteArray answer;
  int atAnswer = -1;
  QObject::connect(&client, &QTcpSocket::readyRead, &program.loop, [&] {
    answer += client.readAll();
    if (atAnswer < 0 && answer.contains('\n')) atAnswer = wiper.position();
  });
  QElapsedTimer clock;
  clock.start();
  while (atAnswer < 0 && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(answer.trimmed().toStdString(), "1");
  EXPECT_NE(atAnswer, before);
  // Nothing was left to send: a whole cycle later the wiper is where it was.
  const auto cycles = app->readings().serviceCount(Panel::Gain);
  while (app->readings().serviceCount(Panel::Gain) < cycles + 1 && clock.elapsed() < 8000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  EXPECT_EQ(wiper.position(), atAnswer);
  EXPECT_EQ(app->commands().status().GainSet, 50);
}

// Lines to the SCPI port on one connection and their answers (one per query,
// joined by "|"), the event loop running meanwhile.
std::string ask(std::uint16_t port, const std::string& line, int answers = 1) {
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, port);
  if (!client.waitForConnected(2000)) return "<no connection>";
  client.write(QByteArray::fromStdString(line + "\n"));
  QByteArray answer;
  QElapsedTimer clock;
  clock.start();
  while (answer.count('\n') < answers && clock.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    answer += client.readAll();
  }
  return answer.trimmed().replace('\n', '|').toStdString();
}

TEST_F(CompletionEmu, AMutedInstrumentGivesNoReadingsAnEventPairAndNotANumber) {
  emu::setDevices({chip("12345678")});
  LiveProgram program("mute");
  const auto& app = program.app;
  std::vector<Reading> seen;
  app->readings().subscribe([&](const Reading& r) { seen.push_back(r); });
  ASSERT_EQ(app->commands().startRemoteControl(), "");
  ASSERT_EQ(program.start(), MainResult::Running);
  const std::uint16_t port = app->remote().port();
  EXPECT_NE(ask(port, "MEAS:CURR?"), "9.91E+37");

  emu::instrument(0).setSilent(true);  // the chip echoes, no converter acknowledges
  EXPECT_EQ(ask(port, "MEAS:CURR?"), "9.91E+37");
  EXPECT_EQ(ask(port, "MEAS:CURR?\nSYST:ERR?", 2), "9.91E+37|-241,\"Hardware missing\"");
  EXPECT_EQ(ask(port, "FETC:PEAK?"), "9.91E+37");
  EXPECT_EQ(ask(port, "SYST:DEV?"), "NONE");
  EXPECT_TRUE(app->commands().status().DeviceUsable);
  EXPECT_FALSE(app->commands().status().CurrentAnswering);

  emu::instrument(0).setSilent(false);
  const std::string back = ask(port, "MEAS:CURR?");
  EXPECT_NE(back, "9.91E+37");
  EXPECT_EQ(ask(port, "MEAS:PEAK?") == "9.91E+37", false);
  EXPECT_EQ(ask(port, "SYST:DEV?"), "REAL");
  const auto count = [&](ReadingKind kind, Panel panel) {
    return std::count_if(seen.begin(), seen.end(),
                         [&](const Reading& r) { return r.Kind == kind && r.Source == panel; });
  };
  EXPECT_EQ(count(ReadingKind::NoAnswer, Panel::Current), 1);
  EXPECT_EQ(count(ReadingKind::Answering, Panel::Current), 1);
  EXPECT_EQ(count(ReadingKind::NoAnswer, Panel::Peak), 1);
  EXPECT_EQ(count(ReadingKind::Answering, Panel::Peak), 1);
}

}  // namespace
}  // namespace velmora
