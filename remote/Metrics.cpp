/*
 * Keeps the newest readings and instrument state and renders them as a Prometheus text page, with
 * the HTTP answers that carry it. Two feed subscriptions end in the take overloads, which update
 * the stored values and counters; text() only reads these, so asking for a page changes nothing. A
 * value that is not known is kept as an empty optional and its sample is left out, so a stale
 * number is not repeated. The HTTP functions hold no state: httpAnswer gets the request head and a
 * finished page as text.
 */
#include "remote/Metrics.hpp"

#include <charconv>
#include <cmath>

#include "channels/ChannelTable.hpp"

namespace velmora::scpi {

namespace {

// Full scale of a range in force, in the unit Prometheus speaks; divided, so
// that 1.25 uA is 1.25e-06 A to the last digit.
std::optional<double> fullScale(const ChannelTable& table, std::int16_t range, double perSi) {
  // A range outside the table gives no value instead of an out-of-bounds read; the range gauge
  // then has no sample.
  if (range < 0 || static_cast<std::size_t>(range) >= table.Ranges.size()) return std::nullopt;
  return table.Ranges[static_cast<std::size_t>(range)].FullScale / perSi;
}

struct Family {
  std::string_view Name;
  std::string_view Type;
  std::string_view Help;
};

void head(std::string& page, const Family& f) {
  page += "# HELP ";
  page += f.Name;
  page += ' ';
  page += f.Help;
  page += "\n# TYPE ";
  page += f.Name;
  page += ' ';
  page += f.Type;
  page += '\n';
}

// The labels go in as they are, so they must already be escaped and joined by commas.
void sample(std::string& page, std::string_view name, const std::string& labels, double value) {
  page += name;
  page += '{';
  page += labels;
  page += "} ";
  page += metricValue(value);
  page += '\n';
}

// Each extra header must bring its own CR LF, because the empty line that ends the head follows
// directly.
std::string response(int status, std::string_view reason, std::string_view extraHeaders, std::string_view type,
                     const std::string& body) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " ";
  r += reason;
  r += "\r\nContent-Type: ";
  r += type;
  r += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  r += extraHeaders;
  r += "\r\n";
  r += body;
  return r;
}

HttpAnswer plain(int status, std::string_view reason, std::string_view extraHeaders = {}) {
  return {status, response(status, reason, extraHeaders, "text/plain; charset=utf-8", std::string(reason) + "\n")};
}

}  // namespace

// The latest state is taken at once, so the page need not wait for a state change. The callbacks
// hold this, so the object must stay at its address until the destructor unsubscribes them.
MetricsPage::MetricsPage(ReadingsFeed& readings, StateFeed& states) : readings_(readings), states_(states) {
  take(states_.latest());
  readingsHandle_ = readings_.subscribe([this](const Reading& r) { take(r); });
  statesHandle_ = states_.subscribe([this](const InstrumentState& s) { take(s); });
}

MetricsPage::~MetricsPage() {
  readings_.unsubscribe(readingsHandle_);
  states_.unsubscribe(statesHandle_);
}

void MetricsPage::take(const InstrumentState& state) {
  state_ = state;
  haveState_ = true;
  // An empty serial does not erase the last one, so the samples keep their label after the device
  // has gone.
  if (!state.Serial.empty()) lastSerial_ = state.Serial;
  // A device gone, or a converter silent: its readings are not there.
  if (!state.DeviceUsable || !state.CurrentAnswering) currentAmperes_.reset();
  if (!state.DeviceUsable || !state.PeakAnswering) peakVolts_.reset();
}

// Only services are counted as readings. One without an answer still counts, but clears its
// measured value; the range is updated either way.
void MetricsPage::take(const Reading& r) {
  if (r.Kind == ReadingKind::DeviceLost) {
    ++deviceLost_;
    currentAmperes_.reset();
    peakVolts_.reset();
    return;
  }
  if (r.Kind != ReadingKind::Service) return;
  const bool measured = r.DeviceUsable && r.Answered;
  switch (r.Source) {
    case Panel::Current:
      ++currentReadings_;
      // The reading comes in microamperes: 2.5 becomes 2.5e-06 A.
      currentAmperes_ = measured ? std::optional<double>(r.Value / 1e6) : std::nullopt;
      currentRangeAmperes_ = fullScale(kCurrentChannel, r.Range, 1e6);
      break;
    case Panel::Peak:
      ++peakReadings_;
      peakVolts_ = measured ? std::optional<double>(r.Value) : std::nullopt;
      peakRangeVolts_ = fullScale(kPeakChannel, r.Range, 1.0);
      break;
    case Panel::Gain:
      ++gainReadings_;
      gainFactor_ = r.Value;
      break;
  }
}

// Simulation wins over any serial, then the present serial, then the last one seen; NONE appears
// only while none has been seen.
std::string MetricsPage::serial() const {
  if (state_.Simulated) return "SIMULATED";
  if (!state_.Serial.empty()) return state_.Serial;
  return lastSerial_.empty() ? "NONE" : lastSerial_;
}

std::string MetricsPage::text() const {
  const std::string serialLabel = "serial=\"" + metricLabel(serial()) + "\"";
  std::string page;
  // Without a value the family keeps its HELP and TYPE lines and just lacks the sample.
  const auto gauge = [&](const Family& f, const std::optional<double>& value) {
    head(page, f);
    if (value) sample(page, f.Name, serialLabel, *value);
  };
  gauge({"velmora_current_amperes", "gauge", "Photodiode DC current, offset added, as the panel shows it."},
        currentAmperes_);
  gauge({"velmora_peak_volts", "gauge", "Peak signal+noise level, offset added, as the panel shows it."}, peakVolts_);
  gauge({"velmora_gain_factor", "gauge", "Output gain factor shown, 0.01 to 1."}, gainFactor_);
  gauge({"velmora_range_upper_amperes", "gauge", "Full scale of the current range in force."}, currentRangeAmperes_);
  gauge({"velmora_peak_range_upper_volts", "gauge", "Full scale of the peak-level range in force."}, peakRangeVolts_);
  gauge({"velmora_device_up", "gauge", "1 while the instrument's USB device is open and answering."},
        haveState_ ? std::optional<double>(state_.DeviceUsable ? 1 : 0) : std::nullopt);
  head(page, {"velmora_converter_answering", "gauge", "1 while a converter acknowledges its reads."});
  // With no usable device the converters' condition is unknown, so no sample is written rather
  // than a 0.
  if (state_.DeviceUsable) {
    sample(page, "velmora_converter_answering", serialLabel + ",converter=\"current\"",
           state_.CurrentAnswering ? 1 : 0);
    sample(page, "velmora_converter_answering", serialLabel + ",converter=\"peak\"", state_.PeakAnswering ? 1 : 0);
  }
  head(page, {"velmora_readings_total", "counter", "Panel services since the program started."});
  sample(page, "velmora_readings_total", serialLabel + ",channel=\"current\"", static_cast<double>(currentReadings_));
  sample(page, "velmora_readings_total", serialLabel + ",channel=\"peak\"", static_cast<double>(peakReadings_));
  sample(page, "velmora_readings_total", serialLabel + ",channel=\"gain\"", static_cast<double>(gainReadings_));
  head(page, {"velmora_device_lost_total", "counter", "Times the device was lost since the program started."});
  sample(page, "velmora_device_lost_total", serialLabel, static_cast<double>(deviceLost_));
  return page;
}

// Without a precision, to_chars gives the shortest text that reads back as the same double,
// whatever the locale; 32 characters hold any such text. NaN and the infinities are handled first
// because the page format spells them differently.
std::string metricValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// One pass over the input, so the backslashes added here are not escaped again: a"b becomes a\"b.
std::string metricLabel(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Returns the length of the head with its empty line: "GET / HTTP/1.1" with two CR LF gives 14 + 4
// = 18. Bare line feeds are accepted too, and whichever empty line comes first counts, so one
// further on in the buffer does not move the end.
std::optional<std::size_t> requestHeadEnd(std::string_view buffer) {
  const std::size_t crlf = buffer.find("\r\n\r\n");
  const std::size_t lf = buffer.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return std::nullopt;
  if (lf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lf)) return crlf + 4;
  return lf + 2;
}

HttpAnswer httpTooLarge() { return plain(431, "Request Header Fields Too Large"); }

HttpAnswer httpAnswer(std::string_view head, const std::string& page) {
  const std::size_t lineEnd = head.find('\n');
  std::string_view line = head.substr(0, lineEnd);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t sp1 = line.find(' ');
  // A missing first space is passed on as npos, so the single test below covers both spaces.
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.substr(sp2 + 1).rfind("HTTP/1.", 0) != 0) return plain(400, "Bad Request");
  const std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // The query is cut off, so /metrics?x=1 is served like /metrics. The path is tested before the
  // method: a POST to another path gets 404, not 405.
  target = target.substr(0, target.find('?'));
  if (target != "/metrics") return plain(404, "Not Found");
  // The page only tells: no method that would change something is served.
  if (method != "GET") return plain(405, "Method Not Allowed", "Allow: GET\r\n");
  return {200, response(200, "OK", {}, "text/plain; version=0.0.4; charset=utf-8", page)};
}

}  // namespace velmora::scpi
