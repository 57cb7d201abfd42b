// The readings log: a CSV file with one row per panel service, written and
// flushed row by row, so that a crash loses at most the row being written.
// Columns: seconds since start, panel (current, peak, gain), raw counts and
// gain code read, the range in force (the caption of its option button), the
// read-out exactly as shown and its unit; the last four are empty where a
// panel has none. Fields are quoted as CSV requires; lines end in CR LF.
// An existing file is appended to, never overwritten; the header is written
// only into an empty file.
// Depends on channels/AppendFile, channels/IGrpM, channels/VGrpM and channels/MeterModel.
#pragma once

#include <string>
#include <string_view>

#include "channels/AppendFile.hpp"
#include "channels/ChannelEngine.hpp"
#include "channels/IGrpM.hpp"
#include "channels/VGrpM.hpp"
#include "frontend/MeterModel.hpp"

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

// The row of an event of the device: "device lost" or "device back" in the
// read-out column, "event" in the panel column, the rest empty.
inline constexpr std::string_view kDeviceLostEvent = "device lost";
inline constexpr std::string_view kDeviceBackEvent = "device back";
ReadingsRow eventRow(double seconds, std::string_view event);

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

  // Opens path for appending and writes the header into an empty file.
  // Returns an empty text on success, else what went wrong:
  //   "Cannot open the readings log <path>: <reason>"
  //   "Cannot write the readings log <path>: <reason>"
  std::string open(const std::string& path);
  // Appends one row and flushes it. Empty text, or
  //   "Cannot write the readings log <path>: <reason>"
  //   "The readings log is not open"
  std::string write(const ReadingsRow& row);
  void close();
  bool isOpen() const { return file_.isOpen(); }
  const std::string& path() const { return file_.path(); }

 private:
  std::string writeLine(std::string_view line);

  AppendFile file_{"readings log"};
};

}  // namespace velmora
