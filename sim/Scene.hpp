// A scene of the simulated instrument: photocurrent (uA) and peak level (V)
// over time, linear between points and held after the last one.
// Depends on the standard library only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

class Scene {
 public:
  struct Point {
    double seconds;
    double currentMicroamps;
    double peakVolts;
  };
  struct Inputs {
    double currentMicroamps;
    double peakVolts;
  };

  // The built-in scene: both inputs move slowly across their ranges, with a
  // little noise, so that gain stepping and auto-ranging show within a minute.
  static Scene builtIn();
  // Constant inputs, no noise.
  static Scene constant(double currentMicroamps, double peakVolts);
  // Lines of "seconds current_uA peak_volts", "#" starts a comment. On a
  // failure returns nothing and sets error to a message with the line number.
  static std::optional<Scene> fromFile(const std::string& path, std::string& error);
  static std::optional<Scene> fromText(const std::string& text, std::string& error);

  Inputs at(double seconds) const;

 private:
  std::vector<Point> points_;
  bool noisy_ = false;
};

}  // namespace velmora
