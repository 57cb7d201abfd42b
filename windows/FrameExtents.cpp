#include "windows/FrameExtents.hpp"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QWidget>

// Xlib last: its macros (None, Status, ...) would clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velmora {
namespace {

// None off X11, and none once the connection is broken (the display gone):
// Xlib would end the process at the first call.
Display* x11Display() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr || xcb_connection_has_error(x11->connection()) != 0) {
    return nullptr;
  }
  return x11->display();
}

// Calls use(items, count) with the format-32 items (longs) of a property of the given type.
template <typename Use>
void readLongs(Display* dpy, Window win, Atom property, Atom wantType, long most, Use use) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, win, property, 0, most, False, wantType, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (type == wantType && format == 32) use(reinterpret_cast<const long*>(data), count);
    XFree(data);
  }
}

}  // namespace

unsigned long x11FrameExtentsAtom() {
  Display* dpy = x11Display();
  return dpy != nullptr ? XInternAtom(dpy, "_NET_FRAME_EXTENTS", False) : 0;
}

FrameReport x11FrameReport(const QWidget& window) {
  FrameReport report;
  Display* dpy = x11Display();
  const WId id = window.internalWinId();
  if (dpy == nullptr || id == 0) return report;
  const auto extents = static_cast<Atom>(x11FrameExtentsAtom());
  readLongs(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_SUPPORTED", False), XA_ATOM, 1024,
            [&](const long* atoms, unsigned long count) {
              for (unsigned long i = 0; i < count; ++i) {
                if (static_cast<Atom>(atoms[i]) == extents) report.Published = true;
              }
            });
  if (!report.Published) return report;
  readLongs(dpy, static_cast<Window>(id), extents, XA_CARDINAL, 4, [&](const long* v, unsigned long count) {
    // Left, right, top, bottom.
    if (count == 4) {
      report.Extents =
          QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
    }
  });
  return report;
}

}  // namespace velmora
