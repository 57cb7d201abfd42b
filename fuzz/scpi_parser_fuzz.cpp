// Feeds arbitrary bytes to the SCPI line framing, the line parser and the
// command table: nothing may crash, no line handed out may exceed the limit,
// and every answer is one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "frontend/Commands.hpp"
#include "frontend/Readings.hpp"
#include "remote/ScpiCommands.hpp"
#include "remote/ScpiParser.hpp"

namespace {

class QuietCommands : public velmora::Commands {
 public:
  void chooseCurrentRange(std::int16_t choice) override { check(choice, 0, kAutoRange); }
  void choosePeakRange(std::int16_t choice) override { check(choice, 0, kAutoRange); }
  void pickGainPreset(std::int16_t) override { __builtin_trap(); }
  void setGainFactor(std::int16_t hundredths) override { check(hundredths, 1, 100); }
  void stepGainUp() override { __builtin_trap(); }
  void stepGainDown() override { __builtin_trap(); }
  void resetGainFactor() override { __builtin_trap(); }
  void initializeUsbDevice() override { __builtin_trap(); }
  void toggleKeepOnTop() override { __builtin_trap(); }
  std::string startLog(const std::string&) override { __builtin_trap(); }
  void stopLog() override { __builtin_trap(); }
  bool logging() const override { return false; }
  void openWindow(velmora::WindowId) override { __builtin_trap(); }
  velmora::InstrumentState status() const override {
    velmora::InstrumentState s;
    s.DeviceUsable = true;
    s.GainFactor = 50;
    s.ChainGain = 1e9;
    return s;
  }

 private:
  static void check(int value, int low, int high) {
    if (value < low || value > high) __builtin_trap();
  }
};

void checkAnswer(const std::string& text) {
  if (text.find('\n') != std::string::npos || text.find('\r') != std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  QuietCommands commands;
  velmora::ReadingsFeed feed;
  velmora::Reading reading;
  reading.DeviceUsable = true;
  reading.Value = 1.5;
  reading.Range = 2;
  feed.publish(reading);
  velmora::scpi::Session session(commands, feed, "0");

  // The same bytes cut into two pieces at a place they choose.
  velmora::scpi::LineBuffer lines;
  const std::size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  lines.append(bytes.substr(0, cut));
  lines.append(bytes.substr(cut));
  while (auto line = lines.next()) {
    // Only the marker that stands for a longer line is over the limit.
    if (line->size() > velmora::scpi::kMaxLineLength && *line != std::string(velmora::scpi::kMaxLineLength + 1, '?'))
      __builtin_trap();
    const auto outcome = session.execute(*line);
    checkAnswer(outcome.Reply);
    if (outcome.What == velmora::scpi::Outcome::Kind::AwaitFresh) checkAnswer(session.answerFresh(reading));
  }
  // The whole input as one line, as the parser alone sees it.
  const auto parsed = velmora::scpi::parseLine(bytes);
  if (parsed.Status == velmora::scpi::ParseStatus::Ok && parsed.Keywords.empty()) __builtin_trap();
  checkAnswer(session.execute(bytes).Reply);
  if (session.errors().size() > velmora::scpi::ErrorQueue::kCapacity) __builtin_trap();
  return 0;
}
