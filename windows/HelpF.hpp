// The documentation viewer: a QTextBrowser filling the window, with the menu
// bar commands " << ", " >>" and "  Home  ". The user's close box hides it
// (page and history stay); only the program unloads it. Its place and size
// are read and set in twips of the outer frame, for the configuration file.
// Depends on windows/HelpM and Qt Widgets.
#pragma once

#include <QMainWindow>
#include <optional>

#include "windows/HelpM.hpp"

class QAction;
class QTextBrowser;

namespace velmora {

class HelpF : public QMainWindow, public HelpView {
 public:
  // Registers itself as the module's view; created hidden.
  explicit HelpF(HelpM& module, QWidget* parent = nullptr);
  ~HelpF() override;

  // HelpView.
  void navigate(const std::string& url) override;
  void goBack() override;
  void goForward() override;
  std::string locationUrl() const override;
  void showForm() override;
  void hideForm() override;
  void refreshForm() override;
  void unloadForm() override;

  // Outer frame in screen twips. Top and Left are the frame's corner, Height
  // and Width its size with frame and title bar. A size set before the window
  // manager has framed the window is kept as asked and applied once the frame
  // is known, so that a save without showing gives back what was loaded.
  int twipsTop() const;
  int twipsLeft() const;
  int twipsHeight() const;
  int twipsWidth() const;
  void setTwipsTop(int twips);
  void setTwipsLeft(int twips);
  void setTwipsHeight(int twips);
  void setTwipsWidth(int twips);

  QTextBrowser* HelpBrowser() const { return HelpBrowser_; }
  QAction* menuBack() const { return Menu_Back_; }
  QAction* menuForward() const { return Menu_Forward_; }
  QAction* menuHome() const { return Menu_Home_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  QSize frameExtra() const;
  void applyOuterSize();
  void settlePendingSize();

  HelpM& module_;
  QTextBrowser* HelpBrowser_ = nullptr;
  QAction* Menu_Back_ = nullptr;
  QAction* Menu_Forward_ = nullptr;
  QAction* Menu_Home_ = nullptr;
  bool unloading_ = false;
  QSize lastFrameExtra_;               // frame and title bar, once known
  std::optional<QSize> pendingOuter_;  // outer size asked for, in pixels
  QSize requestedClient_;
};

}  // namespace velmora
