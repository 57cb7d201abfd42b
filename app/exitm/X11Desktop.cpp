#include "app/exitm/X11Desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <unordered_set>

namespace velmora {

namespace {

// 255 characters of UTF-8 take at most 1020 bytes; read no more of a title.
constexpr long kTitleLongs = 256;
// Far more windows than any desktop holds; bounds the stacking-list read.
constexpr long kMaxListedWindows = 65536;

int ignoreXError(Display*, XErrorEvent*) { return 0; }

// A window can vanish between listing and reading it; Xlib would report that
// through its process-wide handler, which by default ends the program.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    previous_ = XSetErrorHandler(ignoreXError);
  }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

 private:
  Display* display_;
  XErrorHandler previous_ = nullptr;
};

struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;               // format 8
  std::vector<unsigned long> ids;  // format 32 (Xlib hands these out as longs)
};

Property readProperty(Display* display, Window window, Atom name, Atom type, long maxLongs) {
  Property out;
  Atom actualType = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, name, 0, maxLongs, False, type, &actualType, &format, &items, &after,
                         &data) != Success) {
    return out;
  }
  out.type = actualType;
  out.format = format;
  if (data != nullptr) {
    if (format == 8) {
      out.bytes.assign(reinterpret_cast<const char*>(data), items);
    } else if (format == 32) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      out.ids.assign(longs, longs + items);
    }
    XFree(data);
  }
  return out;
}

std::string latin1ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

struct X11Desktop::Connection {
  Display* display = nullptr;
  Window root = None;
  Atom wmState = None;
  Atom netWmName = None;
  Atom utf8String = None;
  Atom compoundText = None;
  Atom netClientListStacking = None;
  Atom netActiveWindow = None;
  Atom netSupported = None;

  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }

  bool hasWmState(Window window) const {
    return readProperty(display, window, wmState, AnyPropertyType, 0).type != None;
  }

  std::string title(Window window) const {
    Property name = readProperty(display, window, netWmName, utf8String, kTitleLongs);
    if (name.type == utf8String && name.format == 8 && !name.bytes.empty()) return name.bytes;
    name = readProperty(display, window, XA_WM_NAME, AnyPropertyType, kTitleLongs);
    if (name.format != 8 || name.bytes.empty()) return {};
    if (name.type == XA_STRING) return latin1ToUtf8(name.bytes);
    if (name.type == compoundText) {
      XTextProperty text{reinterpret_cast<unsigned char*>(name.bytes.data()), name.type, 8, name.bytes.size()};
      char** list = nullptr;
      int count = 0;
      std::string out;
      if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list != nullptr) {
        if (count > 0 && list[0] != nullptr) out = list[0];
        XFreeStringList(list);
      }
      return out;
    }
    return name.bytes;  // UTF8_STRING or an unknown encoding: taken as it stands
  }

  bool isClient(Window window) const { return hasWmState(window) || !title(window).empty(); }

  // Children of window, front-most first.
  std::vector<Window> childrenFrontToBack(Window window) const {
    Window rootReturn = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> out;
    if (XQueryTree(display, window, &rootReturn, &parent, &children, &count) != 0 && children != nullptr) {
      out.assign(children, children + count);
      XFree(children);
    }
    std::reverse(out.begin(), out.end());
    return out;
  }

  bool managerSupportsActivation() const {
    const Property supported = readProperty(display, root, netSupported, XA_ATOM, 4096);
    return std::find(supported.ids.begin(), supported.ids.end(), netActiveWindow) != supported.ids.end();
  }
};

std::unique_ptr<X11Desktop> X11Desktop::fntOpen(const char* displayName) {
  auto x = std::make_unique<Connection>();
  x->display = XOpenDisplay(displayName);
  if (x->display == nullptr) return nullptr;
  x->root = DefaultRootWindow(x->display);
  x->wmState = XInternAtom(x->display, "WM_STATE", False);
  x->netWmName = XInternAtom(x->display, "_NET_WM_NAME", False);
  x->utf8String = XInternAtom(x->display, "UTF8_STRING", False);
  x->compoundText = XInternAtom(x->display, "COMPOUND_TEXT", False);
  x->netClientListStacking = XInternAtom(x->display, "_NET_CLIENT_LIST_STACKING", False);
  x->netActiveWindow = XInternAtom(x->display, "_NET_ACTIVE_WINDOW", False);
  x->netSupported = XInternAtom(x->display, "_NET_SUPPORTED", False);
  return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(x)));
}

X11Desktop::X11Desktop(std::unique_ptr<Connection> x) : x_(std::move(x)) {}

X11Desktop::~X11Desktop() = default;

std::vector<DesktopWindow> X11Desktop::topWindowsFrontToBack() {
  ErrorTrap trap(x_->display);
  std::vector<DesktopWindow> out;
  std::unordered_set<DesktopWindow> seen;
  auto add = [&](Window window) {
    if (window != None && seen.insert(window).second) out.push_back(window);
  };

  // The window manager's list holds minimised windows too; it runs bottom to top.
  const Property stacking =
      readProperty(x_->display, x_->root, x_->netClientListStacking, XA_WINDOW, kMaxListedWindows);
  for (auto it = stacking.ids.rbegin(); it != stacking.ids.rend(); ++it) add(*it);

  // Hidden windows are not in the list, and without a window manager there is
  // no list: take the root's children, or the client inside a frame.
  for (const Window child : x_->childrenFrontToBack(x_->root)) {
    if (seen.count(child) != 0) continue;
    if (x_->isClient(child)) {
      add(child);
      continue;
    }
    for (const Window inner : x_->childrenFrontToBack(child)) {
      if (x_->isClient(inner)) add(inner);
    }
  }
  return out;
}

std::string X11Desktop::windowTitle(DesktopWindow window) {
  ErrorTrap trap(x_->display);
  return x_->title(static_cast<Window>(window));
}

bool X11Desktop::restoreAndActivate(DesktopWindow id) {
  ErrorTrap trap(x_->display);
  const auto window = static_cast<Window>(id);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x_->display, window, &attributes) == 0) return false;

  // Mapping an iconic or withdrawn window asks the window manager to show it.
  XMapRaised(x_->display, window);
  if (x_->managerSupportsActivation()) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x_->netActiveWindow;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, which window managers obey without focus-stealing checks
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = None;
    XSendEvent(x_->display, x_->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XSync(x_->display, False);
    if (XGetWindowAttributes(x_->display, window, &attributes) != 0 && attributes.map_state == IsViewable) {
      XSetInputFocus(x_->display, window, RevertToParent, CurrentTime);
    }
  }
  XSync(x_->display, False);
  return true;
}

}  // namespace velmora
