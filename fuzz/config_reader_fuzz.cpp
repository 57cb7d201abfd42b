// Writes arbitrary bytes as the configuration file and reads it, with windows
// and without: nothing may escape the reader, every value it applies stays
// inside its limits, and what is then saved reads back to the same state.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "config/ConfigM.hpp"
#include "config/tests/FakeConfigForm.hpp"
#include "frontend/MeterModel.hpp"
#include "fuzz/ScratchFolder.hpp"
#include "sim/SimDriver.hpp"
#include "usb/Sleeper.hpp"
#include "usb/USBPortM.hpp"

namespace {

using velmora::fuzz::ScratchFolder;

constexpr double kScreenHeight = 15360;  // 1024 pixels
constexpr double kScreenWidth = 19200;   // 1280 pixels

struct FixedScreen : velmora::ScreenTwips {
  double Height() const override { return kScreenHeight; }
  double Width() const override { return kScreenWidth; }
};

struct MenuItem : velmora::OnTopMenu {
  bool checked = false;
  bool Checked() const override { return checked; }
  void sbrToggleOnTop() override { checked = !checked; }
};

// The never-opened port the gain panel's potentiometer sits on: loading a
// file draws the panel but sends nothing.
struct Port {
  velmora::SimDriver driver{velmora::Scene::constant(0, 0), [] { return 0.0; }};
  velmora::RecordingSleeper sleeper;
  velmora::SetupValues setup;
  velmora::USBPortM port{driver, setup, sleeper};
  velmora::PotM pot{port};
};

Port& port() {
  static Port p;
  return p;
}

// What a load applies, in the places the program starts with.
struct World {
  explicit World(bool windows)
      : config(paths, windows ? &mainForm : nullptr, windows ? &helpForm : nullptr, windows ? &screen : nullptr, onTop,
               pgrp) {
    mainForm.top = 3000;
    mainForm.left = 4000;
    mainForm.height = 5745;
    mainForm.width = 8175;
    helpForm.top = 600;
    helpForm.left = 700;
    helpForm.height = 6000;
    helpForm.width = 8000;
  }

  void load(std::string_view text) {
    ScratchFolder::write("VelmoraCfg/Velmora.cfg", text);
    try {
      config.SbrLoad();
    } catch (...) {
      __builtin_trap();  // the reader ends quietly on any failure
    }
  }

  std::string windowLines() const {
    std::ostringstream out;
    config.sbrSaveWindows(out);
    return out.str();
  }

  velmora::PathRule paths{[] { return ScratchFolder::path() + "/Velmora"; },
                          [] { return ScratchFolder::path() + "/home"; }};
  velmora::testing::FakeConfigForm mainForm, helpForm;
  FixedScreen screen;
  MenuItem onTop;
  velmora::ControlState control;
  velmora::GainPanelModel panel;
  velmora::PanelLabel lblVGrpGnFctr;
  double peakVolts = 0.0;
  velmora::PgrpM pgrp{port().pot, control, port().setup, peakVolts, panel, lblVGrpGnFctr};
  velmora::ConfigM config;
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool within(std::int32_t v, double low, double high) { return v >= low && v <= high; }

// The gain factor is 1..100 once a file set it, and the counted wiper follows.
void checkGain(const World& w) {
  if (w.control.GnFctr == 0) {
    check(w.pgrp.CurPotPos() == 1);
  } else {
    check(w.control.GnFctr >= 1 && w.control.GnFctr <= 100 && w.pgrp.CurPotPos() == w.control.GnFctr);
  }
}

// The second load, of what the first one saved, must give the same state.
void checkSameGain(const World& first, const World& second) {
  check(first.control.GnFctr == 0 || second.control.GnFctr == first.control.GnFctr);
}

void withWindows(std::string_view text) {
  World w(true);
  w.load(text);
  checkGain(w);
  // The main window is only moved: its flag means nothing and its size is not in the file.
  check(!w.mainForm.visible && w.mainForm.height == 5745 && w.mainForm.width == 8175);
  for (const auto* form : {&w.mainForm, &w.helpForm}) {
    check(within(form->top, 0, kScreenHeight - 500) && within(form->left, 0, kScreenWidth - 500));
  }
  check(within(w.helpForm.height, 500, 32767) && within(w.helpForm.width, 500, 32767));

  World again(true);
  again.load(w.config.cfgText());
  checkSameGain(w, again);
  check(again.mainForm.top == w.mainForm.top && again.mainForm.left == w.mainForm.left);
  check(again.helpForm.visible == w.helpForm.visible && again.helpForm.top == w.helpForm.top &&
        again.helpForm.left == w.helpForm.left && again.helpForm.height == w.helpForm.height &&
        again.helpForm.width == w.helpForm.width);
  check(again.onTop.checked == w.onTop.checked);
}

// Without windows the window lines are kept as read and written back as such.
void withoutWindows(std::string_view text) {
  World w(false);
  w.load(text);
  checkGain(w);
  World again(false);
  again.load(w.config.cfgText());
  checkSameGain(w, again);
  check(again.windowLines() == w.windowLines());
  check(again.onTop.checked == w.onTop.checked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  withWindows(text);
  withoutWindows(text);
  return 0;
}
