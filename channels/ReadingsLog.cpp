#include "channels/ReadingsLog.hpp"

#include <cerrno>
#include <cstring>

#include "text/StringM.hpp"

namespace velmora {

ReadingsRow fntChannelRow(double seconds, const ChannelEngine& engine) {
  const ChannelPanelModel& panel = engine.panel();
  const RangeEntry& range = engine.table().ranges[static_cast<std::size_t>(engine.range())];
  return {seconds,
          std::string(engine.table().logName),
          std::to_string(engine.counts()),
          std::to_string(engine.gainRead()),
          std::string(fntTrimBlanks(range.option)),
          panel.Readout.Caption,
          panel.Unit.Caption};
}

ReadingsRow fntGainRow(double seconds, std::string_view gainText, std::string_view overallGainText) {
  return {seconds, "gain", {}, {}, {}, std::string(gainText), std::string(overallGainText)};
}

std::string fntCsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string fntCsvLine(const ReadingsRow& row) {
  std::string line = fntFormatPattern(row.Seconds, "0.000");
  for (const std::string* field : {&row.Panel, &row.Counts, &row.GainCode, &row.Range, &row.Readout, &row.Unit}) {
    line += ',';
    line += fntCsvField(*field);
  }
  return line;
}

ReadingsLog::ReadingsLog() = default;

ReadingsLog::~ReadingsLog() { close(); }

std::string ReadingsLog::open(const std::string& path) {
  close();
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return "Cannot open the readings log " + path + ": " + std::strerror(errno);
  file_ = file;
  path_ = path;
  // Appending never loses an earlier log; only a new or empty file gets the header.
  if (std::fseek(file_, 0, SEEK_END) == 0 && std::ftell(file_) == 0) {
    std::string error = writeLine(kReadingsHeader);
    if (!error.empty()) {
      close();
      return error;
    }
  }
  return {};
}

std::string ReadingsLog::write(const ReadingsRow& row) {
  if (file_ == nullptr) return "The readings log is not open";
  return writeLine(fntCsvLine(row));
}

std::string ReadingsLog::writeLine(std::string_view line) {
  std::string text(line);
  text += "\r\n";
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
    const int code = errno;
    std::clearerr(file_);
    return "Cannot write the readings log " + path_ + ": " + (code != 0 ? std::strerror(code) : "write failed");
  }
  return {};
}

void ReadingsLog::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace velmora
