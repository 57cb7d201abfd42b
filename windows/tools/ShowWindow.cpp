// Shows one of the auxiliary windows on its own, for a look or a screenshot:
//   velmora_show_window devinfo [problem] | devinfo-wait | help [EXE [URL]] | help-geometry | sysinfo | about
// The device list comes from the simulated instrument ("devinfo problem": as a
// user without access rights to it sees it).
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sim/SimDriver.hpp"
#include "windows/DevInfoF.hpp"
#include "windows/HelpF.hpp"
#include "windows/SysInfoF.hpp"
#include "windows/VrsionF.hpp"
#include "windows/WindowKit.hpp"

namespace {

// The simulated instrument's device as a user without access rights sees it.
class NoAccessSimDriver : public velmora::SimDriver {
 public:
  std::string deviceProblem(std::uint32_t) const override {
    return "no permission to open the device (LIBUSB_ERROR_ACCESS)";
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s devinfo|devinfo-wait|help|sysinfo|about\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setWindowIcon(amplifierIcon());  // as the program does: one icon for every window
  const std::string which = argv[1];
  const bool problem = argc > 2 && std::strcmp(argv[2], "problem") == 0;
  std::unique_ptr<SimDriver> driver = problem ? std::make_unique<NoAccessSimDriver>() : std::make_unique<SimDriver>();
  DevInfoM devInfo(*driver, {which == "devinfo-wait" ? "-usb" : ""}, "sudo ./udev/install-udev-rule.sh");
  DevInfoF devInfoF(devInfo);
  // "help EXE" reads the manual as a program at EXE would (EXE need not exist).
  const std::string helpExe = which == "help" && argc > 2 ? argv[2] : std::string();
  HelpM help(helpExe.empty() ? PathRule() : PathRule([helpExe] { return helpExe; }));
  HelpF helpF(help);
  LinuxSystemSource source(xkbModel);
  SysinfoM sysinfo(source);
  SysInfoF sysInfoF(sysinfo);
  VrsionF about;

  if (which == "devinfo") {
    devInfo.sbrLoadDevInfo();
    devInfo.showFromMenu();
  } else if (which == "devinfo-wait") {
    devInfo.sbrLoadDevInfo();
    return 0;
  } else if (which == "help") {
    help.sbrInitHelp();
    help.openDocumentation();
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
    sysInfoF.loadHidden();
    sysInfoF.showFromMenu();
  } else if (which == "about") {
    about.showFromMenu();
  } else {
    std::fprintf(stderr, "unknown window %s\n", which.c_str());
    return 2;
  }
  return app.exec();
}
