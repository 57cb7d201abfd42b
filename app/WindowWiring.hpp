// The one place where the program's pieces are handed to the widget layer:
// the commands, the panel models, the readings feed, the auxiliary windows'
// logic and the three events the windows drive (tick, resize, shutdown).
// Depends on app/Application, app/InstrumentLink, app/QtShell,
// trend/TrendSettings and windows/WindowKit.
#pragma once

#include "app/Application.hpp"
#include "app/InstrumentLink.hpp"
#include "app/InstrumentThread.hpp"
#include "app/QtShell.hpp"
#include "trend/TrendSettings.hpp"
#include "usb/Sleeper.hpp"
#include "windows/WindowKit.hpp"

namespace velmora {

// What the widget layer hands the program: the shell's pieces, the sleeper
// and the display's keyboard model, with the shell's own poll timer and
// windows unless others are given (a program ticked by hand, as in tests,
// takes the defaults); the rest keeps its defaults (no running-copy check, a
// steady clock, the data files beside the executable) for the caller to set.
inline AppPlatform shellPlatform(QtShell& shell, Sleeper& sleeper, PollTimer* timer = nullptr,
                                 AppShell* windows = nullptr) {
  AppPlatform platform{timer != nullptr ? *timer : shell.pollTimer(), sleeper};
  platform.Shell = windows != nullptr ? windows : &shell;
  platform.Dialog = &shell.dialog();
  platform.MainForm = &shell.mainForm();
  platform.HelpForm = &shell.helpForm();
  platform.Screen = &shell.screen();
  platform.KeyboardModel = xkbModel;
  return platform;
}

// The same for the program whose instrument has a thread of its own: that
// thread is its timer and sleeper, and the windows are reached through
// front, which does every change on the windows' thread.
inline AppPlatform threadPlatform(QtShell& shell, FrontShell& front, FrontQueue& queue, InstrumentThread& thread) {
  AppPlatform platform = shellPlatform(shell, thread, &thread, &front);
  platform.ToInstrument = [&thread](std::function<void()> call) {
    if (thread.running()) {
      thread.post(std::move(call));
    } else {
      call();
    }
  };
  platform.ToWindows = [&queue](std::function<void()> call) { queue.run(std::move(call)); };
  return platform;
}

inline WindowInputs windowInputs(Application& app, InstrumentLink& link) {
  return {link.commands(),
          {app.currentPanel(), app.peakPanel(), app.gainPanel()},
          link.readings(),
          link.states(),
          app.help(),
          [&app] { return app.devInfo(); },
          app.sysinfo(),
          [&app] { app.tick(); },
          [&app] { app.velmora().sbrWindowState(); },
          [&link](bool byUser) { link.shutdown(byUser); },
          trendSettingsPath(app.config().fntCfgPath())};
}

}  // namespace velmora
