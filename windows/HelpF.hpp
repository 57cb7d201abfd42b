// The documentation viewer: a QTextBrowser filling the window, with the menu
// bar commands " << ", " >>" and "  Home  ". The user's close box hides it
// (page and history stay); only the program unloads it. Its place and size
// are read and set in twips of the outer frame, for the configuration file.
// Depends on windows/HelpM, windows/FramePlacer and Qt Widgets.
#pragma once

#include <QMainWindow>
#include <QUrl>
#include "windows/FramePlacer.hpp"
#include "windows/HelpM.hpp"

class QAction;
class QTextBrowser;

namespace velmora {

// The viewer's address for a HelpM address: a "file://" one through
// QUrl::fromLocalFile (a "#" is an anchor only where the path before it is a
// file and the whole is not); any other as it stands.
QUrl viewerUrl(const std::string& url);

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
  // and Width its size with frame and title bar. A place set before the
  // window manager has framed the window is kept as asked and applied once
  // the frame is known, so that the window comes back
  // exactly where and as large as it was saved, and a save without showing
  // gives back what was loaded.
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

 private:
  HelpM& module_;
  QTextBrowser* HelpBrowser_ = nullptr;
  QAction* Menu_Back_ = nullptr;
  QAction* Menu_Forward_ = nullptr;
  QAction* Menu_Home_ = nullptr;
  bool unloading_ = false;
  FramePlacer placer_{*this, true};
};

}  // namespace velmora
