/*
 * Sets or clears a window's above state in one of two ways, depending on whether the widget is
 * visible. For a visible window a client message goes to the root window; for a hidden one the
 * state property is read, edited and written back, so that its other atoms survive.
 */
#include "app/TopMost.hpp"

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QWidget>
#include <vector>

// Xlib last: its macros (None, Status, ...) would clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velmora {
namespace {

Display* x11Display() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? x11->display() : nullptr;
}

// Gives an empty list when the property is missing or is not a list of atoms, so the caller then
// starts from nothing.
std::vector<Atom> stateAtoms(Display* dpy, Window win, Atom state) {
  std::vector<Atom> atoms;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, win, state, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (type == XA_ATOM && format == 32) {
      // Xlib returns format 32 data as an array of longs, even where a long has 64 bits, so it can
      // be read as Atoms.
      const auto* held = reinterpret_cast<const Atom*>(data);
      atoms.assign(held, held + count);
    }
    XFree(data);
  }
  return atoms;
}

}  // namespace

bool setAboveState(QWidget& window, bool above) {
  Display* dpy = x11Display();
  if (dpy == nullptr) return false;
  const auto win = static_cast<Window>(window.winId());
  const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
  const Atom aboveAtom = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
  if (window.isVisible()) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = state;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = above ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
    ev.xclient.data.l[1] = static_cast<long>(aboveAtom);
    ev.xclient.data.l[3] = 1;  // asked by an application
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  } else {
    std::vector<Atom> atoms;
    // Dropping the atom before adding it keeps it from being listed twice.
    for (const Atom a : stateAtoms(dpy, win, state)) {
      if (a != aboveAtom) atoms.push_back(a);
    }
    if (above) atoms.push_back(aboveAtom);
    XChangeProperty(dpy, win, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(atoms.data()),
                    static_cast<int>(atoms.size()));
  }
  // Xlib buffers requests; without the flush this one could wait for later traffic.
  XFlush(dpy);
  return true;
}

}  // namespace velmora
