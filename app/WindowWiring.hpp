// The one place where the program's pieces are handed to the widget layer:
// the commands, the panel models, the readings feed, the auxiliary windows'
// logic and the three events the windows drive (tick, resize, shutdown).
// Depends on app/Application, app/QtShell, trend/TrendSettings and windows/WindowKit.
#pragma once

#include "app/Application.hpp"
#include "app/QtShell.hpp"
#include "trend/TrendSettings.hpp"
#include "usb/Sleeper.hpp"
#include "windows/WindowKit.hpp"

namespace velmora {

// What the widget layer hands the program: the shell's pieces, the sleeper and
// the display's keyboard model; the rest keeps its defaults (no running-copy
// check, a steady clock, the data files beside the executable) for the caller
// to set. The tick's pauses give the window's thread back to its event loop.
inline AppPlatform shellPlatform(QtShell& shell, Sleeper& sleeper) {
  AppPlatform platform{shell.pollTimer(), sleeper};
  platform.Shell = &shell;
  platform.Dialog = &shell.dialog();
  platform.MainForm = &shell.mainForm();
  platform.HelpForm = &shell.helpForm();
  platform.Screen = &shell.screen();
  platform.KeyboardModel = xkbModel;
  platform.Schedule = eventLoopScheduler(shell);
  return platform;
}

inline WindowInputs windowInputs(Application& app) {
  return {app.commands(),
          {app.currentPanel(), app.peakPanel(), app.gainPanel()},
          app.readings(),
          app.states(),
          app.help(),
          [&app] { return app.devInfo(); },
          app.sysinfo(),
          [&app] { app.tick(); },
          [&app] { app.velmora().sbrWindowState(); },
          [&app](bool byUser) { app.sbrShutdown(byUser); },
          trendSettingsPath(app.config().fntCfgPath())};
}

}  // namespace velmora
