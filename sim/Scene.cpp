// Scenes of the simulated instrument and the scene-file reader.
#include "sim/Scene.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <system_error>

namespace velmora {

namespace {

// One value of a log-scale triangle sweep from lo to hi and back in `period` seconds.
double logSweep(double seconds, double period, double log10Lo, double log10Hi) {
  const double phase = std::fmod(seconds, period) / period;  // 0..1
  const double up = phase < 0.5 ? phase * 2.0 : (1.0 - phase) * 2.0;
  return std::pow(10.0, log10Lo + (log10Hi - log10Lo) * up);
}

// Deterministic noise in -1..1 for each tenth of a second, so that a scene
// stays a pure function of time.
double noiseAt(double seconds, std::uint32_t salt) {
  std::uint32_t x = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::floor(seconds * 10.0))) ^ salt;
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return static_cast<double>(x) / 2147483647.5 - 1.0;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const std::size_t begin = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (i > begin) fields.push_back(line.substr(begin, i - begin));
  }
  return fields;
}

// Text for a message: control characters, quotes and backslashes escaped, so
// that a bad byte in a file cannot act on the user's terminal.
std::string escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0F]);
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::string quoted(std::string_view text) { return '"' + escaped(text) + '"'; }

struct FaultWord {
  std::string_view word;
  Scene::Fault fault;
};
constexpr FaultWord kFaultWords[] = {{"unplug", Scene::Fault::Unplug},
                                     {"replug", Scene::Fault::Replug},
                                     {"silent", Scene::Fault::Silent},
                                     {"stuck", Scene::Fault::Stuck},
                                     {"ok", Scene::Fault::Ok}};

// Locale-independent, so that a decimal comma locale does not change the file format.
bool parseNumber(std::string_view field, double& value, std::string& problem) {
  std::string_view digits = field;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || ec == std::errc::invalid_argument || ptr != end) {
    problem = quoted(field) + " is not a number";
    return false;
  }
  if (ec == std::errc::result_out_of_range || !std::isfinite(value)) {
    problem = quoted(field) + " is not a finite number";
    return false;
  }
  return true;
}

// The level a fraction f (0 <= f <= 1) of the way from a to b. Two values of
// opposite sign near the limits of a double differ by more than a double
// holds; they are weighted one by one instead, which stays between them.
double between(double a, double b, double f) {
  const double level = a + (b - a) * f;
  if (std::isfinite(level)) return level;
  return a * (1.0 - f) + b * f;
}

std::string formatNumber(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

}  // namespace

Scene Scene::builtIn() {
  // The current sweeps 0.02..28 uA and back in 100 s, the peak level
  // 5 mV..2.5 V and back in 70 s; both together repeat after 700 s.
  constexpr double kPeriod = 700.0;
  Scene scene;
  for (int t = 0; t <= static_cast<int>(kPeriod); ++t) {
    const double s = t;
    scene.points_.push_back({s, logSweep(s, 100.0, std::log10(0.02), std::log10(28.0)),
                             logSweep(s, 70.0, std::log10(0.005), std::log10(2.5))});
  }
  scene.noisy_ = true;
  scene.period_ = kPeriod;
  return scene;
}

Scene Scene::constant(double currentMicroamps, double peakVolts) {
  Scene scene;
  scene.points_.push_back({0.0, currentMicroamps, peakVolts});
  return scene;
}

std::optional<Scene> Scene::fromText(const std::string& text, std::string& error) {
  error.clear();
  Scene scene;
  std::string_view rest(text);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);  // UTF-8 byte-order mark
  int lineNumber = 0;
  double lastTime = 0.0;
  while (!rest.empty()) {
    // Lines end with LF, CR LF or a lone CR.
    const std::size_t eol = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, eol);
    if (eol == std::string_view::npos) {
      rest = {};
    } else {
      const std::size_t skip = (rest[eol] == '\r' && eol + 1 < rest.size() && rest[eol + 1] == '\n') ? 2 : 1;
      rest.remove_prefix(eol + skip);
    }
    ++lineNumber;
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const std::vector<std::string_view> fields = splitFields(line);
    if (fields.empty()) continue;
    const std::string where = std::string("line ") + std::to_string(lineNumber) + ": ";
    if (fields.size() != 3 && fields.size() != 2) {
      error = where + "expected \"seconds current_uA peak_volts\" or \"seconds fault\", found " +
              std::to_string(fields.size()) + " fields";
      return std::nullopt;
    }
    double values[3] = {};
    const std::size_t numbers = fields.size() == 3 ? 3 : 1;
    for (std::size_t i = 0; i < numbers; ++i) {
      std::string problem;
      if (!parseNumber(fields[i], values[i], problem)) {
        error = where + problem;
        return std::nullopt;
      }
    }
    if (values[0] < 0.0) {
      error = where + "time " + formatNumber(values[0]) + " is before the program's start";
      return std::nullopt;
    }
    if (values[0] < lastTime) {
      error = where + "time " + formatNumber(values[0]) + " comes before the previous line's " + formatNumber(lastTime);
      return std::nullopt;
    }
    lastTime = values[0];
    if (fields.size() == 2) {
      const auto word = std::find_if(std::begin(kFaultWords), std::end(kFaultWords),
                                     [&](const FaultWord& w) { return w.word == fields[1]; });
      if (word == std::end(kFaultWords)) {
        error = where + quoted(fields[1]) + " is not a fault (unplug, replug, silent, stuck, ok)";
        return std::nullopt;
      }
      scene.events_.push_back({values[0], word->fault});
      continue;
    }
    scene.points_.push_back({values[0], values[1], values[2]});
  }
  if (scene.points_.empty() && !scene.events_.empty()) {
    // Faults alone: the inputs stay at zero.
    scene.points_.push_back({0.0, 0.0, 0.0});
  }
  if (scene.points_.empty()) {
    error = std::string("no data lines (") + std::to_string(lineNumber) + " lines read)";
    return std::nullopt;
  }
  return scene;
}

std::optional<Scene> Scene::fromFile(const std::string& path, std::string& error) {
  error.clear();
  const std::string prefix = std::string("scene file '") + escaped(path) + "': ";
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    error = prefix + "cannot be read: no such file";
    return std::nullopt;
  }
  if (ec) {
    error = prefix + "cannot be read: " + ec.message();
    return std::nullopt;
  }
  // A FIFO or device would block or never end; only plain files are read.
  if (!std::filesystem::is_regular_file(status)) {
    error = prefix + "cannot be read: not a regular file";
    return std::nullopt;
  }
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileBytes) {
    error = prefix + "cannot be read: " + (ec ? ec.message() : "larger than 16 MiB");
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = prefix + "cannot be read: " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = prefix + "cannot be read: read error";
    return std::nullopt;
  }
  std::optional<Scene> scene = fromText(text, error);
  if (!scene) error = prefix + error;
  return scene;
}

Scene::Faults Scene::faultsAt(double seconds) const {
  Faults faults;
  for (const Event& event : events_) {
    if (event.Seconds > seconds) break;
    switch (event.Fault) {
      case Fault::Unplug: faults.Unplugged = true; break;
      case Fault::Replug: faults.Unplugged = false; break;
      case Fault::Silent: faults.Silent = true; break;
      case Fault::Stuck: faults.Stuck = true; break;
      case Fault::Ok: faults = Faults{}; break;
    }
  }
  return faults;
}

Scene::Inputs Scene::at(double seconds) const {
  if (points_.empty()) return {0.0, 0.0};
  double t = seconds;
  if (period_ > 0.0) {
    t = std::fmod(t, period_);
    if (t < 0.0) t += period_;
  }
  Inputs in{points_.front().CurrentMicroamps, points_.front().PeakVolts};
  if (t >= points_.back().Seconds) {
    in = {points_.back().CurrentMicroamps, points_.back().PeakVolts};
  } else if (t >= points_.front().Seconds) {
    // The first point later than t ends the segment; of equal times the last one counts.
    const auto hi = std::upper_bound(points_.begin(), points_.end(), t,
                                     [](double time, const Point& p) { return time < p.Seconds; });
    const Point& a = *(hi - 1);
    const Point& b = *hi;
    const double f = (t - a.Seconds) / (b.Seconds - a.Seconds);
    in = {between(a.CurrentMicroamps, b.CurrentMicroamps, f), between(a.PeakVolts, b.PeakVolts, f)};
  }
  if (noisy_) {
    in.CurrentMicroamps *= 1.0 + 0.01 * noiseAt(seconds, 0x9E3779B9U);
    in.PeakVolts *= 1.0 + 0.01 * noiseAt(seconds, 0x85EBCA6BU);
  }
  return in;
}

}  // namespace velmora
