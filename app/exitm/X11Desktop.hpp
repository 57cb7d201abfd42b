// The desktop over Xlib. Windows come front to back from the window manager's
// _NET_CLIENT_LIST_STACKING, then every top-level window of the root that the
// list leaves out (hidden windows, or all of them when no window manager runs),
// looking one level into frames for the client window. Titles come from
// _NET_WM_NAME, else WM_NAME, read only as far as 255 characters can reach.
// Errors for windows that vanish mid-search are swallowed, not fatal.
// Depends on Xlib only; no toolkit.
#pragma once

#include <memory>

#include "app/exitm/Desktop.hpp"

namespace velmora {

class X11Desktop : public Desktop {
 public:
  // Connects to the display named by displayName (nullptr: $DISPLAY).
  // Returns nullptr when no X display is reachable.
  static std::unique_ptr<X11Desktop> fntOpen(const char* displayName = nullptr);
  ~X11Desktop() override;
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  std::vector<DesktopWindow> topWindowsFrontToBack() override;
  std::string windowTitle(DesktopWindow window) override;
  // Maps and raises the window, then asks the window manager to activate it
  // (_NET_ACTIVE_WINDOW, which also restores a minimised window); without a
  // window manager it sets the input focus itself. False when the window is gone.
  bool restoreAndActivate(DesktopWindow window) override;
  bool isWithdrawn(DesktopWindow window) override;
  // The window property _VELMORA_INSTRUMENT (8-bit text, at most 255 bytes).
  std::string instrumentTag(DesktopWindow window) override;
  // Tags a window of this program with the instrument it drives, so that a
  // copy for another instrument passes it by. False when the window is gone.
  bool setInstrumentTag(DesktopWindow window, const std::string& tag) override;

 private:
  struct Connection;
  explicit X11Desktop(std::unique_ptr<Connection> x);
  std::unique_ptr<Connection> x_;
};

}  // namespace velmora
