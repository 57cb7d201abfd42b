// The instrument's readings as a Prometheus server scrapes them: a page in
// the text exposition format (version 0.0.4), kept from the readings and
// state feeds, and the one HTTP exchange the metrics server speaks
// (GET /metrics; anything else 404 or 405). Read-only: nothing here changes
// the instrument. Plain C++ over frontend/ and channels/ChannelTable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/Readings.hpp"
#include "frontend/State.hpp"

namespace velmora::scpi {

// What the page shows, as the feeds last told it.
class MetricsPage {
 public:
  // Subscribes to both feeds; they must outlive the page.
  MetricsPage(ReadingsFeed& readings, StateFeed& states);
  ~MetricsPage();
  MetricsPage(const MetricsPage&) = delete;
  MetricsPage& operator=(const MetricsPage&) = delete;

  // The whole page. A reading that is not there (no device, a converter that
  // does not answer, none yet) is left out, never shown stale.
  std::string text() const;

  // The instrument's label: its serial number, "SIMULATED" for the
  // simulator, the last serial seen while the device is away, else "NONE".
  std::string serial() const;

 private:
  void take(const Reading& reading);
  void take(const InstrumentState& state);

  ReadingsFeed& readings_;
  StateFeed& states_;
  ReadingsFeed::Handle readingsHandle_ = 0;
  StateFeed::Handle statesHandle_ = 0;
  InstrumentState state_{};
  bool haveState_ = false;
  std::string lastSerial_;
  std::optional<double> currentAmperes_;
  std::optional<double> peakVolts_;
  std::optional<double> currentRangeAmperes_;
  std::optional<double> peakRangeVolts_;
  std::optional<double> gainFactor_;
  std::uint64_t currentReadings_ = 0;
  std::uint64_t peakReadings_ = 0;
  std::uint64_t gainReadings_ = 0;
  std::uint64_t deviceLost_ = 0;
};

// A number as the exposition format writes it: the shortest text that reads
// back the same, NaN, +Inf and -Inf.
std::string metricValue(double value);
// A label value with backslash, double quote and line feed escaped.
std::string metricLabel(std::string_view value);

// The answer to one HTTP request head (request line and headers, up to and
// including the blank line), given the page; every answer closes the
// connection.
struct HttpAnswer {
  int Status = 200;
  std::string Bytes;  // the whole response
};
HttpAnswer httpAnswer(std::string_view head, const std::string& page);

// Request heads longer than this are refused (431) and the connection closed.
inline constexpr std::size_t kMaxRequestHead = 8192;
// Where a request head ends in buffer, one past its blank line; none yet.
std::optional<std::size_t> requestHeadEnd(std::string_view buffer);
// The answer for a head that grew past kMaxRequestHead.
HttpAnswer httpTooLarge();

}  // namespace velmora::scpi
