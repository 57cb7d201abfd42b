// Module ExitM: the running-copy rule. Before any window of a new copy exists,
// the top-level windows are searched front to back for a title containing the
// main window caption (letter case ignored, first 255 characters of the title,
// empty titles skipped, first match wins); a match is restored and activated
// and the new copy ends. Before the search a copy claims the per-user,
// per-display local socket; a copy that finds no window but not the socket
// either (one still starting, two started together, or no X display) asks
// the socket's holder forward and ends. The holder serves it once its main
// window exists.
// Depends on the text routines, the desktop interface (X11 backend) and the
// copy socket; no widgets.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/exitm/CopySocket.hpp"
#include "app/exitm/Desktop.hpp"

namespace velmora {

// Characters of a window title that take part in the comparison.
inline constexpr std::size_t kTitleChars = 255;

// The first count characters of a UTF-8 text; a character is never split.
std::string_view firstChars(std::string_view text, std::size_t count);

class ExitM {
 public:
  // Opens the desktop for one search; nullptr when no display is reachable.
  using DesktopOpener = std::function<std::unique_ptr<Desktop>()>;

  // The X11 desktop of $DISPLAY and the socket at copySocketPath().
  ExitM();
  // instrument: the key of the instrument this copy is for; the search
  // passes by a window tagged for another instrument, and untagged windows
  // match as ever. It is asked for only when a window with the caption
  // carries a tag (so that a start finding no such window reads no file).
  using InstrumentSource = std::function<std::string()>;
  ExitM(DesktopOpener openDesktop, std::string socketPath, InstrumentSource instrument = {});
  // The X11 desktop of $DISPLAY; the socket at copySocketPath(), of the
  // instrument socketKey names when it is not empty (instrumentSocketPath).
  static ExitM forInstrument(const std::string& socketKey, InstrumentSource instrument);

  // The first top-level window, front to back, whose title holds text in any
  // letter case; 0 when there is none or no display is reachable.
  DesktopWindow fntFindTopWindow(std::string_view text);

  // True when a running copy was found and brought to the front: a window
  // titled with caption was restored and activated, or, with no such window,
  // the copy holding the socket was asked to come forward. The caller then
  // ends at once with status 0, before touching any file or device.
  // False: no running copy; start-up goes on, holding the socket.
  bool sbrExitIfRunning(std::string_view caption);

  // For the first copy, once its main window exists: serve the socket claimed
  // at the search (or claim it now) and run onActivate (restore and activate
  // the main window) whenever a second copy asks, requests that came while
  // starting included. Results as CopyListener::listenForCopies; the app may
  // ignore them.
  ListenResult listenForCopies(std::function<void()> onActivate);
  void stopListening();

  // Restores and activates a window of this program through the desktop, for
  // the onActivate callback (window managers honour this over focus-stealing
  // rules). False when no display is reachable or the window is gone.
  bool bringToFront(DesktopWindow window);
  // Tags this copy's main window with the key of the instrument it drives,
  // for the search of a copy for another instrument. False when no display
  // is reachable or the window is gone.
  bool tagWindow(DesktopWindow window, const std::string& instrumentKey);

  const std::string& socketPath() const { return socketPath_; }

 private:
  DesktopWindow findIn(Desktop& desktop, std::string_view text);

  DesktopOpener openDesktop_;
  std::string socketPath_;
  InstrumentSource instrumentSource_;
  std::optional<std::string> instrument_;  // asked for once
  std::string title_;                      // receives each window title, cut to kTitleChars characters
  CopyListener listener_;
};

}  // namespace velmora
