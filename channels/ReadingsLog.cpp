#include "channels/ReadingsLog.hpp"

#include "text/StringM.hpp"

namespace velmora {

ReadingsRow channelRow(double seconds, const ChannelEngine& engine) {
  const ChannelPanelModel& panel = engine.panel();
  const RangeEntry& range = engine.table().Ranges[static_cast<std::size_t>(engine.range())];
  return {seconds,
          std::string(engine.table().LogName),
          std::to_string(engine.counts()),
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

std::string csvField(std::string_view text) {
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
  for (const std::string* field : {&row.Panel, &row.Counts, &row.GainCode, &row.Range, &row.Readout, &row.Unit}) {
    line += ',';
    line += csvField(*field);
  }
  return line;
}

ReadingsLog::ReadingsLog() = default;

ReadingsLog::~ReadingsLog() { close(); }

std::string ReadingsLog::open(const std::string& path) {
  std::string error = file_.open(path);
  if (!error.empty()) return error;
  // Appending never loses an earlier log; only a new or empty file gets the header.
  if (file_.empty()) {
    error = writeLine(kReadingsHeader);
    if (!error.empty()) close();
  }
  return error;
}

std::string ReadingsLog::write(const ReadingsRow& row) {
  if (!file_.isOpen()) return "The readings log is not open";
  return writeLine(csvLine(row));
}

std::string ReadingsLog::writeLine(std::string_view line) {
  std::string text(line);
  text += "\r\n";
  return file_.write(text);
}

void ReadingsLog::close() { file_.close(); }

}  // namespace velmora
