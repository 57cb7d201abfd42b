/*
 * Keeps the readings of two measuring channels, together with markers, events and gain rows, in
 * bounded memory, and reads them back as plot points, statistics and export rows. TrendStore::add
 * sorts each reading by kind and source; usable measurements go to a TrendChannel, a ring whose
 * oldest readings are folded into time columns when it is full. Running numbers, with added_ -
 * size_ for the oldest reading in the ring, tie ring positions to block summaries, read-outs kept
 * aside and the start of the statistics. The queries take the columns first and the ring after
 * them, which keeps their results in time order. They rely on times that never go backwards within
 * a channel, which TrendChannel::add enforces.
 */
#include "trend/TrendStore.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "channels/ChannelTable.hpp"
#include "text/StringM.hpp"

namespace velmora {

// The capacity is at least 1, so the remainders taken by it are defined. The two extra blocks
// cover a ring that begins and ends inside a block: with a capacity of 250 and blocks of 100,
// readings 99 to 348 touch four blocks, which is 250 / 100 + 2.
TrendChannel::TrendChannel(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      // Every block that holds a kept reading, and the one being filled.
      blockCount_(capacity_ / kBlock + 2) {}

TrendChannel::TrendChannel(const TrendChannel& other)
    : capacity_(other.capacity_),
      blockCount_(other.blockCount_),
      blocks_(other.blocks_),
      head_(other.head_),
      size_(other.size_),
      added_(other.added_),
      texts_(other.texts_),
      asideReadouts_(other.asideReadouts_),
      columns_(other.columns_) {
  // The chunks are held by unique_ptr, so each is allocated anew and copied by its bytes. Slots
  // not yet written are copied along; head_ and size_ keep them from being read.
  chunks_.reserve(other.chunks_.size());
  for (std::size_t c = 0; c < other.chunks_.size(); ++c) {
    // The last chunk may be shorter than the others, and the length must match the one slot()
    // allocated.
    const std::size_t length = std::min(kChunk, capacity_ - c * kChunk);
    chunks_.push_back(std::make_unique_for_overwrite<TrendSample[]>(length));
    std::memcpy(chunks_.back().get(), other.chunks_[c].get(), length * sizeof(TrendSample));
  }
}

// p is a position in the ring, from 0 to capacity_ - 1, not an index counted from the oldest
// reading.
TrendSample& TrendChannel::slot(std::size_t p) {
  // The ring is filled from its first slot on, so the chunk asked for is at most the next one;
  // each slot is written before it is read, so a new chunk's pages come only as they are written.
  const std::size_t c = p / kChunk;
  if (c == chunks_.size()) {
    chunks_.push_back(std::make_unique_for_overwrite<TrendSample[]>(std::min(kChunk, capacity_ - c * kChunk)));
  }
  return chunks_[c][p % kChunk];
}

// Block numbers grow without end and share blockCount_ places by remainder. A place used again
// still holds its old summary until add() overwrites it with the first reading of the new block.
TrendChannel::Block& TrendChannel::newBlock(std::uint64_t blockNumber) {
  const std::size_t b = static_cast<std::size_t>(blockNumber % blockCount_);
  // Reserved whole once (address space only: its pages come as blocks are written), never moved.
  if (blocks_.capacity() < blockCount_) blocks_.reserve(blockCount_);
  if (b >= blocks_.size()) blocks_.resize(b + 1);
  return blocks_[b];
}

// Kept readings store the position in texts_ as one byte, so entries are appended and not moved or
// removed; otherwise older readings would show another range or unit.
std::uint8_t TrendChannel::textIndex(std::string_view range, std::string_view unit) {
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    if (texts_[i].Range == range && texts_[i].Unit == unit) return static_cast<std::uint8_t>(i);
  }
  // Each channel has five ranges and two units; a table of 255 pairs is never full
  // in practice, and a pair beyond it shares the last entry rather than growing.
  if (texts_.size() == 255) return 254;
  texts_.push_back({std::string(range), std::string(unit)});
  return static_cast<std::uint8_t>(texts_.size() - 1);
}

void TrendChannel::add(const Reading& reading) {
  TrendSample sample{};
  const double newest = size_ > 0 ? seconds(size_ - 1) : reading.Seconds;
  // The binary searches need times that do not decrease. A reading at 11.5 that arrives after one
  // at 12.0 is stored at 12.0.
  sample.Seconds = std::max(reading.Seconds, newest);
  sample.Value = reading.Value;
  sample.Counts = static_cast<float>(reading.Counts);
  sample.GainCode = static_cast<std::int8_t>(reading.GainCode);
  sample.TextIndex = textIndex(trimBlanks(reading.RangeText), reading.Unit);
  // The number this reading keeps for good. Its index changes as older readings leave, so blocks
  // and read-outs kept aside refer to the number.
  const std::uint64_t number = added_;
  if (reading.Readout.size() <= sizeof sample.Readout) {
    sample.ReadoutLength = static_cast<std::uint8_t>(reading.Readout.size());
    std::memcpy(sample.Readout, reading.Readout.data(), reading.Readout.size());
  } else {
    // The marker value in the length field tells row() to look the text up by number instead of
    // reading the sample's own bytes.
    sample.ReadoutLength = TrendSample::kReadoutAside;
    asideReadouts_[number] = reading.Readout;
  }
  Block& b = newBlock(number / kBlock);
  // The first reading of a block replaces the whole summary, which also clears what an earlier
  // block left in the reused place.
  if (number % kBlock == 0) {
    b = {sample.Value, sample.Value, number, number, sample.Value, 0};
  } else {
    // The strict comparisons keep the earliest of equal extremes.
    if (sample.Value < b.Min) b.Min = sample.Value, b.MinNumber = number;
    if (sample.Value > b.Max) b.Max = sample.Value, b.MaxNumber = number;
    // A running mean and sum of squared deviations. For 2 and then 4, delta is 2, the mean becomes
    // 3 and the sum grows by 2 * (4 - 3) = 2. The mean must change between the two uses, as the
    // second factor needs the new one.
    const double delta = sample.Value - b.Mean;
    b.Mean += delta / static_cast<double>(number % kBlock + 1);
    b.Squares += delta * (sample.Value - b.Mean);
  }
  // The oldest reading makes room, kept on in its time column.
  if (size_ == capacity_) letGoOldest(true);
  // In a full ring this is the slot of the oldest reading, so that one has to be let go before the
  // write.
  slot((head_ + size_) % capacity_) = sample;
  ++size_;
  ++added_;
  // Applies the age limit after the new reading is in, whatever the number of readings.
  dropOlderThan(sample.Seconds - kKeptSeconds);
}

// Takes the oldest reading out of the ring. With intoColumn its value lives on in the summary of
// its time column; without it the reading is gone.
void TrendChannel::letGoOldest(bool intoColumn) {
  const TrendSample oldest = at(0);
  // Valid only before size_ changes below; add() likewise raises added_ only after this call.
  const std::uint64_t number = added_ - size_;
  if (intoColumn) {
    const double v = oldest.Value;
    // Rounded down to a multiple of the column width, so readings of the same column get exactly
    // the same start and the comparison of doubles below is reliable.
    const double start = std::floor(oldest.Seconds / kColumnSeconds) * kColumnSeconds;
    // The offset within a column is small enough for a float, whereas a long run's full time would
    // lose its fine digits in one.
    const auto at = static_cast<float>(oldest.Seconds - start);
    if (columns_.empty() || columns_.back().Seconds != start) {
      columns_.push_back({start, v, v, v, 0, v, number, at, at, 1});
    } else {
      TrendColumn& c = columns_.back();
      if (v < c.Min) c.Min = v, c.MinAt = at;
      if (v > c.Max) c.Max = v, c.MaxAt = at;
      // Count goes up first, because the mean is divided by the number including this reading.
      ++c.Count;
      const double delta = v - c.Mean;
      c.Mean += delta / c.Count;
      c.Squares += delta * (v - c.Mean);
      // Readings leave oldest first, so the latest to arrive here is the column's last.
      c.Last = v;
    }
  }
  // Its read-out kept aside goes with it.
  asideReadouts_.erase(number);
  head_ = (head_ + 1) % capacity_;
  --size_;
}

// A column goes only when its whole width lies before the limit: were columns 10 s wide, the one
// starting at 100 would stay until the limit passed 110. Readings still in the ring that are too
// old are dropped without a column, as they are past the time to be kept.
void TrendChannel::dropOlderThan(double limit) {
  while (!columns_.empty() && columns_.front().Seconds + kColumnSeconds < limit) columns_.pop_front();
  while (size_ > 0 && seconds(0) < limit) letGoOldest(false);
}

double TrendChannel::oldestSeconds() const {
  // Columns hold what left the ring, so they are the older part. The result is the column's start,
  // which may lie a little before its first reading.
  if (!columns_.empty()) return columns_.front().Seconds;
  return size_ > 0 ? seconds(0) : 0.0;
}

// The index of the first reading at or after the given time, or size_ when there is none.
std::size_t TrendChannel::lowerBound(double seconds) const {
  std::size_t lo = 0, hi = size_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (this->seconds(mid) < seconds) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

ReadingsRow TrendChannel::row(std::size_t i, std::string_view panelName) const {
  const TrendSample& s = at(i);
  ReadingsRow row;
  row.Seconds = s.Seconds;
  row.Panel = std::string(panelName);
  row.Counts = countsText(s.Counts);
  row.GainCode = std::to_string(s.GainCode);
  if (s.TextIndex < texts_.size()) {
    row.Range = texts_[s.TextIndex].Range;
    row.Unit = texts_[s.TextIndex].Unit;
  }
  if (s.ReadoutLength == TrendSample::kReadoutAside) {
    // Back from the index to the running number: with 1200 readings added and 1000 kept, index 5
    // is number 205.
    const std::uint64_t number = added_ - size_ + i;
    if (const auto it = asideReadouts_.find(number); it != asideReadouts_.end()) row.Readout = it->second;
  } else {
    row.Readout.assign(s.Readout, s.ReadoutLength);
  }
  return row;
}

// Returns the indices of the lowest and the highest reading in [begin, end). The range must not be
// empty, since the reading at begin is the starting candidate for both.
std::pair<std::size_t, std::size_t> TrendChannel::extremes(std::size_t begin, std::size_t end) const {
  const std::uint64_t oldest = added_ - size_;
  std::size_t lo = begin, hi = begin;
  const auto take = [&](std::size_t i, double v) {
    // Being strict, these keep the earlier index when a later value is equal.
    if (v < value(lo)) lo = i;
    if (v > value(hi)) hi = i;
  };
  // The reading at begin is already taken. A block that starts exactly there is therefore gone
  // through one by one, with the same result.
  std::size_t i = begin + 1;
  while (i < end) {
    const std::uint64_t number = oldest + i;
    // A whole block inside the range, all of it still kept: its summary stands for it.
    if (number % kBlock == 0 && i + kBlock <= end) {
      const Block& b = block(number / kBlock);
      // Turns the number kept in the block into an index; it cannot fall below zero, as the whole
      // block is still in the ring.
      take(static_cast<std::size_t>(b.MinNumber - oldest), b.Min);
      take(static_cast<std::size_t>(b.MaxNumber - oldest), b.Max);
      i += kBlock;
    } else {
      take(i, value(i));
      ++i;
    }
  }
  return {lo, hi};
}

// Mean and squared deviations over [begin, end), from whole blocks where they fit and single
// readings at the edges. An empty range gives the initial Moments.
TrendChannel::Moments TrendChannel::moments(std::size_t begin, std::size_t end) const {
  const std::uint64_t oldest = added_ - size_;
  Moments m;
  std::size_t i = begin;
  while (i < end) {
    const std::uint64_t number = oldest + i;
    if (number % kBlock == 0 && i + kBlock <= end) {
      const Block& b = block(number / kBlock);
      m.combine(static_cast<double>(kBlock), b.Mean, b.Squares);
      i += kBlock;
    } else {
      // A single reading is a group of one, its own mean with no deviation.
      m.combine(1, value(i), 0);
      ++i;
    }
  }
  return m;
}

int decimationColumn(double seconds, double from, double to, int columns) {
  const double width = to - from;
  // Written as a negation so that a NaN width also ends here, before the division.
  if (!(width > 0)) return 0;
  // The right edge belongs to the last column: from 0 to 60 over 600 columns, 30 falls in column
  // 300, while 60 gives 600 and is held at 599.
  return std::clamp(static_cast<int>((seconds - from) / width * columns), 0, columns - 1);
}

namespace {

// The first time column that may hold a reading at or after seconds.
std::deque<TrendColumn>::const_iterator firstColumn(const std::deque<TrendColumn>& columns, double seconds) {
  // A column that starts before the given time may still reach past it, so the search begins one
  // column width earlier. Callers have to check the edge themselves.
  return std::lower_bound(columns.begin(), columns.end(), seconds - TrendChannel::kColumnSeconds,
                          [](const TrendColumn& c, double t) { return c.Seconds < t; });
}

// The decimated part's lowest and highest reading per pixel column, at the
// times they came, appended to out.
void decimateColumns(const std::deque<TrendColumn>& kept, double from, double to, int columns,
                     std::vector<PlotPoint>& out) {
  int pixel = -1;
  PlotPoint lo{}, hi{};
  // Emits the finished pixel column in time order, so the line does not run backwards, and as one
  // point when lowest and highest are the same.
  const auto flush = [&] {
    if (pixel < 0) return;
    const bool loFirst = lo.Seconds <= hi.Seconds;
    out.push_back(loFirst ? lo : hi);
    if (!(lo == hi)) out.push_back(loFirst ? hi : lo);
  };
  const auto take = [&](double t, double v) {
    // A column at the edge of the span can have its extremes outside it, so each point is tested
    // for itself.
    if (t < from || t > to) return;
    const int p = decimationColumn(t, from, to, columns);
    if (p != pixel) {
      flush();
      pixel = p;
      lo = hi = {t, v};
      return;
    }
    if (v < lo.Value) lo = {t, v};
    if (v > hi.Value) hi = {t, v};
  };
  for (auto it = firstColumn(kept, from); it != kept.end() && it->Seconds <= to; ++it) {
    const double minAt = it->Seconds + it->MinAt, maxAt = it->Seconds + it->MaxAt;
    // The earlier extreme is offered first. In the other order the pixel number could step back
    // and one pixel would be emitted twice.
    if (minAt <= maxAt) {
      take(minAt, it->Min);
      take(maxAt, it->Max);
    } else {
      take(maxAt, it->Max);
      take(minAt, it->Min);
    }
  }
  // The last pixel has no successor to push it out.
  flush();
}

}  // namespace

void decimate(const TrendChannel& channel, double from, double to, int columns, std::vector<PlotPoint>& out) {
  out.clear();
  // The negated comparison also refuses NaN limits; out stays empty.
  if (columns <= 0 || !(to >= from)) return;
  decimateColumns(channel.columns(), from, to, columns, out);
  std::size_t i = channel.lowerBound(from);
  // The next double after to makes the end inclusive, so a reading exactly at to is drawn.
  const std::size_t end = channel.lowerBound(std::nextafter(to, INFINITY));
  while (i < end) {
    // The column's readings end where the next column's begin (times never go backwards).
    const int c = decimationColumn(channel.seconds(i), from, to, columns);
    // Searches from i + 1, so each round takes at least one reading and the loop moves on. The
    // binary search spares a look at each reading of a dense column.
    std::size_t lo = i + 1, hi = end;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (decimationColumn(channel.seconds(mid), from, to, columns) > c) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    const auto [min, max] = channel.extremes(i, lo);
    // Indices follow time, so the smaller one is the earlier point.
    const std::size_t first = std::min(min, max), second = std::max(min, max);
    out.push_back({channel.seconds(first), channel.value(first)});
    if (second != first) out.push_back({channel.seconds(second), channel.value(second)});
    i = lo;
  }
}

// Joins the time columns and the ring into one result. Each kept reading is in one or the other,
// so none counts twice. Readings numbered below firstNumber, those before a reset of the
// statistics, are left out.
SpanStats spanStats(const TrendChannel& channel, double from, double to, std::uint64_t firstNumber) {
  SpanStats stats;
  TrendChannel::Moments m;
  // A Count of 0 marks the first values, so this must be called before Count is raised; otherwise
  // the initial Min and Max would take part.
  const auto extreme = [&stats](double min, double max) {
    stats.Min = stats.Count == 0 ? min : std::min(stats.Min, min);
    stats.Max = stats.Count == 0 ? max : std::max(stats.Max, max);
  };
  // The decimated part: every column that starts in the span.
  const std::deque<TrendColumn>& columns = channel.columns();
  for (auto it = firstColumn(columns, from); it != columns.end() && it->Seconds <= to; ++it) {
    // A column is a summary and cannot be split: one that holds a reading from before firstNumber
    // is left out whole.
    if (it->Seconds < from || it->FirstNumber < firstNumber) continue;
    extreme(it->Min, it->Max);
    m.combine(it->Count, it->Mean, it->Squares);
    stats.Count += it->Count;
    stats.Last = it->Last;
  }
  std::size_t begin = channel.lowerBound(from);
  const std::uint64_t oldestNumber = channel.added() - channel.size();
  if (firstNumber > oldestNumber) {
    // From number to index: with the oldest kept reading numbered 1000 and firstNumber 1200, the
    // first 200 are passed over.
    begin = std::max<std::size_t>(begin, static_cast<std::size_t>(firstNumber - oldestNumber));
  }
  const std::size_t end = channel.lowerBound(std::nextafter(to, INFINITY));
  // extremes() needs at least one reading.
  if (begin < end) {
    const auto [min, max] = channel.extremes(begin, end);
    extreme(channel.value(min), channel.value(max));
    const TrendChannel::Moments full = channel.moments(begin, end);
    m.combine(full.Count, full.Mean, full.Squares);
    stats.Count += end - begin;
    // Overrides the column's value, since the ring holds the newer readings.
    stats.Last = channel.value(end - 1);
  }
  if (stats.Count == 0) return stats;
  stats.Mean = m.Mean;
  // Divided by the count less one: for 2 and 4 the squares are 2 and the result is about 1.41. The
  // max keeps a tiny negative rounding remainder from giving NaN. A single reading leaves StdDev
  // at its initial value.
  if (stats.Count > 1) stats.StdDev = std::sqrt(std::max(0.0, m.Squares) / static_cast<double>(stats.Count - 1));
  return stats;
}

bool usableReading(const Reading& reading) {
  return reading.Kind == ReadingKind::Service && reading.Source != Panel::Gain && reading.DeviceUsable &&
         reading.Answered;
}

namespace {

// The readings log's text of an event marker, empty for the other markers.
std::string_view eventText(MarkerKind kind) {
  switch (kind) {
    case MarkerKind::DeviceLost: return kDeviceLostEvent;
    case MarkerKind::DeviceBack: return kDeviceBackEvent;
    case MarkerKind::CurrentNoAnswer: return noAnswerEvent(Panel::Current);
    case MarkerKind::CurrentAnswers: return answersAgainEvent(Panel::Current);
    case MarkerKind::PeakNoAnswer: return noAnswerEvent(Panel::Peak);
    case MarkerKind::PeakAnswers: return answersAgainEvent(Panel::Peak);
    case MarkerKind::CurrentRange:
    case MarkerKind::PeakRange:
    case MarkerKind::Gain: break;
  }
  return {};
}

// A value to seven significant digits, "." whatever the locale.
std::string siText(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 7);
  return std::string(text, result.ptr);
}

}  // namespace

std::string isoTime(double wallSeconds) {
  // floor, not truncation, keeps the milliseconds from being negative for times before 1970: -0.25
  // is second -1 and 750 ms.
  const double whole = std::floor(wallSeconds);
  auto millis = static_cast<int>(std::lround((wallSeconds - whole) * 1000));
  auto t = static_cast<std::time_t>(whole);
  // Rounding can reach a full second: 59.9996 gives 59 and 1000 ms, carried to 60 and 0. This must
  // come before localtime_r, so that the carry reaches minutes, hours and the date.
  if (millis == 1000) ++t, millis = 0;
  std::tm local{};
  localtime_r(&t, &local);
  char text[48];
  const long offset = local.tm_gmtoff / 60;
  // The sign is printed on its own, so the parts come from the absolute value: an offset of -210
  // minutes becomes "-03:30".
  const long hours = std::labs(offset) / 60, minutes = std::labs(offset) % 60;
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis,
                offset < 0 ? '-' : '+', hours, minutes);
  return text;
}

TrendStore::TrendStore(std::size_t capacityPerChannel)
    : channels_{TrendChannel(capacityPerChannel), TrendChannel(capacityPerChannel)} {}

void TrendStore::add(const Reading& reading) {
  newest_ = std::max(newest_, reading.Seconds);
  // Set once, by the first reading of whatever kind, and the same for all later ones, so a change
  // of the system clock during a run does not shift the chart. With a clock at 1000050 and a
  // reading at 50 the offset is 1000000.
  if (!wallOffset_) {
    const double now = wallClock_
                           ? wallClock_()
                           : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    wallOffset_ = now - reading.Seconds;
  }
  const bool peakSource = reading.Source == Panel::Peak;
  switch (reading.Kind) {
    case ReadingKind::DeviceLost: addEvent(reading.Seconds, MarkerKind::DeviceLost, "lost"); return;
    case ReadingKind::DeviceBack: addEvent(reading.Seconds, MarkerKind::DeviceBack, "back"); return;
    case ReadingKind::NoAnswer:
      addEvent(reading.Seconds, peakSource ? MarkerKind::PeakNoAnswer : MarkerKind::CurrentNoAnswer, "no answer");
      return;
    case ReadingKind::Answering:
      addEvent(reading.Seconds, peakSource ? MarkerKind::PeakAnswers : MarkerKind::CurrentAnswers, "answers");
      return;
    // A layout reading stores nothing beyond its time in newest_.
    case ReadingKind::Layout: return;
    case ReadingKind::Service: break;
  }
  if (reading.Source == Panel::Gain) {
    if (reading.GainChanged) addMarker({reading.Seconds, MarkerKind::Gain, reading.Readout});
    // The first gain reading is kept even without a change, so the export has the factor that held
    // at the start.
    if (reading.GainChanged || gainRows_.empty()) addGainRow(reading);
    return;
  }
  const std::size_t c = reading.Source == Panel::Current ? 0 : 1;
  // Comes before the test for a usable reading, so a range change is marked even when no
  // measurement is stored with it.
  if (reading.RangeChanged) {
    addMarker({reading.Seconds, c == 0 ? MarkerKind::CurrentRange : MarkerKind::PeakRange,
               std::string(trimBlanks(reading.RangeText))});
  }
  // A lost device's or a silent converter's service is no measurement: the
  // curves and the statistics keep a gap there instead of its zeros.
  if (!usableReading(reading)) return;
  channels_[c].add(reading);
  // added() already counts the reading just stored. The first one after a reset becomes the peak
  // itself, so a negative value is kept rather than lost against 0. The peak stays when its
  // reading leaves the channel.
  if (channels_[c].added() > statsFrom_[c]) peak_[c] = std::max(peak_[c].value_or(reading.Value), reading.Value);
}

void TrendStore::addMarker(TrendMarker marker) {
  if (markers_.size() == kMaxMarkers) markers_.pop_front();
  markers_.push_back(std::move(marker));
}

void TrendStore::addEvent(double seconds, MarkerKind kind, std::string label) {
  addMarker({seconds, kind, std::move(label)});
  if (events_.size() == kMaxMarkers) events_.pop_front();
  // Notes how many rows each of the three streams had received by now; forEachRow uses this to
  // place the event among rows of the same time.
  events_.push_back({seconds, kind, {channels_[0].added(), channels_[1].added(), gainRowsAdded_}});
}

void TrendStore::addGainRow(const Reading& reading) {
  if (gainRows_.size() == kMaxMarkers) gainRows_.pop_front();
  gainRows_.push_back({gainRow(reading.Seconds, reading.Readout, reading.Unit), reading.Value});
  // Counts rows that were dropped too, so a row's number stays the same when the front of the
  // queue goes.
  ++gainRowsAdded_;
}

double TrendStore::oldestSeconds() const {
  double oldest = newest_;
  for (const TrendChannel& c : channels_) {
    // An empty channel reports 0.0, which would pull the minimum down to the start of time, so it
    // is skipped. A store without data returns newest_.
    if (c.size() > 0 || !c.columns().empty()) oldest = std::min(oldest, c.oldestSeconds());
  }
  if (!markers_.empty()) oldest = std::min(oldest, markers_.front().Seconds);
  return oldest;
}

// Deletes no readings. It remembers the number the next reading of each channel will get, and
// stats() counts from there, while the curves keep their past.
void TrendStore::resetStatistics() {
  resetSeconds_ = newest_;
  for (std::size_t c = 0; c < 2; ++c) {
    statsFrom_[c] = channels_[c].added();
    peak_[c].reset();
  }
}

SpanStats TrendStore::stats(TrendChannelId id, double from, double to) const {
  const auto c = static_cast<std::size_t>(id);
  return spanStats(channels_[c], from, to, statsFrom_[c]);
}

// Calls f(row, stream, value) for each kept row in time order, with stream 0 current, 1 peak, 2
// gain and 3 event; an event's value is 0.
template <typename F>
void TrendStore::forEachRow(F&& f) const {
  // A merge by time; at equal times current, then peak, then gain, as the poll
  // serves them, and an event before the rows stored after it.
  const std::uint64_t firstGain = gainRowsAdded_ - gainRows_.size();
  std::size_t i = 0, j = 0, g = 0, e = 0;
  // A finished channel reports infinity, so it loses the comparison to those that still have rows.
  const auto time = [](const TrendChannel& ch, std::size_t k) { return k < ch.size() ? ch.seconds(k) : INFINITY; };
  while (i < channels_[0].size() || j < channels_[1].size() || g < gainRows_.size() || e < events_.size()) {
    const double ti = time(channels_[0], i), tj = time(channels_[1], j);
    const double tg = g < gainRows_.size() ? gainRows_[g].Row.Seconds : INFINITY;
    // The next reading row: its stream (0 current, 1 peak, 2 gain), time and number in the stream.
    std::size_t stream = 2;
    double t = tg;
    std::uint64_t number = firstGain + g;
    // The <= comparisons settle equal times in favour of current, then peak; gain is what remains.
    if (ti <= tj && ti <= tg) {
      stream = 0, t = ti, number = channels_[0].added() - channels_[0].size() + i;
    } else if (tj <= tg) {
      stream = 1, t = tj, number = channels_[1].added() - channels_[1].size() + j;
    }
    // With the streams used up, t is infinite and number has no row behind it, so the remaining
    // events are passed on without comparing.
    const bool rowsLeft = i < channels_[0].size() || j < channels_[1].size() || g < gainRows_.size();
    if (e < events_.size()) {
      const EventRow& event = events_[e];
      // At equal times the stored counts decide: with Before[0] at 42, current reading 42 came
      // after the event and follows it, while reading 41 goes first.
      if (!rowsLeft || event.Seconds < t || (event.Seconds == t && number >= event.Before[stream])) {
        f(eventRow(event.Seconds, eventText(event.Kind)), 3, 0.0);
        ++e;
        // Back to the top, as the next event may also belong before the same row.
        continue;
      }
    }
    switch (stream) {
      case 0:
        f(channels_[0].row(i, kCurrentChannel.LogName), 0, channels_[0].value(i));
        ++i;
        break;
      case 1:
        f(channels_[1].row(j, kPeakChannel.LogName), 1, channels_[1].value(j));
        ++j;
        break;
      default:
        f(gainRows_[g].Row, 2, gainRows_[g].Factor);
        ++g;
        break;
    }
  }
}

std::vector<ReadingsRow> TrendStore::rows() const {
  std::vector<ReadingsRow> rows;
  rows.reserve(channels_[0].size() + channels_[1].size() + gainRows_.size() + events_.size());
  forEachRow([&rows](const ReadingsRow& row, int, double) { rows.push_back(row); });
  return rows;
}

std::string TrendStore::csvText(std::string_view about, const std::vector<TrendNote>& notes) const {
  std::string text(kTrendDataHeader);
  text += "\r\n";
  // An estimate that saves repeated growth; the text still grows when the rows are longer.
  text.reserve(static_cast<std::size_t>(channels_[0].size() + channels_[1].size()) * 90);
  // The notes within the rows' times, in time order, as feed times.
  std::vector<std::pair<double, const std::string*>> noted;
  for (const TrendNote& note : notes) {
    // A note outside the time of the kept rows is left out, as is one that cannot be turned into a
    // feed time. The pointers stored here refer to the caller's notes, which outlive this call.
    if (const std::optional<double> at = feedTime(note.Wall); at && *at >= oldestSeconds() && *at <= newest_) {
      noted.emplace_back(*at, &note.Text);
    }
  }
  std::stable_sort(noted.begin(), noted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t nextNote = 0;
  const auto event = [this, &text](const ReadingsRow& row) {
    text += csvLine(row) + ',';
    if (const std::optional<double> wall = wallTime(row.Seconds)) text += isoTime(*wall);
    // Leaves the value and unit columns empty, so an event line has as many columns as a
    // measurement line.
    text += ",,\r\n";
  };
  const auto notesBefore = [&](double seconds) {
    // Strictly earlier, so a note at the very time of a row follows it.
    for (; nextNote < noted.size() && noted[nextNote].first < seconds; ++nextNote) {
      event(eventRow(noted[nextNote].first, "note: " + *noted[nextNote].second));
    }
  };
  bool first = true;
  forEachRow([&](const ReadingsRow& row, int stream, double value) {
    // The description takes the time of the first row; without rows it is not written.
    if (first && !about.empty()) event(eventRow(row.Seconds, "trend data; " + std::string(about)));
    first = false;
    notesBefore(row.Seconds);
    text += csvLine(row);
    text += ',';
    if (const std::optional<double> wall = wallTime(row.Seconds)) text += isoTime(*wall);
    text += ',';
    // Current in uA, the peak level in V, the gain factor without a unit; events have no value.
    switch (stream) {
      // Stored in uA, written in A: 12.5 becomes "1.25e-05,A".
      case 0: text += siText(value * 1e-6) + ",A"; break;
      case 1: text += siText(value) + ",V"; break;
      case 2: text += siText(value) + ","; break;
      default: text += ","; break;
    }
    text += "\r\n";
  });
  // Writes the notes that no later row has pushed out.
  notesBefore(INFINITY);
  return text;
}

// The three queues are counted at kMaxMarkers entries however few they hold, as addMarker,
// addEvent and addGainRow cap them there.
std::size_t TrendStore::budgetBytes() const {
  return channels_[0].budgetBytes() + channels_[1].budgetBytes() +
         kMaxMarkers * (sizeof(TrendMarker) + sizeof(ReadingsRow) + sizeof(EventRow));
}

}  // namespace velmora
