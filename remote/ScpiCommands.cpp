#include "remote/ScpiCommands.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "channels/ChannelTable.hpp"
#include "remote/ScpiParser.hpp"

namespace velmora::scpi {

std::string errorText(ErrorCode code) {
  std::string_view text = "No error";
  switch (code) {
    case ErrorCode::NoError: break;
    case ErrorCode::SyntaxError: text = "Syntax error"; break;
    case ErrorCode::ParameterNotAllowed: text = "Parameter not allowed"; break;
    case ErrorCode::MissingParameter: text = "Missing parameter"; break;
    case ErrorCode::UndefinedHeader: text = "Undefined header"; break;
    case ErrorCode::DataOutOfRange: text = "Data out of range"; break;
    case ErrorCode::TooMuchData: text = "Too much data"; break;
    case ErrorCode::DataStale: text = "Data stale"; break;
    case ErrorCode::HardwareMissing: text = "Hardware missing"; break;
    case ErrorCode::QueueOverflow: text = "Queue overflow"; break;
  }
  return std::to_string(static_cast<int>(code)) + ",\"" + std::string(text) + "\"";
}

void ErrorQueue::push(ErrorCode code) {
  if (queue_.size() + 1 < kCapacity) {
    queue_.push_back(code);
  } else if (queue_.size() + 1 == kCapacity) {
    queue_.push_back(ErrorCode::QueueOverflow);
  }
}

ErrorCode ErrorQueue::pop() {
  if (queue_.empty()) return ErrorCode::NoError;
  const ErrorCode code = queue_.front();
  queue_.pop_front();
  return code;
}

std::string formatValue(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 6);
  std::string text(buffer, result.ptr);
  for (char& c : text)
    if (c == 'e') c = 'E';
  return text;
}

namespace {

// A table pattern: keywords joined by ":", optional ones in brackets
// ("SYSTem:ERRor[:NEXT]").
struct Node {
  std::string_view keyword;
  bool optional;
};

std::vector<Node> nodesOf(std::string_view pattern) {
  std::vector<Node> nodes;
  while (!pattern.empty()) {
    bool optional = false;
    if (pattern.front() == '[') {
      optional = true;
      pattern.remove_prefix(1);
    }
    if (!pattern.empty() && pattern.front() == ':') pattern.remove_prefix(1);
    std::size_t end = pattern.find_first_of(":[]");
    if (end == std::string_view::npos) end = pattern.size();
    nodes.push_back({pattern.substr(0, end), optional});
    pattern.remove_prefix(end);
    if (!pattern.empty() && pattern.front() == ']') pattern.remove_prefix(1);
  }
  return nodes;
}

bool matches(const std::vector<std::string>& words, std::size_t w, const std::vector<Node>& nodes, std::size_t n) {
  if (n == nodes.size()) return w == words.size();
  if (nodes[n].optional && matches(words, w, nodes, n + 1)) return true;
  return w < words.size() && keywordMatches(words[w], nodes[n].keyword) && matches(words, w + 1, nodes, n + 1);
}

const ChannelTable& tableOf(Panel panel) { return panel == Panel::Peak ? kPeakChannel : kCurrentChannel; }

// The channel's base unit (uA or V) in the unit SCPI speaks (A or V).
double toSi(Panel panel) { return panel == Panel::Peak ? 1.0 : 1e-6; }

// The smallest range whose full scale holds value (base unit); none above the largest.
std::optional<std::int16_t> rangeHolding(const ChannelTable& table, double value) {
  constexpr double kSlack = 1e-9;  // 3E-7 A is 0.30000000000000004 uA
  if (value < 0) return std::nullopt;
  for (std::size_t i = 0; i < table.Ranges.size(); ++i)
    if (value <= table.Ranges[i].FullScale * (1 + kSlack)) return static_cast<std::int16_t>(i);
  return std::nullopt;
}

}  // namespace

struct Session::Entry {
  std::string_view pattern;
  bool query;
  bool takesParameter;
  Outcome (Session::*handler)(const std::string&);
};

const Session::Entry Session::kTable[] = {
    {"*IDN", true, false, &Session::identify},
    {"*CLS", false, false, &Session::clearStatus},
    {"*OPC", true, false, &Session::operationComplete},
    {"MEASure:CURRent", true, false, &Session::measureCurrent},
    {"MEASure:PEAK", true, false, &Session::measurePeak},
    {"FETCh:CURRent", true, false, &Session::fetchCurrent},
    {"FETCh:PEAK", true, false, &Session::fetchPeak},
    {"[SENSe]:CURRent:RANGe", false, true, &Session::setCurrentRange},
    {"[SENSe]:CURRent:RANGe", true, false, &Session::currentRange},
    {"[SENSe]:CURRent:RANGe:AUTO", true, false, &Session::currentAuto},
    {"[SENSe]:PEAK:RANGe", false, true, &Session::setPeakRange},
    {"[SENSe]:PEAK:RANGe", true, false, &Session::peakRange},
    {"[SENSe]:PEAK:RANGe:AUTO", true, false, &Session::peakAuto},
    {"OUTPut:GAIN", false, true, &Session::setGain},
    {"OUTPut:GAIN", true, false, &Session::gain},
    {"OUTPut:GAIN:CHAin", true, false, &Session::chainGain},
    {"SYSTem:ERRor[:NEXT]", true, false, &Session::nextError},
    {"SYSTem:DEVice", true, false, &Session::device},
};

Session::Session(Commands& commands, const ReadingsFeed& feed, std::string version)
    : commands_(commands), feed_(feed), version_(std::move(version)) {}

Outcome Session::execute(std::string_view line) {
  const ParsedLine parsed = parseLine(line);
  switch (parsed.Status) {
    case ParseStatus::Empty: return {};
    case ParseStatus::Syntax: return fail(ErrorCode::SyntaxError);
    case ParseStatus::TooLong: return fail(ErrorCode::TooMuchData);
    case ParseStatus::Ok: break;
  }
  for (const Entry& entry : kTable) {
    if (entry.query != parsed.Query || !matches(parsed.Keywords, 0, nodesOf(entry.pattern), 0)) continue;
    if (entry.takesParameter && parsed.Parameter.empty()) return fail(ErrorCode::MissingParameter);
    if (!entry.takesParameter && !parsed.Parameter.empty()) return fail(ErrorCode::ParameterNotAllowed);
    return (this->*entry.handler)(parsed.Parameter);
  }
  return fail(ErrorCode::UndefinedHeader);
}

Outcome Session::fail(ErrorCode code) {
  errors_.push(code);
  return {};
}

std::string Session::missing() {
  errors_.push(ErrorCode::HardwareMissing);
  return std::string(kNotANumber);
}

Outcome Session::identify(const std::string&) {
  const InstrumentState s = commands_.status();
  const std::string unit = s.Simulated ? "SIMULATED" : (s.DeviceUsable && !s.Serial.empty() ? s.Serial : "NONE");
  return {Outcome::Kind::Reply, "Velmora,TransImpedance Amplifier," + unit + "," + version_};
}

Outcome Session::clearStatus(const std::string&) {
  errors_.clear();
  return {};
}

Outcome Session::operationComplete(const std::string&) {
  // Complete once the ticks serving every command so far have run.
  if (commands_.status().pending()) return {Outcome::Kind::AwaitComplete, {}};
  return {Outcome::Kind::Reply, "1"};
}

Outcome Session::measure(Panel panel) {
  if (!commands_.status().DeviceUsable) return {Outcome::Kind::Reply, missing()};
  return {Outcome::Kind::AwaitFresh, {}, panel, feed_.serviceCount(panel)};
}

Outcome Session::fetch(Panel panel) {
  const auto& latest = feed_.latest(panel);
  if (!commands_.status().DeviceUsable || (latest && (!latest->DeviceUsable || !latest->Answered))) {
    return {Outcome::Kind::Reply, missing()};
  }
  if (!latest) {
    errors_.push(ErrorCode::DataStale);
    return {Outcome::Kind::Reply, std::string(kNotANumber)};
  }
  return {Outcome::Kind::Reply, answerFresh(*latest)};
}

std::string Session::answerFresh(const Reading& reading) {
  // A converter that did not answer gave no reading.
  if (!reading.DeviceUsable || !reading.Answered) return missing();
  return formatValue(std::max(0.0, reading.Value) * toSi(reading.Source));
}

std::string Session::answerTimeout() {
  errors_.push(ErrorCode::DataStale);
  return std::string(kNotANumber);
}

Outcome Session::setRange(Panel panel, const std::string& parameter) {
  std::int16_t choice = Commands::kAutoRange;
  std::string word = parameter;
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (word != "AUTO") {
    const auto value = parseNumber(parameter);
    if (!value) return fail(ErrorCode::SyntaxError);
    const auto range = rangeHolding(tableOf(panel), *value / toSi(panel));
    if (!range) return fail(ErrorCode::DataOutOfRange);
    choice = *range;
  }
  if (panel == Panel::Peak)
    commands_.choosePeakRange(choice);
  else
    commands_.chooseCurrentRange(choice);
  return {};
}

Outcome Session::range(Panel panel) {
  const InstrumentState s = commands_.status();
  const std::int16_t choice = panel == Panel::Peak ? s.PeakRangeChoice : s.CurrentRangeChoice;
  // A manual choice is the setting from the command on; under auto ranging
  // the range in force tells.
  std::int16_t inForce = panel == Panel::Peak ? s.PeakRange : s.CurrentRange;
  if (choice >= 0 && choice < Commands::kAutoRange) inForce = choice;
  if (inForce < 0 || inForce >= static_cast<std::int16_t>(tableOf(panel).Ranges.size())) inForce = 0;
  return {Outcome::Kind::Reply,
          formatValue(tableOf(panel).Ranges[static_cast<std::size_t>(inForce)].FullScale * toSi(panel))};
}

Outcome Session::measureCurrent(const std::string&) { return measure(Panel::Current); }
Outcome Session::measurePeak(const std::string&) { return measure(Panel::Peak); }
Outcome Session::fetchCurrent(const std::string&) { return fetch(Panel::Current); }
Outcome Session::fetchPeak(const std::string&) { return fetch(Panel::Peak); }
Outcome Session::setCurrentRange(const std::string& parameter) { return setRange(Panel::Current, parameter); }
Outcome Session::setPeakRange(const std::string& parameter) { return setRange(Panel::Peak, parameter); }
Outcome Session::currentRange(const std::string&) { return range(Panel::Current); }
Outcome Session::peakRange(const std::string&) { return range(Panel::Peak); }

Outcome Session::currentAuto(const std::string&) {
  return {Outcome::Kind::Reply, commands_.status().CurrentRangeChoice == Commands::kAutoRange ? "1" : "0"};
}

Outcome Session::peakAuto(const std::string&) {
  return {Outcome::Kind::Reply, commands_.status().PeakRangeChoice == Commands::kAutoRange ? "1" : "0"};
}

Outcome Session::setGain(const std::string& parameter) {
  const auto value = parseNumber(parameter);
  if (!value) return fail(ErrorCode::SyntaxError);
  constexpr double kSlack = 1e-9;
  if (*value < 0.01 - kSlack || *value > 1.0 + kSlack) return fail(ErrorCode::DataOutOfRange);
  // Hundredths rounded with halves to even, as every rounding of the program.
  const auto hundredths = static_cast<std::int16_t>(std::clamp(std::nearbyint(*value * 100), 1.0, 100.0));
  commands_.setGainFactor(hundredths);
  return {};
}

Outcome Session::gain(const std::string&) {
  // The panel shows the factor limited to 0.01 .. 1.00 in the format "0.00".
  const int h = std::clamp<int>(commands_.status().GainFactor, 1, 100);
  std::string text = std::to_string(h / 100) + ".";
  text += static_cast<char>('0' + h % 100 / 10);
  text += static_cast<char>('0' + h % 10);
  return {Outcome::Kind::Reply, text};
}

Outcome Session::chainGain(const std::string&) {
  return {Outcome::Kind::Reply, formatValue(commands_.status().ChainGain)};
}

Outcome Session::nextError(const std::string&) { return {Outcome::Kind::Reply, errorText(errors_.pop())}; }

Outcome Session::device(const std::string&) {
  const InstrumentState s = commands_.status();
  // An instrument whose converters do not answer is as good as none.
  const bool reading = s.DeviceUsable && s.CurrentAnswering && s.PeakAnswering;
  return {Outcome::Kind::Reply, !reading ? "NONE" : (s.Simulated ? "SIMULATED" : "REAL")};
}

}  // namespace velmora::scpi
