// One meter picture box of the main window: a 2-pixel sunken frame around an
// inner area that paints a MeterModel (the three bar segments in their zone
// colours, then the 17 tick lines in the window-text colour). The panel logic
// moves the model; the box keeps only the bars and ticks it last painted, so
// that an unchanged model is not painted again. Its paint covers every pixel.
// The read-outs beside the boxes are opaque too (Readout). To a screen reader
// the box is a value (a level bar): its panel's name, the reading with its
// unit, and the range of its scale.
// Depends on channels/MeterModel.hpp and Qt Widgets.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>

#include "frontend/MeterModel.hpp"

namespace velmora {

// What a meter shows, as a screen reader tells it.
struct MeterReading {
  QString Name;                 // the panel's: "Photo Diode DC Current meter"
  std::optional<double> Value;  // the reading, in Unit; none while it is no number
  double Min = 0, Max = 0;      // the scale's bottom and top marks
  QString Unit;                 // "uA", "V", "" for the gain factor
  QString Text;                 // "0.065 uA, scale 0.003 to 0.3 uA"
  bool operator==(const MeterReading&) const = default;
};

class MeterBox : public QWidget {
 public:
  static constexpr int kFramePx = 2;

  // heightTwips is the box's outer height (2895), widthTwips its width (255).
  MeterBox(const MeterModel& model, int widthTwips, int heightTwips, QWidget* parent = nullptr);

  // The inner height in twips, for MeterModel::InnerHeight (2835 for 2895).
  double innerHeightTwips() const;
  // Repaints the box when the bars or ticks of its model differ from what it
  // last painted or was asked to paint.
  void refresh();
  // What the box tells a screen reader; a changed value is announced.
  void setReading(const MeterReading& reading);
  const MeterReading& reading() const { return reading_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const MeterModel& model_;
  std::array<int, 17> shownTicks_{};
  std::array<BarRect, 3> shownBars_{};
  MeterReading reading_;
};

// A read-out of the main window (a label: frame and text) that paints every
// pixel of its own: under the frame and text it draws what the group box
// behind it paints there, rendered once and kept until the read-out moves,
// resizes or changes its look. A new reading then repaints the read-out alone,
// not the group box through the style.
class Readout : public QLabel {
 public:
  explicit Readout(const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPixmap behind_;  // null: to be rendered from the parent again
};

}  // namespace velmora
