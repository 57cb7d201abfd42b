// Shows one of the auxiliary windows on its own, for a look or a screenshot:
//   velmora_show_window devinfo [problem] | devinfo-wait | help [EXE [URL]] | help-geometry | sysinfo | about
// The device list comes from the simulated instrument when it is built in,
// else from a table with its one device ("devinfo problem" adds a problem).
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "windows/DevInfoF.hpp"
#include "windows/HelpF.hpp"
#include "windows/SysInfoF.hpp"
#include "windows/VrsionF.hpp"
#include "windows/WindowKit.hpp"
#ifdef VELMORA_HAVE_SIM
#include "sim/SimDriver.hpp"
#else
#include "windows/tests/FakeFtDriver.hpp"
#endif

int main(int argc, char** argv) {
  using namespace velmora;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s devinfo|devinfo-wait|help|sysinfo|about\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  const std::string which = argv[1];
#ifdef VELMORA_HAVE_SIM
  SimDriver driver;
#else
  // Until the simulated instrument is built in: its one device, from a table.
  testing::FakeFtDriver driver;
  testing::FakeDevice device;
  device.serial = "12345678";
  device.description = "Velmora simulated TIA";
  device.locId = 0x11;
  driver.devices = {device};
  if (argc > 2 && std::strcmp(argv[2], "problem") == 0) {
    driver.devices[0].problem = "no permission to open the device (LIBUSB_ERROR_ACCESS)";
  }
#endif
  DevInfoM devInfo(driver, {which == "devinfo-wait" ? "-usb" : ""}, "sudo ./udev/install-udev-rule.sh");
  DevInfoF devInfoF(devInfo);
  // "help EXE" reads the manual as a program at EXE would (EXE need not exist).
  const std::string helpExe = which == "help" && argc > 2 ? argv[2] : std::string();
  HelpM help(helpExe.empty() ? PathRule() : PathRule([helpExe] { return helpExe; }));
  HelpF helpF(help);
  LinuxSystemSource source(fntXkbModel);
  SysinfoM sysinfo(source);
  SysInfoF sysInfoF(sysinfo);
  VrsionF about;

  if (which == "devinfo") {
    devInfo.sbrLoadDevInfo();
    devInfo.sbrShowFromMenu();
  } else if (which == "devinfo-wait") {
    devInfo.sbrLoadDevInfo();
    return 0;
  } else if (which == "help") {
    help.sbrInitHelp();
    help.sbrOpenDocumentation();
    if (argc > 3) helpF.navigate(argv[3]);
  } else if (which == "help-geometry") {
    // Places the viewer as a configuration file would, before it is shown,
    // and prints what it reads back once the window manager has framed it.
    helpF.setTwipsTop(1320);
    helpF.setTwipsLeft(3000);
    helpF.setTwipsHeight(4470);
    helpF.setTwipsWidth(9330);
    std::printf("before show: %d %d %d %d\n", helpF.twipsTop(), helpF.twipsLeft(), helpF.twipsHeight(),
                helpF.twipsWidth());
    helpF.show();
    QTimer::singleShot(1000, &helpF, [&] {
      std::printf("shown:       %d %d %d %d\n", helpF.twipsTop(), helpF.twipsLeft(), helpF.twipsHeight(),
                  helpF.twipsWidth());
      const QRect f = helpF.frameGeometry(), g = helpF.geometry();
      std::printf("frame px:    %d %d %d %d, client px %d %d\n", f.y(), f.x(), f.height(), f.width(), g.height(),
                  g.width());
      std::fflush(stdout);
      app.quit();
    });
  } else if (which == "sysinfo") {
    sysInfoF.sbrLoadHidden();
    sysInfoF.sbrShowFromMenu();
  } else if (which == "about") {
    about.sbrShowFromMenu();
  } else {
    std::fprintf(stderr, "unknown window %s\n", which.c_str());
    return 2;
  }
  return app.exec();
}
