// The frame a window manager has put around a top-level window, from the
// window's _NET_FRAME_EXTENTS property. Kept apart because the X11 headers
// define names that clash with Qt's.
// Depends on Qt Widgets and Xlib.
#pragma once

#include <QMargins>
#include <optional>

class QWidget;

namespace velmora {

struct FrameReport {
  // An X11 window manager that publishes frame extents (_NET_SUPPORTED): its
  // word on the frame holds, the toolkit's own guess does not.
  bool Published = false;
  // Left, top, right and bottom in pixels, once it has set them for the window.
  std::optional<QMargins> Extents;
};

// Nothing published off X11, once the display is gone, before the window
// exists natively, or under a window manager that does not publish extents.
FrameReport x11FrameReport(const QWidget& window);
// The atom _NET_FRAME_EXTENTS, or 0 off X11.
unsigned long x11FrameExtentsAtom();

}  // namespace velmora
