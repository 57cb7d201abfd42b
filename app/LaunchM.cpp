#include "app/LaunchM.hpp"

#include <optional>

#include "sim/Scene.hpp"
#include "sim/SimDriver.hpp"
#include "usb/LibFtdiDriver.hpp"

namespace velmora {

DriverChoice chooseDriver(const Options& options) {
  DriverChoice choice;
  if (options.Simulate) {
    choice.Simulated = true;
    std::optional<Scene> scene = Scene::builtIn();
    if (!options.SceneFile.empty()) {
      std::string error;
      scene = Scene::fromFile(options.SceneFile, error);
      if (!scene) {
        choice.Error = "Velmora: " + error;
        return choice;
      }
    }
    auto sim = std::make_unique<SimDriver>(std::move(*scene));
    // The converters at their own rate, so that fast mode reads what a real one would give.
    sim->setConverterRates(true);
    if (!options.Serial.empty()) sim->setSerial(options.Serial);
    choice.Driver = std::move(sim);
    return choice;
  }
  choice.Driver = std::make_unique<LibFtdiDriver>();
  return choice;
}

std::string TraceFile::open(const std::string& path) { return file_.open(path); }

std::string TraceFile::write(std::span<const std::uint8_t> bytes) {
  if (!file_.isOpen()) return "The trace file is not open";
  std::string error = file_.write({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  // A trace with a gap would mislead: it stops at the first failed write.
  if (!error.empty()) close();
  return error;
}

void TraceFile::close() { file_.close(); }

bool preferX11(const char* qpaPlatform, bool xDisplayReachable) {
  return xDisplayReachable && (qpaPlatform == nullptr || qpaPlatform[0] == '\0');
}

}  // namespace velmora
