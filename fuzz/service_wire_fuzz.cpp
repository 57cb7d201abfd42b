// The frames a window and a service exchange, on any bytes a peer can send,
// fed in pieces of the size the first byte says: the reader takes the same
// frames as from the bytes whole, never more than it was given, and every
// message it takes is written back to the very bytes it came from (encoder
// and decoder agree); once malformed it stays so.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "remote/ServiceWire.hpp"

using velmora::service::encodeFrame;
using velmora::service::FrameReader;
using velmora::service::Message;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  FrameReader reader;
  FrameReader whole;
  whole.append(bytes);
  std::size_t fed = 0;
  std::size_t taken = 0;
  bool malformed = false;
  while (fed < bytes.size()) {
    const std::string_view part = bytes.substr(fed, piece);
    fed += part.size();
    reader.append(part);
    for (;;) {
      Message m;
      const FrameReader::Result r = reader.next(m);
      if (r == FrameReader::Result::NeedMore) break;
      if (r == FrameReader::Result::Malformed) {
        malformed = true;
        break;
      }
      Message again;
      if (whole.next(again) != FrameReader::Result::Message) std::abort();
      // Written back, a message is the very bytes it was read from.
      const std::string frame = encodeFrame(m);
      if (frame.size() < 5 || frame.size() - 4 > velmora::service::kMaxFrame) std::abort();
      if (taken + frame.size() > fed || bytes.substr(taken, frame.size()) != frame) std::abort();
      if (encodeFrame(again) != frame) std::abort();
      taken += frame.size();
      FrameReader back;
      back.append(frame);
      Message decoded;
      if (back.next(decoded) != FrameReader::Result::Message || encodeFrame(decoded) != frame) std::abort();
    }
    if (malformed) break;
  }
  if (malformed) {
    reader.append("\0\0\0\1\1");
    Message m;
    if (reader.next(m) != FrameReader::Result::Malformed) std::abort();
  }
  return 0;
}
