// The frame a window manager has put around a top-level window, from the
// window's _NET_FRAME_EXTENTS property. Kept apart because the X11 headers
// define names that clash with Qt's.
// Depends on Qt Widgets and Xlib.
#pragma once

#include <QMargins>
#include <optional>

class QWidget;

namespace velmora {

// Left, top, right and bottom in pixels; none off X11, before the window
// exists natively, or while no window manager has set the property.
std::optional<QMargins> x11FrameExtents(const QWidget& window);
// The atom _NET_FRAME_EXTENTS, or 0 off X11.
unsigned long x11FrameExtentsAtom();

}  // namespace velmora
