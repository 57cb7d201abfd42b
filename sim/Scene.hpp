// A scene of the simulated instrument: photocurrent (uA) and peak level (V)
// over time, linear between points and held after the last one.
// Depends on the standard library only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class Scene {
 public:
  struct Point {
    double Seconds;
    double CurrentMicroamps;
    double PeakVolts;
  };
  struct Inputs {
    double CurrentMicroamps;
    double PeakVolts;
  };
  // A fault line of a scene file: "12 unplug", "18 replug", "25 silent" (the
  // bus answers nothing), "30 stuck" (the transmit queue never drains), "35 ok"
  // (every fault ends, the device plugged in again).
  enum class Fault { Unplug, Replug, Silent, Stuck, Ok };
  struct Event {
    double Seconds;
    Scene::Fault Fault;
  };
  // The faults in force at a moment.
  struct Faults {
    bool Unplugged = false;
    bool Silent = false;
    bool Stuck = false;
    bool operator==(const Faults&) const = default;
  };

  // The built-in scene: both inputs move slowly across their ranges, with a
  // little noise, so that gain stepping and auto-ranging show within a minute.
  static Scene builtIn();
  // Constant inputs, no noise.
  static Scene constant(double currentMicroamps, double peakVolts);
  // Lines of "seconds current_uA peak_volts" or "seconds fault", "#" starts a
  // comment, blank lines are skipped; times must not go backwards. Bad text is
  // quoted in messages with control characters escaped (\t, \x1B, ...). On a failure returns
  // nothing and sets error to one line naming the file and the line number,
  // e.g. "scene file 'a.scn': line 3: "x" is not a number". A file that
  // cannot be opened, is not a regular file or is larger than kMaxFileBytes
  // is refused the same way.
  static std::optional<Scene> fromFile(const std::string& path, std::string& error);
  // The same for text in memory; messages start with "line N: ".
  static std::optional<Scene> fromText(const std::string& text, std::string& error);

  // The inputs at a time: before the first point the first, linear between
  // points, held after the last; the built-in scene repeats. Every level lies
  // between the two points around it, so a scene of finite values (the file
  // reader refuses others) gives finite inputs at every time.
  Inputs at(double seconds) const;
  const std::vector<Point>& points() const { return points_; }
  // The faults after every event up to and including `seconds`.
  Faults faultsAt(double seconds) const;
  const std::vector<Event>& events() const { return events_; }

  static constexpr std::size_t kMaxFileBytes = 16u << 20;

 private:
  std::vector<Point> points_;
  std::vector<Event> events_;
  bool noisy_ = false;
  double period_ = 0.0;  // > 0: time wraps at this many seconds
};

}  // namespace velmora
