// The server's line assembly: the bytes of a connection, cut at points the
// input chooses (as TCP may deliver them), must give exactly the lines the
// same bytes give in one piece, none longer than the limit but the one
// marker line of a longer one, none with a line end inside.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/ScpiParser.hpp"

namespace {

struct Lines {
  std::vector<std::string> lines;
  bool overflowed = false;
};

// Feeds the pieces one after the other, taking every complete line after each.
Lines assemble(const std::vector<std::string_view>& pieces) {
  velmora::scpi::LineBuffer buffer;
  Lines out;
  for (const std::string_view piece : pieces) {
    buffer.append(piece);
    while (const std::optional<std::string> line = buffer.next()) out.lines.push_back(*line);
  }
  out.overflowed = buffer.overflowed();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte seeds the cut points; the rest is the connection's bytes.
  std::uint32_t seed = data[0] | 1u;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < bytes.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t length = 1 + (seed >> 16) % 97;
    pieces.push_back(bytes.substr(at, length));
    at += length;
  }
  const Lines whole = assemble({bytes});
  const Lines cut = assemble(pieces);
  if (whole.lines != cut.lines || whole.overflowed != cut.overflowed) __builtin_trap();
  for (const std::string& line : whole.lines) {
    const bool marker = line == std::string(velmora::scpi::kMaxLineLength + 1, '?');
    if (line.size() > velmora::scpi::kMaxLineLength && !marker) __builtin_trap();
    if (line.find('\n') != std::string::npos) __builtin_trap();
  }
  return 0;
}
