// One meter picture box of the main window: a 2-pixel sunken frame around an
// inner area that paints a MeterModel (the three bar segments in their zone
// colours, then the 17 tick lines in the window-text colour). The panel logic
// moves the model; the box keeps only the bars and ticks it last painted, so
// that an unchanged model is not painted again. Its paint covers every pixel.
// Depends on channels/MeterModel.hpp and Qt Widgets.
#pragma once

#include <QWidget>

#include <array>

#include "frontend/MeterModel.hpp"

namespace velmora {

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

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const MeterModel& model_;
  std::array<int, 17> shownTicks_{};
  std::array<BarRect, 3> shownBars_{};
};

}  // namespace velmora
