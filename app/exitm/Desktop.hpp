// The desktop as the running-copy search sees it: the top-level windows front
// to back, their titles, and a way to bring one to the front. The matching rule
// lives in ExitM and is tested against a fake desktop.
//
// To add a backend: derive from Desktop and implement the three calls; list
// hidden and minimised windows too, front-most first.
// Depends on the standard library only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// Native window id; 0 is "no window".
using DesktopWindow = std::uint64_t;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Every top-level window, front-most first, hidden and minimised included.
  virtual std::vector<DesktopWindow> topWindowsFrontToBack() = 0;
  // The window's title as UTF-8; empty when it has none or it has vanished.
  // A backend may stop reading after the first 255 characters.
  virtual std::string windowTitle(DesktopWindow window) = 0;
  // Shows the window in its normal state (restoring it when minimised or
  // hidden), raises and activates it. False when the request could not be sent.
  virtual bool restoreAndActivate(DesktopWindow window) = 0;
  // True for a window its program keeps hidden (neither shown nor
  // minimised): a copy still starting, whose own windows say where it is.
  virtual bool isWithdrawn(DesktopWindow /*window*/) { return false; }
  // The instrument a window of this program drives, as its copy tagged it
  // (see X11Desktop::setInstrumentTag); empty for an untagged window.
  virtual std::string instrumentTag(DesktopWindow /*window*/) { return {}; }
  // Tags a window of this program with the instrument it drives; false when
  // it cannot be (the window is gone, a desktop without tags).
  virtual bool setInstrumentTag(DesktopWindow /*window*/, const std::string& /*tag*/) { return false; }
};

}  // namespace velmora
