// The one place where the program's pieces are handed to the widget layer:
// the commands, the panel models, the readings feed, the auxiliary windows'
// logic and the three events the windows drive (tick, resize, shutdown).
// Depends on app/Application, app/QtShell and trend/TrendSettings.
#pragma once

#include "app/Application.hpp"
#include "app/QtShell.hpp"
#include "trend/TrendSettings.hpp"

namespace velmora {

inline WindowInputs windowInputs(Application& app) {
  return {app.commands(),
          {app.currentPanel(), app.peakPanel(), app.gainPanel()},
          app.readings(),
          app.help(),
          [&app] { return app.devInfo(); },
          app.sysinfo(),
          [&app] { app.velmora().sbrPollTick(); },
          [&app] { app.velmora().sbrWindowState(); },
          [&app] { app.sbrShutdown(); },
          trendSettingsPath(app.config().fntCfgPath())};
}

}  // namespace velmora
