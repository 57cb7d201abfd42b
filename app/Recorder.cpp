/*
 * Writes readings and device events to a log file, bus bytes to a trace file, and tells the state
 * of both in the main window's caption. record() is the way in for readings: it first makes sure
 * the log is still the file at its path, then turns events into event rows and readings into
 * channel or gain rows. Rows pass through writeRow(), where a write error ends the log through
 * logStopped() while measuring continues. The caption is rebuilt as a whole from the stored flags,
 * so whatever changes a flag has to call updateCaption().
 */
#include "app/Recorder.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "velmora/Version.hpp"

namespace velmora {

ReadingsRow readingsRow(const Reading& reading) {
  switch (reading.Source) {
    case Panel::Gain: return gainRow(reading.Seconds, reading.Readout, reading.Unit);
    // Current and peak readings share the code below and differ only in their channel table.
    case Panel::Current:
    case Panel::Peak: break;
  }
  const ChannelTable& table = reading.Source == Panel::Current ? kCurrentChannel : kPeakChannel;
  return {reading.Seconds,
          std::string(table.LogName),
          countsText(reading.Counts),
          std::to_string(reading.GainCode),
          reading.RangeText,
          reading.Readout,
          reading.Unit};
}

Recorder::Recorder(AppShell* shell, bool simulated, std::string serial)
    : shell_(shell), simulated_(simulated), serial_(std::move(serial)) {}

// An empty path means that file is not wanted. The log is started only if the trace gave no error,
// and an error in either closes both, so a failed start leaves neither file open.
std::string Recorder::startFiles(const std::string& tracePath, const std::string& logPath) {
  std::string error = tracePath.empty() ? std::string() : startTrace(tracePath);
  if (error.empty() && !logPath.empty()) error = startLog(logPath);
  if (!error.empty()) close();
  return error;
}

std::string Recorder::startLog(const std::string& path) {
  log_.close();
  logFailed_ = false;
  // Every run that logs starts with a row saying when, by the wall clock.
  const double now = seconds_ ? seconds_() : 0.0;
  started_ = std::chrono::system_clock::now();
  std::string error = log_.open(path, now, started_, aboutRun());
  // The file's opening already names the instrument, so setInstrument() adds a row only for a
  // different one. The gain is forgotten, so that the new log gets the gain in force even if it
  // has not changed.
  loggedInstrument_ = instrument_;
  loggedGain_.reset();
  pathCheckedAt_ = now;
  // A log started without a device says why no readings come.
  if (error.empty() && !deviceUsable_) writeRow(eventRow(now, noDeviceEvent()));
  updateCaption();
  return error;
}

void Recorder::stopLog() {
  log_.close();
  logFailed_ = false;
  updateCaption();
}

std::string Recorder::aboutRun() const { return "Velmora " VELMORA_VERSION "; instrument " + instrument_; }

void Recorder::reopenLog() {
  if (log_.isOpen()) reopen(seconds_ ? seconds_() : 0.0, std::string(kLogReopenedEvent));
}

void Recorder::followLogPath() {
  if (!log_.isOpen()) return;
  const double now = seconds_ ? seconds_() : 0.0;
  // Looks at the path at most once per kPathCheckSeconds. A clock that has gone back, say from 50
  // s to 3 s, triggers a check at once, as the difference would otherwise stay negative for a long
  // time.
  if (pathCheckedAt_ && now - *pathCheckedAt_ < kPathCheckSeconds && now >= *pathCheckedAt_) return;
  pathCheckedAt_ = now;
  if (log_.atPath()) return;
  reopen(now, std::string(kLogContinuedEvent));
}

void Recorder::reopen(double seconds, const std::string& event) {
  const std::string path = log_.path();
  log_.close();
  const std::string error = log_.open(path);
  if (!error.empty()) {
    logStopped(error);
    return;
  }
  pathCheckedAt_ = seconds;
  // The reopened file may be a new one without any gain row, so the next gain reading is written
  // again.
  loggedGain_.reset();
  // The file says what it continues: the run's start, version and instrument.
  writeRow(eventRow(seconds, event + "; " + runStartedEvent(started_, aboutRun())));
  // The row just written may have failed and closed the log; then logStopped() has already
  // reported it.
  if (log_.isOpen()) std::fprintf(stderr, "Velmora: the readings log %s: %s\n", path.c_str(), event.c_str());
}

void Recorder::record(const Reading& reading) {
  // Done before any row is written, so that this reading already goes to the file now at the path.
  followLogPath();
  switch (reading.Kind) {
    case ReadingKind::DeviceLost:
    case ReadingKind::DeviceBack: {
      const bool back = reading.Kind == ReadingKind::DeviceBack;
      if (deviceUsable_ != back) {
        deviceUsable_ = back;
        // Silence noted for a converter belongs to the earlier connection and must not show up in
        // the caption after the change.
        silent_ = {};
        updateCaption();
      }
      if (log_.isOpen()) writeRow(eventRow(reading.Seconds, back ? kDeviceBackEvent : kDeviceLostEvent));
      return;
    }
    case ReadingKind::NoAnswer:
    case ReadingKind::Answering: {
      const bool answering = reading.Kind == ReadingKind::Answering;
      const bool current = reading.Source == Panel::Current;
      // Index 0 stands for the current panel and 1 for the peak one; silence on the peak panel
      // sets silent_[1] and leaves silent_[0] alone.
      silent_[current ? 0 : 1] = !answering;
      updateCaption();
      if (log_.isOpen()) {
        writeRow(
            eventRow(reading.Seconds, answering ? answersAgainEvent(reading.Source) : noAnswerEvent(reading.Source)));
      }
      return;
    }
    case ReadingKind::Layout: return;
    case ReadingKind::Service: break;
  }
  if (!log_.isOpen()) return;
  // Without a device, or from a converter that does not answer, there is no
  // reading: the log keeps the gap instead.
  if (reading.Source != Panel::Gain && (!reading.DeviceUsable || !reading.Answered)) return;
  if (reading.Source == Panel::Gain) {
    // The gain panel is shown again and again; the log keeps only its changes.
    std::pair<std::string, std::string> shown{reading.Readout, reading.Unit};
    if (loggedGain_ == shown) return;
    loggedGain_ = std::move(shown);
  }
  writeRow(readingsRow(reading));
}

void Recorder::writeRow(const ReadingsRow& row) {
  const std::string error = log_.write(row);
  if (!error.empty()) logStopped(error);
}

void Recorder::logStopped(const std::string& error) {
  // A log that cannot be written any more is closed and the user told, so
  // that nobody trusts a file that stopped growing; measuring goes on.
  log_.close();
  logFailed_ = true;
  updateCaption();
  std::fprintf(stderr, "Velmora: %s; logging stopped\n", error.c_str());
  if (shell_ != nullptr)
    shell_->showNotice("Velmora Readings Log", error + "\nLogging has stopped; the readings go on.");
}

void Recorder::setSetupUsb(SetupUsb usb) {
  if (setupUsb_ == usb) return;
  setupUsb_ = usb;
  if (shell_ != nullptr) shell_->setCaption(caption());
}

void Recorder::setDeviceUsable(bool usable) {
  // Only a real change goes on, so repeated calls add no further rows. Losing the device is logged
  // here; its return is not, and just updates the caption.
  if (deviceUsable_ == usable) return;
  deviceUsable_ = usable;
  if (!usable) silent_ = {};
  if (!usable && log_.isOpen()) writeRow(eventRow(seconds_ ? seconds_() : 0.0, noDeviceEvent()));
  updateCaption();
}

void Recorder::setInstrument(const std::string& text) {
  // Stored even without an open log, because the next startLog() names the instrument in the
  // file's opening.
  instrument_ = text;
  if (!log_.isOpen() || text == loggedInstrument_) return;
  loggedInstrument_ = text;
  writeRow(eventRow(seconds_ ? seconds_() : 0.0, "instrument " + text));
}

std::string Recorder::noDeviceEvent() const {
  return noDeviceReason_.empty() ? std::string("no device") : "no device: " + noDeviceReason_;
}

std::string Recorder::startTrace(const std::string& path) {
  traceFailed_ = false;
  return trace_.open(path);
}

void Recorder::trace(std::span<const std::uint8_t> bytes) {
  if (!trace_.isOpen()) return;
  const std::string error = trace_.write(bytes);
  if (error.empty()) return;
  std::fprintf(stderr, "Velmora: %s; tracing stopped\n", error.c_str());
  traceFailed_ = true;
  updateCaption();
  if (shell_ != nullptr) shell_->showNotice("Velmora Bus Trace", error + "\nTracing has stopped; the readings go on.");
}

std::string Recorder::caption() const {
  std::string caption(kMainCaption);
  if (!serial_.empty()) caption += std::string(kInstrumentNote) + serial_;
  if (simulated_) caption += kSimulatedNote;
  // The setup notes explain a missing device and appear only then; the note on silent converters
  // needs a device that is there.
  if (!deviceUsable_) {
    caption += kNoDeviceNote;
    if (setupUsb_ == SetupUsb::NoUsbKey) caption += kNoUsbKeyNote;
    if (setupUsb_ == SetupUsb::NoFile) caption += kNoSetupFileNote;
    if (setupUsb_ == SetupUsb::Unusable) caption += kSetupUnusableNote;
  } else if (silent_[0] || silent_[1]) {
    caption += kNotAnsweringNote;
  }
  if (log_.isOpen()) {
    caption += " - logging to " + std::filesystem::path(log_.path()).filename().string();
  } else if (logFailed_) {
    caption += kLogStoppedNote;
  }
  if (traceFailed_) caption += kTraceStoppedNote;
  const auto note = [&caption](std::string_view text, const std::array<bool, 2>& on) {
    // The panel is named only when one of the two is on: {true, false} adds " (current)", while
    // {true, true} adds the text alone.
    if (!on[0] && !on[1]) return;
    caption += text;
    if (on[0] != on[1]) caption += on[0] ? " (current)" : " (peak level)";
  };
  // Both on the same panels: one note, so that the caption stays short.
  if (averaging_ == null_ && (null_[0] || null_[1])) {
    // Joins both texts with " and", dropping the first two characters of kNullNote, which must
    // therefore be dispensable. With both at {true, false} there is one note ending in "
    // (current)"; {true, false} and {true, true} give two notes.
    note(std::string(kAveragingNote) + " and" + std::string(kNullNote).substr(2), null_);
  } else {
    note(kAveragingNote, averaging_);
    note(kNullNote, null_);
  }
  return caption;
}

// Leaves the caption and the failure flags as they are; a caller that wants them changed has to do
// so itself.
void Recorder::close() {
  log_.close();
  trace_.close();
}

void Recorder::setReadingMath(std::array<bool, 2> averaging, std::array<bool, 2> null) {
  if (averaging == averaging_ && null == null_) return;
  averaging_ = averaging;
  null_ = null;
  updateCaption();
}

void Recorder::updateCaption() {
  if (shell_ != nullptr) shell_->setCaption(caption());
}

}  // namespace velmora
