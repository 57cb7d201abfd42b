// A stand-in for the program's command interface in the remote-control tests.
#pragma once

#include <string>
#include <vector>

#include "frontend/Commands.hpp"
#include "frontend/Readings.hpp"

namespace velmora::scpi {

// Records every command as text and answers status() from a settable value.
class FakeCommands : public Commands {
 public:
  // Recorded as the raw number, so the automatic choice reads "current 5". The state stays as it
  // was: a test that needs the new range in a later query sets it by hand.
  void chooseCurrentRange(std::int16_t choice) override { calls.push_back("current " + std::to_string(choice)); }
  void choosePeakRange(std::int16_t choice) override { calls.push_back("peak " + std::to_string(choice)); }
  void pickGainPreset(std::int16_t index) override { calls.push_back("preset " + std::to_string(index)); }
  void setGainFactor(std::int16_t hundredths) override { calls.push_back("gain " + std::to_string(hundredths)); }
  void stepGainUp() override { calls.push_back("up"); }
  void stepGainDown() override { calls.push_back("down"); }
  void resetGainFactor() override { calls.push_back("reset"); }
  void initializeUsbDevice() override { calls.push_back("init"); }
  void toggleKeepOnTop() override { calls.push_back("top"); }
  // The empty text is the answer for success, so no failing log can be played with this class.
  std::string startLog(const std::string& path) override {
    calls.push_back("log " + path);
    return {};
  }
  void stopLog() override { calls.push_back("stop log"); }
  bool logging() const override { return false; }
  void openWindow(WindowId) override { calls.push_back("window"); }
  // Unlike the other commands this one also changes the state, so a second request for the same
  // mode finds it in force.
  void setSetting(Setting setting, bool on) override {
    switch (setting) {
      case Setting::FastReadings: calls.push_back(on ? "fast" : "normal"); break;
      case Setting::HighResolution: calls.push_back(on ? "high resolution" : "no high resolution"); break;
      case Setting::KeepOnTop: calls.push_back(on ? "top" : "not top"); break;
    }
    // The setting's row names the state's boolean by a member pointer, so the fake follows the
    // same table as the program.
    state.*(rowOf(setting).Field) = on;
  }
  void remoteReadingsChanged() override { ++readingsChanged; }
  InstrumentState status() const override { return state; }

  InstrumentState state;
  std::vector<std::string> calls;
  int readingsChanged = 0;  // times the filter or the null was set
};

inline Reading service(Panel panel, double value, std::int16_t range, bool usable = true) {
  Reading r;
  r.Source = panel;
  r.Value = value;
  r.Range = range;
  r.DeviceUsable = usable;
  return r;
}

}  // namespace velmora::scpi
