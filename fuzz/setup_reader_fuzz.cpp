// Writes arbitrary bytes as the setup file and reads it: the reader must never
// crash or hang and must leave every value inside its limits.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "app/SetupM.hpp"

namespace {
const std::string& folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/velmora-fuzz-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    std::string d = made ? made : "/tmp";
    ::mkdir((d + "/VelmoraCfg").c_str(), 0700);
    return d;
  }();
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string dir = folder();
  {
    std::ofstream out(dir + "/VelmoraCfg/Velmora.stp", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  velmora::PathRule paths([&] { return dir + "/Velmora"; });
  velmora::SetupValues setup;
  velmora::sbrReadSetup(setup, paths);
  const bool ok = setup.UaOffset >= -0.1 && setup.UaOffset <= 0.1 && setup.VoltsOffset >= -0.1 &&
                  setup.VoltsOffset <= 0.1 && setup.GainChain[0] >= 100000 && setup.GainChain[0] <= 1000000 &&
                  (setup.GainChain[1] == 1 || setup.GainChain[1] == 10) &&
                  (setup.GainChain[2] == 1 || setup.GainChain[2] == 10) &&
                  (setup.GainChain[3] == 1 || setup.GainChain[3] == 10);
  if (!ok) __builtin_trap();
  return 0;
}
