// The USB device information window: the listing in a read-only text box,
// and the two menu items that only show during the "-usb" start-up wait.
// The user's close box never closes it; it hides it once a choice was made.
// Depends on windows/DevInfoM and Qt Widgets.
#pragma once

#include <QMainWindow>

#include "windows/DevInfoM.hpp"

class QAction;
class QPlainTextEdit;

namespace velmora {

class DevInfoF : public QMainWindow, public DevInfoView {
 public:
  // Registers itself as the module's view; created hidden.
  explicit DevInfoF(DevInfoM& module, QWidget* parent = nullptr);
  ~DevInfoF() override;

  // DevInfoView.
  void setListing(const std::string& text) override;
  void setWaitMenusVisible(bool visible) override;
  void showForm() override;
  void hideForm() override;
  void refreshForm() override;
  void unloadForm() override;
  void waitUntil(const std::function<bool()>& done) override;

  QPlainTextEdit* txtboxDInfo() const { return txtboxDInfo_; }
  QAction* menuContinue() const { return DevInfo_Menu_Continue_; }
  QAction* menuExit() const { return DevInfo_Menu_Exit_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  DevInfoM& module_;
  QPlainTextEdit* txtboxDInfo_ = nullptr;
  QAction* DevInfo_Menu_Continue_ = nullptr;
  QAction* DevInfo_Menu_Exit_ = nullptr;
  bool unloading_ = false;
};

}  // namespace velmora
