// Feeds arbitrary bytes to the scene file parser: it must accept them or
// refuse them with a one-line message, and an accepted scene must give finite
// inputs at every time, between its points as at them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "sim/Scene.hpp"

namespace {

void checkAt(const velmora::Scene& scene, double seconds) {
  const auto in = scene.at(seconds);
  if (!std::isfinite(in.CurrentMicroamps) || !std::isfinite(in.PeakVolts)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const auto scene = velmora::Scene::fromText(std::string(reinterpret_cast<const char*>(data), size), error);
  if (!scene) {
    // One line, the bad text quoted with its control characters escaped.
    if (error.empty()) __builtin_trap();
    for (const char c : error) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
    }
    return 0;
  }
  for (double t : {-1.0, 0.0, 0.5, 1e3, 1e9, std::numeric_limits<double>::max()}) checkAt(*scene, t);
  // Each segment at its ends, a little after its start and at its middle.
  const auto& points = scene->points();
  for (std::size_t i = 0; i < points.size() && i < 64; ++i) {
    const double t = points[i].Seconds;
    checkAt(*scene, t);
    checkAt(*scene, std::nextafter(t, std::numeric_limits<double>::infinity()));
    if (i + 1 < points.size()) checkAt(*scene, t + (points[i + 1].Seconds - t) / 2);
  }
  return 0;
}
