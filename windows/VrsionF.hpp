// The About panel: frameless, pale yellow, centred on the screen at every
// resize and show, naming the instrument module, the release date and the
// program's project, with the amplifier picture and " &Ok", which hides it.
// Depends on Qt Widgets.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace velmora {

class VrsionF : public QWidget {
 public:
  explicit VrsionF(QWidget* parent = nullptr);

  // Start-up: loads it hidden. Menu "&About": shows it, centred.
  void loadHidden() { hide(); }
  void showFromMenu();
  void unloadWindow() { close(); }

  QPushButton* okButton() const { return Ok_; }
  QLabel* label(int index) const;  // Label1 .. Label7
  QLabel* picture() const { return Picture1_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void centre();
  QLabel* addLabel(const QString& text, int leftTw, int topTw, int widthTw, int heightTw, double points);

  QLabel* labels_[8] = {};
  QLabel* Picture1_ = nullptr;
  QPushButton* Ok_ = nullptr;
};

}  // namespace velmora
