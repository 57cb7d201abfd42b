#include "app/exitm/ExitM.hpp"

#include "app/exitm/X11Desktop.hpp"
#include "text/StringM.hpp"

namespace velmora {

std::string_view firstChars(std::string_view text, std::size_t count) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) belong to the character before them.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == count) return text.substr(0, i);
  }
  return text;
}

ExitM::ExitM() : ExitM([]() -> std::unique_ptr<Desktop> { return X11Desktop::fntOpen(); }, copySocketPath()) {}

ExitM::ExitM(DesktopOpener openDesktop, std::string socketPath, InstrumentSource instrument)
    : openDesktop_(std::move(openDesktop)),
      socketPath_(std::move(socketPath)),
      instrumentSource_(std::move(instrument)) {
  title_.reserve(4 * kTitleChars);
}

ExitM ExitM::forInstrument(const std::string& socketKey, InstrumentSource instrument) {
  return ExitM([]() -> std::unique_ptr<Desktop> { return X11Desktop::fntOpen(); },
               instrumentSocketPath(copySocketPath(), socketKey), std::move(instrument));
}

DesktopWindow ExitM::findIn(Desktop& desktop, std::string_view text) {
  const std::string wanted = upperCase(text);
  for (const DesktopWindow window : desktop.topWindowsFrontToBack()) {
    title_ = firstChars(desktop.windowTitle(window), kTitleChars);
    if (title_.empty()) continue;
    if (upperCase(title_).find(wanted) == std::string::npos) continue;
    // A window of a copy for another instrument is not this one's running copy.
    if (instrumentSource_) {
      const std::string tag = desktop.instrumentTag(window);
      if (!tag.empty()) {
        if (!instrument_) instrument_ = instrumentSource_();
        if (tag != *instrument_) continue;
      }
    }
    return window;
  }
  return 0;
}

DesktopWindow ExitM::fntFindTopWindow(std::string_view text) {
  const std::unique_ptr<Desktop> desktop = openDesktop_();
  return desktop ? findIn(*desktop, text) : 0;
}

bool ExitM::sbrExitIfRunning(std::string_view caption) {
  // The socket is claimed first: of two copies starting together one wins it.
  const ListenResult claim = listener_.claimSocket(socketPath_);
  if (const std::unique_ptr<Desktop> desktop = openDesktop_()) {
    const DesktopWindow window = findIn(*desktop, caption);
    // A copy still starting keeps its main window hidden and shows only what
    // the start asks (the -usb device list): it is asked forward through its
    // socket, which brings those forward, and its hidden window stays hidden.
    if (window != 0 && claim == ListenResult::kOtherCopyListening && desktop->isWithdrawn(window) &&
        askRunningCopy(socketPath_)) {
      return true;
    }
    if (window != 0) {
      // The copy exists even if the window vanished just now; either way this one ends.
      desktop->restoreAndActivate(window);
      listener_.stopServing();
      return true;
    }
  }
  if (claim != ListenResult::kOtherCopyListening) return false;
  // A copy holds the socket but shows no window yet (still starting, or no
  // display): it is asked forward. Should it have ended just now, the socket
  // is claimed again and this copy goes on when it wins.
  if (askRunningCopy(socketPath_)) return true;
  return listener_.claimSocket(socketPath_) != ListenResult::kListening;
}

ListenResult ExitM::listenForCopies(std::function<void()> onActivate) {
  return listener_.listenForCopies(socketPath_, std::move(onActivate));
}

void ExitM::stopListening() { listener_.stopServing(); }

bool ExitM::bringToFront(DesktopWindow window) {
  const std::unique_ptr<Desktop> desktop = openDesktop_();
  return desktop && window != 0 && desktop->restoreAndActivate(window);
}

bool ExitM::tagWindow(DesktopWindow window, const std::string& instrumentKey) {
  const std::unique_ptr<Desktop> desktop = openDesktop_();
  return desktop && window != 0 && desktop->setInstrumentTag(window, instrumentKey);
}

}  // namespace velmora
