/*
 * Builds rows from channel, gain and event data, turns them into CSV lines and appends them to a
 * file. Both open calls go through start, which puts the file into a state where a new row begins
 * on its own line; write then adds one line per row. Errors travel as text, and an empty text
 * means success. A log must be opened before write is called.
 */
#include "channels/ReadingsLog.hpp"

#include <cstdio>
#include <ctime>

#include "text/StringM.hpp"

namespace velmora {

ReadingsRow channelRow(double seconds, const ChannelEngine& engine) {
  const ChannelPanelModel& panel = engine.panel();
  const RangeEntry& range = engine.table().Ranges[static_cast<std::size_t>(engine.range())];
  return {seconds,
          std::string(engine.table().LogName),
          countsText(engine.counts()),
          std::to_string(engine.gainRead()),
          std::string(trimBlanks(range.Option)),
          panel.Readout.Caption,
          panel.Unit.Caption};
}

ReadingsRow gainRow(double seconds, std::string_view gainText, std::string_view overallGainText) {
  return {seconds, "gain", {}, {}, {}, std::string(gainText), std::string(overallGainText)};
}

ReadingsRow eventRow(double seconds, std::string_view event) {
  return {seconds, "event", {}, {}, {}, std::string(event), {}};
}

std::string runStartedEvent(std::chrono::system_clock::time_point started) {
  const std::time_t t = std::chrono::system_clock::to_time_t(started);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return "run started";
  // tm_gmtoff is in seconds and negative west of UTC. The sign is split off so that hours and
  // minutes both print positive: -12600 gives -210 minutes, shown as -03:30.
  const long east = local.tm_gmtoff / 60;  // minutes ahead of UTC
  const long offset = east < 0 ? -east : east;
  char text[128];  // room for any year the fields can hold
  std::snprintf(text, sizeof text, "run started %04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, east < 0 ? '-' : '+',
                offset / 60, offset % 60);
  return text;
}

std::string runStartedEvent(std::chrono::system_clock::time_point started, std::string_view about) {
  std::string text = runStartedEvent(started);
  if (!about.empty()) text += "; " + std::string(about);
  return text;
}

std::string csvField(std::string_view text) {
  // Text without special characters passes unquoted; a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string csvLine(const ReadingsRow& row) {
  std::string line = formatPattern(row.Seconds, "0.000");
  // The field order must match the columns of kReadingsHeader. Seconds come first, with a point in
  // every locale, so they never add a comma.
  for (const std::string* field : {&row.Panel, &row.Counts, &row.GainCode, &row.Range, &row.Readout, &row.Unit}) {
    line += ',';
    line += csvField(*field);
  }
  return line;
}

ReadingsLog::ReadingsLog() = default;

ReadingsLog::~ReadingsLog() { close(); }

std::string ReadingsLog::open(const std::string& path) { return start(path, {}); }

std::string ReadingsLog::open(const std::string& path, double seconds, std::chrono::system_clock::time_point started,
                              std::string_view about) {
  // The marker is passed without its line end, which start adds.
  return start(path, csvLine(eventRow(seconds, runStartedEvent(started, about))));
}

std::string ReadingsLog::start(const std::string& path, std::string_view marker) {
  std::string error = file_.open(path);
  if (!error.empty()) return error;
  // Appending never loses an earlier log; only a new or empty file gets the
  // header. A torn last row (a full disk, a crash) or an editor's last line
  // without its line end is ended first, so that the next row starts a line.
  std::string text;
  if (file_.empty()) {
    text = std::string(kReadingsHeader) + "\r\n";
  } else if (const std::optional<char> last = file_.lastByte(); last && *last != '\n') {
    // A last CR needs only its LF to complete the line end; any other byte needs both.
    text = *last == '\r' ? "\n" : "\r\n";
  }
  if (!marker.empty()) {
    text += marker;
    text += "\r\n";
  }
  // Header or line end and the marker go out in a single write, so a failure cannot leave one
  // without the other. A file that already ends in LF, opened without a marker, is not written to
  // at all.
  if (!text.empty()) error = file_.writeWhole(text);
  // Closing here makes isOpen false after a failed start, so later writes report that the log is
  // not open.
  if (!error.empty()) close();
  return error;
}

std::string ReadingsLog::write(const ReadingsRow& row) {
  if (!file_.isOpen()) return "The readings log is not open";
  return file_.writeWhole(csvLine(row) + "\r\n");
}

void ReadingsLog::close() { file_.close(); }

}  // namespace velmora
