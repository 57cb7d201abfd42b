#include "app/VelmoraM.hpp"

#include <algorithm>
#include <array>

#include "frontend/Commands.hpp"
#include "gain/PgrpM.hpp"

namespace velmora {

std::int32_t PollServices::staleWaitMs() const { return VelmoraM::kFastWaitMs; }

VelmoraM::VelmoraM(ControlState& control, PollTimer& timer, PollServices& services, FormOps* forms)
    : control_(control), timer_(timer), services_(services), forms_(forms) {}

// The five handlers alike: the selection is always stored; the cycle is only
// pointed at the panel when no tick is running.
template <typename Update>
void VelmoraM::clickHandler(std::int16_t pollStep, Update update) {
  const bool tickRunning = isSet(control_.TmrBusy);
  update();
  control_.EvtBusy = kTrue;
  if (!tickRunning) control_.PollStep = pollStep;
  control_.EvtBusy = kFalse;
}

void VelmoraM::optIGrpClick(std::int16_t index) {
  clickHandler(1, [&] {
    if (index >= 0 && index <= Commands::kAutoRange) control_.IGrpSel = index;
  });
}

void VelmoraM::optVGrpClick(std::int16_t index) {
  clickHandler(2, [&] {
    if (index >= 0 && index <= Commands::kAutoRange) control_.VGrpSel = index;
  });
}

void VelmoraM::btnGnFctrClick(std::int16_t index) {
  clickHandler(3, [&] {
    if (index >= 0 && index < static_cast<std::int16_t>(PgrpM::kPresetFactors.size())) {
      control_.GnFctr = PgrpM::kPresetFactors[static_cast<std::size_t>(index)];
    }
  });
}

void VelmoraM::btnGnFctUpClick() {
  clickHandler(3, [&] {
    if (control_.GnFctr < 100) ++control_.GnFctr;
  });
}

void VelmoraM::btnGnFctDnClick() {
  clickHandler(3, [&] {
    if (control_.GnFctr > 1) --control_.GnFctr;
  });
}

void VelmoraM::setGainFactor(std::int16_t hundredths) {
  clickHandler(3, [&] {
    if (hundredths >= 1 && hundredths <= 100) control_.GnFctr = hundredths;
  });
}

void VelmoraM::sbrPollTick() {
  if (isSet(control_.EvtBusy) || isSet(control_.TmrBusy)) return;
  control_.TmrBusy = kTrue;
  timer_.setEnabled(false);
  timer_.setInterval(0);

  if (isSet(control_.InitUsbReq)) {
    services_.sbrReinitDevice();
    control_.InitUsbReq = kFalse;
  }
  services_.retryDevice();
  if (isSet(control_.ResetGainReq)) {
    // 100 steps down park the wiper at its low end, then up to GnFctr's place;
    // each call gets its own copy, since sbrStepPot writes its limit back.
    std::int16_t down = 100;
    services_.sbrStepPot(down, kFalse);
    const std::int16_t factor = control_.GnFctr;
    std::int16_t up = static_cast<std::int16_t>(factor - 1);
    services_.sbrStepPot(up, kTrue);
    // The count follows the wiper, so that a factor chosen but not yet served
    // is reached from there, not stepped on top of the realignment.
    services_.wiperRealigned(static_cast<std::int16_t>(std::clamp<int>(factor, 1, 100)));
    control_.ResetGainReq = kFalse;
  }

  // The fast cycle runs only while readings come; without them (no device, a
  // silent bus) the normal one, so that retries and events keep their pace.
  const bool fast = fast_ && services_.readingsFlow();
  std::int16_t served = control_.PollStep;
  if (fast && served == 3 && !services_.gainPending()) served = 1;
  bool took = true;
  if (served >= 1 && served <= 3) services_.panelStarting(served);
  switch (served) {
    case 1:
      if (fast) {
        took = services_.pollNewReading(1);
      } else {
        services_.sbrPollIGrp();
      }
      control_.PollStep = 2;
      break;
    case 2:
      if (fast) {
        took = services_.pollNewReading(2);
      } else {
        services_.sbrPollVGrp();
      }
      control_.PollStep = fast && !services_.gainPending() ? 1 : 3;
      break;
    case 3:
      services_.sbrPollPGrp();
      control_.PollStep = 1;
      break;
    default: control_.PollStep = 1; break;
  }
  // A result read before is no service: a choice waiting for it stays pending.
  if (served >= 1 && served <= 3 && took) services_.panelServed(served);
  if (fast && served == 2 && took && !services_.gainPending()) services_.showGainPanel();

  timer_.setInterval(!fast ? kTickMs : took ? 0 : services_.staleWaitMs());
  timer_.setEnabled(true);
  control_.TmrBusy = kFalse;
  services_.tickEnded();
}

void VelmoraM::sbrWindowState() {
  if (forms_ == nullptr) return;
  FormOps& forms = *forms_;
  // The mask's windows in the order of its bits; the last, the main window,
  // minimises itself and is not hidden with the others.
  static constexpr std::array<FormId, 5> kForms{FormId::VrsionF, FormId::SysInfoF, FormId::DevInfoF, FormId::HelpF,
                                                FormId::VelmoraF};
  constexpr std::size_t kSecondary = kForms.size() - 1;
  if (forms.isMinimized()) {
    // The open windows leave the screen with the main window.
    WindowMask_ = 0;
    for (std::size_t i = 0; i < kForms.size(); ++i) {
      if (forms.isVisible(kForms[i])) WindowMask_ |= 1 << i;
    }
    for (std::size_t i = 0; i < kSecondary; ++i) forms.hide(kForms[i]);
    return;
  }
  // Restored: exactly those that were open at the minimise come back.
  for (std::size_t i = 0; i < kForms.size(); ++i) {
    if ((WindowMask_ & (1 << i)) != 0) forms.show(kForms[i]);
  }
}

void VelmoraM::sbrToggleOnTop() {
  OnTop_ = !OnTop_;
  if (forms_ != nullptr) forms_->setTopMost(OnTop_);
}

}  // namespace velmora
