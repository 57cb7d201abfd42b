// The keyboard model from the X server's _XKB_RULES_NAMES root property:
// rules, model, layout, variant and options, separated by NULs. Kept in its
// own file because the X11 headers define names that clash with Qt's.
#include <QGuiApplication>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velmora {

std::string xkbModel() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 != nullptr ? x11->display() : nullptr;
  if (display == nullptr) return {};
  const Atom names = XInternAtom(display, "_XKB_RULES_NAMES", True);
  if (names == 0) return {};
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string model;
  if (XGetWindowProperty(display, DefaultRootWindow(display), names, 0, 1024, False, XA_STRING, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && format == 8) {
    const std::string all(reinterpret_cast<const char*>(data), count);
    const std::size_t first = all.find('\0');
    if (first != std::string::npos) {
      const std::size_t second = all.find('\0', first + 1);
      model = all.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }
  }
  if (data != nullptr) XFree(data);
  return model;
}

}  // namespace velmora
