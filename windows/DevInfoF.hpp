// The USB device information window: the listing in a read-only text box,
// and the two menu items that only show during the "-usb" start-up wait.
// Below it, the listed serial numbers: "Open in a New Window" (or a double
// click on a device's block) starts the program for that instrument.
// The user's close box never closes it; it hides it once a choice was made.
// Depends on windows/DevInfoM and Qt Widgets.
#pragma once

#include <QMainWindow>

#include "windows/DevInfoM.hpp"

class QAction;
class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace velmora {

// Starts program with args as a detached process (no shell); empty text, or why not.
std::string startProgram(const std::string& program, const std::vector<std::string>& args);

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
  void setSerials(const std::vector<std::string>& serials) override;

  QPlainTextEdit* txtboxDInfo() const { return txtboxDInfo_; }
  QAction* menuContinue() const { return DevInfo_Menu_Continue_; }
  QAction* menuExit() const { return DevInfo_Menu_Exit_; }
  QComboBox* cboInstrument() const { return cboInstrument_; }
  QPushButton* cmdOpenInstrument() const { return cmdOpenInstrument_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  DevInfoM& module_;
  QPlainTextEdit* txtboxDInfo_ = nullptr;
  QAction* DevInfo_Menu_Continue_ = nullptr;
  QAction* DevInfo_Menu_Exit_ = nullptr;
  QComboBox* cboInstrument_ = nullptr;
  QPushButton* cmdOpenInstrument_ = nullptr;
  // Opens the instrument with that serial number and says in the status bar what came of it.
  void openInstrument(const std::string& serial);
  bool unloading_ = false;
};

}  // namespace velmora
