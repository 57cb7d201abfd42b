// An emulated USB bus of FT232R chips for the tests, standing in for
// libusb-1.0 beneath the real, unmodified libftdi1 (the library defines the
// libusb calls libftdi1 and the libftdi backend make; link it ahead of libusb
// or load it with LD_PRELOAD). Behind each chip's pins sits the simulated
// instrument (sim/SimInstrument), its converters modelled as they are: the
// configuration register 0x8C from power-up (15 results a second, 16-bit
// codes), the resolution of each rate, the new-result bit and a conversion
// restarted by a written byte (sim/SimParts.hpp).
//
// What a chip does: the device and configuration descriptors and strings,
// open, claim, the kernel driver's detach, the FTDI vendor requests (reset,
// purge, bit mode, baud rate, latency timer, flow control, pin read),
// bulk OUT in synchronous bit-bang (one sample per byte, taken before the
// byte is applied), bulk IN in 64-byte packets that each start with the two
// modem-status bytes, a short packet ending each transfer after the latency
// timer, a 128-byte chip-to-host FIFO and a 256-byte host-to-chip FIFO (the
// chip takes no byte while its sample has no room). Unplugged, every call on
// a handle answers LIBUSB_ERROR_NO_DEVICE and the chip leaves the list.
// With timing on (ChipSettings::Timed, or VELMORA_EMU_TIMING=1), a bulk OUT
// transfer lasts as long as its bytes take on the pins at the bit-bang byte
// clock of the program's baud setting (153,600 bytes a second) and the
// converters convert at the rate their rate bits select; without it bytes
// are on the pins at once and every read converts anew, at the resolution of
// the rate in force.
// Not modelled: asynchronous transfers, EEPROM contents, serial
// (non-bit-bang) data.
//
// Faults are set through the functions below or, for a program started with
// LD_PRELOAD, by the environment (read at the first libusb call):
//   VELMORA_EMU_DEVICES  "SERIAL[:opt[:opt]];..."  opt: noaccess, kernel,
//                        desc=TEXT, pid=6010 (hexadecimal)
//   VELMORA_EMU_INPUTS   "uA,V": the instrument's photocurrent and peak level
//   VELMORA_EMU_SCENE    a scene file for the instrument's inputs (and faults)
//   VELMORA_EMU_CONTROL  a file whose first word sets every chip's state while
//                        the program runs: "unplug", "silent", anything else
//                        plugged in and answering
//   VELMORA_EMU_LOG      a file that gets the name of every libusb call
//   VELMORA_EMU_TIMING   1: every chip with wire time and converter rates
// Depends on sim/ (the instrument) and the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/SimInstrument.hpp"

namespace velmora::emu {

struct ChipSettings {
  std::string Serial = "12345678";
  std::string Description = "FT232R USB UART";
  std::uint16_t ProductId = 0x6001;
  std::uint16_t BcdDevice = 0x0600;  // FT232R
  bool NoAccess = false;             // libusb_open answers LIBUSB_ERROR_ACCESS, as without a udev rule
  bool KernelDriver = false;         // the kernel's ftdi_sio holds the interface until detached
  double CurrentMicroamps = 1.0;
  double PeakVolts = 0.1;
  bool Timed = false;  // wire time of the byte clock, converters at their own rate
};

// Port bytes a second in synchronous bit-bang at the program's baud setting.
inline constexpr double kBitBangBytesPerSecond = 153600.0;

// One vendor control request as the chip received it.
struct ControlRequest {
  std::uint8_t RequestType = 0;
  std::uint8_t Request = 0;
  std::uint16_t Value = 0;
  std::uint16_t Index = 0;
  bool operator==(const ControlRequest&) const = default;
};

// The chip-side FIFO sizes.
inline constexpr std::size_t kChipToHostFifo = 128;
inline constexpr std::size_t kHostToChipFifo = 256;

// Replaces the bus with these chips, plugged in on bus 1, ports 1, 2, ...
void setDevices(const std::vector<ChipSettings>& devices);
std::size_t deviceCount();
// Unplugged: gone from the list, NO_DEVICE on its handles. Plugged in again:
// a new address, the chip reset and the instrument through a power cycle
// (converters at their power-up register 0x8C, wiper recalled).
void unplug(std::size_t device);
void replug(std::size_t device);
// The chip takes written bytes but sends no samples back.
void setSilent(std::size_t device, bool silent);
void setInputs(std::size_t device, double currentMicroamps, double peakVolts);
SimInstrument& instrument(std::size_t device);
// Vendor requests since the chips were set or the log last cleared.
std::vector<ControlRequest> controlRequests(std::size_t device);
void clearControlRequests(std::size_t device);
int kernelDetaches(std::size_t device);
// Open libusb handles on the chip's present plug.
int openHandles(std::size_t device);
// The chip's bit mode (high byte) and direction mask (low byte) and latency timer.
std::uint16_t bitMode(std::size_t device);
int latencyMs(std::size_t device);
// Names of the libusb calls made, oldest first (kept while `recordCalls` is on).
void recordCalls(bool on);
std::vector<std::string> calls();

}  // namespace velmora::emu
