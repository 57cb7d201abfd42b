// What the configuration file needs of the windows, as small interfaces that
// the application implements over its toolkit: a window's place, size and
// visibility, the screen size, and the keep-on-top menu item. All geometry is
// in twips (1/1440 inch, 15 per pixel at 96 dpi) in screen coordinates with
// the origin at the top left of the screen; Top and Left are the outer
// frame's corner, Height and Width the outer size with frame and title bar.
// Depends on the standard library only.
#pragma once

#include <cstdint>

namespace velmora {

// One window, as the configuration file reads and sets it.
class ConfigForm {
 public:
  virtual ~ConfigForm() = default;
  virtual std::int32_t Top() const = 0;
  virtual std::int32_t Left() const = 0;
  virtual std::int32_t Height() const = 0;
  virtual std::int32_t Width() const = 0;
  virtual bool Visible() const = 0;
  virtual void setTop(std::int32_t twips) = 0;
  virtual void setLeft(std::int32_t twips) = 0;
  virtual void setHeight(std::int32_t twips) = 0;
  virtual void setWidth(std::int32_t twips) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
};

// The screen in use, in twips.
class ScreenTwips {
 public:
  virtual ~ScreenTwips() = default;
  virtual double Height() const = 0;
  virtual double Width() const = 0;
};

// The main window's "&Keep OnTop" menu item: its check mark is the only
// record of the state, and sbrToggleOnTop does exactly what a click does
// (flip the mark and move the main window into or out of the top-most band,
// showing it).
class OnTopMenu {
 public:
  virtual ~OnTopMenu() = default;
  virtual bool Checked() const = 0;
  virtual void sbrToggleOnTop() = 0;
};

}  // namespace velmora
