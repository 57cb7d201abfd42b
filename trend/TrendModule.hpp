// The trend window as a module of its own (kTrendModuleFile beside the
// program), so that a start without the chart loads neither the window's code
// nor Qt Charts: the program loads the module when the window first opens,
// looks up its one C entry point and makes the window through the interface it
// returns. The program keeps the readings history and hands it over.
// Depends on trend/TrendHistory and Qt Widgets (QWidget, declared only).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "trend/TrendHistory.hpp"

class QWidget;

namespace velmora {

class TrendModule {
 public:
  virtual ~TrendModule() = default;
  // The window over history (which must outlive it), its settings in the file
  // at settingsPath (empty: none kept); hidden until open().
  virtual std::unique_ptr<QWidget> makeWindow(TrendHistory& history, bool simulated,
                                              const std::string& settingsPath) = 0;
  // Shows the window at its kept place, or raises it when it is open.
  virtual void open(QWidget& window) = 0;
  // The instrument as the window shows it: the open device's serial number,
  // named in the saved picture's caption (empty: none open), and whether
  // fast or high-resolution mode is in force (said in the window's caption).
  virtual void showInstrument(QWidget& window, const std::string& serial, bool fast, bool highResolution) = 0;
};

// The module's file name, looked for beside the program.
inline constexpr const char* kTrendModuleFile = "VelmoraTrend.so";
// extern "C" TrendModule* velmora_trend_module(std::size_t abi): the module's
// one object, or null when the caller was built against another interface.
inline constexpr const char* kTrendModuleEntry = "velmora_trend_module";
using TrendModuleEntry = TrendModule* (*)(std::size_t abi);
// Changes whenever the interface or the history handed over changes shape, so
// that a module left from another build is refused instead of run.
inline constexpr std::size_t kTrendModuleVersion = 3;
constexpr std::size_t trendModuleAbi() {
  return (kTrendModuleVersion << 48) ^ (sizeof(TrendHistory) << 24) ^ sizeof(TrendStore);
}

}  // namespace velmora
