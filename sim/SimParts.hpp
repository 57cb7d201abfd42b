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

// A 16-bit converter with programmable gain: a read answers the signed
// result big-endian and a status byte holding the gain code in bits 1..0
// (bits 7..2 are 0); every written byte sets the gain code from its bits 1..0.
// With a clock (setClock) it also converts at the rate its rate bits select:
// the status byte then carries the rate code in bits 3..2 and, in bit 7, a 1
// when the result was read before; a read between two conversions answers the
// result already read, and a written byte sets the rate code from its bits
// 3..2 and starts the conversions anew.
class SimConverter : public SimBusSlave {
 public:
  // Results a second for rate codes 0..3; power-up selects code 3.
  static constexpr double kRates[4] = {240.0, 60.0, 30.0, 15.0};
  static constexpr int kPowerUpRateCode = 3;

  // inputVolts gives the voltage at the converter's input at the moment of a read.
  SimConverter(std::uint8_t addressByte, SimBusLog& log, std::function<double()> inputVolts);

  // Seconds on the instrument's clock; empty (the start) turns the rate off.
  void setClock(std::function<double()> seconds);
  bool timed() const { return static_cast<bool>(seconds_); }
  int rateCode() const { return rateCode_; }
  // Conversions completed since the last start, and how many of them a read
  // delivered as new (with the clock only).
  std::uint64_t conversions() const;
  std::uint64_t resultsRead() const { return resultsRead_; }
  // Power-up: gain code 0, rate code 3, conversions start anew.
  void powerUp();

  // 16384 counts stand for 5.0 V at gain code 3 (x8), half as many per halving
  // of the gain; rounded to the nearest count, halves to even; saturated.
  static std::int16_t countsFor(double volts, int gainCode);

  int gainCode() const { return gainCode_; }
  void setGainCode(int code) { gainCode_ = code & 3; }

 protected:
  void beginRead() override;
  std::uint8_t readByte(std::size_t index) const override;
  void receivedByte(std::uint8_t value) override;

 private:
  std::function<double()> inputVolts_;
  std::function<double()> seconds_;
  int gainCode_ = 0;  // 0 after power-up
  int rateCode_ = kPowerUpRateCode;
  double startedAt_ = 0;         // clock seconds of the last start of conversions
  std::uint64_t lastTaken_ = 0;  // the number of the conversion last delivered as new
  std::uint64_t resultsRead_ = 0;
  std::int16_t result_ = 0;  // the result of conversion lastTaken_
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
