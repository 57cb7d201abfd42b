// Feeds arbitrary bytes to the key-line number parser.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/StringM.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  std::array<double, 17> values{};
  const int count = size > 0 ? data[0] % 17 : 16;
  try {
    const int n = velmora::fntParseValues(line, values, count);
    if (n < 0 || n > count) __builtin_trap();
  } catch (const velmora::TextOverflow&) {
    // Over-long texts and huge exponents are the documented overflow failure.
  }
  return 0;
}
