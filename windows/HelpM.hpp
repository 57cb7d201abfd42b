// The documentation viewer's logic: finds the start page once at start-up
// (through the help index beside the configuration file, else the default
// page), keeps its address as a file URL, and runs the viewer's back, forward
// and home commands. The browser window is reached through HelpView.
// Depends on text/ only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "text/StringM.hpp"

namespace velmora {

// File path to URL: backslashes become slashes, then "file://" in front of an
// absolute path ("/home/a b/x.htm" gives "file:///home/a b/x.htm") and
// "file:///" in front of any other; nothing is escaped. Empty stays empty.
std::string fntPathToUrl(std::string_view path);

// What HelpM needs of its window (HelpF in the widget library). Browser
// failures are the view's to swallow; none of these reports one.
class HelpView {
 public:
  virtual ~HelpView() = default;
  virtual void navigate(const std::string& url) = 0;
  virtual void goBack() = 0;
  virtual void goForward() = 0;
  // The address now shown; empty before the first navigation.
  virtual std::string locationUrl() const = 0;
  virtual void showForm() = 0;
  virtual void hideForm() = 0;
  virtual void refreshForm() = 0;
  virtual void unloadForm() = 0;
};

class HelpM {
 public:
  explicit HelpM(PathRule paths = PathRule()) : paths_(std::move(paths)) {}

  void setView(HelpView* view) { view_ = view; }
  // Called by sbrInitHelp with true when a start page was found: enables or
  // disables the main window's "&Documentation".
  void setMenuEnabler(std::function<void(bool)> enabler) { menuEnabler_ = std::move(enabler); }

  // Start-up step: window hidden, index read, menu item set, start page loaded.
  void sbrInitHelp();
  // Sets HelpUrl from the index or the default page; empty when neither opens.
  void sbrReadHelpIndex();
  // Shows HelpUrl in the browser (an empty one too; failures are ignored).
  void sbrHelpStart();
  // Shutdown step: unloads the window.
  void sbrUnloadHelp();

  std::string fntHelpIndexPath() const { return paths_.fntHelpIndexPath(); }
  std::string fntHelpPagePath() const { return paths_.fntHelpPagePath(); }

  // Main window's "&Documentation": start page if nothing is shown yet, then show.
  void openDocumentation();
  // The viewer's menu bar commands.
  void onMenuBack();
  void onMenuForward();
  void onMenuHome() { sbrHelpStart(); }

  const std::string& HelpUrl() const { return HelpUrl_; }
  bool helpFound() const { return !HelpUrl_.empty(); }

 private:
  PathRule paths_;
  HelpView* view_ = nullptr;
  std::function<void(bool)> menuEnabler_;
  std::string HelpUrl_;
};

}  // namespace velmora
