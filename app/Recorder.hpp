// What the program writes down beside the instrument: the readings log (one
// row per panel service, fed from the readings feed), the raw bus trace and the
// main window's caption, which names the log while one is written. A log that
// cannot be written any more is closed and the user told with a stop box.
// Depends on channels/ReadingsLog, frontend/Readings and app/AppShell.
//
// Errors: startLog / startTrace return the text of what went wrong, empty on
// success; a failed trace write stops the trace and is written to standard error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/AppShell.hpp"
#include "app/LaunchM.hpp"
#include "channels/ReadingsLog.hpp"
#include "frontend/Readings.hpp"

namespace velmora {

inline constexpr std::string_view kMainCaption = "TransImpedance Amplifier Control";
inline constexpr std::string_view kSimulatedNote = " - simulated instrument";

// The log row of one panel service.
ReadingsRow readingsRow(const Reading& reading);

class Recorder {
 public:
  Recorder(AppShell& shell, bool simulated);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Readings log (--log, "&Log Readings..."): a log already open is closed first.
  std::string startLog(const std::string& path);
  void stopLog();
  bool logging() const { return log_.isOpen(); }
  // A reading of the feed: a panel service becomes a log row while logging.
  void record(const Reading& reading);

  // Bus trace (--trace): every stream written, raw.
  std::string startTrace(const std::string& path);
  void trace(std::span<const std::uint8_t> bytes);

  // The caption: the standard one, the simulation note, the log note.
  std::string caption() const;
  // Closes the log and the trace (shutdown).
  void close();

 private:
  void updateCaption();

  AppShell& shell_;
  bool simulated_;
  ReadingsLog log_;
  TraceFile trace_;
};

}  // namespace velmora
