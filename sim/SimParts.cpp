// Bus slaves, converters and potentiometer of the simulated instrument.
#include "sim/SimParts.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora {

void SimBusLog::add(SimBusTransaction t) {
  if (entries_.size() == kCapacity) entries_.pop_front();
  entries_.push_back(std::move(t));
}

SimBusSlave::SimBusSlave(std::uint8_t addressByte, SimBusLog& log) : address_(addressByte), log_(log) {}

void SimBusSlave::setSilent(bool silent) {
  silent_ = silent;
  if (silent) {
    state_ = State::idle;
    release_ = true;
    inTransaction_ = false;
  }
}

void SimBusSlave::follow(bool sclBefore, bool sdaBefore, bool scl, bool sda) {
  if (silent_) return;
  if (sclBefore && scl) {
    // The data line changes while the clock is high only for a start or a stop.
    if (sdaBefore && !sda) onStart();
    if (!sdaBefore && sda) onStop();
  } else if (!sclBefore && scl) {
    onClockRise(sda);
  } else if (sclBefore && !scl) {
    onClockFall();
  }
}

void SimBusSlave::onStart() {
  if (inTransaction_) finish(false);
  state_ = State::address;
  bits_ = 0;
  shift_ = 0;
  release_ = true;
}

void SimBusSlave::onStop() {
  if (inTransaction_) finish(true);
  state_ = State::idle;
  release_ = true;
}

void SimBusSlave::finish(bool stopped) {
  // The clock rise of the stop or repeated start itself carries no bit.
  if (state_ == State::receive) current_.StrayBits = std::max(0, bits_ - 1);
  current_.Stopped = stopped;
  log_.add(std::move(current_));
  current_ = {};
  inTransaction_ = false;
}

void SimBusSlave::onClockRise(bool sda) {
  switch (state_) {
    case State::address:
    case State::receive:
      shift_ = static_cast<std::uint8_t>((shift_ << 1) | (sda ? 1 : 0));
      ++bits_;
      break;
    case State::masterAck: ackedByMaster_ = !sda; break;
    default: break;
  }
}

void SimBusSlave::onClockFall() {
  switch (state_) {
    case State::address:
      if (bits_ < 8) break;
      if ((shift_ >> 1) != (address_ >> 1)) {
        state_ = State::ignore;  // another slave's transaction
        break;
      }
      current_ = {};
      current_.AddressByte = shift_;
      current_.Read = (shift_ & 1) != 0;
      inTransaction_ = true;
      if (current_.Read) beginRead();
      afterAck_ = current_.Read ? State::sendBit : State::receive;
      release_ = false;  // acknowledge during the ninth clock
      state_ = State::ackOut;
      break;
    case State::receive:
      if (bits_ < 8) break;
      current_.Written.push_back(shift_);
      receivedByte(shift_);
      afterAck_ = State::receive;
      release_ = false;
      state_ = State::ackOut;
      break;
    case State::ackOut:
      release_ = true;
      if (afterAck_ == State::sendBit) {
        sendNextByte();
      } else {
        state_ = State::receive;
        bits_ = 0;
        shift_ = 0;
      }
      break;
    case State::sendBit:
      if (bits_ < 8) {
        release_ = ((sending_ >> (7 - bits_)) & 1) != 0;
        ++bits_;
      } else {
        release_ = true;  // the master acknowledges or not
        ackedByMaster_ = false;
        state_ = State::masterAck;
      }
      break;
    case State::masterAck:
      current_.MasterAcks.push_back(ackedByMaster_);
      if (ackedByMaster_) {
        sendNextByte();
      } else {
        release_ = true;
        state_ = State::ignore;  // wait for the stop
      }
      break;
    case State::idle:
    case State::ignore: break;
  }
}

void SimBusSlave::sendNextByte() {
  sending_ = readByte(current_.Answered.size());
  current_.Answered.push_back(sending_);
  release_ = (sending_ & 0x80) != 0;
  bits_ = 1;
  state_ = State::sendBit;
}

SimConverter::SimConverter(std::uint8_t addressByte, SimBusLog& log, std::function<double()> inputVolts)
    : SimBusSlave(addressByte, log), inputVolts_(std::move(inputVolts)) {}

std::int16_t SimConverter::countsFor(double volts, int gainCode, int bits) {
  if (std::isnan(volts)) return 0;
  bits = std::clamp(bits, 12, 16);
  // 16384 x 2^g x 2^(bits-12) / (5 V x 8): kept in this order so that exact
  // inputs give exact counts.
  double counts =
      volts * 16384.0 * static_cast<double>(1 << (gainCode & 3)) * static_cast<double>(1 << (bits - 12)) / 40.0;
  const double top = static_cast<double>(1 << (bits - 1));
  counts = std::nearbyint(std::clamp(counts, -2 * top, 2 * top));
  return static_cast<std::int16_t>(std::clamp(counts, -top, top - 1));
}

void SimConverter::setClock(std::function<double()> seconds) {
  seconds_ = std::move(seconds);
  resultsRead_ = 0;
  restart();
}

void SimConverter::restart() {
  startedAt_ = seconds_ ? seconds_() : 0;
  taken_ = 0;
}

std::uint64_t SimConverter::conversions() const {
  if (!seconds_) return 0;
  const double elapsed = seconds_() - startedAt_;
  return elapsed > 0 ? static_cast<std::uint64_t>(elapsed * kRates[rateCode()]) : 0;
}

void SimConverter::catchUp() {
  if (!seconds_) return;
  const std::uint64_t done = conversions();
  if (done <= taken_) return;
  // Only the newest of the conversions since the last look is still in the register.
  taken_ = done;
  result_ = convert();
  unread_ = true;
}

std::uint8_t SimConverter::configRegister() const {
  const bool unread = unread_ || conversions() > taken_;
  return static_cast<std::uint8_t>((unread ? 0x00 : 0x80) | config_);
}

void SimConverter::powerUp() {
  config_ = kPowerUpConfig & 0x1F;
  unread_ = false;
  result_ = 0;
  restart();
}

void SimConverter::setGainCode(int code) {
  catchUp();
  config_ = static_cast<std::uint8_t>((config_ & ~3) | (code & 3));
}

void SimConverter::setRateCode(int code) {
  catchUp();
  config_ = static_cast<std::uint8_t>((config_ & ~0x0C) | ((code & 3) << 2));
  restart();
}

void SimConverter::beginRead() {
  if (seconds_) {
    catchUp();
    if (unread_) ++resultsRead_;
  } else {
    // Without a rate every read is a conversion of its own.
    result_ = convert();
    unread_ = true;
  }
  const auto bits = static_cast<std::uint16_t>(result_);
  latched_[0] = static_cast<std::uint8_t>(bits >> 8);
  latched_[1] = static_cast<std::uint8_t>(bits & 0xFF);
  latched_[2] = static_cast<std::uint8_t>((unread_ ? 0x00 : 0x80) | config_);
  unread_ = false;
}

// Reading on past the status byte repeats it.
std::uint8_t SimConverter::readByte(std::size_t index) const { return latched_[std::min<std::size_t>(index, 2)]; }

void SimConverter::receivedByte(std::uint8_t value) {
  // A conversion completed before the write stays in the result register.
  catchUp();
  config_ = value & 0x1F;
  restart();
}

void SimPotentiometer::follow(bool up, bool step, bool selectLow) {
  const bool selected = !selectLow;
  // A step counts only on a falling step line while the chip stays selected.
  if (step_ && !step && selected_ && selected) {
    position_ = std::clamp(position_ + (up ? 1 : -1), 0, kPositions - 1);
  }
  // Deselecting while the step line stays high stores the wiper.
  if (selected_ && !selected && step_ && step) {
    stored_ = position_;
    ++storeCount_;
  }
  step_ = step;
  selected_ = selected;
}

void SimPotentiometer::setPosition(int position) { position_ = std::clamp(position, 0, kPositions - 1); }

void SimPotentiometer::powerUp() {
  if (stored_ >= 0) position_ = stored_;
  step_ = true;
  selected_ = false;
}

}  // namespace velmora
