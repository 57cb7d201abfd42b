#include "windows/FrameExtents.hpp"

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QWidget>

// Xlib last: its macros (None, Status, ...) would clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velmora {
namespace {

Display* x11Display() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? x11->display() : nullptr;
}

}  // namespace

unsigned long x11FrameExtentsAtom() {
  Display* dpy = x11Display();
  return dpy != nullptr ? XInternAtom(dpy, "_NET_FRAME_EXTENTS", False) : 0;
}

std::optional<QMargins> x11FrameExtents(const QWidget& window) {
  Display* dpy = x11Display();
  const WId id = window.internalWinId();
  if (dpy == nullptr || id == 0) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<QMargins> extents;
  if (XGetWindowProperty(dpy, static_cast<Window>(id), static_cast<Atom>(x11FrameExtentsAtom()), 0, 4, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (type == XA_CARDINAL && format == 32 && count == 4) {
      // Format-32 items come as longs: left, right, top, bottom.
      const auto* v = reinterpret_cast<const long*>(data);
      extents =
          QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
    }
    XFree(data);
  }
  return extents;
}

}  // namespace velmora
