#include "app/exitm/X11Desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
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

// The reply to one property request; a window that has gone answers with an
// error, which leaves the property empty.
Property propertyReply(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  Property out;
  xcb_generic_error_t* error = nullptr;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, &error);
  std::free(error);
  if (reply == nullptr) return out;
  out.type = reply->type;
  out.format = reply->format;
  const auto* data = static_cast<const unsigned char*>(xcb_get_property_value(reply));
  const int length = xcb_get_property_value_length(reply);
  if (data != nullptr && length > 0) {
    if (reply->format == 8) {
      out.bytes.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    } else if (reply->format == 32) {
      const auto* ids = reinterpret_cast<const std::uint32_t*>(data);
      out.ids.assign(ids, ids + length / 4);
    }
  }
  std::free(reply);
  return out;
}

xcb_get_property_cookie_t requestProperty(xcb_connection_t* c, Window window, Atom name, Atom type, long maxLongs) {
  return xcb_get_property(c, 0, static_cast<xcb_window_t>(window), static_cast<xcb_atom_t>(name),
                          static_cast<xcb_atom_t>(type), 0, static_cast<std::uint32_t>(maxLongs));
}

// Children of a window, front-most first; none when it has gone.
std::vector<Window> childrenReply(xcb_connection_t* c, xcb_query_tree_cookie_t cookie) {
  std::vector<Window> out;
  xcb_generic_error_t* error = nullptr;
  xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, cookie, &error);
  std::free(error);
  if (reply == nullptr) return out;
  const xcb_window_t* children = xcb_query_tree_children(reply);
  out.assign(children, children + xcb_query_tree_children_length(reply));
  std::free(reply);
  std::reverse(out.begin(), out.end());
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
  // The window search reads through its own connection, so that its many
  // requests go out together and their replies come back in one wait.
  xcb_connection_t* xcb = nullptr;
  Window root = None;
  Atom wmState = None;
  Atom netWmName = None;
  Atom utf8String = None;
  Atom compoundText = None;
  Atom netClientListStacking = None;
  Atom netActiveWindow = None;
  Atom netSupported = None;
  Atom instrumentTag = None;
  // The titles read by the last window search, for windowTitle.
  std::unordered_map<Window, std::string> titles;

  ~Connection() {
    if (xcb != nullptr) xcb_disconnect(xcb);
    if (display != nullptr) XCloseDisplay(display);
  }

  // The requests of one window's title: _NET_WM_NAME, then WM_NAME.
  struct TitleCookies {
    xcb_get_property_cookie_t netName;
    xcb_get_property_cookie_t name;
  };
  TitleCookies requestTitle(Window window) const {
    return {requestProperty(xcb, window, netWmName, utf8String, kTitleLongs),
            requestProperty(xcb, window, XA_WM_NAME, AnyPropertyType, kTitleLongs)};
  }

  std::string titleReply(const TitleCookies& cookies) const {
    const Property netName = propertyReply(xcb, cookies.netName);
    Property name = propertyReply(xcb, cookies.name);
    if (netName.type == utf8String && netName.format == 8 && !netName.bytes.empty()) return netName.bytes;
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

  // Whether each window is a client (it has WM_STATE or a title); the titles
  // are kept. All requests go out before the first reply is awaited.
  std::vector<bool> clients(const std::vector<Window>& windows) {
    std::vector<xcb_get_property_cookie_t> states;
    std::vector<TitleCookies> names;
    states.reserve(windows.size());
    names.reserve(windows.size());
    for (const Window window : windows) {
      states.push_back(requestProperty(xcb, window, wmState, AnyPropertyType, 0));
      names.push_back(requestTitle(window));
    }
    std::vector<bool> out(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
      const bool hasState = propertyReply(xcb, states[i]).type != None;
      std::string title = titleReply(names[i]);
      out[i] = hasState || !title.empty();
      titles[windows[i]] = std::move(title);
    }
    return out;
  }

  bool managerSupportsActivation() const {
    const Property supported = propertyReply(xcb, requestProperty(xcb, root, netSupported, XA_ATOM, 4096));
    return std::find(supported.ids.begin(), supported.ids.end(), netActiveWindow) != supported.ids.end();
  }
};

std::unique_ptr<X11Desktop> X11Desktop::fntOpen(const char* displayName) {
  auto x = std::make_unique<Connection>();
  x->display = XOpenDisplay(displayName);
  if (x->display == nullptr) return nullptr;
  x->xcb = xcb_connect(displayName, nullptr);
  if (xcb_connection_has_error(x->xcb) != 0) return nullptr;
  x->root = DefaultRootWindow(x->display);
  x->wmState = XInternAtom(x->display, "WM_STATE", False);
  x->netWmName = XInternAtom(x->display, "_NET_WM_NAME", False);
  x->utf8String = XInternAtom(x->display, "UTF8_STRING", False);
  x->compoundText = XInternAtom(x->display, "COMPOUND_TEXT", False);
  x->netClientListStacking = XInternAtom(x->display, "_NET_CLIENT_LIST_STACKING", False);
  x->netActiveWindow = XInternAtom(x->display, "_NET_ACTIVE_WINDOW", False);
  x->netSupported = XInternAtom(x->display, "_NET_SUPPORTED", False);
  x->instrumentTag = XInternAtom(x->display, "_VELMORA_INSTRUMENT", False);
  return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(x)));
}

X11Desktop::X11Desktop(std::unique_ptr<Connection> x) : x_(std::move(x)) {}

X11Desktop::~X11Desktop() = default;

std::vector<DesktopWindow> X11Desktop::topWindowsFrontToBack() {
  Connection& x = *x_;
  x.titles.clear();
  std::vector<DesktopWindow> out;
  std::unordered_set<DesktopWindow> seen;
  auto add = [&](Window window) {
    if (window != None && seen.insert(window).second) out.push_back(window);
  };

  // The window manager's list holds minimised windows too; it runs bottom to top.
  const xcb_get_property_cookie_t stackingCookie =
      requestProperty(x.xcb, x.root, x.netClientListStacking, XA_WINDOW, kMaxListedWindows);
  const xcb_query_tree_cookie_t rootCookie = xcb_query_tree(x.xcb, static_cast<xcb_window_t>(x.root));
  const Property stacking = propertyReply(x.xcb, stackingCookie);
  const std::vector<Window> rootChildren = childrenReply(x.xcb, rootCookie);
  for (auto it = stacking.ids.rbegin(); it != stacking.ids.rend(); ++it) add(*it);

  // Hidden windows are not in the list, and without a window manager there is
  // no list: take the root's children, or the client inside a frame. Each
  // level's requests go out together.
  std::vector<Window> unlisted;
  for (const Window child : rootChildren) {
    if (seen.count(child) == 0) unlisted.push_back(child);
  }
  const std::vector<bool> isClient = x.clients(unlisted);
  std::vector<xcb_query_tree_cookie_t> frameCookies;
  for (std::size_t i = 0; i < unlisted.size(); ++i) {
    if (!isClient[i]) frameCookies.push_back(xcb_query_tree(x.xcb, static_cast<xcb_window_t>(unlisted[i])));
  }
  std::vector<std::vector<Window>> frameChildren;
  frameChildren.reserve(frameCookies.size());
  for (const auto& cookie : frameCookies) frameChildren.push_back(childrenReply(x.xcb, cookie));
  // Windows already found need no look: they would not be added twice.
  std::vector<Window> inner;
  for (const auto& children : frameChildren) {
    for (const Window w : children) {
      if (seen.count(w) == 0) inner.push_back(w);
    }
  }
  const std::vector<bool> innerIsClient = x.clients(inner);

  std::size_t frame = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < unlisted.size(); ++i) {
    if (isClient[i]) {
      add(unlisted[i]);
      continue;
    }
    for (const Window w : frameChildren[frame++]) {
      if (seen.count(w) != 0) continue;
      if (innerIsClient[next++]) add(w);
    }
  }

  // The titles of the listed windows, all asked for at once.
  std::vector<std::pair<Window, Connection::TitleCookies>> pending;
  for (const DesktopWindow id : out) {
    const auto window = static_cast<Window>(id);
    if (x.titles.count(window) == 0) pending.emplace_back(window, x.requestTitle(window));
  }
  for (const auto& [window, cookies] : pending) x.titles[window] = x.titleReply(cookies);
  return out;
}

std::string X11Desktop::windowTitle(DesktopWindow window) {
  const auto it = x_->titles.find(static_cast<Window>(window));
  if (it != x_->titles.end()) return it->second;
  return x_->titleReply(x_->requestTitle(static_cast<Window>(window)));
}

bool X11Desktop::isWithdrawn(DesktopWindow id) {
  ErrorTrap trap(x_->display);
  const auto window = static_cast<Window>(id);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x_->display, window, &attributes) == 0 || attributes.map_state != IsUnmapped) return false;
  // Unmapped and not iconic: a minimised window carries WM_STATE IconicState.
  const Property state = propertyReply(x_->xcb, requestProperty(x_->xcb, window, x_->wmState, x_->wmState, 2));
  return state.ids.empty() || state.ids.front() != IconicState;
}

std::string X11Desktop::instrumentTag(DesktopWindow window) {
  const Property tag =
      propertyReply(x_->xcb, requestProperty(x_->xcb, static_cast<Window>(window), x_->instrumentTag, XA_STRING, 64));
  return tag.format == 8 ? tag.bytes : std::string();
}

bool X11Desktop::setInstrumentTag(DesktopWindow id, const std::string& tag) {
  ErrorTrap trap(x_->display);
  const auto window = static_cast<Window>(id);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x_->display, window, &attributes) == 0) return false;
  const std::string text = tag.substr(0, 255);
  XChangeProperty(x_->display, window, x_->instrumentTag, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  XSync(x_->display, False);
  return true;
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
