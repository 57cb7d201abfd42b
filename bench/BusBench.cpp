// Cost of one read transaction: building its stream, decoding its echo, and a
// whole fntRead through the USB port and the simulated instrument with the
// pauses off.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "bus/I2CM.hpp"
#include "sim/SimDriver.hpp"
#include "usb/Sleeper.hpp"
#include "usb/USBPortM.hpp"

namespace velmora {
namespace {

// Handed to the port in place of a real sleeper, so a pause it asks for through this interface
// returns at once and adds nothing to the measured time.
class NoSleeper : public Sleeper {
 public:
  void sleepMs(std::uint32_t) override {}
};

void encodeRead(benchmark::State& state) {
  std::array<std::uint8_t, 128> buf{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(I2CM::buildReadStream(0x90, buf));
    benchmark::ClobberMemory();
  }
  // One pass is one transaction, so the reported items per second are transactions per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(encodeRead);

void decodeRead(benchmark::State& state) {
  std::array<std::uint8_t, 128> buf{};
  // Built once outside the timed loop; the finished stream then stands in for its own echo, and
  // only decoding is measured.
  const std::int16_t last = I2CM::buildReadStream(0x90, buf);
  for (auto _ : state) {
    // Letting the buffer's address escape makes the compiler assume its bytes may have changed, so
    // the decode cannot be moved out of the loop.
    benchmark::DoNotOptimize(buf.data());
    benchmark::DoNotOptimize(I2CM::decodeEcho(buf, last));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(decodeRead);

void readRoundTrip(benchmark::State& state) {
  SimDriver sim(Scene::constant(2.5, 0.3), [] { return 0.0; });
  SetupValues setup;
  NoSleeper sleeper;
  USBPortM port(sim, setup, sleeper);
  // Runs before the loop, so opening the port is not counted in the round trips.
  port.sbrInitUsb();
  I2CM bus(port);
  std::int32_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bus.fntRead(0x90, value));
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(readRoundTrip);

void writeRoundTrip(benchmark::State& state) {
  SimDriver sim(Scene::constant(2.5, 0.3), [] { return 0.0; });
  SetupValues setup;
  NoSleeper sleeper;
  USBPortM port(sim, setup, sleeper);
  port.sbrInitUsb();
  I2CM bus(port);
  const std::uint8_t gain = 2;
  // Each pass sends the same single byte.
  for (auto _ : state) bus.sbrWrite(0x90, std::span(&gain, 1), 1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(writeRoundTrip);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
