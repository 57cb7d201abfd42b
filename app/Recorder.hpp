// What the program writes down beside the instrument: the readings log (one
// row per current and peak-level service and per change of the gain panel,
// fed from the readings feed; a row for the device lost and back and for a
// start without one, none for the current and peak level while no device is
// usable; each run's marker names the program's version and the instrument),
// and the raw bus trace. A log or trace that cannot be written any more is
// closed, the user told by a notice that does not stop the poll cycle, and
// the published state (and with it the caption) says so until the next start.
// Depends on channels/ReadingsLog, frontend/Readings, frontend/Caption and app/AppShell.
//
// Errors: startLog / startTrace return the text of what went wrong, empty on
// success; a failed trace write also goes to standard error.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/AppShell.hpp"
#include "app/LaunchM.hpp"
#include "app/SetupM.hpp"
#include "channels/ReadingsLog.hpp"
#include "frontend/Caption.hpp"
#include "frontend/Readings.hpp"

namespace velmora {

// The event row that begins a log continued in a new file at its path, before
// what the run says of itself (its start, version and instrument).
inline constexpr std::string_view kLogContinuedEvent =
    "log continued in a new file: its path no longer led to the file written before";
inline constexpr std::string_view kLogReopenedEvent = "log reopened";

// The log row of one panel service.
ReadingsRow readingsRow(const Reading& reading);

class Recorder {
 public:
  // shell: the windows, for the notices; null without windows (the notices
  // then go to standard error only).
  Recorder(AppShell* shell, bool simulated);
  // The program's seconds, for the run marker a log starts with; default 0.
  void setClock(std::function<double()> seconds) { seconds_ = std::move(seconds); }
  // Whether the device reads (the published state's), for the event row of
  // a log started without one; and what to call when a fact of the state
  // changed here (logging, a log or trace that stopped).
  void setDeviceReading(std::function<bool()> reading) { deviceReading_ = std::move(reading); }
  void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The command line's --trace and --log files (either may be empty): an
  // empty text, or what went wrong (then both are closed again).
  std::string startFiles(const std::string& tracePath, const std::string& logPath);
  // Readings log (--log, "&Log Readings..."): a log already open is closed first.
  std::string startLog(const std::string& path);
  void stopLog();
  // Opens the log again at its path, for a log rotator's SIGHUP: the file now
  // there (a new one gets the header) gets the event row "log reopened".
  void reopenLog();
  // How often the log's path is checked: a log whose file was removed, moved
  // away or replaced goes on in a new file at its path, with the header and
  // the event row of kLogContinuedEvent; one that cannot be opened there stops.
  static constexpr double kPathCheckSeconds = 0.5;
  bool logging() const { return log_.isOpen(); }
  // The readings log's path while logging.
  const std::string& logPath() const { return log_.path(); }
  // A reading of the feed: a panel service becomes a log row while logging
  // (the current and peak level only while the device is usable); the device
  // lost and back and the converters' silence become event rows.
  void record(const Reading& reading);
  // The start found no device: a log already open gets the no-device row.
  void noteNoDevice();
  // The instrument the run measures: its serial number, or "simulated". Each
  // run's marker row names it with the program's version; a change while
  // logging (another device opened) is an event row "instrument <text>".
  void setInstrument(const std::string& text);
  // Why no device is usable (which one the setup asks for, and why it is not
  // open), for the event row "no device: <why>" that a log gets when it
  // starts, or the program starts, without one.
  void setNoDeviceReason(const std::string& why) { noDeviceReason_ = why; }
  // Bus trace (--trace): every stream written, raw.
  std::string startTrace(const std::string& path);
  void trace(std::span<const std::uint8_t> bytes);

  // A log or trace closed because it could not be written any more.
  bool logStopped() const { return logFailed_; }
  bool traceStopped() const { return traceFailed_; }
  // Closes the log and the trace (shutdown).
  void close();

 private:
  void changed();
  void writeRow(const ReadingsRow& row);
  // Checks, at most every kPathCheckSeconds, that the log's path leads to its file.
  void followLogPath();
  // Opens the log again at its path with an event row; a failure stops logging.
  void reopen(double seconds, const std::string& event);
  // A log that cannot go on: closed, the caption, standard error and a notice say so.
  void logStopped(const std::string& error);
  std::string aboutRun() const;
  std::string noDeviceEvent() const;

  AppShell* shell_;
  bool simulated_;
  std::function<double()> seconds_;
  ReadingsLog log_;
  TraceFile trace_;
  std::function<bool()> deviceReading_;
  std::function<void()> changed_;
  std::string instrument_;
  std::string loggedInstrument_;  // the instrument the log last named
  std::string noDeviceReason_;
  // The gain panel's read-out and unit in the log's last gain row: a gain row
  // is written only when they change.
  std::optional<std::pair<std::string, std::string>> loggedGain_;
  std::optional<double> pathCheckedAt_;
  std::chrono::system_clock::time_point started_{};  // when the log was started
  bool logFailed_ = false;
  bool traceFailed_ = false;
};

}  // namespace velmora
