// The chart module's entry point: the trend window made and opened for the program.
#include "trend/TrendModule.hpp"

#include "trend/TrendF.hpp"

namespace velmora {
namespace {

// Hands the caller a TrendF as a plain QWidget to own, and casts that widget back on later calls;
// the adapter itself keeps no state.
class ChartModule : public TrendModule {
 public:
  std::unique_ptr<QWidget> makeWindow(TrendHistory& history, bool simulated, const std::string& settingsPath) override {
    return std::make_unique<TrendF>(history, simulated, settingsPath);
  }
  // The cast is unchecked: window must come from makeWindow().
  void open(QWidget& window) override { static_cast<TrendF&>(window).open(); }
  void showInstrument(QWidget& window, const std::string& serial, bool fast, bool highResolution) override {
    auto& trend = static_cast<TrendF&>(window);
    trend.setInstrumentSerial(QString::fromStdString(serial));
    trend.setFastReadings(fast, highResolution);
  }
};

}  // namespace
}  // namespace velmora

// Unmangled and exported, so that a lookup by kTrendModuleEntry finds it.
extern "C" __attribute__((visibility("default"))) velmora::TrendModule* velmora_trend_module(std::size_t abi) {
  // Shared by all callers, who must not delete it.
  static velmora::ChartModule module;
  return abi == velmora::trendModuleAbi() ? &module : nullptr;
}
