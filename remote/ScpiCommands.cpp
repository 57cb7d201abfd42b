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
    case ErrorCode::DataStale: text = "Data corrupt or stale"; break;
    case ErrorCode::HardwareMissing: text = "Hardware missing"; break;
    case ErrorCode::InvalidSuffix: text = "Invalid suffix"; break;
    case ErrorCode::SuffixNotAllowed: text = "Suffix not allowed"; break;
    case ErrorCode::IllegalParameterValue: text = "Illegal parameter value"; break;
    case ErrorCode::TooManyConnections: text = "System error; too many connections"; break;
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

void StatusModel::push(ErrorCode code) {
  Errors.push(code);
  const int n = -static_cast<int>(code);
  if (n >= 100 && n < 200) EventStatus |= esr::kCommandError;
  if (n >= 200 && n < 300) EventStatus |= esr::kExecutionError;
  if (n >= 300 && n < 400) EventStatus |= esr::kDeviceError;
  if (n >= 400 && n < 500) EventStatus |= esr::kQueryError;
}

void StatusModel::observe(const InstrumentState& state, const ReadingsFeed& feed) {
  int questionable = 0;
  if (!state.DeviceUsable || !state.CurrentAnswering || !state.PeakAnswering) questionable |= ques::kDeviceMissing;
  const auto over = [&feed](Panel panel, const ChannelTable& table) {
    const auto& latest = feed.latest(panel);
    if (!latest || !latest->DeviceUsable || !latest->Answered || latest->Range < 0 ||
        latest->Range >= static_cast<std::int16_t>(table.Ranges.size()))
      return false;
    return latest->Value > table.Ranges[static_cast<std::size_t>(latest->Range)].FullScale;
  };
  if (over(Panel::Current, kCurrentChannel)) questionable |= ques::kCurrentOverRange;
  if (over(Panel::Peak, kPeakChannel)) questionable |= ques::kPeakOverRange;
  int operation = 0;
  if (state.CurrentPending || state.PeakPending) operation |= oper::kRanging;
  if (state.GainPending || state.ResetGainPending) operation |= oper::kSettling;
  // Events latch on a rising edge of their condition.
  QuestionableEvent |= questionable & ~QuestionableCondition;
  OperationEvent |= operation & ~OperationCondition;
  QuestionableCondition = questionable;
  OperationCondition = operation;
  if (OperationCompleteArmed && !state.pending()) {
    OperationCompleteArmed = false;
    EventStatus |= esr::kOperationComplete;
  }
}

int StatusModel::statusByte(bool messageAvailable) const {
  int byte = 0;
  if (Errors.size() > 0) byte |= stb::kErrorAvailable;
  if (QuestionableEvent & QuestionableEnable) byte |= stb::kQuestionable;
  if (messageAvailable) byte |= stb::kMessageAvailable;
  if (EventStatus & EventEnable) byte |= stb::kEventStatus;
  if (OperationEvent & OperationEnable) byte |= stb::kOperation;
  if (byte & ServiceEnable & ~stb::kRequestService) byte |= stb::kRequestService;
  return byte;
}

void StatusModel::clear() {
  Errors.clear();
  EventStatus = 0;
  OperationEvent = 0;
  QuestionableEvent = 0;
  OperationCompleteArmed = false;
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

// A parameter's MINimum, MAXimum or DEFault, upper-cased; none for anything else.
enum class Bound { None, Min, Max, Def };
Bound boundOf(const std::string& parameter) {
  std::string word;
  for (char c : parameter) word.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  if (word == "MIN" || word == "MINIMUM") return Bound::Min;
  if (word == "MAX" || word == "MAXIMUM") return Bound::Max;
  if (word == "DEF" || word == "DEFAULT") return Bound::Def;
  return Bound::None;
}

std::string upperCased(const std::string& text) {
  std::string word = text;
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return word;
}

// A numeric parameter in unit ('A', 'V', or 0 for a plain number): the value
// in that unit, or the error it gives.
struct Numeric {
  double Value = 0;
  ErrorCode Error = ErrorCode::NoError;
};
Numeric numericOf(const std::string& parameter, char unit) {
  const NumberWithSuffix n = parseNumberWithSuffix(parameter);
  if (n.What == NumberWithSuffix::Status::NotANumber) return {0, ErrorCode::SyntaxError};
  if (n.What == NumberWithSuffix::Status::TooLarge) return {0, ErrorCode::DataOutOfRange};
  if (n.Suffix.empty()) return {n.Value, ErrorCode::NoError};
  // A suffix is letters only ("0,5" is no number with a suffix).
  for (char c : n.Suffix)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return {0, ErrorCode::SyntaxError};
  if (unit == 0) return {0, ErrorCode::SuffixNotAllowed};
  const auto factor = suffixFactor(n.Suffix, unit);
  if (!factor) return {0, ErrorCode::InvalidSuffix};
  return {n.Value * *factor, ErrorCode::NoError};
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

// What a table entry takes after its header.
enum class Takes { Nothing, Parameter, MaybeParameter };

struct Session::Entry {
  std::string_view pattern;
  bool query;
  Takes takes;
  Outcome (Session::*handler)(const std::string&);
};

// Searched in order: the first pattern that matches runs.
const Session::Entry Session::kTable[] = {
    {"*IDN", true, Takes::Nothing, &Session::identify},
    {"*RST", false, Takes::Nothing, &Session::reset},
    {"*CLS", false, Takes::Nothing, &Session::clearStatus},
    {"*ESR", true, Takes::Nothing, &Session::eventStatus},
    {"*ESE", false, Takes::Parameter, &Session::setEventEnable},
    {"*ESE", true, Takes::Nothing, &Session::eventEnable},
    {"*SRE", false, Takes::Parameter, &Session::setServiceEnable},
    {"*SRE", true, Takes::Nothing, &Session::serviceEnable},
    {"*STB", true, Takes::Nothing, &Session::statusByte},
    {"*OPC", false, Takes::Nothing, &Session::armOperationComplete},
    {"*OPC", true, Takes::Nothing, &Session::operationComplete},
    {"*WAI", false, Takes::Nothing, &Session::waitToContinue},
    {"*TST", true, Takes::Nothing, &Session::selfTest},
    {"MEASure", true, Takes::MaybeParameter, &Session::measureConfigured},
    {"MEASure:CURRent[:DC]", true, Takes::MaybeParameter, &Session::measureCurrent},
    {"MEASure:PEAK", true, Takes::MaybeParameter, &Session::measurePeak},
    {"READ", true, Takes::Nothing, &Session::readConfigured},
    {"FETCh", true, Takes::Nothing, &Session::fetchConfigured},
    {"FETCh:CURRent[:DC]", true, Takes::Nothing, &Session::fetchCurrent},
    {"FETCh:PEAK", true, Takes::Nothing, &Session::fetchPeak},
    {"CONFigure[:CURRent][:DC]", false, Takes::MaybeParameter, &Session::configureCurrent},
    {"CONFigure:PEAK", false, Takes::MaybeParameter, &Session::configurePeak},
    {"CONFigure", true, Takes::Nothing, &Session::configured},
    {"[SENSe]:CURRent[:DC]:RANGe[:UPPer]", false, Takes::Parameter, &Session::setCurrentRange},
    {"[SENSe]:CURRent[:DC]:RANGe[:UPPer]", true, Takes::MaybeParameter, &Session::currentRange},
    {"[SENSe]:CURRent[:DC]:RANGe:AUTO", false, Takes::Parameter, &Session::setCurrentAuto},
    {"[SENSe]:CURRent[:DC]:RANGe:AUTO", true, Takes::Nothing, &Session::currentAuto},
    {"[SENSe]:PEAK:RANGe[:UPPer]", false, Takes::Parameter, &Session::setPeakRange},
    {"[SENSe]:PEAK:RANGe[:UPPer]", true, Takes::MaybeParameter, &Session::peakRange},
    {"[SENSe]:PEAK:RANGe:AUTO", false, Takes::Parameter, &Session::setPeakAuto},
    {"[SENSe]:PEAK:RANGe:AUTO", true, Takes::Nothing, &Session::peakAuto},
    {"[SENSe]:SPEed", false, Takes::Parameter, &Session::setSpeed},
    {"[SENSe]:SPEed", true, Takes::Nothing, &Session::speed},
    {"[SENSe]:CURRent[:DC]:APERture", false, Takes::Parameter, &Session::setAperture},
    {"[SENSe]:CURRent[:DC]:APERture", true, Takes::MaybeParameter, &Session::aperture},
    {"OUTPut:GAIN", false, Takes::Parameter, &Session::setGain},
    {"OUTPut:GAIN", true, Takes::MaybeParameter, &Session::gain},
    {"OUTPut:GAIN:CHAin", true, Takes::Nothing, &Session::chainGain},
    {"SYSTem:ERRor[:NEXT]", true, Takes::Nothing, &Session::nextError},
    {"SYSTem:ERRor:ALL", true, Takes::Nothing, &Session::allErrors},
    {"SYSTem:ERRor:COUNt", true, Takes::Nothing, &Session::errorCount},
    {"SYSTem:VERSion", true, Takes::Nothing, &Session::version},
    {"SYSTem:DEVice", true, Takes::Nothing, &Session::device},
    {"STATus:OPERation[:EVENt]", true, Takes::Nothing, &Session::operationEvent},
    {"STATus:OPERation:CONDition", true, Takes::Nothing, &Session::operationCondition},
    {"STATus:OPERation:ENABle", false, Takes::Parameter, &Session::setOperationEnable},
    {"STATus:OPERation:ENABle", true, Takes::Nothing, &Session::operationEnable},
    {"STATus:QUEStionable[:EVENt]", true, Takes::Nothing, &Session::questionableEvent},
    {"STATus:QUEStionable:CONDition", true, Takes::Nothing, &Session::questionableCondition},
    {"STATus:QUEStionable:ENABle", false, Takes::Parameter, &Session::setQuestionableEnable},
    {"STATus:QUEStionable:ENABle", true, Takes::Nothing, &Session::questionableEnable},
    {"STATus:PRESet", false, Takes::Nothing, &Session::preset},
};

Session::Session(Commands& commands, const ReadingsFeed& feed, std::string version, StatusModel* status)
    : commands_(commands),
      feed_(feed),
      version_(std::move(version)),
      own_(status ? nullptr : std::make_unique<StatusModel>()),
      status_(status ? status : own_.get()) {}

Outcome Session::execute(std::string_view line) {
  units_ = parseMessage(line);
  next_ = 0;
  replies_.clear();
  wait_ = Wait::None;
  return run();
}

Outcome Session::run() {
  while (next_ < units_.size()) {
    Outcome outcome = executeUnit(units_[next_++]);
    if (outcome.What == Outcome::Kind::Reply) replies_.push_back(std::move(outcome.Reply));
    if (outcome.What == Outcome::Kind::AwaitFresh || outcome.What == Outcome::Kind::AwaitComplete) return outcome;
  }
  units_.clear();
  if (replies_.empty()) return {};
  // The answers of one line form one answer line, joined by ";".
  std::string reply;
  for (const std::string& r : replies_) reply += (reply.empty() ? "" : ";") + r;
  replies_.clear();
  return {Outcome::Kind::Reply, reply};
}

Outcome Session::executeUnit(const ParsedLine& parsed) {
  status_->observe(commands_.status(), feed_);
  switch (parsed.Status) {
    case ParseStatus::Empty: return {};
    case ParseStatus::Syntax: return fail(ErrorCode::SyntaxError);
    case ParseStatus::TooLong: return fail(ErrorCode::TooMuchData);
    case ParseStatus::Ok: break;
  }
  for (const Entry& entry : kTable) {
    if (entry.query != parsed.Query || !matches(parsed.Keywords, 0, nodesOf(entry.pattern), 0)) continue;
    if (entry.takes == Takes::Parameter && parsed.Parameter.empty()) return fail(ErrorCode::MissingParameter);
    if (entry.takes == Takes::Nothing && !parsed.Parameter.empty()) return fail(ErrorCode::ParameterNotAllowed);
    return (this->*entry.handler)(parsed.Parameter);
  }
  return fail(ErrorCode::UndefinedHeader);
}

Outcome Session::fresh(const Reading& reading) {
  const Wait wait = wait_;
  wait_ = Wait::None;
  if (wait == Wait::Measure) {
    replies_.push_back(answerFresh(reading));
  } else if (wait == Wait::SelfTestCurrent) {
    selfTestCurrent_ = reading.DeviceUsable && reading.Answered;
    return awaitFresh(Panel::Peak, Wait::SelfTestPeak);
  } else if (wait == Wait::SelfTestPeak) {
    replies_.push_back(selfTestCurrent_ && reading.DeviceUsable && reading.Answered ? "0" : "1");
  }
  return run();
}

Outcome Session::timedOut() {
  const Wait wait = wait_;
  wait_ = Wait::None;
  if (wait == Wait::Measure) replies_.push_back(answerTimeout());
  if (wait == Wait::SelfTestCurrent || wait == Wait::SelfTestPeak) replies_.push_back("1");
  return run();
}

Outcome Session::completed() {
  const Wait wait = wait_;
  wait_ = Wait::None;
  if (wait == Wait::OperationComplete) replies_.push_back("1");
  return run();
}

Outcome Session::awaitFresh(Panel panel, Wait wait) {
  wait_ = wait;
  return {Outcome::Kind::AwaitFresh, {}, panel, feed_.serviceCount(panel)};
}

Outcome Session::fail(ErrorCode code) {
  status_->push(code);
  return {};
}

std::string Session::missing() {
  status_->push(ErrorCode::HardwareMissing);
  return std::string(kNotANumber);
}

Outcome Session::identify(const std::string&) {
  const InstrumentState s = commands_.status();
  const std::string unit = s.Simulated ? "SIMULATED" : (s.DeviceUsable && !s.Serial.empty() ? s.Serial : "NONE");
  return {Outcome::Kind::Reply, "Velmora,TransImpedance Amplifier," + unit + "," + version_};
}

Outcome Session::reset(const std::string&) {
  // The known state: both ranges automatic, the current read by default. The
  // gain factor, logging, the error queue and the enable registers stay.
  commands_.resetRanges();
  status_->Configured = Function::Current;
  status_->OperationCompleteArmed = false;
  return {};
}

Outcome Session::clearStatus(const std::string&) {
  status_->clear();
  return {};
}

Outcome Session::eventStatus(const std::string&) {
  const int value = status_->EventStatus;
  status_->EventStatus = 0;
  return {Outcome::Kind::Reply, std::to_string(value)};
}

Outcome Session::setRegister(int& target, int limit, const std::string& parameter) {
  const Numeric n = numericOf(parameter, 0);
  if (n.Error != ErrorCode::NoError) return fail(n.Error);
  const double rounded = std::nearbyint(n.Value);
  if (rounded < 0 || rounded > limit) return fail(ErrorCode::DataOutOfRange);
  target = static_cast<int>(rounded);
  return {};
}

Outcome Session::setEventEnable(const std::string& p) { return setRegister(status_->EventEnable, 255, p); }
Outcome Session::eventEnable(const std::string&) {
  return {Outcome::Kind::Reply, std::to_string(status_->EventEnable)};
}

Outcome Session::setServiceEnable(const std::string& p) {
  const Outcome outcome = setRegister(status_->ServiceEnable, 255, p);
  status_->ServiceEnable &= ~stb::kRequestService;  // bit 6 cannot be enabled
  return outcome;
}
Outcome Session::serviceEnable(const std::string&) {
  return {Outcome::Kind::Reply, std::to_string(status_->ServiceEnable)};
}

Outcome Session::statusByte(const std::string&) {
  return {Outcome::Kind::Reply, std::to_string(status_->statusByte(outputWaiting_ || !replies_.empty()))};
}

Outcome Session::armOperationComplete(const std::string&) {
  // The bit is set once the ticks serving every command so far have run.
  status_->OperationCompleteArmed = true;
  status_->observe(commands_.status(), feed_);
  return {};
}

Outcome Session::operationComplete(const std::string&) {
  // Complete once the ticks serving every command so far have run.
  if (!commands_.status().pending()) return {Outcome::Kind::Reply, "1"};
  wait_ = Wait::OperationComplete;
  return {Outcome::Kind::AwaitComplete, {}};
}

Outcome Session::waitToContinue(const std::string&) {
  if (!commands_.status().pending()) return {};
  wait_ = Wait::WaitToContinue;
  return {Outcome::Kind::AwaitComplete, {}};
}

Outcome Session::selfTest(const std::string&) {
  // Both converters read on the bus: 0 when each answers, 1 otherwise.
  if (!commands_.status().DeviceUsable) return {Outcome::Kind::Reply, "1"};
  return awaitFresh(Panel::Current, Wait::SelfTestCurrent);
}

Outcome Session::measure(Panel panel, const std::string& parameter) {
  if (!parameter.empty() && !setRange(panel, parameter)) return {};
  if (!commands_.status().DeviceUsable) return {Outcome::Kind::Reply, missing()};
  return awaitFresh(panel, Wait::Measure);
}

Outcome Session::fetch(Panel panel) {
  const auto& latest = feed_.latest(panel);
  if (!commands_.status().DeviceUsable || (latest && (!latest->DeviceUsable || !latest->Answered))) {
    return {Outcome::Kind::Reply, missing()};
  }
  if (!latest) {
    status_->push(ErrorCode::DataStale);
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
  status_->push(ErrorCode::DataStale);
  return std::string(kNotANumber);
}

namespace {
Panel panelOf(Function f) { return f == Function::Peak ? Panel::Peak : Panel::Current; }
}  // namespace

Outcome Session::measureConfigured(const std::string& p) { return measure(panelOf(status_->Configured), p); }
Outcome Session::measureCurrent(const std::string& p) {
  status_->Configured = Function::Current;
  return measure(Panel::Current, p);
}
Outcome Session::measurePeak(const std::string& p) {
  status_->Configured = Function::Peak;
  return measure(Panel::Peak, p);
}
Outcome Session::readConfigured(const std::string&) { return measure(panelOf(status_->Configured), {}); }
Outcome Session::fetchConfigured(const std::string&) { return fetch(panelOf(status_->Configured)); }
Outcome Session::fetchCurrent(const std::string&) { return fetch(Panel::Current); }
Outcome Session::fetchPeak(const std::string&) { return fetch(Panel::Peak); }

Outcome Session::configureCurrent(const std::string& p) {
  if (!p.empty() && !setRange(Panel::Current, p)) return {};
  status_->Configured = Function::Current;
  return {};
}
Outcome Session::configurePeak(const std::string& p) {
  if (!p.empty() && !setRange(Panel::Peak, p)) return {};
  status_->Configured = Function::Peak;
  return {};
}
Outcome Session::configured(const std::string&) {
  return {Outcome::Kind::Reply, status_->Configured == Function::Peak ? "\"PEAK\"" : "\"CURR\""};
}

bool Session::setRange(Panel panel, const std::string& parameter) {
  const ChannelTable& table = tableOf(panel);
  const auto last = static_cast<std::int16_t>(table.Ranges.size() - 1);
  std::int16_t choice = Commands::kAutoRange;
  const Bound bound = boundOf(parameter);
  if (bound == Bound::Min) {
    choice = 0;
  } else if (bound == Bound::Max || bound == Bound::Def) {
    choice = last;  // the default range is the largest, safe for any input
  } else if (upperCased(parameter) != "AUTO") {
    const Numeric n = numericOf(parameter, panel == Panel::Peak ? 'V' : 'A');
    if (n.Error != ErrorCode::NoError) {
      fail(n.Error);
      return false;
    }
    const auto range = rangeHolding(table, n.Value / toSi(panel));
    if (!range) {
      fail(ErrorCode::DataOutOfRange);
      return false;
    }
    choice = *range;
  }
  if (panel == Panel::Peak)
    commands_.choosePeakRange(choice);
  else
    commands_.chooseCurrentRange(choice);
  return true;
}

Outcome Session::range(Panel panel, const std::string& parameter) {
  const ChannelTable& table = tableOf(panel);
  const auto fullScale = [&](std::size_t i) {
    return Outcome{Outcome::Kind::Reply, formatValue(table.Ranges[i].FullScale * toSi(panel))};
  };
  if (!parameter.empty()) {
    const Bound bound = boundOf(parameter);
    if (bound == Bound::None) return fail(ErrorCode::IllegalParameterValue);
    return fullScale(bound == Bound::Min ? 0 : table.Ranges.size() - 1);
  }
  const InstrumentState s = commands_.status();
  const std::int16_t choice = panel == Panel::Peak ? s.PeakRangeChoice : s.CurrentRangeChoice;
  // A manual choice is the setting from the command on; under auto ranging
  // the range in force tells.
  std::int16_t inForce = panel == Panel::Peak ? s.PeakRange : s.CurrentRange;
  if (choice >= 0 && choice < Commands::kAutoRange) inForce = choice;
  if (inForce < 0 || inForce >= static_cast<std::int16_t>(table.Ranges.size())) inForce = 0;
  return fullScale(static_cast<std::size_t>(inForce));
}

Outcome Session::setAuto(Panel panel, const std::string& parameter) {
  const std::string word = upperCased(parameter);
  bool on = false;
  if (word == "ON" || word == "1") {
    on = true;
  } else if (word != "OFF" && word != "0") {
    return fail(ErrorCode::IllegalParameterValue);
  }
  const InstrumentState s = commands_.status();
  const std::int16_t choice = panel == Panel::Peak ? s.PeakRangeChoice : s.CurrentRangeChoice;
  std::int16_t next = choice;
  if (on) {
    next = Commands::kAutoRange;
  } else if (choice == Commands::kAutoRange) {
    // Off keeps the range in force, as a manual choice.
    next = panel == Panel::Peak ? s.PeakRange : s.CurrentRange;
    if (next < 0 || next >= static_cast<std::int16_t>(tableOf(panel).Ranges.size())) next = 0;
  }
  if (next == choice) return {};
  if (panel == Panel::Peak)
    commands_.choosePeakRange(next);
  else
    commands_.chooseCurrentRange(next);
  return {};
}

Outcome Session::setCurrentRange(const std::string& parameter) {
  setRange(Panel::Current, parameter);
  return {};
}
Outcome Session::setPeakRange(const std::string& parameter) {
  setRange(Panel::Peak, parameter);
  return {};
}
Outcome Session::currentRange(const std::string& p) { return range(Panel::Current, p); }
Outcome Session::peakRange(const std::string& p) { return range(Panel::Peak, p); }
Outcome Session::setCurrentAuto(const std::string& p) { return setAuto(Panel::Current, p); }
Outcome Session::setPeakAuto(const std::string& p) { return setAuto(Panel::Peak, p); }

Outcome Session::currentAuto(const std::string&) {
  return {Outcome::Kind::Reply, commands_.status().CurrentRangeChoice == Commands::kAutoRange ? "1" : "0"};
}

Outcome Session::peakAuto(const std::string&) {
  return {Outcome::Kind::Reply, commands_.status().PeakRangeChoice == Commands::kAutoRange ? "1" : "0"};
}

// FAST or NORMal (short or long form): fast mode on or off.
Outcome Session::setSpeed(const std::string& parameter) {
  const std::string word = upperCased(parameter);
  bool fast = false;
  if (word == "FAST") {
    fast = true;
  } else if (word != "NORM" && word != "NORMAL") {
    return fail(ErrorCode::IllegalParameterValue);
  }
  if (commands_.status().Fast != fast) commands_.setFastMode(fast);
  return {};
}

Outcome Session::speed(const std::string&) { return {Outcome::Kind::Reply, commands_.status().Fast ? "FAST" : "NORM"}; }

namespace {
// A conversion's time in seconds: 1/240 s at 12 bits, 1/15 s at 16 bits in
// high-resolution mode. A time asked for takes the nearer of the two, the
// boundary being their geometric middle (1/60 s).
constexpr double kApertureFast = 1.0 / 240;
constexpr double kApertureHigh = 1.0 / 15;
constexpr double kApertureMiddle = 1.0 / 60;
}  // namespace

// [SENSe:]CURRent:APERture <seconds>|MIN|MAX|DEF: high resolution on for
// times of 1/60 s and more, off below (DEF and MIN: off).
Outcome Session::setAperture(const std::string& parameter) {
  bool high = false;
  const Bound bound = boundOf(parameter);
  if (bound == Bound::Max) {
    high = true;
  } else if (bound == Bound::None) {
    const Numeric n = numericOf(parameter, 'S');
    if (n.Error != ErrorCode::NoError) return fail(n.Error);
    if (!(n.Value > 0) || !std::isfinite(n.Value)) return fail(ErrorCode::DataOutOfRange);
    high = n.Value >= kApertureMiddle;
  }
  if (commands_.status().HighResolution != high) commands_.setHighResolution(high);
  return {};
}

Outcome Session::aperture(const std::string& parameter) {
  if (!parameter.empty()) {
    const Bound bound = boundOf(parameter);
    if (bound == Bound::None) return fail(ErrorCode::IllegalParameterValue);
    return {Outcome::Kind::Reply, formatValue(bound == Bound::Max ? kApertureHigh : kApertureFast)};
  }
  return {Outcome::Kind::Reply, formatValue(commands_.status().HighResolution ? kApertureHigh : kApertureFast)};
}

namespace {
// The gain factor in the panel's format "0.00".
std::string gainText(int hundredths) {
  const int h = std::clamp(hundredths, 1, 100);
  std::string text = std::to_string(h / 100) + ".";
  text += static_cast<char>('0' + h % 100 / 10);
  text += static_cast<char>('0' + h % 10);
  return text;
}
constexpr std::int16_t kGainDefault = 100;  // DEFault: the top preset, 1.00
}  // namespace

Outcome Session::setGain(const std::string& parameter) {
  std::int16_t hundredths = kGainDefault;
  const Bound bound = boundOf(parameter);
  if (bound == Bound::Min) {
    hundredths = 1;
  } else if (bound == Bound::Max) {
    hundredths = 100;
  } else if (bound == Bound::None) {
    const Numeric n = numericOf(parameter, 0);
    if (n.Error != ErrorCode::NoError) return fail(n.Error);
    // Rounded to hundredths first (halves to even, as every rounding of the
    // program), then held against the scale: 1.0049 is 1.00, 0.005 is 0.
    const double rounded = std::nearbyint(n.Value * 100);
    if (!(rounded >= 1 && rounded <= 100)) return fail(ErrorCode::DataOutOfRange);
    hundredths = static_cast<std::int16_t>(rounded);
  }
  commands_.setGainFactor(hundredths);
  return {};
}

Outcome Session::gain(const std::string& parameter) {
  if (!parameter.empty()) {
    const Bound bound = boundOf(parameter);
    if (bound == Bound::None) return fail(ErrorCode::IllegalParameterValue);
    return {Outcome::Kind::Reply, gainText(bound == Bound::Min ? 1 : bound == Bound::Max ? 100 : kGainDefault)};
  }
  // The panel shows the factor limited to 0.01 .. 1.00.
  return {Outcome::Kind::Reply, gainText(commands_.status().GainFactor)};
}

Outcome Session::chainGain(const std::string&) {
  return {Outcome::Kind::Reply, formatValue(commands_.status().ChainGain)};
}

Outcome Session::nextError(const std::string&) { return {Outcome::Kind::Reply, errorText(status_->Errors.pop())}; }

Outcome Session::allErrors(const std::string&) {
  std::string text;
  do {
    text += (text.empty() ? "" : ",") + errorText(status_->Errors.pop());
  } while (status_->Errors.size() > 0);
  return {Outcome::Kind::Reply, text};
}

Outcome Session::errorCount(const std::string&) {
  return {Outcome::Kind::Reply, std::to_string(status_->Errors.size())};
}

Outcome Session::version(const std::string&) { return {Outcome::Kind::Reply, "1999.0"}; }

Outcome Session::device(const std::string&) {
  const InstrumentState s = commands_.status();
  // An instrument whose converters do not answer is as good as none.
  const bool reading = s.DeviceUsable && s.CurrentAnswering && s.PeakAnswering;
  return {Outcome::Kind::Reply, !reading ? "NONE" : (s.Simulated ? "SIMULATED" : "REAL")};
}

Outcome Session::operationEvent(const std::string&) {
  const int value = status_->OperationEvent;
  status_->OperationEvent = 0;
  return {Outcome::Kind::Reply, std::to_string(value)};
}
Outcome Session::operationCondition(const std::string&) {
  return {Outcome::Kind::Reply, std::to_string(status_->OperationCondition)};
}
Outcome Session::setOperationEnable(const std::string& p) { return setRegister(status_->OperationEnable, 32767, p); }
Outcome Session::operationEnable(const std::string&) {
  return {Outcome::Kind::Reply, std::to_string(status_->OperationEnable)};
}
Outcome Session::questionableEvent(const std::string&) {
  const int value = status_->QuestionableEvent;
  status_->QuestionableEvent = 0;
  return {Outcome::Kind::Reply, std::to_string(value)};
}
Outcome Session::questionableCondition(const std::string&) {
  return {Outcome::Kind::Reply, std::to_string(status_->QuestionableCondition)};
}
Outcome Session::setQuestionableEnable(const std::string& p) {
  return setRegister(status_->QuestionableEnable, 32767, p);
}
Outcome Session::questionableEnable(const std::string&) {
  return {Outcome::Kind::Reply, std::to_string(status_->QuestionableEnable)};
}

Outcome Session::preset(const std::string&) {
  status_->OperationEnable = 0;
  status_->QuestionableEnable = 0;
  return {};
}

}  // namespace velmora::scpi
