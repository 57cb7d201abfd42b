// The SCPI command table of the remote-control interface over the program's
// command interface and readings feed: one Session per client, all of them
// sharing the program's status model (error queue and status registers). Pure code: execute() says what to answer, or
// which panel's next service the answer waits for; the server does the waiting. Depends on frontend/ (Commands,
// ReadingsFeed), channels/ChannelTable and remote/ScpiParser.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "channels/ReadingFilter.hpp"
#include "frontend/Commands.hpp"
#include "frontend/Readings.hpp"
#include "frontend/State.hpp"
#include "remote/ScpiParser.hpp"

namespace velmora::scpi {

// The errors a client can find with SYSTem:ERRor?.
enum class ErrorCode : int {
  NoError = 0,
  SyntaxError = -102,
  DataTypeError = -104,
  ParameterNotAllowed = -108,
  MissingParameter = -109,
  UndefinedHeader = -113,
  HeaderSuffixOutOfRange = -114,
  InvalidSuffix = -131,
  SuffixNotAllowed = -138,
  InvalidCharacterData = -141,
  ExecutionError = -200,
  DataOutOfRange = -222,
  TooMuchData = -223,
  IllegalParameterValue = -224,
  DataStale = -230,
  HardwareMissing = -241,
  TooManyConnections = -310,
  QueueOverflow = -350,
};

// "<code>,\"<text>\"", as SYSTem:ERRor? answers it.
std::string errorText(ErrorCode code);

// SCPI's not-a-number, the answer of a reading that is not there.
inline constexpr std::string_view kNotANumber = "9.91E+37";
// SCPI's overflow value: a reading over its range's full scale.
inline constexpr std::string_view kOverflow = "9.9E+37";

// The error queue: it holds kCapacity errors, oldest first. An error that
// finds it full is lost, and the newest place is replaced by -350.
class ErrorQueue {
 public:
  static constexpr std::size_t kCapacity = 16;
  // False when the error was lost to a full queue.
  bool push(ErrorCode code);
  // The oldest error, or NoError when the queue is empty.
  ErrorCode pop();
  void clear() { queue_.clear(); }
  std::size_t size() const { return queue_.size(); }

 private:
  std::deque<ErrorCode> queue_;
};

// The bits of the standard event status register (*ESR?).
namespace esr {
inline constexpr int kOperationComplete = 1;
inline constexpr int kQueryError = 4;
inline constexpr int kDeviceError = 8;
inline constexpr int kExecutionError = 16;
inline constexpr int kCommandError = 32;
}  // namespace esr

// The bits of the status byte (*STB?).
namespace stb {
inline constexpr int kErrorAvailable = 4;
inline constexpr int kQuestionable = 8;
inline constexpr int kMessageAvailable = 16;
inline constexpr int kEventStatus = 32;
inline constexpr int kRequestService = 64;
inline constexpr int kOperation = 128;
}  // namespace stb

// The condition bits of STATus:QUEStionable and STATus:OPERation.
namespace ques {
inline constexpr int kPeakOverRange = 1;     // the peak level over its range's full scale
inline constexpr int kCurrentOverRange = 2;  // the current over its range's full scale
inline constexpr int kDeviceMissing = 512;   // no usable device, or a converter not answering
}  // namespace ques
namespace oper {
inline constexpr int kSettling = 2;  // a gain factor or realignment not yet served
inline constexpr int kRanging = 4;   // a range chosen and not yet read in
}  // namespace oper

// The function READ?, FETCh? and MEASure? read without naming one.
enum class Function { Current, Peak };

// One reading of an acquisition, as TRACe:DATA? gives it: the value (A or
// V; kOverflow's value over range, kNotANumber's without a reading), the
// program's seconds, and the status (0, 1 over range, 2 no reading).
struct Sample {
  double Value = 0;
  double Seconds = 0;
  int Status = 0;
};

// The readings TRIGger:COUNt asks for, the buffer they go to, and what
// FORMat:ELEMents writes of each.
namespace element {
inline constexpr int kReading = 1;
inline constexpr int kTime = 2;
inline constexpr int kStatus = 4;
}  // namespace element
struct Acquisition {
  static constexpr int kMaxCount = 10000;
  int Count = 1;
  bool Running = false;    // INITiate made, Count readings not yet in
  bool Initiated = false;  // FETCh? answers the buffer, not the latest reading
  Panel Source = Panel::Current;
  std::vector<Sample> Buffer;
  // A repeating filter's block so far (SI): each reading of the buffer is
  // the mean of a block of fresh readings, as a READ? takes it.
  std::vector<double> Block;
  int Elements = element::kReading;
};

// A channel's averaging filter and null, kept here and applied by the
// program's filter stage to every service it publishes (a session without one
// applies them to what it answers).
using velmora::ChannelMath;
// The instrument's status as one program has it, shared by every
// connection: the error queue, the event and enable registers, the
// configured function and a pending *OPC.
struct StatusModel {
  ErrorQueue Errors;
  int EventStatus = 0;    // *ESR?
  int EventEnable = 0;    // *ESE
  int ServiceEnable = 0;  // *SRE
  int OperationEvent = 0;
  int OperationEnable = 0;
  int OperationCondition = 0;
  int QuestionableEvent = 0;
  int QuestionableEnable = 0;
  int QuestionableCondition = 0;
  bool OperationCompleteArmed = false;  // *OPC waits for no request pending
  Function Configured = Function::Current;
  Acquisition Acquire;
  ChannelMath CurrentMath, PeakMath;
  ChannelMath& math(Panel panel) { return panel == Panel::Peak ? PeakMath : CurrentMath; }
  const ChannelMath& math(Panel panel) const { return panel == Panel::Peak ? PeakMath : CurrentMath; }
  // The program's readings come through its filter stage (filterReading),
  // which keeps the history: the feed's values are filtered already.
  bool FilteredUpstream = false;

  // Takes in one panel service: the moving averages' history and the
  // readings of a running acquisition.
  void observeReading(const Reading& reading);
  // A usable reading as SCPI answers it: over range flagged, the moving
  // average and the null applied.
  Sample sample(const Reading& reading) const;

  // Queues the error and sets its class's bit in the event status register.
  void push(ErrorCode code);
  // Takes in the latest state and readings: the condition registers, their
  // events on a rising edge, and a pending *OPC once nothing is pending.
  void observe(const InstrumentState& state, const ReadingsFeed& feed);
  // The status byte; messageAvailable says an answer is waiting.
  int statusByte(bool messageAvailable) const;
  // *CLS: the error queue, the event registers and a pending *OPC.
  void clear();
};

// A value in the "%.6E" style (1.234560E-06), whatever the locale.
std::string formatValue(double value);

// What one line asks of the server.
struct Outcome {
  enum class Kind {
    Nothing,        // no answer (a command, an error, an empty line)
    Reply,          // send Reply as one line
    AwaitFresh,     // call fresh() once Awaited is served after After (or timedOut())
    AwaitComplete,  // call completed() once no request of the program is pending
  };
  Kind What = Kind::Nothing;
  std::string Reply;
  Panel Awaited = Panel::Current;
  std::uint64_t After = 0;  // the panel's service count when the query came
};

class Session {
 public:
  // version: the program's version, the fourth field of *IDN?. status: the
  // program's status shared by every connection; without one the session
  // keeps its own.
  Session(Commands& commands, const ReadingsFeed& feed, std::string version, StatusModel* status = nullptr);

  // Runs a line of commands joined by ";" up to its end, or up to a query
  // that waits; the answers of one line go out as one line joined by ";".
  Outcome execute(std::string_view line);
  // The rest of a line that waited: the awaited service came, none came in
  // time, or nothing is pending any more.
  Outcome fresh(const Reading& reading);
  Outcome timedOut();
  Outcome completed();
  // The answer to an awaited MEASure query, from the fresh reading.
  std::string answerFresh(const Reading& reading);
  // The answer to an awaited MEASure query that saw no fresh reading in time.
  std::string answerTimeout();
  // Answers the server holds unsent, for the status byte's MAV bit.
  void setOutputWaiting(bool waiting) { outputWaiting_ = waiting; }
  // Takes in a published state: the requests of this connection served
  // since. True when none of its requests (and no acquisition it started) is
  // pending, which *OPC? and *WAI wait for.
  bool ownComplete(const InstrumentState& state);
  // *OPC?/*WAI waited too long (the server's bound): the line goes on.
  Outcome completionTimedOut();

  ErrorQueue& errors() { return status_->Errors; }
  StatusModel& status() { return *status_; }

 private:
  struct Entry;
  static const Entry kTable[];
  enum class Wait { None, Measure, SelfTestCurrent, SelfTestPeak, OperationComplete, WaitToContinue };
  // The own requests *OPC? waits for, as bits.
  enum Own { kOwnCurrent = 1, kOwnPeak = 2, kOwnGain = 4, kOwnAcquisition = 8 };

  Outcome run();
  Outcome executeUnit(const ParsedLine& unit);
  Outcome awaitFresh(Panel panel, Wait wait);

  // Handlers of the table; each returns its outcome.
  Outcome identify(const std::string&);
  Outcome reset(const std::string&);
  Outcome clearStatus(const std::string&);
  Outcome eventStatus(const std::string&);
  Outcome setEventEnable(const std::string& parameter);
  Outcome eventEnable(const std::string&);
  Outcome setServiceEnable(const std::string& parameter);
  Outcome serviceEnable(const std::string&);
  Outcome statusByte(const std::string&);
  Outcome armOperationComplete(const std::string&);
  Outcome operationComplete(const std::string&);
  Outcome waitToContinue(const std::string&);
  Outcome selfTest(const std::string&);
  Outcome measureConfigured(const std::string& parameter);
  Outcome measureCurrent(const std::string& parameter);
  Outcome measurePeak(const std::string& parameter);
  Outcome readConfigured(const std::string&);
  Outcome fetchConfigured(const std::string&);
  Outcome fetchCurrent(const std::string&);
  Outcome fetchPeak(const std::string&);
  Outcome configureCurrent(const std::string& parameter);
  Outcome configurePeak(const std::string& parameter);
  Outcome configured(const std::string&);
  Outcome setCurrentRange(const std::string& parameter);
  Outcome setPeakRange(const std::string& parameter);
  Outcome currentRange(const std::string& parameter);
  Outcome peakRange(const std::string& parameter);
  Outcome setCurrentAuto(const std::string& parameter);
  Outcome setPeakAuto(const std::string& parameter);
  Outcome currentAuto(const std::string&);
  Outcome peakAuto(const std::string&);
  // A setting of the table (frontend/Settings.hpp) with a SCPI form of its own.
  Outcome setSetting(const SettingRow& row, const std::string& parameter);
  Outcome setting(const SettingRow& row);
  Outcome setAperture(const std::string& parameter);
  Outcome aperture(const std::string& parameter);
  Outcome setGain(const std::string& parameter);
  Outcome gain(const std::string& parameter);
  Outcome chainGain(const std::string&);
  Outcome nextError(const std::string&);
  Outcome allErrors(const std::string&);
  Outcome errorCount(const std::string&);
  Outcome version(const std::string&);
  Outcome device(const std::string&);
  Outcome operationEvent(const std::string&);
  Outcome operationCondition(const std::string&);
  Outcome setOperationEnable(const std::string& parameter);
  Outcome operationEnable(const std::string&);
  Outcome questionableEvent(const std::string&);
  Outcome questionableCondition(const std::string&);
  Outcome setQuestionableEnable(const std::string& parameter);
  Outcome questionableEnable(const std::string&);
  Outcome preset(const std::string&);
  Outcome setTriggerCount(const std::string& parameter);
  Outcome triggerCount(const std::string& parameter);
  Outcome initiate(const std::string&);
  Outcome abort(const std::string&);
  Outcome traceData(const std::string&);
  Outcome traceClear(const std::string&);
  Outcome tracePoints(const std::string&);
  Outcome setElements(const std::string& parameter);
  Outcome elements(const std::string&);
  Outcome setAverageState(const std::string& parameter);
  Outcome averageState(const std::string&);
  Outcome setAverageCount(const std::string& parameter);
  Outcome averageCount(const std::string& parameter);
  Outcome setAverageControl(const std::string& parameter);
  Outcome averageControl(const std::string&);
  Outcome setPeakAverageState(const std::string& parameter);
  Outcome peakAverageState(const std::string&);
  Outcome setPeakAverageCount(const std::string& parameter);
  Outcome peakAverageCount(const std::string& parameter);
  Outcome setPeakAverageControl(const std::string& parameter);
  Outcome peakAverageControl(const std::string&);
  Outcome nullAcquire(const std::string&);
  Outcome setNullState(const std::string& parameter);
  Outcome nullState(const std::string&);
  Outcome setNullOffset(const std::string& parameter);
  Outcome nullOffset(const std::string&);

  Outcome measure(Panel panel, const std::string& parameter);
  Outcome collect(Panel panel);
  void finishCollection();
  Outcome setAverageState(Panel panel, const std::string& parameter);
  Outcome setAverageCount(Panel panel, const std::string& parameter);
  Outcome setAverageControl(Panel panel, const std::string& parameter);
  Outcome averageCount(Panel panel, const std::string& parameter);
  // The value a reading answers with (SI), filters and null applied; the
  // sample it is in the buffer.
  Sample sampleOf(const Reading& reading);
  std::string textOf(const Sample& sample) const;
  void requested(int own) { ownPending_ |= own; }
  // configured: the bare FETCh?, which answers an INITiate's readings.
  Outcome fetch(Panel panel, bool configured = false);
  bool setRange(Panel panel, const std::string& parameter);
  bool setRangeAndResolution(Panel panel, const std::string& parameter);
  Outcome range(Panel panel, const std::string& parameter);
  Outcome setAuto(Panel panel, const std::string& parameter);
  Outcome setRegister(int& target, int limit, const std::string& parameter);
  Outcome fail(ErrorCode code);
  std::string missing();

  Commands& commands_;
  const ReadingsFeed& feed_;
  std::string version_;
  std::unique_ptr<StatusModel> own_;
  StatusModel* status_;
  bool outputWaiting_ = false;
  // The line being run: its commands, the next one, the answers so far and
  // what the line waits for.
  std::vector<ParsedLine> units_;
  std::size_t next_ = 0;
  std::vector<std::string> replies_;
  Wait wait_ = Wait::None;
  bool selfTestCurrent_ = false;
  int ownPending_ = 0;
  // A READ? or MEASure? of several readings: the panel, the readings so far
  // and the values of a repeating filter's block.
  Panel collecting_ = Panel::Current;
  std::vector<Sample> collected_;
  std::vector<double> block_;
};

}  // namespace velmora::scpi
