// The trend window's memory: the readings of the current and the peak-level
// panel, the events of the readings feed as markers, the peak since the last
// reset, and the pure steps the window paints from: statistics over a time
// span and the min/max decimation to pixel columns.
// Only measurements are stored: a service without a usable device, or one
// whose converter did not answer, leaves a gap, marked by the feed's events.
// Depends on frontend/Readings and channels/ReadingsLog (its CSV rows); no Qt.
//
// Kept by time: each channel holds kKeptSeconds (26 hours) of readings at
// any rate. The recent part is full readings, in a ring of kDefaultCapacity
// (25.6 hours at the normal cycle's one reading per panel every 300 ms, 31
// minutes in fast mode's 160 a second); what the ring lets go is decimated
// into columns of kColumnSeconds, each with the lowest and the highest
// reading and when they came, the count, mean, squared deviations and last
// reading, so that peaks, the curves at long spans and the statistics
// survive. The saved data (rows, csvText) holds the full readings only.
//
// Memory bound, per channel: the ring's readings of 32 bytes (9.8 MB) and a
// summary of 48 bytes per 64 of them (0.23 MB), the columns of 72 bytes for
// 26 hours (46,802 of them, 3.4 MB); for both, 27 MB. The markers and the
// gain rows are at most kMaxMarkers each, about 250 bytes for the pair
// (2 MB), and so are the event rows, 40 bytes each (0.3 MB): about 29 MB in
// all. Everything grows as readings come (the ring in chunks of kChunk
// readings, 64 KiB), so a fresh store costs nothing. The history is filled
// from the program's start whether or not the chart was opened, since its
// "All" span shows the readings since the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channels/ReadingsLog.hpp"
#include "frontend/Readings.hpp"
#include "trend/TrendSettings.hpp"

namespace velmora {

// The two plotted channels.
enum class TrendChannelId { Current = 0, Peak = 1 };

// One stored reading. The read-out is kept inline when it fits (every format
// of the panels does); a longer one is kept aside, so nothing is cut.
struct TrendSample {
  double Seconds;
  double Value;
  float Counts;  // 12-bit scale; 1/16 steps of +-32768 are exact in a float
  std::int8_t GainCode;
  std::uint8_t TextIndex;      // the (range, unit) pair in the channel's text table
  std::uint8_t ReadoutLength;  // kReadoutAside: the read-out is kept aside
  char Readout[9];
  static constexpr std::uint8_t kReadoutAside = 255;
};
static_assert(sizeof(TrendSample) == 32);

// The readings of one time column that the ring let go (see TrendStore).
struct TrendColumn {
  double Seconds;   // the column's start, a multiple of kColumnSeconds
  double Min, Max;  // its lowest and highest reading
  double Mean, Squares;
  double Last;                // its newest reading
  std::uint64_t FirstNumber;  // the reading number of its first reading
  float MinAt, MaxAt;         // when the lowest and the highest came, seconds after Seconds
  std::uint32_t Count;
};
static_assert(sizeof(TrendColumn) == 72);

// One channel's readings, oldest first: a ring of full readings of a fixed
// capacity, and before them the columns of the readings it let go. Times
// never go backwards: a reading older than the newest is stored at the
// newest time. Readings and columns older than kKeptSeconds before the
// newest reading are dropped.
class TrendChannel {
 public:
  static constexpr double kKeptSeconds = 26 * 3600.0;
  static constexpr double kColumnSeconds = 2.0;
  static constexpr std::size_t kMaxColumns = static_cast<std::size_t>(kKeptSeconds / kColumnSeconds) + 2;

  explicit TrendChannel(std::size_t capacity);
  // A copy holds every kept reading of its own (a snapshot to save from).
  TrendChannel(const TrendChannel& other);
  TrendChannel& operator=(const TrendChannel&) = delete;
  TrendChannel(TrendChannel&&) = default;

  void add(const Reading& reading);
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // Readings ever added; the oldest kept one has number added() - size().
  std::uint64_t added() const { return added_; }
  // The i-th kept reading, 0 = oldest.
  const TrendSample& at(std::size_t i) const {
    // No division on this path: decimation and the statistics call it for every step.
    std::size_t p = head_ + i;
    if (p >= capacity_) p -= capacity_;
    return chunks_[p / kChunk][p % kChunk];
  }
  double seconds(std::size_t i) const { return at(i).Seconds; }
  double value(std::size_t i) const { return at(i).Value; }
  // Index of the first kept reading at or after seconds (size() if none).
  std::size_t lowerBound(double seconds) const;
  // The log row of the i-th kept reading.
  ReadingsRow row(std::size_t i, std::string_view panelName) const;
  // Kept indices of the lowest and the highest reading among kept indices
  // [begin, end), the earlier one where several are equal; begin < end.
  // Whole blocks of kBlock readings are answered from their summaries, so a
  // long range costs about its length / kBlock steps.
  std::pair<std::size_t, std::size_t> extremes(std::size_t begin, std::size_t end) const;
  // Count, mean and sum of squared deviations of kept indices [begin, end),
  // whole blocks again from their summaries (combined as Chan et al. give it).
  struct Moments {
    double Count = 0, Mean = 0, Squares = 0;
    // Takes in a set of readings (one reading: count 1, squares 0): Welford's
    // step, sets combined as Chan et al. give it.
    void combine(double count, double mean, double squares) {
      const double total = Count + count;
      const double delta = mean - Mean;
      Mean += delta * count / total;
      Squares += squares + delta * delta * Count * count / total;
      Count = total;
    }
  };
  Moments moments(std::size_t begin, std::size_t end) const;
  // The columns of the readings the ring let go, oldest first; all older
  // than the oldest kept reading.
  const std::deque<TrendColumn>& columns() const { return columns_; }
  // The time of the oldest reading or column; 0 when there is none.
  double oldestSeconds() const;
  // Bytes this channel may hold at most.
  std::size_t budgetBytes() const {
    return capacity_ * sizeof(TrendSample) + blockCount_ * sizeof(Block) + kMaxColumns * sizeof(TrendColumn);
  }
  // Bytes its readings hold now.
  std::size_t heldBytes() const {
    return chunks_.size() * kChunk * sizeof(TrendSample) + blocks_.size() * sizeof(Block) +
           columns_.size() * sizeof(TrendColumn);
  }

  static constexpr std::uint64_t kBlock = 64;
  // 64 KiB: below the allocator's threshold for a mapping of its own, whose
  // extra header page each chunk would add to the resident size.
  static constexpr std::size_t kChunk = 2048;

 private:
  struct Texts {
    std::string Range;
    std::string Unit;
  };
  std::uint8_t textIndex(std::string_view range, std::string_view unit);
  // The lowest and highest reading of one block of kBlock reading numbers,
  // and the running mean and sum of squared deviations of its readings.
  struct Block {
    double Min, Max;
    std::uint64_t MinNumber, MaxNumber;
    double Mean, Squares;
  };
  const Block& block(std::uint64_t blockNumber) const { return blocks_[blockNumber % blockCount_]; }
  Block& newBlock(std::uint64_t blockNumber);
  TrendSample& slot(std::size_t p);
  // The oldest kept reading into its column, then out of the ring.
  void letGoOldest(bool intoColumn);
  void dropOlderThan(double seconds);

  std::size_t capacity_;
  std::vector<std::unique_ptr<TrendSample[]>> chunks_;  // made as the ring fills
  std::size_t blockCount_;
  std::vector<Block> blocks_;  // grows up to blockCount_
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::uint64_t added_ = 0;
  std::vector<Texts> texts_;
  std::map<std::uint64_t, std::string> asideReadouts_;  // by reading number
  std::deque<TrendColumn> columns_;
};

enum class MarkerKind {
  CurrentRange,
  PeakRange,
  Gain,
  DeviceLost,
  DeviceBack,
  CurrentNoAnswer,  // the current converter stopped answering
  CurrentAnswers,   // and answers again
  PeakNoAnswer,     // the same for the peak-level converter
  PeakAnswers,
};

// An event of the feed, drawn as a vertical line with a short label.
struct TrendMarker {
  double Seconds = 0;
  MarkerKind Kind = MarkerKind::Gain;
  std::string Label;  // "10 uA", "0.50", "lost", "back", "no answer", "answers"
};

// Whether a reading of the feed is a measurement to store: a current or
// peak-level service with a usable device whose converter answered.
bool usableReading(const Reading& reading);

// Statistics of one channel over a span: Count 0 leaves the figures at 0.
// StdDev is the sample standard deviation (n - 1), 0 for a single reading.
struct SpanStats {
  std::size_t Count = 0;
  double Last = 0;
  double Min = 0;
  double Max = 0;
  double Mean = 0;
  double StdDev = 0;
};

struct PlotPoint {
  double Seconds;
  double Value;
  bool operator==(const PlotPoint&) const = default;
};

// The pixel column, 0 to columns - 1, of a reading at seconds in the span
// from..to drawn into columns columns.
int decimationColumn(double seconds, double from, double to, int columns);
// The readings of channel between from and to (inclusive) drawn into columns
// pixel columns: per column its minimum and its maximum in the order they
// came (one point where they are the same reading), so that at most two
// points per column are drawn and no extreme is lost; the decimated part
// gives its columns' extremes at the times they came (a pixel column where
// that part meets the full readings may get two points of each). out is
// replaced. The cost grows with the pixel columns and the time columns in
// the span, not with the readings.
void decimate(const TrendChannel& channel, double from, double to, int columns, std::vector<PlotPoint>& out);
// Statistics of the readings between from and to (inclusive) whose number is
// at least firstNumber (the reading numbers of TrendChannel::added()). Of the
// decimated part, every time column that starts in the span counts whole, and
// one that holds readings from before firstNumber not at all.
SpanStats spanStats(const TrendChannel& channel, double from, double to, std::uint64_t firstNumber = 0);

// A wall-clock time (seconds since 1970) as ISO 8601 in the local time zone
// with its offset from UTC, to the millisecond: "2026-12-21T17:04:10.100+01:00".
std::string isoTime(double wallSeconds);

// The header of the saved data: the readings log's columns, then the
// wall-clock time of each row and the reading's value in SI units (A, V; the
// gain factor has none).
inline constexpr std::string_view kTrendDataHeader =
    "seconds,panel,counts,gain_code,range,readout,unit,time,value,value_unit";

class TrendStore {
 public:
  static constexpr std::size_t kDefaultCapacity = 307200;
  static constexpr std::size_t kMaxMarkers = 8192;
  // Seconds since 1970 now.
  using WallClock = std::function<double()>;

  explicit TrendStore(std::size_t capacityPerChannel = kDefaultCapacity);
  // A snapshot: every kept reading, marker and figure copied.
  TrendStore(const TrendStore&) = default;
  TrendStore& operator=(const TrendStore&) = delete;

  // The clock that dates the readings (the system's by default): the first
  // reading fixes how the feed's seconds since the start map to it.
  void setWallClock(WallClock clock) { wallClock_ = std::move(clock); }
  // The wall-clock time of a time of the feed, once a reading has come.
  std::optional<double> wallTime(double seconds) const {
    if (!wallOffset_) return std::nullopt;
    return *wallOffset_ + seconds;
  }

  // A feed reading: usable current and peak services are stored; their range
  // changes, the gain factor's changes, the device's and the converters'
  // events become markers.
  void add(const Reading& reading);

  const TrendChannel& channel(TrendChannelId id) const { return channels_[static_cast<std::size_t>(id)]; }
  const std::deque<TrendMarker>& markers() const { return markers_; }
  // Earliest and latest time of any stored reading or marker; 0 when empty.
  double oldestSeconds() const;
  double newestSeconds() const { return newest_; }
  bool empty() const { return channels_[0].size() == 0 && channels_[1].size() == 0 && markers_.empty(); }

  // Statistics and peak restart from the next reading; the history stays.
  void resetStatistics();
  SpanStats stats(TrendChannelId id, double from, double to) const;
  // The highest reading since the last reset, if any came since.
  std::optional<double> peak(TrendChannelId id) const { return peak_[static_cast<std::size_t>(id)]; }

  // Every kept reading as a readings-log row, in time order: the current and
  // peak services, a gain row for the first gain service and each change, and
  // an event row for each device and converter event, placed among the rows
  // of its time in the order the feed brought them.
  std::vector<ReadingsRow> rows() const;
  // The saved data: the rows above as the readings log writes them (CR LF),
  // each followed by its wall-clock time and SI value (kTrendDataHeader).
  // With about (the program's version and the instrument: "Velmora 1.0.0;
  // instrument 12345678"), the first row is the event "trend data; <about>"
  // at the oldest row's time, so that the file says what it measured.
  // The user's notes whose time lies within the kept rows are event rows
  // "note: <text>" among them, after the rows of their time.
  std::string csvText(std::string_view about = {}, const std::vector<TrendNote>& notes = {}) const;
  // The feed's time of a wall-clock time, once a reading has come.
  std::optional<double> feedTime(double wall) const {
    if (!wallOffset_) return std::nullopt;
    return wall - *wallOffset_;
  }

  // The time of the last reset and the reading numbers it started from.
  std::optional<double> resetSeconds() const { return resetSeconds_; }

  std::size_t budgetBytes() const;
  // Bytes the readings hold now.
  std::size_t heldBytes() const { return channels_[0].heldBytes() + channels_[1].heldBytes(); }

 private:
  // An event row of the saved data, with the number of current, peak and gain
  // rows stored before it, which places it among rows of the same time.
  struct EventRow {
    double Seconds;
    MarkerKind Kind;
    std::uint64_t Before[3];
  };
  void addMarker(TrendMarker marker);
  void addEvent(double seconds, MarkerKind kind, std::string label);
  void addGainRow(const Reading& reading);
  // Calls f(row, stream, value) for each row of rows(), in its order; stream
  // 0 current, 1 peak, 2 gain, 3 event; value the reading's as stored.
  template <typename F>
  void forEachRow(F&& f) const;

  TrendChannel channels_[2];
  std::deque<TrendMarker> markers_;
  struct GainRow {
    ReadingsRow Row;
    double Factor;
  };
  std::deque<GainRow> gainRows_;  // at most kMaxMarkers
  std::uint64_t gainRowsAdded_ = 0;
  std::deque<EventRow> events_;  // at most kMaxMarkers
  std::optional<double> peak_[2];
  std::uint64_t statsFrom_[2] = {0, 0};
  double newest_ = 0;
  std::optional<double> resetSeconds_;
  WallClock wallClock_;
  std::optional<double> wallOffset_;
};

}  // namespace velmora
