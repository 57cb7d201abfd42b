// Writes arbitrary bytes as the setup file and reads it: the reader must never
// crash or hang and must leave every value inside its limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/SetupM.hpp"
#include "fuzz/ScratchFolder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = velmora::fuzz::ScratchFolder::path();
  velmora::fuzz::ScratchFolder::write("VelmoraCfg/Velmora.stp",
                                      std::string_view(reinterpret_cast<const char*>(data), size));
  velmora::PathRule paths([&] { return dir + "/Velmora"; }, [&] { return dir + "/home"; });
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
