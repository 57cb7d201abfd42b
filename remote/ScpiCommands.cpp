/*
 * Turns a line of SCPI text into instrument commands, status changes and at most one answer line.
 * execute() parses the line into units and run() carries them out in order; executeUnit finds each
 * header in kTable or, failing that, in kSettings. A handler that needs a new reading or a
 * finished command returns an await outcome, and the line goes on when fresh, timedOut, completed
 * or completionTimedOut is called. Errors, registers, filters, nulls and the acquisition buffer
 * live in StatusModel, which a session owns or is given; samples and offsets there are in amperes
 * or volts.
 */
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

// The answer form of SYSTem:ERRor?: the number, a comma and the text in double quotes, as
// -350,"Queue overflow".
std::string errorText(ErrorCode code) {
  std::string_view text = "No error";
  switch (code) {
    case ErrorCode::NoError: break;
    case ErrorCode::SyntaxError: text = "Syntax error"; break;
    case ErrorCode::DataTypeError: text = "Data type error"; break;
    case ErrorCode::HeaderSuffixOutOfRange: text = "Header suffix out of range"; break;
    case ErrorCode::InvalidCharacterData: text = "Invalid character data"; break;
    case ErrorCode::ExecutionError: text = "Execution error; operation not complete"; break;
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

// False tells the caller that code was not stored, so that StatusModel::push can record the loss.
bool ErrorQueue::push(ErrorCode code) {
  // A full queue keeps its oldest errors; the newest place becomes -350 only
  // when an error is really lost, and stays so until the queue is read.
  if (queue_.size() < kCapacity) {
    queue_.push_back(code);
    return true;
  }
  queue_.back() = ErrorCode::QueueOverflow;
  return false;
}

// Oldest first. An empty queue answers NoError, so a script can read until it sees that code.
ErrorCode ErrorQueue::pop() {
  if (queue_.empty()) return ErrorCode::NoError;
  const ErrorCode code = queue_.front();
  queue_.pop_front();
  return code;
}

// Queues the error and sets the event bit of its class, so *ESR? shows the error even after the
// queue was read. A lost error still sets the bit of its own class besides the device bit.
void StatusModel::push(ErrorCode code) {
  // A lost error is a device error (-350) of its own.
  if (!Errors.push(code)) EventStatus |= esr::kDeviceError;
  // The codes are negative and their hundreds give the class: -141 becomes 141, a command error,
  // and -350 becomes 350, a device error. NoError sets no bit.
  const int n = -static_cast<int>(code);
  if (n >= 100 && n < 200) EventStatus |= esr::kCommandError;
  if (n >= 200 && n < 300) EventStatus |= esr::kExecutionError;
  if (n >= 300 && n < 400) EventStatus |= esr::kDeviceError;
  if (n >= 400 && n < 500) EventStatus |= esr::kQueryError;
}

namespace {

const ChannelTable& tableOf(Panel panel) { return panel == Panel::Peak ? kPeakChannel : kCurrentChannel; }

// The channel's base unit (uA or V) in the unit SCPI speaks (A or V).
double toSi(Panel panel) { return siPerUnit(panel); }

}  // namespace

// Takes in each service reading: first into the filter history, then, while an INITiate runs on
// this channel, into the acquisition buffer. That order matters, as sample() expects the history
// to hold the reading it is given.
void StatusModel::observeReading(const Reading& reading) {
  if (reading.Kind != ReadingKind::Service || reading.Source == Panel::Gain) return;
  ChannelMath& m = math(reading.Source);
  // With FilteredUpstream the averaging is done before the reading gets here, so no history is
  // kept. Over-range and unanswered readings stay out, since a single one would distort every mean
  // it falls in.
  if (!FilteredUpstream && reading.DeviceUsable && reading.Answered && !overRange(reading)) {
    // Stored in A or V with negative values raised to zero. The history is trimmed to the largest
    // average allowed, not to the present count, so that a larger count can use readings already
    // taken.
    m.History.push_back(std::max(0.0, reading.Value) * toSi(reading.Source));
    while (m.History.size() > static_cast<std::size_t>(ChannelMath::kMaxAverage)) m.History.pop_front();
  }
  if (!Acquire.Running || reading.Source != Acquire.Source) return;
  // Starts as not-a-number with status 2. A converter that does not answer still uses up a place
  // in the buffer, so the acquisition ends even when no reading comes.
  Sample taken{9.91e37, reading.Seconds, 2};
  if (reading.DeviceUsable && reading.Answered) taken = sample(reading);
  // The repeating filter: AverageCount readings make one sample, so a count of 3 with an average
  // of 10 takes 30 good readings. The sum uses unfiltered values and the null is taken off once,
  // from the mean.
  if (m.Averaging && !m.Moving && taken.Status == 0) {
    Acquire.Block.push_back(rawValue(reading) * toSi(reading.Source));
    if (Acquire.Block.size() < static_cast<std::size_t>(m.AverageCount)) return;
    double sum = 0;
    for (double v : Acquire.Block) sum += v;
    taken.Value = sum / static_cast<double>(Acquire.Block.size()) - (m.Null ? m.Offset : 0);
  }
  // A reading that is none (or over range) ends the block it falls in.
  Acquire.Block.clear();
  Acquire.Buffer.push_back(taken);
  // Count is compared at each reading, so a change made while the acquisition runs applies to it.
  // Clearing Running is also what lets a waiting *OPC? finish, through ownComplete.
  if (static_cast<int>(Acquire.Buffer.size()) >= Acquire.Count) Acquire.Running = false;
}

// Turns a reading into the value a client gets, filter and null applied. Status is 0 for a value
// and 1 for over range; status 2, no reading, is set by the callers, which must check DeviceUsable
// and Answered before they call.
Sample StatusModel::sample(const Reading& reading) const {
  if (overRange(reading)) return {9.9e37, reading.Seconds, 1};
  const ChannelMath& m = math(reading.Source);
  if (FilteredUpstream) {
    // The stage's filtered value, with the null in force now (one acquired
    // since the reading was published included).
    const double filtered = reading.Filtered ? reading.Value + reading.NullOffset : rawValue(reading);
    // The null in the published reading was added back in the channel's base unit, so after
    // scaling only m.Offset, already in A or V, is subtracted. Without that step a null would
    // count twice.
    return {filtered * toSi(reading.Source) - (m.Null ? m.Offset : 0), reading.Seconds, 0};
  }
  double value = std::max(0.0, reading.Value) * toSi(reading.Source);
  // The moving average includes this reading when the history has it (the
  // server takes each service in before it answers).
  if (m.Averaging && m.Moving && !m.History.empty()) {
    // The window is the newest AverageCount readings, or all there are: with 4 in the history and
    // a count of 10 the answer is the mean of 4.
    const std::size_t n = std::min(m.History.size(), static_cast<std::size_t>(m.AverageCount));
    double sum = 0;
    for (std::size_t i = m.History.size() - n; i < m.History.size(); ++i) sum += m.History[i];
    value = sum / static_cast<double>(n);
  }
  // The null comes after the average, as the history holds values without it. A new offset
  // therefore acts on the whole average at once.
  if (m.Null) value -= m.Offset;
  return {value, reading.Seconds, 0};
}

// Works out both condition registers anew from the state and the latest readings, latches their
// events and sets the operation-complete bit once nothing is pending. It sees a change only when
// called: a condition that came and went between two calls leaves no event.
void StatusModel::observe(const InstrumentState& state, const ReadingsFeed& feed) {
  int questionable = 0;
  if (!state.DeviceUsable || !state.CurrentAnswering || !state.PeakAnswering) questionable |= ques::kDeviceMissing;
  const auto over = [&feed](Panel panel) {
    // There is no latest reading until the first one arrives, and that is not over range.
    const auto& latest = feed.latest(panel);
    return latest && overRange(*latest);
  };
  if (over(Panel::Current)) questionable |= ques::kCurrentOverRange;
  if (over(Panel::Peak)) questionable |= ques::kPeakOverRange;
  int operation = 0;
  if (state.CurrentPending || state.PeakPending) operation |= oper::kRanging;
  if (state.GainPending || state.ResetGainPending) operation |= oper::kSettling;
  // Events latch on a rising edge of their condition.
  QuestionableEvent |= questionable & ~QuestionableCondition;
  // A condition that stays on latches once: after the event register is read it stays 0 until the
  // condition has gone off and come on again.
  OperationEvent |= operation & ~OperationCondition;
  // Replaced only now, because the edges above are found by comparing with the old conditions.
  QuestionableCondition = questionable;
  OperationCondition = operation;
  // *OPC fires once per arming. pending() looks at the instrument as a whole, while ownComplete
  // looks only at what this connection asked for.
  if (OperationCompleteArmed && !state.pending()) {
    OperationCompleteArmed = false;
    EventStatus |= esr::kOperationComplete;
  }
}

// Computed from the registers at each call and not stored, so it changes nothing and needs no
// clearing of its own.
int StatusModel::statusByte(bool messageAvailable) const {
  int byte = 0;
  if (Errors.size() > 0) byte |= stb::kErrorAvailable;
  if (QuestionableEvent & QuestionableEnable) byte |= stb::kQuestionable;
  if (messageAvailable) byte |= stb::kMessageAvailable;
  if (EventStatus & EventEnable) byte |= stb::kEventStatus;
  if (OperationEvent & OperationEnable) byte |= stb::kOperation;
  // The summary of the other bits, each counted only if *SRE enables it. Its own enable bit is
  // masked out, so it cannot request service by itself.
  if (byte & ServiceEnable & ~stb::kRequestService) byte |= stb::kRequestService;
  return byte;
}

// *CLS empties the error queue and the event registers. The enable registers stay, and so do the
// conditions, so one that still lasts does not latch again until it has gone off.
void StatusModel::clear() {
  Errors.clear();
  EventStatus = 0;
  OperationEvent = 0;
  QuestionableEvent = 0;
  OperationCompleteArmed = false;
}

// One digit, a point, six digits and an exponent of at least two: 1.5e-9 becomes 1.500000E-09.
// to_chars ignores the locale, so the decimal separator is a point everywhere.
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
  // A view into the pattern's text, which must outlive the node; the patterns of kTable are
  // literals.
  std::string_view keyword;
  bool optional;
};

// Splits a pattern into its nodes. The colon may stand inside the bracket or after it, so
// "SYSTem:ERRor[:NEXT]" gives SYSTem, ERRor and an optional NEXT, while "[SENSe]:PEAK" gives an
// optional SENSe and PEAK.
std::vector<Node> nodesOf(std::string_view pattern) {
  std::vector<Node> nodes;
  while (!pattern.empty()) {
    bool optional = false;
    if (pattern.front() == '[') {
      optional = true;
      pattern.remove_prefix(1);
    }
    // The colon before a keyword, whether after "[" or after the previous node, goes first;
    // otherwise the search below would stop on it and give an empty keyword.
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
// Only the short and the long form count, in either case: "min" and "MINIMUM" give Min, "MINI"
// gives None.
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

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The error of a parameter that is no number where one is taken: SCPI's
// INFinity, NINF and NAN are numbers out of range; ON and OFF, a string or a
// word where no word is taken are of the wrong type (-104); an unknown word
// where MIN, MAX or DEF would do is invalid character data (-141).
ErrorCode notANumber(const std::string& parameter, bool takesWords) {
  const std::string word = upperCased(parameter);
  // Tested before the letter check below, which would turn "+INF" and "-INF" into syntax errors
  // because of their sign.
  if (word == "INF" || word == "INFINITY" || word == "NINF" || word == "NAN" || word == "+INF" || word == "-INF")
    return ErrorCode::DataOutOfRange;
  // Also ahead of the letter check, so that a quoted string is reported as the wrong type and not
  // as bad syntax.
  if (!word.empty() && (word.front() == '"' || word.front() == '\'')) return ErrorCode::DataTypeError;
  if (word.empty() || !isLetter(word.front())) return ErrorCode::SyntaxError;
  for (char c : word)
    if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '_') return ErrorCode::SyntaxError;
  // "FOO" is invalid character data where MIN or MAX could stand, and a data type error where only
  // a number is taken. ON and OFF are well-formed words of another type in both cases.
  if (word == "ON" || word == "OFF" || !takesWords) return ErrorCode::DataTypeError;
  return ErrorCode::InvalidCharacterData;
}

// A numeric parameter in unit ('A', 'V', 'S', or 0 for a plain number): the
// value in that unit, or the error it gives. takesWords: MIN, MAX or DEF
// would be taken in its place.
struct Numeric {
  double Value = 0;
  ErrorCode Error = ErrorCode::NoError;
};
// Checks go from the form of the text to its meaning, and the first one that fails decides the
// error. Value is meaningful only when Error is NoError; the range is for the caller to check, and
// so is a result that is not finite.
Numeric numericOf(const std::string& parameter, char unit, bool takesWords = true) {
  const NumberWithSuffix n = parseNumberWithSuffix(parameter);
  if (n.What == NumberWithSuffix::Status::NotANumber) return {0, notANumber(parameter, takesWords)};
  if (n.What == NumberWithSuffix::Status::TooLarge) return {0, ErrorCode::DataOutOfRange};
  if (n.Suffix.empty()) return {n.Value, ErrorCode::NoError};
  // A suffix starts with a letter, then letters, digits, "/", "." and "-"
  // ("A/S"); "0,5" is no number with a suffix.
  if (!isLetter(n.Suffix.front())) return {0, ErrorCode::SyntaxError};
  for (char c : n.Suffix)
    if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '/' && c != '.' && c != '-') return {0, ErrorCode::SyntaxError};
  // Comes after the form of the suffix was checked, so "0,5" is a syntax error even for a plain
  // number, while a well-formed unit after one is a suffix not allowed.
  if (unit == 0) return {0, ErrorCode::SuffixNotAllowed};
  const auto factor = suffixFactor(n.Suffix, unit);
  if (!factor) return {0, ErrorCode::InvalidSuffix};
  return {n.Value * *factor, ErrorCode::NoError};
}

// A boolean: ON, OFF, or a number rounded to a whole one, non-zero being ON.
struct Boolean {
  bool Value = false;
  ErrorCode Error = ErrorCode::NoError;
};
// Words are tried before numbers. Halves round to even, so 0.5 is OFF, while 0.6, 2 and -1 are ON.
Boolean booleanOf(const std::string& parameter) {
  const std::string word = upperCased(parameter);
  if (word == "ON") return {true};
  if (word == "OFF") return {false};
  const NumberWithSuffix n = parseNumberWithSuffix(parameter);
  if (n.What == NumberWithSuffix::Status::TooLarge) return {false, ErrorCode::DataOutOfRange};
  if (n.What == NumberWithSuffix::Status::NotANumber) {
    const ErrorCode error = notANumber(parameter, true);
    // booleanOf takes no MIN, MAX or DEF, so an unknown word, those three included, becomes an
    // illegal value; the other errors of notANumber pass unchanged.
    return {false, error == ErrorCode::InvalidCharacterData ? ErrorCode::IllegalParameterValue : error};
  }
  if (!n.Suffix.empty()) return {false, ErrorCode::SuffixNotAllowed};
  return {std::nearbyint(n.Value) != 0};
}

// True when the words from w on fit the nodes from n on with none left over on either side. An
// optional node is first skipped and then tried as a word: SYST and ERR fit "SYSTem:ERRor[:NEXT]"
// by skipping NEXT, and SYST, ERR, NEXT by using it.
bool matches(const std::vector<std::string>& words, std::size_t w, const std::vector<Node>& nodes, std::size_t n) {
  if (n == nodes.size()) return w == words.size();
  if (nodes[n].optional && matches(words, w, nodes, n + 1)) return true;
  return w < words.size() && keywordMatches(words[w], nodes[n].keyword) && matches(words, w + 1, nodes, n + 1);
}

// The smallest range whose full scale holds value (base unit); none above the largest.
std::optional<std::int16_t> rangeHolding(const ChannelTable& table, double value) {
  constexpr double kSlack = 1e-9;  // 3E-7 A is 0.30000000000000004 uA
  // A negative value has no range. Zero gets the first one, and the first that fits is the
  // smallest as long as the table lists its full scales in rising order.
  if (value < 0) return std::nullopt;
  for (std::size_t i = 0; i < table.Ranges.size(); ++i)
    if (value <= table.Ranges[i].FullScale * (1 + kSlack)) return static_cast<std::int16_t>(i);
  return std::nullopt;
}

}  // namespace

// What a table entry takes after its header (Pair: up to two parameters, as
// MEASure's range and resolution; List: one or more).
enum class Takes { Nothing, Parameter, MaybeParameter, Pair, List };

// A command and its query are separate entries: "*ESE" stands in the table twice, told apart by
// query. takes lets executeUnit check the number of parameters before the handler runs; the
// handler gets the parameter text unsplit.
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
    {"MEASure[:SCALar]", true, Takes::Pair, &Session::measureConfigured},
    {"MEASure[:SCALar]:CURRent[:DC]", true, Takes::Pair, &Session::measureCurrent},
    {"MEASure[:SCALar]:PEAK", true, Takes::Pair, &Session::measurePeak},
    {"READ[:SCALar]", true, Takes::Nothing, &Session::readConfigured},
    {"FETCh[:SCALar]", true, Takes::Nothing, &Session::fetchConfigured},
    {"FETCh[:SCALar]:CURRent[:DC]", true, Takes::Nothing, &Session::fetchCurrent},
    {"FETCh[:SCALar]:PEAK", true, Takes::Nothing, &Session::fetchPeak},
    {"CONFigure[:SCALar][:CURRent][:DC]", false, Takes::Pair, &Session::configureCurrent},
    {"CONFigure[:SCALar]:PEAK", false, Takes::Pair, &Session::configurePeak},
    {"CONFigure", true, Takes::Nothing, &Session::configured},
    {"INITiate[:IMMediate]", false, Takes::Nothing, &Session::initiate},
    {"ABORt", false, Takes::Nothing, &Session::abort},
    {"TRIGger[:SEQuence]:COUNt", false, Takes::Parameter, &Session::setTriggerCount},
    {"TRIGger[:SEQuence]:COUNt", true, Takes::MaybeParameter, &Session::triggerCount},
    {"[SENSe]:SAMPle:COUNt", false, Takes::Parameter, &Session::setTriggerCount},
    {"[SENSe]:SAMPle:COUNt", true, Takes::MaybeParameter, &Session::triggerCount},
    {"TRACe:DATA", true, Takes::Nothing, &Session::traceData},
    {"TRACe:CLEar", false, Takes::Nothing, &Session::traceClear},
    {"TRACe:POINts[:ACTual]", true, Takes::Nothing, &Session::tracePoints},
    {"FORMat:ELEMents", false, Takes::List, &Session::setElements},
    {"FORMat:ELEMents", true, Takes::Nothing, &Session::elements},
    {"[SENSe]:AVERage[:STATe]", false, Takes::Parameter, &Session::setAverageState},
    {"[SENSe]:AVERage[:STATe]", true, Takes::Nothing, &Session::averageState},
    {"[SENSe]:AVERage:COUNt", false, Takes::Parameter, &Session::setAverageCount},
    {"[SENSe]:AVERage:COUNt", true, Takes::MaybeParameter, &Session::averageCount},
    {"[SENSe]:AVERage:TCONtrol", false, Takes::Parameter, &Session::setAverageControl},
    {"[SENSe]:AVERage:TCONtrol", true, Takes::Nothing, &Session::averageControl},
    {"[SENSe]:CURRent[:DC]:AVERage[:STATe]", false, Takes::Parameter, &Session::setAverageState},
    {"[SENSe]:CURRent[:DC]:AVERage[:STATe]", true, Takes::Nothing, &Session::averageState},
    {"[SENSe]:CURRent[:DC]:AVERage:COUNt", false, Takes::Parameter, &Session::setAverageCount},
    {"[SENSe]:CURRent[:DC]:AVERage:COUNt", true, Takes::MaybeParameter, &Session::averageCount},
    {"[SENSe]:CURRent[:DC]:AVERage:TCONtrol", false, Takes::Parameter, &Session::setAverageControl},
    {"[SENSe]:CURRent[:DC]:AVERage:TCONtrol", true, Takes::Nothing, &Session::averageControl},
    {"[SENSe]:PEAK:AVERage[:STATe]", false, Takes::Parameter, &Session::setPeakAverageState},
    {"[SENSe]:PEAK:AVERage[:STATe]", true, Takes::Nothing, &Session::peakAverageState},
    {"[SENSe]:PEAK:AVERage:COUNt", false, Takes::Parameter, &Session::setPeakAverageCount},
    {"[SENSe]:PEAK:AVERage:COUNt", true, Takes::MaybeParameter, &Session::peakAverageCount},
    {"[SENSe]:PEAK:AVERage:TCONtrol", false, Takes::Parameter, &Session::setPeakAverageControl},
    {"[SENSe]:PEAK:AVERage:TCONtrol", true, Takes::Nothing, &Session::peakAverageControl},
    {"CALCulate:NULL:ACQuire", false, Takes::Nothing, &Session::nullAcquire},
    {"CALCulate:NULL[:STATe]", false, Takes::Parameter, &Session::setNullState},
    {"CALCulate:NULL[:STATe]", true, Takes::Nothing, &Session::nullState},
    {"CALCulate:NULL:OFFSet", false, Takes::Parameter, &Session::setNullOffset},
    {"CALCulate:NULL:OFFSet", true, Takes::Nothing, &Session::nullOffset},
    {"CALCulate2:NULL:ACQuire", false, Takes::Nothing, &Session::nullAcquire},
    {"CALCulate2:NULL[:STATe]", false, Takes::Parameter, &Session::setNullState},
    {"CALCulate2:NULL[:STATe]", true, Takes::Nothing, &Session::nullState},
    {"CALCulate2:NULL:OFFSet", false, Takes::Parameter, &Session::setNullOffset},
    {"CALCulate2:NULL:OFFSet", true, Takes::Nothing, &Session::nullOffset},
    {"[SENSe]:CURRent[:DC]:RANGe[:UPPer]", false, Takes::Parameter, &Session::setCurrentRange},
    {"[SENSe]:CURRent[:DC]:RANGe[:UPPer]", true, Takes::MaybeParameter, &Session::currentRange},
    {"[SENSe]:CURRent[:DC]:RANGe:AUTO", false, Takes::Parameter, &Session::setCurrentAuto},
    {"[SENSe]:CURRent[:DC]:RANGe:AUTO", true, Takes::Nothing, &Session::currentAuto},
    {"[SENSe]:PEAK:RANGe[:UPPer]", false, Takes::Parameter, &Session::setPeakRange},
    {"[SENSe]:PEAK:RANGe[:UPPer]", true, Takes::MaybeParameter, &Session::peakRange},
    {"[SENSe]:PEAK:RANGe:AUTO", false, Takes::Parameter, &Session::setPeakAuto},
    {"[SENSe]:PEAK:RANGe:AUTO", true, Takes::Nothing, &Session::peakAuto},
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

// With a status given, the session works on that one, which must outlive it, and its registers and
// error queue may be common to several sessions; without one it makes its own. status_ takes its
// pointer from own_, so own_ has to be declared before it in the class.
Session::Session(Commands& commands, const ReadingsFeed& feed, std::string version, StatusModel* status)
    : commands_(commands),
      feed_(feed),
      version_(std::move(version)),
      own_(status ? nullptr : std::make_unique<StatusModel>()),
      status_(status ? status : own_.get()) {}

// Starts a line afresh: units, answers and a wait left from an earlier line are dropped.
// ownPending_ is kept, so *OPC? also waits for commands sent on earlier lines.
Outcome Session::execute(std::string_view line) {
  units_ = parseMessage(line);
  next_ = 0;
  replies_.clear();
  wait_ = Wait::None;
  return run();
}

// Runs the units from next_ on until the line is done or one must wait. The fields it works on
// outlast the call, which is how fresh, timedOut and completed go on with the same line.
Outcome Session::run() {
  while (next_ < units_.size()) {
    // next_ moves past the unit before its outcome is looked at, so a resumed line starts with the
    // unit after the one that waited.
    Outcome outcome = executeUnit(units_[next_++]);
    if (outcome.What == Outcome::Kind::Reply) replies_.push_back(std::move(outcome.Reply));
    if (outcome.What == Outcome::Kind::AwaitFresh || outcome.What == Outcome::Kind::AwaitComplete) return outcome;
  }
  units_.clear();
  // Commands, and queries that failed, add no answer. "*ESE 4;*ESE?" answers just "4", and a line
  // of commands alone answers nothing.
  if (replies_.empty()) return {};
  // The answers of one line form one answer line, joined by ";".
  std::string reply;
  for (const std::string& r : replies_) reply += (reply.empty() ? "" : ";") + r;
  replies_.clear();
  return {Outcome::Kind::Reply, reply};
}

Outcome Session::executeUnit(const ParsedLine& parsed) {
  // Brings the registers up to date before the unit runs, so that *STB? and the STATus queries
  // answer for the present and an armed *OPC can complete.
  status_->observe(commands_.status(), feed_);
  switch (parsed.Status) {
    case ParseStatus::Empty: return {};
    case ParseStatus::Syntax: return fail(ErrorCode::SyntaxError);
    case ParseStatus::TooLong: return fail(ErrorCode::TooMuchData);
    case ParseStatus::Ok: break;
  }
  // The query mark is part of the match: a header known only as a command is not found when it is
  // sent as a query.
  const auto find = [&parsed](const std::vector<std::string>& keywords) -> const Entry* {
    for (const Entry& entry : kTable)
      if (entry.query == parsed.Query && matches(keywords, 0, nodesOf(entry.pattern), 0)) return &entry;
    return nullptr;
  };
  // The settings' own forms come from their table: a command with one word, a query.
  const auto findSetting = [](const std::vector<std::string>& keywords) -> const SettingRow* {
    // A setting with an empty header has no SCPI form and is passed over, so it cannot match by
    // accident.
    for (const SettingRow& row : kSettings)
      if (!row.ScpiHeader.empty() && matches(keywords, 0, nodesOf(row.ScpiHeader), 0)) return &row;
    return nullptr;
  };
  const Entry* entry = find(parsed.Keywords);
  if (!entry) {
    if (const SettingRow* row = findSetting(parsed.Keywords)) {
      const std::size_t words = splitParameters(parsed.Parameter).size();
      if (!parsed.Query && words == 0) return fail(ErrorCode::MissingParameter);
      // A query of a setting takes no parameter and a command exactly one; the missing one was
      // refused on the line before.
      if (words > (parsed.Query ? 0u : 1u)) return fail(ErrorCode::ParameterNotAllowed);
      return parsed.Query ? setting(*row) : setSetting(*row, parsed.Parameter);
    }
    // A header this table has, with a numeric suffix it does not (SENS2:):
    // one instance of each node only.
    std::vector<std::string> bare = parsed.Keywords;
    // Takes trailing digits off each word and looks again: SENS2 becomes SENS, which is known, so
    // the suffix is out of range. Headers such as CALCulate2 are entries of their own and were
    // found before this. If the bare words are unknown too, the header is undefined.
    bool suffixed = false;
    for (std::string& word : bare) {
      while (word.size() > 1 && word.back() >= '0' && word.back() <= '9') {
        word.pop_back();
        suffixed = true;
      }
    }
    return fail(suffixed && (find(bare) || findSetting(bare)) ? ErrorCode::HeaderSuffixOutOfRange
                                                              : ErrorCode::UndefinedHeader);
  }
  // The count is checked here for every entry, so handlers need not. MaybeParameter and Parameter
  // stop at one, Pair at two, and List has no upper limit.
  const std::size_t given = splitParameters(parsed.Parameter).size();
  if ((entry->takes == Takes::Parameter || entry->takes == Takes::List) && given == 0)
    return fail(ErrorCode::MissingParameter);
  if (entry->takes == Takes::Nothing && given > 0) return fail(ErrorCode::ParameterNotAllowed);
  if (entry->takes != Takes::List && given > (entry->takes == Takes::Pair ? 2u : 1u))
    return fail(ErrorCode::ParameterNotAllowed);
  return (this->*entry->handler)(parsed.Parameter);
}

// Called with the reading an AwaitFresh outcome asked for. It may ask for another, in which case
// the line stays where it is; otherwise the answer is added and run() carries on.
Outcome Session::fresh(const Reading& reading) {
  const Wait wait = wait_;
  // Cleared first, because awaitFresh below sets it again when more readings are needed; the kind
  // of wait is held in the local copy.
  wait_ = Wait::None;
  if (wait == Wait::Measure) {
    Sample sample = sampleOf(reading);
    const ChannelMath& m = status_->math(collecting_);
    if (m.Averaging && !m.Moving && sample.Status == 0) {
      // A repeating filter: each answer is the mean of a block of fresh readings.
      block_.push_back(rawValue(reading) * toSi(reading.Source));
      // The block is not full yet. With an average of 10 and a count of 3 the line asks for 30
      // good readings before it answers.
      if (block_.size() < static_cast<std::size_t>(m.AverageCount)) return awaitFresh(collecting_, Wait::Measure);
      double sum = 0;
      for (double v : block_) sum += v;
      sample.Value = sum / static_cast<double>(block_.size()) - (m.Null ? m.Offset : 0);
      block_.clear();
    }
    collected_.push_back(sample);
    if (collected_.size() < static_cast<std::size_t>(status_->Acquire.Count))
      return awaitFresh(collecting_, Wait::Measure);
    finishCollection();
  } else if (wait == Wait::SelfTestCurrent) {
    selfTestCurrent_ = reading.DeviceUsable && reading.Answered;
    // The first half of *TST? is only remembered; the answer is given after the second converter's
    // turn, and is "0" only if both answered.
    return awaitFresh(Panel::Peak, Wait::SelfTestPeak);
  } else if (wait == Wait::SelfTestPeak) {
    replies_.push_back(selfTestCurrent_ && reading.DeviceUsable && reading.Answered ? "0" : "1");
  }
  return run();
}

// Called when the awaited reading did not come. The wait still gets an answer, so that the
// client's reads stay in step with its queries, and the rest of the line then runs.
Outcome Session::timedOut() {
  const Wait wait = wait_;
  wait_ = Wait::None;
  if (wait == Wait::Measure) {
    // The readings that did not come answer not-a-number.
    status_->push(ErrorCode::DataStale);
    // Readings that did come are kept and the remainder filled in: with a count of 5 and 2 taken,
    // the answer is those two and three not-a-numbers. One error is queued for them all.
    collected_.resize(static_cast<std::size_t>(std::max(status_->Acquire.Count, 1)), Sample{9.91e37, 0, 2});
    finishCollection();
  }
  if (wait == Wait::SelfTestCurrent || wait == Wait::SelfTestPeak) replies_.push_back("1");
  return run();
}

// Called once ownComplete holds. *OPC? owes an answer of "1"; *WAI owes none and simply lets the
// next unit run.
Outcome Session::completed() {
  const Wait wait = wait_;
  wait_ = Wait::None;
  if (wait == Wait::OperationComplete) replies_.push_back("1");
  return run();
}

Outcome Session::completionTimedOut() {
  // Not complete in time: the line goes on, with the error queued, so that
  // no script waits for ever.
  ownPending_ = 0;
  // Queued before the line goes on, so a SYSTem:ERRor? later on the same line already finds it.
  // *OPC? still answers "1", so this error is the one sign that the wait was given up.
  status_->push(ErrorCode::ExecutionError);
  return completed();
}

// Drops the marks whose work the state shows as done; true when none is left. The state does not
// say whose command is pending, so another connection's command on the same channel can make this
// one wait longer.
bool Session::ownComplete(const InstrumentState& state) {
  if (!state.CurrentPending) ownPending_ &= ~kOwnCurrent;
  if (!state.PeakPending) ownPending_ &= ~kOwnPeak;
  // A gain command counts as done only when both the setting and its reset have been served.
  if (!state.GainPending && !state.ResetGainPending) ownPending_ &= ~kOwnGain;
  if (!status_->Acquire.Running) ownPending_ &= ~kOwnAcquisition;
  return ownPending_ == 0;
}

// Turns the collected samples into one answer, separated by commas, and empties the collection for
// the next query.
void Session::finishCollection() {
  std::string reply;
  for (const Sample& sample : collected_) reply += (reply.empty() ? "" : ",") + textOf(sample);
  // The readings of a READ? or MEASure? are the buffer's too, unless an
  // INITiate is filling it.
  if (!status_->Acquire.Running) status_->Acquire.Buffer = std::move(collected_);
  // A moved-from vector has unspecified contents; clearing it gives a known empty state whether or
  // not it was moved.
  collected_.clear();
  block_.clear();
  replies_.push_back(std::move(reply));
}

// Like StatusModel::sample, but it also takes a reading that was not answered: that queues a
// hardware error and gives a sample of status 2.
Sample Session::sampleOf(const Reading& reading) {
  // A converter that did not answer gave no reading.
  if (!reading.DeviceUsable || !reading.Answered) {
    missing();
    return {9.91e37, reading.Seconds, 2};
  }
  return status_->sample(reading);
}

// Writes the fields in the fixed order reading, time, status, whatever order FORMat:ELEMents named
// them in. With all three on, 1.5e-9 A taken at 2 s reads "1.500000E-09,2.000000E+00,0".
std::string Session::textOf(const Sample& sample) const {
  const int elements = status_->Acquire.Elements;
  std::string text;
  const auto add = [&text](const std::string& field) { text += (text.empty() ? "" : ",") + field; };
  if (elements & element::kReading) {
    // Status decides the text, not the number: for 1 and 2 the stored value is not formatted.
    add(sample.Status == 1   ? std::string(kOverflow)
        : sample.Status == 2 ? std::string(kNotANumber)
                             : formatValue(sample.Value));
  }
  if (elements & element::kTime) add(formatValue(sample.Seconds));
  if (elements & element::kStatus) add(std::to_string(sample.Status));
  return text;
}

// Notes what the line waits for and returns the channel's service count as it is now, so that the
// caller can tell a reading that comes later from one already there.
Outcome Session::awaitFresh(Panel panel, Wait wait) {
  wait_ = wait;
  return {Outcome::Kind::AwaitFresh, {}, panel, feed_.serviceCount(panel)};
}

// The usual way out of a handler that cannot go on: the error goes to the queue and the unit
// answers nothing, while later units of the line still run.
Outcome Session::fail(ErrorCode code) {
  status_->push(code);
  return {};
}

// Queues the error and hands back the text to answer in its place; sampleOf uses it for the error
// alone.
std::string Session::missing() {
  status_->push(ErrorCode::HardwareMissing);
  return std::string(kNotANumber);
}

// Four fields separated by commas, the third telling the unit apart. A device that is absent or
// has no serial number gives NONE there, so the number of fields stays the same.
Outcome Session::identify(const std::string&) {
  const InstrumentState s = commands_.status();
  // A simulated instrument named by --serial answers with that serial number,
  // so that simulated copies can be told apart.
  const std::string unit =
      s.Simulated && s.NamedSerial.empty() ? "SIMULATED" : (s.DeviceUsable && !s.Serial.empty() ? s.Serial : "NONE");
  return {Outcome::Kind::Reply, "Velmora,TransImpedance Amplifier," + unit + "," + version_};
}

Outcome Session::reset(const std::string&) {
  // The known state: both ranges automatic, normal readings, the current read
  // by default, one reading a trigger, no filter and no null. The gain
  // factor, logging, the error queue and the enable registers stay.
  commands_.resetRanges();
  // The range reset is noted as this connection's own work, so *OPC? and *WAI after *RST wait for
  // both channels.
  requested(kOwnCurrent | kOwnPeak);
  const InstrumentState s = commands_.status();
  // The reading modes are sent only when they are on, so a reset from normal readings causes no
  // needless mode change.
  if (s.Fast) commands_.setFastMode(false);
  if (s.HighResolution) commands_.setHighResolution(false);
  status_->Configured = Function::Current;
  status_->OperationCompleteArmed = false;
  // Replaced as a whole, so count, elements, buffer and a running INITiate all go back to their
  // defaults together.
  status_->Acquire = Acquisition{};
  // Set field by field, not replaced, so the history of readings stays and a filter turned on
  // later can start from it.
  for (ChannelMath* m : {&status_->CurrentMath, &status_->PeakMath}) {
    m->Averaging = false;
    // Read from a default ChannelMath, so that the default is written in one place and *RST agrees
    // with AVERage:COUNt DEF.
    m->AverageCount = ChannelMath{}.AverageCount;
    m->Moving = true;
    m->Null = false;
    m->Offset = 0;
  }
  // Called once, after both channels are set, so what it triggers finds the complete new state.
  commands_.remoteReadingsChanged();
  return {};
}

Outcome Session::clearStatus(const std::string&) {
  status_->clear();
  return {};
}

// Reading clears the register, so every event is reported once.
Outcome Session::eventStatus(const std::string&) {
  const int value = status_->EventStatus;
  status_->EventStatus = 0;
  return {Outcome::Kind::Reply, std::to_string(value)};
}

// Shared by the enable registers. The target is written only after all checks, so a refused value
// leaves it alone. Words are not taken: MIN is a data type error.
Outcome Session::setRegister(int& target, int limit, const std::string& parameter) {
  const Numeric n = numericOf(parameter, 0, false);
  if (n.Error != ErrorCode::NoError) return fail(n.Error);
  const double rounded = std::nearbyint(n.Value);
  // Written as a negation so that NaN, for which both comparisons are false, is refused as well.
  // 4.5 rounds to 4, as halves go to even.
  if (!(rounded >= 0 && rounded <= limit)) return fail(ErrorCode::DataOutOfRange);
  target = static_cast<int>(rounded);
  return {};
}

Outcome Session::setEventEnable(const std::string& p) { return setRegister(status_->EventEnable, 255, p); }
Outcome Session::eventEnable(const std::string&) {
  return {Outcome::Kind::Reply, std::to_string(status_->EventEnable)};
}

// The mask goes on after the value was stored: 255 is accepted and becomes 191.
Outcome Session::setServiceEnable(const std::string& p) {
  const Outcome outcome = setRegister(status_->ServiceEnable, 255, p);
  status_->ServiceEnable &= ~stb::kRequestService;  // bit 6 cannot be enabled
  return outcome;
}
Outcome Session::serviceEnable(const std::string&) {
  return {Outcome::Kind::Reply, std::to_string(status_->ServiceEnable)};
}

// Answers already gathered on this line count as a waiting message, and so does output that has
// not yet been sent.
Outcome Session::statusByte(const std::string&) {
  return {Outcome::Kind::Reply, std::to_string(status_->statusByte(outputWaiting_ || !replies_.empty()))};
}

Outcome Session::armOperationComplete(const std::string&) {
  // The bit is set once the ticks serving every command so far have run.
  status_->OperationCompleteArmed = true;
  // Observed at once, so with nothing pending the bit is there before the next unit runs and
  // "*OPC;*ESR?" on one line shows it.
  status_->observe(commands_.status(), feed_);
  return {};
}

// Answers at once if nothing of this connection is pending; otherwise the line stops here, and
// completed() supplies the "1". Unlike *OPC it does not wait for other channels that this
// connection left alone.
Outcome Session::operationComplete(const std::string&) {
  // Complete once the ticks serving this connection's commands have run.
  if (ownComplete(commands_.status())) return {Outcome::Kind::Reply, "1"};
  wait_ = Wait::OperationComplete;
  return {Outcome::Kind::AwaitComplete, {}};
}

// The same wait as *OPC? but without an answer, so the following units hold back until the earlier
// commands are served.
Outcome Session::waitToContinue(const std::string&) {
  if (ownComplete(commands_.status())) return {};
  wait_ = Wait::WaitToContinue;
  return {Outcome::Kind::AwaitComplete, {}};
}

// Without a device no reading would come, so the failure is answered directly and not after a
// timeout.
Outcome Session::selfTest(const std::string&) {
  // Both converters read on the bus: 0 when each answers, 1 otherwise.
  if (!commands_.status().DeviceUsable) return {Outcome::Kind::Reply, "1"};
  return awaitFresh(Panel::Current, Wait::SelfTestCurrent);
}

// The optional range and resolution of MEASure and CONFigure: the range
// set when given; the resolution (MIN, MAX, DEF or a step in the unit)
// checked and taken as it comes (the reading mode sets the resolution).
bool Session::setRangeAndResolution(Panel panel, const std::string& parameter) {
  const std::vector<std::string> parameters = splitParameters(parameter);
  // The resolution is checked before the range is set, so a bad second parameter leaves the range
  // as it was.
  if (parameters.size() > 1) {
    const std::string& resolution = parameters[1];
    if (resolution.empty()) {
      fail(ErrorCode::SyntaxError);
      return false;
    }
    if (boundOf(resolution) == Bound::None) {
      // Unit and size are checked though the value is not used further: it must be a finite number
      // above zero, in volts for the peak channel and amperes otherwise.
      const Numeric n = numericOf(resolution, panel == Panel::Peak ? 'V' : 'A');
      if (n.Error != ErrorCode::NoError) {
        fail(n.Error);
        return false;
      }
      if (!(n.Value > 0) || !std::isfinite(n.Value)) {
        fail(ErrorCode::DataOutOfRange);
        return false;
      }
    }
  }
  if (!parameters.empty() && parameters[0].empty()) {
    if (parameters.size() > 1) return true;  // ",1e-9": the resolution alone
    fail(ErrorCode::SyntaxError);
    return false;
  }
  // No parameter at all is a success that changes nothing, which is how READ? reuses this path.
  return parameters.empty() || setRange(panel, parameters[0]);
}

// A false return means the error is queued already, so the unit ends without an answer and no
// reading is taken.
Outcome Session::measure(Panel panel, const std::string& parameter) {
  if (!setRangeAndResolution(panel, parameter)) return {};
  if (!commands_.status().DeviceUsable) {
    std::string reply = missing();
    // One text for each reading asked for, the first coming from missing(): a count of 3 gives
    // three, with a single error in the queue.
    for (int i = 1; i < status_->Acquire.Count; ++i) reply += "," + std::string(kNotANumber);
    return {Outcome::Kind::Reply, reply};
  }
  return collect(panel);
}

// Starts empty, so nothing left from an earlier query can mix into this one; fresh() then gathers
// until Count samples are in.
Outcome Session::collect(Panel panel) {
  collecting_ = panel;
  collected_.clear();
  block_.clear();
  return awaitFresh(panel, Wait::Measure);
}

// Answers from what is already there and does not wait. Only the form without a function name
// looks at the buffer of an INITiate; FETCh:CURRent? and FETCh:PEAK? give the latest reading of
// their channel.
Outcome Session::fetch(Panel panel, bool configured) {
  const auto& latest = feed_.latest(panel);
  const Acquisition& a = status_->Acquire;
  if (configured && a.Initiated) {
    // After INITiate: the readings it took, once they are all in.
    if (a.Running || a.Buffer.empty()) {
      status_->push(ErrorCode::DataStale);
      return {Outcome::Kind::Reply, std::string(kNotANumber)};
    }
    std::string reply;
    for (const Sample& sample : a.Buffer) reply += (reply.empty() ? "" : ",") + textOf(sample);
    return {Outcome::Kind::Reply, reply};
  }
  // A missing device or a silent converter comes first and is a hardware error. A device that
  // answers but has given no reading yet is the next case, reported as stale data.
  if (!commands_.status().DeviceUsable || (latest && (!latest->DeviceUsable || !latest->Answered))) {
    return {Outcome::Kind::Reply, missing()};
  }
  if (!latest) {
    status_->push(ErrorCode::DataStale);
    return {Outcome::Kind::Reply, std::string(kNotANumber)};
  }
  return {Outcome::Kind::Reply, answerFresh(*latest)};
}

std::string Session::answerFresh(const Reading& reading) { return textOf(sampleOf(reading)); }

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
// The empty parameter leaves the range as it is, so READ? is MEASure? of the configured function
// with the present settings.
Outcome Session::readConfigured(const std::string&) { return measure(panelOf(status_->Configured), {}); }
Outcome Session::fetchConfigured(const std::string&) { return fetch(panelOf(status_->Configured), true); }
Outcome Session::fetchCurrent(const std::string&) { return fetch(Panel::Current); }
Outcome Session::fetchPeak(const std::string&) { return fetch(Panel::Peak); }

// The function changes only once range and resolution are accepted; a refused CONFigure leaves the
// next READ? measuring what it did before.
Outcome Session::configureCurrent(const std::string& p) {
  if (!setRangeAndResolution(Panel::Current, p)) return {};
  status_->Configured = Function::Current;
  return {};
}
Outcome Session::configurePeak(const std::string& p) {
  if (!setRangeAndResolution(Panel::Peak, p)) return {};
  status_->Configured = Function::Peak;
  return {};
}
Outcome Session::configured(const std::string&) {
  return {Outcome::Kind::Reply, status_->Configured == Function::Peak ? "\"PEAK\"" : "\"CURR\""};
}

// Takes MIN, MAX, DEF, AUTO or a value in the channel's unit and sends the choice. On false the
// error is already queued and nothing was sent, so the callers have nothing to report.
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
    if (n.Error == ErrorCode::NoError && !std::isfinite(n.Value)) {
      fail(ErrorCode::DataOutOfRange);
      return false;
    }
    if (n.Error != ErrorCode::NoError) {
      fail(n.Error);
      return false;
    }
    // The table is in base units: 2E-6 A divided by 1E-6 is about 2 uA, and the smallest range
    // with a full scale of at least that is chosen. A value above the largest range is refused,
    // not limited.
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
  // Marked after the command was sent, so that a following *OPC? or *WAI waits until this channel
  // is no longer pending.
  requested(panel == Panel::Peak ? kOwnPeak : kOwnCurrent);
  return true;
}

// Answers a full scale in A or V: that of the limit asked for, or of the range in use.
Outcome Session::range(Panel panel, const std::string& parameter) {
  const ChannelTable& table = tableOf(panel);
  const auto fullScale = [&](std::size_t i) {
    return Outcome{Outcome::Kind::Reply, formatValue(table.Ranges[i].FullScale * toSi(panel))};
  };
  if (!parameter.empty()) {
    const Bound bound = boundOf(parameter);
    if (bound == Bound::None) return fail(ErrorCode::IllegalParameterValue);
    // DEF answers like MAX, the last range, just as setRange takes both.
    return fullScale(bound == Bound::Min ? 0 : table.Ranges.size() - 1);
  }
  const InstrumentState s = commands_.status();
  const std::int16_t choice = panel == Panel::Peak ? s.PeakRangeChoice : s.CurrentRangeChoice;
  // A manual choice is the setting from the command on; under auto ranging
  // the range in force tells.
  std::int16_t inForce = panel == Panel::Peak ? s.PeakRange : s.CurrentRange;
  // Choices from 0 up to kAutoRange are manual. They are answered before the instrument has taken
  // them over, so a query straight after the command gives the new range.
  if (choice >= 0 && choice < Commands::kAutoRange) inForce = choice;
  // A range that is not known, or not in the table, is answered as the first, which also keeps the
  // index inside the table.
  if (inForce < 0 || inForce >= static_cast<std::int16_t>(table.Ranges.size())) inForce = 0;
  return fullScale(static_cast<std::size_t>(inForce));
}

// Turning auto ranging on replaces a manual choice. Turning it off freezes the range in use at
// that moment; when the range is already manual, off changes nothing.
Outcome Session::setAuto(Panel panel, const std::string& parameter) {
  const Boolean b = booleanOf(parameter);
  if (b.Error != ErrorCode::NoError) return fail(b.Error);
  const bool on = b.Value;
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
  // Nothing would change, so nothing is sent and *OPC? gets nothing new to wait for.
  if (next == choice) return {};
  if (panel == Panel::Peak)
    commands_.choosePeakRange(next);
  else
    commands_.chooseCurrentRange(next);
  requested(panel == Panel::Peak ? kOwnPeak : kOwnCurrent);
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
Outcome Session::setSetting(const SettingRow& row, const std::string& parameter) {
  const std::string word = upperCased(parameter);
  // A word, not a header: no numeric suffix.
  if (word.empty() || (word.back() >= '0' && word.back() <= '9')) return fail(ErrorCode::IllegalParameterValue);
  bool on = false;
  if (keywordMatches(word, row.ScpiOn)) {
    on = true;
  } else if (!keywordMatches(word, row.ScpiOff)) {
    return fail(ErrorCode::IllegalParameterValue);
  }
  // Sent only when it differs from the present state, so repeating a setting does not disturb the
  // instrument.
  if (isOn(commands_.status(), row.Id) != on) commands_.setSetting(row.Id, on);
  return {};
}

Outcome Session::setting(const SettingRow& row) {
  // Answered in the word's short form, as SCPI queries answer.
  const std::string_view word = isOn(commands_.status(), row.Id) ? row.ScpiOn : row.ScpiOff;
  std::string reply;
  // The capitals at the front of the word are its short form: "NORMal" answers NORM and "FAST"
  // answers FAST.
  for (const char c : word) {
    if (c < 'A' || c > 'Z') break;
    reply += c;
  }
  return {Outcome::Kind::Reply, reply};
}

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
    if (!std::isfinite(n.Value)) return fail(ErrorCode::DataOutOfRange);
    if (!(n.Value > 0) || !std::isfinite(n.Value)) return fail(ErrorCode::DataOutOfRange);
    // 0.02 s lies above 1/60 s, about 0.0167 s, and turns high resolution on; 0.01 s lies below
    // and turns it off.
    high = n.Value >= kApertureMiddle;
  }
  if (commands_.status().HighResolution != high) commands_.setHighResolution(high);
  return {};
}

// Answers one of the two real conversion times, not the time that was asked for: after a setting
// of 0.02 s the query gives 1/15 s, 6.666667E-02.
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
  // Limited first, so there is one digit before the point and the result keeps the form "0.00".
  const int h = std::clamp(hundredths, 1, 100);
  std::string text = std::to_string(h / 100) + ".";
  // Built from whole numbers to keep rounding out of it: 57 gives "0.", then 5 and 7; 100 gives
  // "1.", then 0 and 0.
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
    // The negated form also refuses NaN and the infinities, before the cast to a 16-bit integer,
    // which could not hold them.
    if (!(rounded >= 1 && rounded <= 100)) return fail(ErrorCode::DataOutOfRange);
    hundredths = static_cast<std::int16_t>(rounded);
  }
  commands_.setGainFactor(hundredths);
  // From here *OPC? waits until neither the gain nor its reset is pending.
  requested(kOwnGain);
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

// Answers the state's ChainGain in scientific form, while OUTPut:GAIN? answers the factor with two
// decimals.
Outcome Session::chainGain(const std::string&) {
  return {Outcome::Kind::Reply, formatValue(commands_.status().ChainGain)};
}

// Takes the error out of the queue as it answers, so asking again gives the next one.
Outcome Session::nextError(const std::string&) { return {Outcome::Kind::Reply, errorText(status_->Errors.pop())}; }

// Empties the queue into one answer, oldest first.
Outcome Session::allErrors(const std::string&) {
  std::string text;
  // Runs at least once, so an empty queue still gives the "No error" entry and the answer is never
  // blank.
  do {
    text += (text.empty() ? "" : ",") + errorText(status_->Errors.pop());
  } while (status_->Errors.size() > 0);
  return {Outcome::Kind::Reply, text};
}

// Counts without taking errors out, unlike the other two queries.
Outcome Session::errorCount(const std::string&) {
  return {Outcome::Kind::Reply, std::to_string(status_->Errors.size())};
}

// The version of the SCPI standard that the command set follows; the program's own version is in
// the answer to *IDN?.
Outcome Session::version(const std::string&) { return {Outcome::Kind::Reply, "1999.0"}; }

Outcome Session::device(const std::string&) {
  const InstrumentState s = commands_.status();
  // An instrument whose converters do not answer is as good as none.
  const bool reading = s.DeviceUsable && s.CurrentAnswering && s.PeakAnswering;
  return {Outcome::Kind::Reply, !reading ? "NONE" : (s.Simulated ? "SIMULATED" : "REAL")};
}

// Reading clears the events but not the condition: a state that still lasts does not show here
// again until it has ended and begun anew.
Outcome Session::operationEvent(const std::string&) {
  const int value = status_->OperationEvent;
  status_->OperationEvent = 0;
  return {Outcome::Kind::Reply, std::to_string(value)};
}
Outcome Session::operationCondition(const std::string&) {
  return {Outcome::Kind::Reply, std::to_string(status_->OperationCondition)};
}
// The upper limit keeps the register to 15 bits, so the answer is a positive number even for a
// client that reads it as a signed 16-bit one.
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

// Clears only the two STATus enable registers. Those of *ESE and *SRE, the latched events and the
// error queue stay as they are.
Outcome Session::preset(const std::string&) {
  status_->OperationEnable = 0;
  status_->QuestionableEnable = 0;
  return {};
}

// TRIGger:COUNt and SAMPle:COUNt: how many readings READ?, MEASure? and
// INITiate take, 1 to Acquisition::kMaxCount.
Outcome Session::setTriggerCount(const std::string& parameter) {
  // MIN and DEF keep this value, as they match neither branch below.
  int count = 1;
  const Bound bound = boundOf(parameter);
  if (bound == Bound::Max) {
    count = Acquisition::kMaxCount;
  } else if (bound == Bound::None) {
    const Numeric n = numericOf(parameter, 0);
    if (n.Error != ErrorCode::NoError) return fail(n.Error);
    const double rounded = std::nearbyint(n.Value);
    if (!(rounded >= 1 && rounded <= Acquisition::kMaxCount)) return fail(ErrorCode::DataOutOfRange);
    count = static_cast<int>(rounded);
  }
  status_->Acquire.Count = count;
  return {};
}

// Without a parameter, the count in force; with MAX the largest allowed, and with MIN or DEF 1, in
// step with setTriggerCount.
Outcome Session::triggerCount(const std::string& parameter) {
  if (!parameter.empty()) {
    const Bound bound = boundOf(parameter);
    if (bound == Bound::None) return fail(ErrorCode::IllegalParameterValue);
    return {Outcome::Kind::Reply, std::to_string(bound == Bound::Max ? Acquisition::kMaxCount : 1)};
  }
  return {Outcome::Kind::Reply, std::to_string(status_->Acquire.Count)};
}

// Returns at once; StatusModel::observeReading fills the buffer as readings come in. A second
// INITiate drops what the first had taken.
Outcome Session::initiate(const std::string&) {
  Acquisition& a = status_->Acquire;
  a.Buffer.clear();
  a.Block.clear();
  a.Running = true;
  // Stays set after the acquisition ends, and is what makes FETCh? answer from the buffer.
  a.Initiated = true;
  // Fixed at the start, so a CONFigure sent while readings come in does not mix two channels in
  // one buffer.
  a.Source = panelOf(status_->Configured);
  requested(kOwnAcquisition);
  return {};
}

// Keeps the samples taken so far, so FETCh? and TRACe:DATA? can still read them, and *OPC? no
// longer waits for the acquisition.
Outcome Session::abort(const std::string&) {
  status_->Acquire.Running = false;
  return {};
}

// Answers what is in the buffer now, even while it is being filled. An empty one gives a single
// not-a-number, so that the query is not left without an answer.
Outcome Session::traceData(const std::string&) {
  std::string reply;
  for (const Sample& sample : status_->Acquire.Buffer) reply += (reply.empty() ? "" : ",") + textOf(sample);
  return {Outcome::Kind::Reply, reply.empty() ? std::string(kNotANumber) : reply};
}

// Also stops a running acquisition, which would otherwise fill the buffer again. With Initiated
// cleared, FETCh? goes back to the latest reading; count and elements stay.
Outcome Session::traceClear(const std::string&) {
  status_->Acquire.Buffer.clear();
  status_->Acquire.Running = false;
  status_->Acquire.Initiated = false;
  return {};
}

Outcome Session::tracePoints(const std::string&) {
  return {Outcome::Kind::Reply, std::to_string(status_->Acquire.Buffer.size())};
}

// READing, TIME, STATus, in any order, at least one.
Outcome Session::setElements(const std::string& parameter) {
  // Gathered in a local value and stored after the last word, so one bad word leaves the old
  // choice in force. Naming an element twice has no further effect.
  int elements = 0;
  for (const std::string& word : splitParameters(parameter)) {
    const std::string w = upperCased(word);
    if (keywordMatches(w, "READing")) {
      elements |= element::kReading;
    } else if (keywordMatches(w, "TIME")) {
      elements |= element::kTime;
    } else if (keywordMatches(w, "STATus")) {
      elements |= element::kStatus;
    } else {
      // An empty place in the list, as in "READ,,TIME", is a syntax error; an unknown word is an
      // illegal value.
      return fail(w.empty() ? ErrorCode::SyntaxError : ErrorCode::IllegalParameterValue);
    }
  }
  status_->Acquire.Elements = elements;
  return {};
}

// Lists the elements in the order textOf writes them, so a client can take the answer as the
// layout of each sample.
Outcome Session::elements(const std::string&) {
  const int e = status_->Acquire.Elements;
  std::string text;
  if (e & element::kReading) text += "READ";
  if (e & element::kTime) text += std::string(text.empty() ? "" : ",") + "TIME";
  if (e & element::kStatus) text += std::string(text.empty() ? "" : ",") + "STAT";
  return {Outcome::Kind::Reply, text};
}

// Turns the filter on or off without touching its count, its kind or the history, so the earlier
// setup is there when it is turned on again.
Outcome Session::setAverageState(Panel panel, const std::string& parameter) {
  const Boolean b = booleanOf(parameter);
  if (b.Error != ErrorCode::NoError) return fail(b.Error);
  status_->math(panel).Averaging = b.Value;
  commands_.remoteReadingsChanged();
  return {};
}

Outcome Session::setAverageCount(Panel panel, const std::string& parameter) {
  // The value DEF ends with, since it matches none of the branches below.
  int count = ChannelMath{}.AverageCount;
  const Bound bound = boundOf(parameter);
  if (bound == Bound::Min) {
    count = 1;
  } else if (bound == Bound::Max) {
    count = ChannelMath::kMaxAverage;
  } else if (bound == Bound::None) {
    const Numeric n = numericOf(parameter, 0);
    if (n.Error != ErrorCode::NoError) return fail(n.Error);
    const double rounded = std::nearbyint(n.Value);
    if (!(rounded >= 1 && rounded <= ChannelMath::kMaxAverage)) return fail(ErrorCode::DataOutOfRange);
    count = static_cast<int>(rounded);
  }
  status_->math(panel).AverageCount = count;
  // Called after the new value is stored, as in the other filter and null settings, so that what
  // it triggers reads the new one.
  commands_.remoteReadingsChanged();
  return {};
}

Outcome Session::averageCount(Panel panel, const std::string& parameter) {
  if (!parameter.empty()) {
    const Bound bound = boundOf(parameter);
    if (bound == Bound::None) return fail(ErrorCode::IllegalParameterValue);
    const int value = bound == Bound::Min   ? 1
                      : bound == Bound::Max ? ChannelMath::kMaxAverage
                                            : ChannelMath{}.AverageCount;
    return {Outcome::Kind::Reply, std::to_string(value)};
  }
  return {Outcome::Kind::Reply, std::to_string(status_->math(panel).AverageCount)};
}

// MOVing or REPeat.
Outcome Session::setAverageControl(Panel panel, const std::string& parameter) {
  // Chooses how the filter averages, not whether it does: moving gives a mean over the newest
  // readings at every sample, repeating a separate block for each.
  const std::string w = upperCased(parameter);
  if (keywordMatches(w, "MOVing")) {
    status_->math(panel).Moving = true;
  } else if (keywordMatches(w, "REPeat")) {
    status_->math(panel).Moving = false;
  } else {
    return fail(ErrorCode::IllegalParameterValue);
  }
  commands_.remoteReadingsChanged();
  return {};
}

// AVERage without a function and CURRent:AVERage share these handlers, so both headers act on the
// current channel, even when the peak is configured.
Outcome Session::setAverageState(const std::string& p) { return setAverageState(Panel::Current, p); }
Outcome Session::averageState(const std::string&) {
  return {Outcome::Kind::Reply, status_->CurrentMath.Averaging ? "1" : "0"};
}
Outcome Session::setAverageCount(const std::string& p) { return setAverageCount(Panel::Current, p); }
Outcome Session::averageCount(const std::string& p) { return averageCount(Panel::Current, p); }
Outcome Session::setAverageControl(const std::string& p) { return setAverageControl(Panel::Current, p); }
Outcome Session::averageControl(const std::string&) {
  return {Outcome::Kind::Reply, status_->CurrentMath.Moving ? "MOV" : "REP"};
}
// The peak channel has its own filter, so its settings leave the current channel's alone.
Outcome Session::setPeakAverageState(const std::string& p) { return setAverageState(Panel::Peak, p); }
Outcome Session::peakAverageState(const std::string&) {
  return {Outcome::Kind::Reply, status_->PeakMath.Averaging ? "1" : "0"};
}
Outcome Session::setPeakAverageCount(const std::string& p) { return setAverageCount(Panel::Peak, p); }
Outcome Session::peakAverageCount(const std::string& p) { return averageCount(Panel::Peak, p); }
Outcome Session::setPeakAverageControl(const std::string& p) { return setAverageControl(Panel::Peak, p); }
Outcome Session::peakAverageControl(const std::string&) {
  return {Outcome::Kind::Reply, status_->PeakMath.Moving ? "MOV" : "REP"};
}

// The null of the configured function: ACQuire takes the latest reading as
// the offset and turns the null on.
Outcome Session::nullAcquire(const std::string&) {
  const Panel panel = panelOf(status_->Configured);
  const auto& latest = feed_.latest(panel);
  if (!commands_.status().DeviceUsable || !latest || !latest->DeviceUsable || !latest->Answered) {
    return fail(ErrorCode::HardwareMissing);
  }
  // An over-range reading has no true value to subtract, so the old offset and null state are
  // kept.
  if (overRange(*latest)) return fail(ErrorCode::DataOutOfRange);
  ChannelMath& m = status_->math(panel);
  // The null must be off while the sample is taken, or the old offset would be subtracted from the
  // new one: with an offset of 2 and a reading of 5 the result would be 3 and not 5. An active
  // filter does count, so the offset is the averaged value.
  m.Null = false;
  m.Offset = status_->sample(*latest).Value;
  m.Null = true;
  commands_.remoteReadingsChanged();
  return {};
}

// Off keeps the offset, so turning the null on again uses the same one without a new ACQuire.
Outcome Session::setNullState(const std::string& parameter) {
  const Boolean b = booleanOf(parameter);
  if (b.Error != ErrorCode::NoError) return fail(b.Error);
  status_->math(panelOf(status_->Configured)).Null = b.Value;
  commands_.remoteReadingsChanged();
  return {};
}

Outcome Session::nullState(const std::string&) {
  return {Outcome::Kind::Reply, status_->math(panelOf(status_->Configured)).Null ? "1" : "0"};
}

// Stores the offset only; the null is not turned on by it. The unit follows the configured
// function, so a value in volts is refused while the current is configured.
Outcome Session::setNullOffset(const std::string& parameter) {
  const Panel panel = panelOf(status_->Configured);
  const Numeric n = numericOf(parameter, panel == Panel::Peak ? 'V' : 'A', false);
  if (n.Error != ErrorCode::NoError) return fail(n.Error);
  // The limit is 1000 A or V in either direction; an infinite or undefined product of number and
  // suffix is refused with it.
  if (!std::isfinite(n.Value) || std::abs(n.Value) > 1e3) return fail(ErrorCode::DataOutOfRange);
  status_->math(panel).Offset = n.Value;
  commands_.remoteReadingsChanged();
  return {};
}

// Answers the stored offset in A or V, whether or not the null is on.
Outcome Session::nullOffset(const std::string&) {
  return {Outcome::Kind::Reply, formatValue(status_->math(panelOf(status_->Configured)).Offset)};
}

}  // namespace velmora::scpi
