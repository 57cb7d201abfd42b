// The messages between a service (the program without a display) and a
// window on it, over a local socket: the instrument's readings and states
// one way, the window's commands and their answers the other. Pure: bytes
// in, bytes out, no sockets.
// A frame is a 4-byte big-endian length (1 to kMaxFrame) and as many bytes
// of body: one byte of message type, then the message's fields in a fixed
// order (integers big-endian, doubles as their IEEE bits, texts as a 2-byte
// length and at most kMaxText bytes, booleans as 0 or 1, enumerations
// checked against their values). A body that is short, has bytes left over,
// or holds a value out of its range is malformed; so is a frame over
// kMaxFrame. A reader of a connection closes it on the first malformed frame.
// A Reading carries the panel models the window paints, whole.
// Depends on frontend/ and the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "frontend/Readings.hpp"
#include "frontend/State.hpp"

namespace velmora::service {

inline constexpr std::uint16_t kWireVersion = 1;
// Every message fits: at most 24 texts of kMaxText each, and the numbers.
inline constexpr std::size_t kMaxFrame = 128 * 1024;
inline constexpr std::size_t kMaxText = 4096;

// The first message each side sends: the window its version, the service its
// version and its process number.
struct Hello {
  std::uint16_t Version = kWireVersion;
  std::int64_t Pid = 0;
  bool operator==(const Hello&) const = default;
};

// Each Commands call a window can make of the service.
enum class CommandId : std::uint8_t {
  ChooseCurrentRange = 1,  // Value: 0..4 or Commands::kAutoRange
  ChoosePeakRange,         // Value: 0..4 or Commands::kAutoRange
  PickGainPreset,          // Value: 0..6
  SetGainFactor,           // Value: 1..100
  StepGainUp,
  StepGainDown,
  ResetGainFactor,
  InitializeUsbDevice,
  ToggleKeepOnTop,
  ResetRanges,
  StartLog,  // Text: the file's absolute path; answered
  StopLog,
  StartRemoteControl,  // answered
  StopRemoteControl,
  // Value: the setting's row in kSettings (frontend/Settings.hpp) times two,
  // plus one for on.
  SetSetting,
};
inline constexpr std::uint8_t kLastCommand = static_cast<std::uint8_t>(CommandId::SetSetting);

struct Command {
  CommandId Id = CommandId::StepGainUp;
  std::int16_t Value = 0;
  std::string Text;
  std::uint32_t Request = 0;  // for the answered ones: the answer carries it back
  bool operator==(const Command&) const = default;
};

// The answer of StartLog or StartRemoteControl: an empty text, or what went wrong.
struct Answer {
  std::uint32_t Request = 0;
  std::string Text;
  bool operator==(const Answer&) const = default;
};

using Message = std::variant<Hello, InstrumentState, Reading, Command, Answer>;

// One whole frame, length included. A text longer than kMaxText is cut there.
std::string encodeFrame(const Message& message);
// One frame's body (without its length); nothing when it is malformed.
std::optional<Message> decodeBody(std::string_view body);

// Whether a command's value is in its range (the decoder refuses the others).
bool commandValid(const Command& command);

// The frames of one connection, as bytes come: append what was read, then
// take messages until it needs more. Once malformed it stays so.
class FrameReader {
 public:
  enum class Result { Message, NeedMore, Malformed };
  void append(std::string_view bytes);
  Result next(Message& out);
  bool malformed() const { return malformed_; }
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  bool malformed_ = false;
};

}  // namespace velmora::service
