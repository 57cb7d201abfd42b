// The system information window: no controls, only the lines of SysinfoM
// drawn onto the window in print zones, queried afresh at every paint. Its
// close box unloads it; the next show loads it again, centred.
// Depends on windows/SysinfoM and Qt Widgets.
#pragma once

#include <QWidget>

#include "windows/SysinfoM.hpp"

namespace velmora {

class SysInfoF : public QWidget {
 public:
  explicit SysInfoF(SysinfoM& module, QWidget* parent = nullptr);

  // Start-up: loads the window hidden (centres it).
  void loadHidden();
  // Main menu "&System": loads it again when it was closed, then shows it.
  void showFromMenu();
  // Shutdown.
  void unloadWindow();
  bool isLoaded() const { return loaded_; }

  // Where the lines go: label and value x of each line and its baseline y,
  // from the font's average character width and line height.
  struct TextPlace {
    int LabelX;
    int ValueX;
    int Y;
  };
  std::vector<TextPlace> textPlaces(const std::vector<SysInfoLine>& lines) const;
  // The lines last painted.
  const std::vector<SysInfoLine>& lastLines() const { return lastLines_; }
  int paintCount() const { return paintCount_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void formLoad();

  SysinfoM& module_;
  bool loaded_ = false;
  std::vector<SysInfoLine> lastLines_;
  int paintCount_ = 0;
};

}  // namespace velmora
