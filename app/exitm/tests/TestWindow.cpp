// A plain Xlib window standing for a running program in the X server tests.
//   exitm_test_window TITLE [--unmapped] [--wm-name-only] [--marker]
// Prints its window id (0x...) once created, then lives until killed or for
// 60 s at most. --unmapped never maps it (a hidden window); --wm-name-only
// leaves out _NET_WM_NAME, as older programs do; --marker makes it 7x3 at
// (1,1), a size the tests tell apart from every other window.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TITLE [--unmapped] [--wm-name-only] [--marker]\n", argv[0]);
    return 2;
  }
  bool mapped = true;
  bool netName = true;
  bool marker = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--unmapped") == 0) mapped = false;
    if (std::strcmp(argv[i], "--wm-name-only") == 0) netName = false;
    if (std::strcmp(argv[i], "--marker") == 0) marker = true;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const int at = marker ? 1 : 50;
  const Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), at, at, marker ? 7 : 320, marker ? 3 : 120, 1,
                          BlackPixel(display, screen), WhitePixel(display, screen));
  const std::string title = argv[1];
  XStoreName(display, window, title.c_str());
  if (netName) {
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  }
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  hints.initial_state = NormalState;
  XSetWMHints(display, window, &hints);
  if (mapped) XMapWindow(display, window);
  XSync(display, False);
  std::printf("0x%lx\n", window);
  std::fflush(stdout);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pollfd wait{ConnectionNumber(display), POLLIN, 0};
  while (std::chrono::steady_clock::now() < end) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    poll(&wait, 1, 200);
  }
  XCloseDisplay(display);
  return 0;
}
