// The readings log: a CSV file with one row per panel service, each row handed
// to the system in one write as it comes and taken back off the file when it
// cannot be written whole (a full disk), so that no torn row is left behind.
// Columns: seconds since start, panel (current, peak, gain), raw counts and
// gain code read, the range in force (the caption of its option button), the
// read-out exactly as shown and its unit; the last four are empty where a
// panel has none. Fields are quoted as CSV requires; lines end in CR LF.
// An existing file is appended to, never overwritten; the header is written
// only into an empty file, and a file whose last line has no line end gets
// one first. Each run starts its rows with a "run started" event row that
// holds the wall-clock time; seconds count from each run's start.
// Depends on channels/AppendFile, channels/IGrpM, channels/VGrpM, frontend/MeterModel and frontend/Readings.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "channels/AppendFile.hpp"
#include "channels/ChannelEngine.hpp"
#include "channels/IGrpM.hpp"
#include "channels/VGrpM.hpp"
#include "frontend/MeterModel.hpp"
#include "frontend/Readings.hpp"

namespace velmora {

struct ReadingsRow {
  double Seconds = 0;
  std::string Panel;
  std::string Counts;
  std::string GainCode;
  std::string Range;
  std::string Readout;
  std::string Unit;
  bool operator==(const ReadingsRow&) const = default;
};

// The row of a current or peak-level service, from the engine's state and the
// texts of its panel model.
ReadingsRow channelRow(double seconds, const ChannelEngine& engine);
inline ReadingsRow currentRow(double seconds, const IGrpM& igrp) { return channelRow(seconds, igrp.engine()); }
inline ReadingsRow peakRow(double seconds, const VGrpM& vgrp) { return channelRow(seconds, vgrp.engine()); }
// The row of an output gain service: the gain factor read-out (lblPGrpGain),
// with the overall gain caption (lblPGrpGnFctr) in the unit column.
ReadingsRow gainRow(double seconds, std::string_view gainText, std::string_view overallGainText);
inline ReadingsRow gainRow(double seconds, const GainPanelModel& panel) {
  return gainRow(seconds, panel.Gain.Caption, panel.OverallGain.Caption);
}

// The row of an event: its text in the read-out column, "event" in the panel
// column, the rest empty.
ReadingsRow eventRow(double seconds, std::string_view event);
// The events of the device.
inline constexpr std::string_view kDeviceLostEvent = "device lost";
inline constexpr std::string_view kDeviceBackEvent = "device back";
// The events of one converter, named by its panel (current or peak level):
// "no answer from the current converter", "the current converter answers again",
// and the same for "the peak-level converter".
constexpr std::string_view noAnswerEvent(Panel converter) {
  return converter == Panel::Peak ? "no answer from the peak-level converter" : "no answer from the current converter";
}
constexpr std::string_view answersAgainEvent(Panel converter) {
  return converter == Panel::Peak ? "the peak-level converter answers again" : "the current converter answers again";
}
// The event that opens each run's rows: "run started 2026-12-21T15:40:12+01:00",
// the wall-clock time to the second in the local time zone, with its offset
// from UTC (ISO 8601).
std::string runStartedEvent(std::chrono::system_clock::time_point started);
// The same, followed by "; " and what the run says of itself (the program's
// name and version, the instrument): "run started ...; Velmora 1.0.0;
// instrument 12345678". Semicolons, so that the field needs no quotes.
std::string runStartedEvent(std::chrono::system_clock::time_point started, std::string_view about);

// One CSV field: quoted when it holds a comma, a quote, CR or LF, with each
// quote doubled.
std::string csvField(std::string_view text);
// One CSV line without its line end; seconds with three decimals.
std::string csvLine(const ReadingsRow& row);

inline constexpr std::string_view kReadingsHeader = "seconds,panel,counts,gain_code,range,readout,unit";

class ReadingsLog {
 public:
  ReadingsLog();
  ~ReadingsLog();
  ReadingsLog(const ReadingsLog&) = delete;
  ReadingsLog& operator=(const ReadingsLog&) = delete;

  // Opens path for appending, writes the header into an empty file and a line
  // end after a last line without one. Returns an empty text on success, else
  // what went wrong (the log is then closed):
  //   "Cannot open the readings log <path>: <reason>"
  //   "Cannot write the readings log <path>: <reason>"
  // Marks no run: for a check that the log can be written.
  std::string open(const std::string& path);
  // The same, then the run's first row: the "run started" event at seconds
  // (the program's seconds at the open) with the wall-clock time started and,
  // when given, what the run says of itself (see runStartedEvent).
  std::string open(const std::string& path, double seconds, std::chrono::system_clock::time_point started,
                   std::string_view about = {});
  // Appends one row, whole or not at all. Empty text, or
  //   "Cannot write the readings log <path>: <reason>"
  //   "The readings log is not open"
  std::string write(const ReadingsRow& row);
  void close();
  bool isOpen() const { return file_.isOpen(); }
  // Whether the log's path still leads to the file it writes (see AppendFile::atPath).
  bool atPath() const { return file_.atPath(); }
  const std::string& path() const { return file_.path(); }

 private:
  // Opens path, writes the header or ends a torn last line, then the marker
  // line if one is given.
  std::string start(const std::string& path, std::string_view marker);

  AppendFile file_{"readings log"};
};

}  // namespace velmora
