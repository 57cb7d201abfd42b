#include "app/Recorder.hpp"

#include <cstdio>
#include <filesystem>

namespace velmora {

ReadingsRow readingsRow(const Reading& reading) {
  switch (reading.Source) {
    case Panel::Gain: return gainRow(reading.Seconds, reading.Readout, reading.Unit);
    case Panel::Current:
    case Panel::Peak: break;
  }
  const ChannelTable& table = reading.Source == Panel::Current ? kCurrentChannel : kPeakChannel;
  return {reading.Seconds,
          std::string(table.LogName),
          std::to_string(reading.Counts),
          std::to_string(reading.GainCode),
          reading.RangeText,
          reading.Readout,
          reading.Unit};
}

Recorder::Recorder(AppShell& shell, bool simulated) : shell_(shell), simulated_(simulated) {}

std::string Recorder::startLog(const std::string& path) {
  log_.close();
  std::string error = log_.open(path);
  updateCaption();
  return error;
}

void Recorder::stopLog() {
  log_.close();
  updateCaption();
}

void Recorder::record(const Reading& reading) {
  if (reading.Kind != ReadingKind::Service || !log_.isOpen()) return;
  const std::string error = log_.write(readingsRow(reading));
  if (error.empty()) return;
  // A log that cannot be written any more is closed and the user told, so
  // that nobody trusts a file that stopped growing.
  log_.close();
  updateCaption();
  shell_.showStopMessage("Velmora Readings Log", error + "\nLogging has stopped.");
}

std::string Recorder::startTrace(const std::string& path) { return trace_.open(path); }

void Recorder::trace(std::span<const std::uint8_t> bytes) {
  if (!trace_.isOpen()) return;
  const std::string error = trace_.write(bytes);
  if (!error.empty()) std::fprintf(stderr, "Velmora: %s; tracing stopped\n", error.c_str());
}

std::string Recorder::caption() const {
  std::string caption(kMainCaption);
  if (simulated_) caption += kSimulatedNote;
  if (log_.isOpen()) caption += " - logging to " + std::filesystem::path(log_.path()).filename().string();
  return caption;
}

void Recorder::close() {
  log_.close();
  trace_.close();
}

void Recorder::updateCaption() { shell_.setCaption(caption()); }

}  // namespace velmora
