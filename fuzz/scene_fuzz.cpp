// Feeds arbitrary bytes to the scene file parser: it must accept or refuse
// them with a message, and an accepted scene must give finite inputs.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/Scene.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const auto scene = velmora::Scene::fromText(std::string(reinterpret_cast<const char*>(data), size), error);
  if (!scene) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  for (double t : {-1.0, 0.0, 0.5, 1e3, 1e9}) {
    const auto in = scene->at(t);
    if (!std::isfinite(in.CurrentMicroamps) || !std::isfinite(in.PeakVolts)) __builtin_trap();
  }
  return 0;
}
