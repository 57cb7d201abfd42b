// The SCPI command table of the remote-control interface over the program's
// command interface and readings feed: one Session per client, holding that
// client's error queue. Pure code: execute() says what to answer, or which
// panel's next service the answer waits for; the server does the waiting.
// Depends on frontend/ (Commands, ReadingsFeed), channels/ChannelTable and
// remote/ScpiParser.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "frontend/Commands.hpp"
#include "frontend/Readings.hpp"

namespace velmora::scpi {

// The errors a client can find with SYSTem:ERRor?.
enum class ErrorCode : int {
  NoError = 0,
  SyntaxError = -102,
  ParameterNotAllowed = -108,
  MissingParameter = -109,
  UndefinedHeader = -113,
  DataOutOfRange = -222,
  TooMuchData = -223,
  DataStale = -230,
  HardwareMissing = -241,
  QueueOverflow = -350,
};

// "<code>,\"<text>\"", as SYSTem:ERRor? answers it.
std::string errorText(ErrorCode code);

// SCPI's not-a-number, the answer of a reading that is not there.
inline constexpr std::string_view kNotANumber = "9.91E+37";

// The error queue: the oldest errors are kept; once full, the newest place
// holds -350 and later errors are dropped until the queue is read.
class ErrorQueue {
 public:
  static constexpr std::size_t kCapacity = 16;
  void push(ErrorCode code);
  // The oldest error, or NoError when the queue is empty.
  ErrorCode pop();
  void clear() { queue_.clear(); }
  std::size_t size() const { return queue_.size(); }

 private:
  std::deque<ErrorCode> queue_;
};

// A value in the "%.6E" style (1.234560E-06), whatever the locale.
std::string formatValue(double value);

// What one line asks of the server.
struct Outcome {
  enum class Kind {
    Nothing,        // no answer (a command, an error, an empty line)
    Reply,          // send Reply as one line
    AwaitFresh,     // answer with answerFresh() once Awaited is served after After
    AwaitComplete,  // answer "1" once no request of the program is pending
  };
  Kind What = Kind::Nothing;
  std::string Reply;
  Panel Awaited = Panel::Current;
  std::uint64_t After = 0;  // the panel's service count when the query came
};

class Session {
 public:
  // version: the program's version, the fourth field of *IDN?.
  Session(Commands& commands, const ReadingsFeed& feed, std::string version);

  Outcome execute(std::string_view line);
  // The answer to an awaited MEASure query, from the fresh reading.
  std::string answerFresh(const Reading& reading);
  // The answer to an awaited MEASure query that saw no fresh reading in time.
  std::string answerTimeout();

  ErrorQueue& errors() { return errors_; }

 private:
  struct Entry;
  static const Entry kTable[];

  // Handlers of the table; each returns its outcome.
  Outcome identify(const std::string&);
  Outcome clearStatus(const std::string&);
  Outcome operationComplete(const std::string&);
  Outcome measureCurrent(const std::string&);
  Outcome measurePeak(const std::string&);
  Outcome fetchCurrent(const std::string&);
  Outcome fetchPeak(const std::string&);
  Outcome setCurrentRange(const std::string& parameter);
  Outcome setPeakRange(const std::string& parameter);
  Outcome currentRange(const std::string&);
  Outcome peakRange(const std::string&);
  Outcome currentAuto(const std::string&);
  Outcome peakAuto(const std::string&);
  Outcome setGain(const std::string& parameter);
  Outcome gain(const std::string&);
  Outcome chainGain(const std::string&);
  Outcome nextError(const std::string&);
  Outcome device(const std::string&);

  Outcome measure(Panel panel);
  Outcome fetch(Panel panel);
  Outcome setRange(Panel panel, const std::string& parameter);
  Outcome range(Panel panel);
  Outcome fail(ErrorCode code);
  std::string missing();

  Commands& commands_;
  const ReadingsFeed& feed_;
  std::string version_;
  ErrorQueue errors_;
};

}  // namespace velmora::scpi
