// What the application logic needs of the window toolkit, as small interfaces
// that the widget layer implements (and tests replace with recording fakes):
// the five windows' visibility, show, hide and unload, the main window's
// state, the top-most band, the poll timer, and the few
// messages the program shows. Nothing here reports an error.
// Depends on the standard library only.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// The program's windows: the first five in the order of the minimise mask's
// bits (1, 2, 4, 8, 16); the trend window, an ordinary window of its own, is
// not in the mask.
enum class FormId { VrsionF, SysInfoF, DevInfoF, HelpF, VelmoraF, TrendF };

// The window operations of the main module. A window that is not loaded yet is
// simply not visible; showing or hiding one loads it first.
class FormOps {
 public:
  virtual ~FormOps() = default;
  // True while the main window is minimised (not in its normal state).
  virtual bool isMinimized() const = 0;
  virtual bool isVisible(FormId form) const = 0;
  virtual void show(FormId form) = 0;
  virtual void hide(FormId form) = 0;
  // Moves the main window into (true) or out of the top-most band without
  // moving, resizing or activating it, and shows it.
  virtual void setTopMost(bool topMost) = 0;
};

// The rest the application asks of the widget layer.
class AppShell : public FormOps {
 public:
  // Creates the window hidden when it does not exist yet.
  virtual void load(FormId form) = 0;
  virtual void refresh(FormId form) = 0;
  // Closes the window for good (shutdown).
  virtual void unload(FormId form) = 0;
  // Enables or disables "&Documentation".
  virtual void setDocumentationEnabled(bool enabled) = 0;
  // The main window's caption (the standard one plus the simulation and log notes).
  virtual void setCaption(const std::string& caption) = 0;
  // A message box with the stop icon and an OK button.
  virtual void showStopMessage(const std::string& title, const std::string& text) = 0;
  // The same box without waiting for OK: the poll cycle goes on behind it.
  virtual void showNotice(const std::string& title, const std::string& text) = 0;
};

// The poll timer TmrCallBack; its events call VelmoraM::sbrPollTick.
class PollTimer {
 public:
  virtual ~PollTimer() = default;
  virtual void setEnabled(bool enabled) = 0;
  virtual void setInterval(std::int32_t ms) = 0;
};

}  // namespace velmora
