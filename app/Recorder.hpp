// What the program writes down beside the instrument: the readings log (one
// row per current and peak-level service and per change of the gain panel,
// fed from the readings feed; a row for the device lost and back and for a
// start without one, none for the current and peak level while no device is
// usable; each run's marker names the program's version and the instrument),
// the raw bus trace and the main window's caption, which says when no device
// is usable and names the log while one is written. A log or trace that cannot
// be written any more is closed, the user told by a notice that does not stop
// the poll cycle, and the caption says so until the next start.
// Depends on channels/ReadingsLog, frontend/Readings and app/AppShell.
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
#include "frontend/Readings.hpp"

namespace velmora {

inline constexpr std::string_view kMainCaption = "TransImpedance Amplifier Control";
inline constexpr std::string_view kSimulatedNote = " - simulated instrument";
// Before the serial number of an instrument named by --serial.
inline constexpr std::string_view kInstrumentNote = " - instrument ";
inline constexpr std::string_view kNoDeviceNote = " - no device";
// After the no-device note, when the setup file does not say which device.
inline constexpr std::string_view kNoUsbKeyNote = " (no USB key in the setup file)";
inline constexpr std::string_view kNoSetupFileNote = " (no setup file)";
inline constexpr std::string_view kSetupUnusableNote = " (setup file not used)";
inline constexpr std::string_view kNotAnsweringNote = " - instrument not answering";
inline constexpr std::string_view kLogStoppedNote = " - logging stopped";
inline constexpr std::string_view kTraceStoppedNote = " - trace stopped";
// While remote control's averaging filter or null is on: the read-outs, the
// log and SCPI show the filtered or nulled value. Either names its panel
// when only one has it ("averaging (current)", "null (peak level)"); both on
// the same panels are one note ("averaging and null (current)").
inline constexpr std::string_view kAveragingNote = " - averaging";
inline constexpr std::string_view kNullNote = " - null";
// The event row that begins a log continued in a new file at its path, before
// what the run says of itself (its start, version and instrument).
inline constexpr std::string_view kLogContinuedEvent =
    "log continued in a new file: its path no longer led to the file written before";
inline constexpr std::string_view kLogReopenedEvent = "log reopened";

// The log row of one panel service.
ReadingsRow readingsRow(const Reading& reading);

class Recorder {
 public:
  // shell: the windows, for the caption and the notices; null without windows
  // (the notices then go to standard error only).
  // serial: the instrument --serial names, shown in the caption right after
  // the standard caption (" - instrument 87654321"); empty: not shown.
  Recorder(AppShell* shell, bool simulated, std::string serial = {});
  // The program's seconds, for the run marker a log starts with; default 0.
  void setClock(std::function<double()> seconds) { seconds_ = std::move(seconds); }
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
  // lost and back become event rows and set the caption's note.
  void record(const Reading& reading);
  // Whether a device is usable, without an event (start-up); the caption's note.
  void setDeviceUsable(bool usable);
  // Whether the setup file names the device; said after the no-device note.
  void setSetupUsb(SetupUsb usb);
  // The instrument the run measures: its serial number, or "simulated". Each
  // run's marker row names it with the program's version; a change while
  // logging (another device opened) is an event row "instrument <text>".
  void setInstrument(const std::string& text);
  // Why no device is usable (which one the setup asks for, and why it is not
  // open), for the event row "no device: <why>" that a log gets when it
  // starts, or the program starts, without one.
  void setNoDeviceReason(const std::string& why) { noDeviceReason_ = why; }
  // Per channel (current, peak level): the averaging filter and the null on,
  // for the caption's notes.
  void setReadingMath(std::array<bool, 2> averaging, std::array<bool, 2> null);

  // Bus trace (--trace): every stream written, raw.
  std::string startTrace(const std::string& path);
  void trace(std::span<const std::uint8_t> bytes);

  // The caption: the standard one, the simulation note, the no-device note
  // (or that the instrument does not answer), the log note (or that logging
  // stopped), the note of a stopped trace, the averaging and null notes.
  std::string caption() const;
  // Closes the log and the trace (shutdown).
  void close();

 private:
  void updateCaption();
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
  std::string serial_;
  std::function<double()> seconds_;
  ReadingsLog log_;
  TraceFile trace_;
  bool deviceUsable_ = true;
  SetupUsb setupUsb_ = SetupUsb::Named;
  // Per converter (current, peak): its reads are not acknowledged.
  std::array<bool, 2> silent_{};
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
  std::array<bool, 2> averaging_{};
  std::array<bool, 2> null_{};
};

}  // namespace velmora
