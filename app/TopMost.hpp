// The top-most band of a window through the X11 window manager
// (_NET_WM_STATE_ABOVE), without moving, resizing or activating it.
// Depends on Qt Gui and Xlib; does nothing on other platforms (offscreen).
#pragma once

class QWidget;

namespace velmora {

// Adds or removes the above state: by a request to the window manager while
// the window is mapped, else on the state property the manager reads when it
// maps the window. False when there is no X11 display.
bool setAboveState(QWidget& window, bool above);

}  // namespace velmora
