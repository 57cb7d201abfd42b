// The main module: the click handlers of the range and gain controls, the two
// menu requests, the poll tick that serves them and the measurement cycle, the
// minimise mask of the main window and the keep-on-top switch. It records
// choices in the shared control state and calls the channel, gain and device
// services through PollServices; windows are reached through FormOps only.
// Depends on state/, config/ConfigWindows.hpp and app/AppShell.hpp.
// Keep-on-top is held here; the menu's check mark shows it.
//
// Errors: none are returned or caught; the services report nothing back.
#pragma once

#include <cstdint>

#include "app/AppShell.hpp"
#include "config/ConfigWindows.hpp"
#include "state/ControlState.hpp"

namespace velmora {

// The work a tick calls.
class PollServices {
 public:
  virtual ~PollServices() = default;
  virtual void sbrReinitDevice() = 0;
  virtual void sbrStepPot(std::int16_t& steps, std::int16_t up) = 0;
  virtual void sbrPollIGrp() = 0;
  virtual void sbrPollVGrp() = 0;
  virtual void sbrPollPGrp() = 0;
  // Before and after the service of pollStep (1 to 3): the requests it
  // serves, then publish what it read and showed.
  virtual void panelStarting(std::int16_t /*pollStep*/) {}
  virtual void panelServed(std::int16_t pollStep) = 0;
  // At the end of every tick that did its work. Default: nothing.
  virtual void tickEnded() {}
  // After a realignment: the wiper now sits at the place of this factor
  // (hundredths, limited to 1..100). Default: nothing.
  virtual void wiperRealigned(std::int16_t /*factor*/) {}
  // Early in every tick, after the menu's re-initialisation: a chance to open
  // a device that is not usable again. Default: nothing.
  virtual void retryDevice() {}
  // Fast mode: the channel service of pollStep (1 or 2) that takes only a
  // new result; true when it took one. Default: the normal service.
  virtual bool pollNewReading(std::int16_t pollStep) {
    pollStep == 1 ? sbrPollIGrp() : sbrPollVGrp();
    return true;
  }
  // Fast mode: a gain factor waits for its service.
  virtual bool gainPending() const { return true; }
  // Fast mode: the wait after a service that found no new result.
  virtual std::int32_t staleWaitMs() const;
  // Fast mode runs its cycle while the device is usable and both converters
  // answer; otherwise the normal cycle runs.
  virtual bool readingsFlow() const { return true; }
  // Fast mode, after a new peak reading with no gain change waiting: the gain
  // panel's bar (its zones follow the peak level) shown again from what is
  // known, without a transaction, at the normal cycle's pace. Default: nothing.
  virtual void showGainPanel() {}
};

class VelmoraM : public OnTopMenu {
 public:
  static constexpr std::int32_t kTickMs = 100;
  // Fast mode: the shortest wait after a service that found no new result
  // (PollServices::staleWaitMs); after one that found one the next tick
  // follows at once.
  static constexpr std::int32_t kFastWaitMs = 2;

  // forms: the windows, or null for a program without any.
  VelmoraM(ControlState& control, PollTimer& timer, PollServices& services, FormOps* forms);

  // Click handlers; an index outside its control array stores nothing but
  // still redirects the cycle, as the array's own handler would.
  void optIGrpClick(std::int16_t index);
  void optVGrpClick(std::int16_t index);
  void btnGnFctrClick(std::int16_t index);
  void btnGnFctUpClick();
  void btnGnFctDnClick();
  // The gain factor in hundredths, as the gain buttons set it; outside 1..100
  // it stores nothing.
  void setGainFactor(std::int16_t hundredths);
  // Menu requests, served by the next tick.
  void requestInitUsb() { control_.InitUsbReq = kTrue; }
  void requestResetGain() { control_.ResetGainReq = kTrue; }

  // The timer's handler: stop the timer, serve the requests and one cycle
  // stage, restart the timer. Returns at once, timer untouched, while a tick
  // or a click handler is at work (and for good after shutdown).
  void sbrPollTick();

  // Fast mode: current and peak level served alternately as their converters
  // have new results, without the tick's pause, and the gain panel only when
  // a gain change waits (gainPending). Off at the start (the normal cycle).
  void setFast(bool fast) { fast_ = fast; }
  bool fast() const { return fast_; }

  // The main window's resize handler (first show, minimise, restore).
  void sbrWindowState();
  std::int32_t WindowMask() const { return WindowMask_; }

  // OnTopMenu: keep-on-top, which the menu's check mark shows, and the
  // top-most band of the main window.
  bool Checked() const override { return OnTop_; }
  void sbrToggleOnTop() override;

 private:
  template <typename Update>
  void clickHandler(std::int16_t pollStep, Update update);

  ControlState& control_;
  PollTimer& timer_;
  PollServices& services_;
  FormOps* forms_;
  bool fast_ = false;
  std::int32_t WindowMask_ = 0;
  bool OnTop_ = false;
};

}  // namespace velmora
