/*
 * Turns messages into binary frames and back, and holds the range checks for commands. One field
 * list per struct serves both directions: a Writer appends the fields it is given and a Reader
 * fills them, so the two cannot differ in order or width. encodeFrame() puts a four-byte length
 * and a type byte before the fields. FrameReader gathers received bytes, cuts out whole frames and
 * has decodeBody() decode them; after one bad frame it stays failed, which is why its users close
 * the connection.
 */
#include "remote/ServiceWire.hpp"

#include <bit>
#include <cstring>
#include <type_traits>

#include "frontend/Commands.hpp"

namespace velmora::service {
namespace {

// The first byte of a frame's body. Renumbering these would make two ends of different builds
// misread each other.
enum class Type : std::uint8_t { Hello = 1, State, Reading, Command, Answer };

// Writes the fields it is shown, in order.
class Writer {
 public:
  std::string bytes;

  void operator()(bool v) { bytes.push_back(v ? '\1' : '\0'); }
  template <typename T>
  requires std::is_integral_v<T>
  void operator()(T v) {
    using U = std::make_unsigned_t<T>;
    const U u = static_cast<U>(v);
    // Most significant byte first, whatever the machine's own order: a 16-bit 300 (0x012C) goes
    // out as 01 2C. The unsigned copy keeps the shifts of negative values plain.
    for (int shift = static_cast<int>(sizeof(T)) * 8 - 8; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<char>((u >> shift) & 0xFF));
    }
  }
  void operator()(double v) { (*this)(std::bit_cast<std::uint64_t>(v)); }
  void operator()(const std::string& v) {
    // Cut to kMaxText, because Reader fails on a longer text and the whole frame would then count
    // as malformed.
    const std::size_t n = v.size() < kMaxText ? v.size() : kMaxText;
    (*this)(static_cast<std::uint16_t>(n));
    bytes.append(v, 0, n);
  }
  // The limits matter only when reading; they are taken here so that one field list can call
  // either class.
  template <typename E>
  requires std::is_enum_v<E>
  void enumeration(E v, std::underlying_type_t<E> /*first*/, std::underlying_type_t<E> /*last*/) {
    (*this)(static_cast<std::underlying_type_t<E>>(v));
  }
  // A panel model that may be absent.
  template <typename M>
  void optional(const std::shared_ptr<const M>& model);
};

// Reads the fields it is shown, in order; once short or out of range it
// reads nothing more and stays failed.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  // Bytes left over fail as well as missing ones: a payload must match its field list exactly.
  bool done() const { return ok_ && at_ == bytes_.size(); }

  void operator()(bool& v) {
    std::uint8_t b = 0;
    (*this)(b);
    if (b > 1) ok_ = false;
    v = b == 1;
  }
  template <typename T>
  requires std::is_integral_v<T>
  void operator()(T& v) {
    using U = std::make_unsigned_t<T>;
    if (!take(sizeof(T))) {
      v = 0;
      return;
    }
    U u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      // take() has already moved at_ past the field, hence the step back. 01 2C gives 1, then 256
      // + 44 = 300. The cast to an unsigned byte keeps a negative char from spreading its sign.
      u = static_cast<U>((u << 8) | static_cast<std::uint8_t>(bytes_[at_ - sizeof(T) + i]));
    }
    v = static_cast<T>(u);
  }
  void operator()(double& v) {
    std::uint64_t bits = 0;
    (*this)(bits);
    v = std::bit_cast<double>(bits);
  }
  void operator()(std::string& v) {
    std::uint16_t n = 0;
    (*this)(n);
    // After an earlier failure n is 0, but take() still refuses, so the text ends up empty.
    if (n > kMaxText || !take(n)) {
      ok_ = false;
      v.clear();
      return;
    }
    v.assign(bytes_.substr(at_ - n, n));
  }
  template <typename E>
  requires std::is_enum_v<E>
  void enumeration(E& v, std::underlying_type_t<E> first, std::underlying_type_t<E> last) {
    std::underlying_type_t<E> raw{};
    (*this)(raw);
    // The value is stored even when out of range; decodeAs() then discards the whole message, so
    // it does not get out.
    if (raw < first || raw > last) ok_ = false;
    v = static_cast<E>(raw);
  }
  template <typename M>
  void optional(std::shared_ptr<const M>& model);

 private:
  bool take(std::size_t n) {
    // Compared by subtraction: at_ does not pass the size, whereas at_ + n could wrap around.
    if (!ok_ || bytes_.size() - at_ < n) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The field lists, one for both directions: S is the struct or its const.
template <typename A, typename S>
void fields(A& a, S& m) requires std::is_same_v<std::remove_const_t<S>, Hello> {
  a(m.Version);
  a(m.Pid);
}

template <typename A, typename S>
void fields(A& a, S& l) requires std::is_same_v<std::remove_const_t<S>, PanelLabel> {
  a(l.Caption);
  a(l.Top);
}

// No counts are written for the ticks and bars; both ends go through the elements the struct has
// when it is made.
template <typename A, typename S>
void fields(A& a, S& m) requires std::is_same_v<std::remove_const_t<S>, MeterModel> {
  a(m.InnerHeight);
  a(m.Top);
  for (auto& y : m.TickY) a(y);
  for (auto& bar : m.Bars) {
    a(bar.Top);
    a(bar.Height);
    a(bar.Visible);
  }
}

template <typename A, typename S>
void fields(A& a, S& m) requires std::is_same_v<std::remove_const_t<S>, ChannelPanelModel> {
  fields(a, m.Box);
  for (auto& label : m.ScaleLabels) fields(a, label);
  fields(a, m.Unit);
  fields(a, m.Readout);
  fields(a, m.GainCaption);
}

template <typename A, typename S>
void fields(A& a, S& m) requires std::is_same_v<std::remove_const_t<S>, GainPanelModel> {
  fields(a, m.Box);
  for (auto& label : m.ScaleLabels) fields(a, label);
  for (auto& top : m.ButtonTops) a(top);
  fields(a, m.Gain);
  fields(a, m.OverallGain);
}

// Adding, removing or moving a field changes the format, and so does a change to the rows of
// kSettings. Ends that differ are told apart only by kWireVersion in the hello.
template <typename A, typename S>
void fields(A& a, S& s) requires std::is_same_v<std::remove_const_t<S>, InstrumentState> {
  a(s.Simulated);
  a(s.DeviceUsable);
  a(s.DeviceReading);
  a.enumeration(s.SetupNaming, 0, 3);
  a(s.CurrentAnswering);
  a(s.PeakAnswering);
  a(s.Serial);
  a(s.NamedSerial);
  a(s.CurrentRangeChoice);
  a(s.CurrentRange);
  a(s.PeakRangeChoice);
  a(s.PeakRange);
  a(s.GainFactor);
  a(s.GainSet);
  a(s.ChainGain);
  // The switched settings as their table has them.
  for (const SettingRow& row : kSettings) a(s.*(row.Field));
  a(s.Logging);
  a(s.LogFile);
  a(s.LogStopped);
  a(s.TraceStopped);
  a(s.RemoteControl);
  a(s.CurrentPending);
  a(s.PeakPending);
  a(s.GainPending);
  a(s.ResetGainPending);
  a(s.InitUsbPending);
  a(s.CurrentAveraging);
  a(s.PeakAveraging);
  a(s.CurrentNull);
  a(s.PeakNull);
}

// Layout is the highest kind accepted, so a kind added after it must raise this limit, or readers
// will refuse its frames.
template <typename A, typename S>
void fields(A& a, S& r) requires std::is_same_v<std::remove_const_t<S>, Reading> {
  a.enumeration(r.Kind, 0, static_cast<int>(ReadingKind::Layout));
  a.enumeration(r.Source, 1, 3);
  a(r.Seconds);
  a(r.Counts);
  a(r.GainCode);
  a(r.Range);
  a(r.RangeText);
  a(r.Readout);
  a(r.Unit);
  a(r.Value);
  a.optional(r.Channel);
  a.optional(r.GainPanel);
  a(r.PeakGainCaption);
  a(r.DeviceUsable);
  a(r.Answered);
  a(r.Filtered);
  a(r.RawValue);
  a(r.NullOffset);
  a(r.RangeChanged);
  a(r.GainChanged);
}

// This checks the range of Id alone; what Value and Text may hold for that Id is left to
// commandValid().
template <typename A, typename S>
void fields(A& a, S& c) requires std::is_same_v<std::remove_const_t<S>, Command> {
  a.enumeration(c.Id, 1, kLastCommand);
  a(c.Value);
  a(c.Text);
  a(c.Request);
}

template <typename A, typename S>
void fields(A& a, S& m) requires std::is_same_v<std::remove_const_t<S>, Answer> {
  a(m.Request);
  a(m.Text);
}

template <typename M>
void Writer::optional(const std::shared_ptr<const M>& model) {
  (*this)(model != nullptr);
  // An absent model takes one byte, the false flag, and none of its fields.
  if (model) fields(*this, *model);
}

template <typename M>
void Reader::optional(std::shared_ptr<const M>& model) {
  bool present = false;
  (*this)(present);
  model.reset();
  // A failed flag also stops here, so no model is made for a message that will be discarded.
  if (!present || !ok_) return;
  auto made = std::make_shared<M>();
  fields(*this, *made);
  model = std::move(made);
}

template <typename M>
std::optional<Message> decodeAs(std::string_view payload) {
  M m{};
  Reader r(payload);
  fields(r, m);
  if (!r.done()) return std::nullopt;
  return Message(std::move(m));
}

}  // namespace

// Used at both ends: the client asks before sending, and decodeBody() on receipt, where false
// makes the frame malformed.
bool commandValid(const Command& c) {
  const auto in = [&c](int low, int high) { return c.Value >= low && c.Value <= high; };
  switch (c.Id) {
    case CommandId::ChooseCurrentRange:
    case CommandId::ChoosePeakRange: return in(0, Commands::kAutoRange);
    case CommandId::PickGainPreset: return in(0, 6);
    case CommandId::SetGainFactor: return in(1, 100);
    // Two values per setting, off and on: five rows would allow 0 to 9.
    case CommandId::SetSetting: return in(0, static_cast<int>(kSettings.size()) * 2 - 1);
    // The path must be absolute, since the two processes may run in different folders. A zero byte
    // inside would end the name early in C calls.
    case CommandId::StartLog: return !c.Text.empty() && c.Text.front() == '/' && c.Text.find('\0') == std::string::npos;
    default: return true;
  }
}

std::string encodeFrame(const Message& message) {
  Writer w;
  w.bytes.assign(4, '\0');  // the length, filled in below
  std::visit(
      [&w](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        // Hello is the default that the lines below replace; a new message type without its own
        // line would go out marked as a Hello.
        Type type = Type::Hello;
        if constexpr (std::is_same_v<M, InstrumentState>) type = Type::State;
        if constexpr (std::is_same_v<M, Reading>) type = Type::Reading;
        if constexpr (std::is_same_v<M, Command>) type = Type::Command;
        if constexpr (std::is_same_v<M, Answer>) type = Type::Answer;
        w(static_cast<std::uint8_t>(type));
        fields(w, m);
      },
      message);
  // The length counts the type byte and the fields but not itself: with 20 bytes after it, the
  // prefix is 00 00 00 14.
  const auto length = static_cast<std::uint32_t>(w.bytes.size() - 4);
  for (int i = 0; i < 4; ++i) w.bytes[static_cast<std::size_t>(i)] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
  // A member is not moved by a plain return, so this saves copying the frame.
  return std::move(w.bytes);
}

std::optional<Message> decodeBody(std::string_view body) {
  // An empty body has no type byte for front() to read.
  if (body.empty() || body.size() > kMaxFrame) return std::nullopt;
  const std::string_view payload = body.substr(1);
  std::optional<Message> m;
  switch (static_cast<Type>(static_cast<std::uint8_t>(body.front()))) {
    case Type::Hello: m = decodeAs<Hello>(payload); break;
    case Type::State: m = decodeAs<InstrumentState>(payload); break;
    case Type::Reading: m = decodeAs<Reading>(payload); break;
    case Type::Command:
      m = decodeAs<Command>(payload);
      if (m && !commandValid(std::get<Command>(*m))) m.reset();
      break;
    case Type::Answer: m = decodeAs<Answer>(payload); break;
    default: return std::nullopt;
  }
  return m;
}

void FrameReader::append(std::string_view bytes) {
  if (malformed_) return;
  // What was taken already goes before the buffer grows.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

// out is set only with Result::Message. One append() can complete several frames, so callers
// repeat this until NeedMore.
FrameReader::Result FrameReader::next(Message& out) {
  if (malformed_) return Result::Malformed;
  const std::size_t have = buffer_.size() - start_;
  if (have < 4) return Result::NeedMore;
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) length = (length << 8) | static_cast<std::uint8_t>(buffer_[start_ + i]);
  // Tested as soon as the four bytes are there, so an oversized frame is refused without gathering
  // its body.
  if (length == 0 || length > kMaxFrame) {
    malformed_ = true;
    return Result::Malformed;
  }
  // have is at least 4 here, so the subtraction cannot wrap.
  if (have - 4 < length) return Result::NeedMore;
  std::optional<Message> m = decodeBody(std::string_view(buffer_).substr(start_ + 4, length));
  if (!m) {
    malformed_ = true;
    return Result::Malformed;
  }
  // Moved on only after decoding, which reads straight from buffer_. A 20-byte body moves it by
  // 24.
  start_ += 4 + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  out = std::move(*m);
  return Result::Message;
}

}  // namespace velmora::service
