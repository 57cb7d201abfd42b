// The parts of the simulated instrument behind the FTDI chip: bus slaves that
// decode the two-wire line sequence on their own (start, stop, address,
// acknowledge, data), the two converters and the step-and-direction
// potentiometer. They see only line levels, never the bus engine's streams.
// Depends on the standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace velmora {

// One transaction as the addressed slave decoded it.
struct SimBusTransaction {
  std::uint8_t AddressByte = 0;  // as received; bit 0 is the direction
  bool Read = false;
  std::vector<std::uint8_t> Written;   // data bytes the slave received and acknowledged
  std::vector<std::uint8_t> Answered;  // bytes the slave sent
  std::vector<bool> MasterAcks;        // per answered byte: the master acknowledged it
  int StrayBits = 0;                   // bits after the last whole byte when the transaction ended
  bool Stopped = false;                // ended with a stop (false: a repeated start)

  bool operator==(const SimBusTransaction&) const = default;
};

// The most recent decoded transactions, oldest first; bounded, so that a long
// simulated run does not grow without end.
class SimBusLog {
 public:
  static constexpr std::size_t kCapacity = 256;
  void add(SimBusTransaction t);
  const std::deque<SimBusTransaction>& entries() const { return entries_; }
  void clear() { entries_.clear(); }

 private:
  std::deque<SimBusTransaction> entries_;
};

// A slave on the open-drain bus. It follows every change of the line levels
// and decides by itself whether it pulls the data line low.
class SimBusSlave {
 public:
  SimBusSlave(std::uint8_t addressByte, SimBusLog& log);
  virtual ~SimBusSlave() = default;

  // The bus went from (sclBefore, sdaBefore) to (scl, sda).
  void follow(bool sclBefore, bool sdaBefore, bool scl, bool sda);
  // False while the slave pulls the data line low.
  bool releasesSda() const { return release_; }
  // A silent slave ignores the bus and never pulls the data line.
  void setSilent(bool silent);
  std::uint8_t addressByte() const { return address_; }

 protected:
  // A read addressed to this slave begins; latch what it will send.
  virtual void beginRead() = 0;
  // The byte to send at position index of the read.
  virtual std::uint8_t readByte(std::size_t index) const = 0;
  virtual void receivedByte(std::uint8_t value) = 0;

 private:
  enum class State { idle, address, ackOut, sendBit, masterAck, receive, ignore };
  void onStart();
  void onStop();
  void onClockRise(bool sda);
  void onClockFall();
  void finish(bool stopped);
  void sendNextByte();

  std::uint8_t address_;
  SimBusLog& log_;
  State state_ = State::idle;
  bool silent_ = false;
  bool release_ = true;
  bool inTransaction_ = false;
  SimBusTransaction current_;
  int bits_ = 0;  // bits shifted in, or sent, in the current byte
  std::uint8_t shift_ = 0;
  std::uint8_t sending_ = 0;
  bool ackedByMaster_ = false;
  State afterAck_ = State::idle;
};

// A 16-bit converter with programmable gain and data rate. Its configuration
// register: bit 7 is 0 while the result register holds a result not read
// before and 1 once it was read (or before the first result), bits 6..5 are 0,
// bit 4 the mode (0 continuous), bits 3..2 the rate code and bits 1..0 the
// gain code; 0x8C at power-up (15 results a second at 16 bits, gain code 0).
// A read answers the result big-endian, then that register; reading on repeats
// the register. A written byte sets bits 4..0 and restarts the conversion; the
// result register keeps its result and its read state until the next
// conversion completes. The rate code sets the resolution:
//   code 0: 240/s, 12 bits    code 1: 60/s, 14 bits
//   code 2:  30/s, 15 bits    code 3: 15/s, 16 bits
// Without a clock (the start) every read is a fresh conversion, at the
// resolution in force. With a clock (setClock) conversions complete at the
// rate, the first one period after power-up or a write, and a read between
// two of them answers the last result again with bit 7 set. Not modelled:
// single conversions (bit 4 is kept; the converter converts on regardless).
class SimConverter : public SimBusSlave {
 public:
  // Results a second and result bits for rate codes 0..3.
  static constexpr double kRates[4] = {240.0, 60.0, 30.0, 15.0};
  static constexpr int kResolutionBits[4] = {12, 14, 15, 16};
  static constexpr std::uint8_t kPowerUpConfig = 0x8C;
  static constexpr int kPowerUpRateCode = 3;

  // inputVolts gives the voltage at the converter's input now; a conversion
  // takes it when its result is first looked at (a read or a write).
  SimConverter(std::uint8_t addressByte, SimBusLog& log, std::function<double()> inputVolts);

  // Seconds on the instrument's clock; empty (the start) turns the rate off.
  // Either way the conversions start anew; the result register stays.
  void setClock(std::function<double()> seconds);
  bool timed() const { return static_cast<bool>(seconds_); }
  // The configuration register as the next read would answer it.
  std::uint8_t configRegister() const;
  int rateCode() const { return (config_ >> 2) & 3; }
  int gainCode() const { return config_ & 3; }
  int resolutionBits() const { return kResolutionBits[rateCode()]; }
  // Conversions completed since the last start, and how many of them a read
  // delivered as new (with the clock only).
  std::uint64_t conversions() const;
  std::uint64_t resultsRead() const { return resultsRead_; }
  // Power-up: register 0x8C, result register 0, conversions start anew.
  void powerUp();

  // At 12 bits, 16384 counts stand for 5.0 V at gain code 3 (x8), half as many
  // per halving of the gain; 2^(bits-12) times as many at more bits. Rounded to
  // the nearest count, halves to even; saturated at the code range of `bits`
  // (-2^(bits-1) .. 2^(bits-1)-1).
  static std::int16_t countsFor(double volts, int gainCode, int bits);

  // Test controls, set as if by a write but without one: the gain code keeps
  // the conversion going, a new rate code restarts it.
  void setGainCode(int code);
  void setRateCode(int code);

 protected:
  void beginRead() override;
  std::uint8_t readByte(std::size_t index) const override;
  void receivedByte(std::uint8_t value) override;

 private:
  // Folds the conversions completed since the last look into the result register.
  void catchUp();
  void restart();
  std::int16_t convert() const { return countsFor(inputVolts_(), gainCode(), resolutionBits()); }

  std::function<double()> inputVolts_;
  std::function<double()> seconds_;
  std::uint8_t config_ = kPowerUpConfig & 0x1F;  // bits 4..0 of the register
  bool unread_ = false;                          // bit 7 clear: the result was not read yet
  std::int16_t result_ = 0;                      // the result register
  double startedAt_ = 0;                         // clock seconds of the last start of conversions
  std::uint64_t taken_ = 0;                      // conversions since then held in result_ already
  std::uint64_t resultsRead_ = 0;
  std::uint8_t latched_[3] = {0, 0, 0};
};

// Step-and-direction potentiometer with 100 positions and a stored setting.
class SimPotentiometer {
 public:
  static constexpr int kPositions = 100;

  // New levels of the direction (1 = up), step and select (active low) lines.
  void follow(bool up, bool step, bool selectLow);

  int position() const { return position_; }
  void setPosition(int position);
  int storedPosition() const { return stored_; }
  int storeCount() const { return storeCount_; }
  // A power cycle recalls the stored setting.
  void powerUp();

 private:
  bool step_ = true;
  bool selected_ = false;
  int position_ = 0;
  int stored_ = -1;
  int storeCount_ = 0;
};

}  // namespace velmora
