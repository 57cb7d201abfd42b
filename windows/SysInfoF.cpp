/*
 * Draws the lines that SysinfoM returns straight onto a fixed-size widget and keeps a loaded flag
 * for its place on the screen. While the flag is down, loadHidden and showFromMenu run formLoad,
 * which centres the window and raises the flag; closeEvent lowers it again. A paint asks the
 * module for its lines, has textPlaces lay them out and draws the two lists by the same index.
 */
#include "windows/SysInfoF.hpp"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QPainter>

#include "windows/Twips.hpp"
#include "windows/WindowKit.hpp"

namespace velmora {

SysInfoF::SysInfoF(SysinfoM& module, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      module_(module) {
  setWindowTitle("Velmora - Current System Information");
  setFont(sansFont(8.25, true));
  setAutoFillBackground(true);
  setFixedSize(toPx(9195), toPx(2955));
}

void SysInfoF::formLoad() {
  // Centred on the screen, by outer sizes in twips.
  const QRect screen = screenTwips(this);
  const QSize outer = frameGeometry().size();
  const int top = centredPos(screen.height(), toTwips(outer.height()));
  const int left = centredPos(screen.width(), toTwips(outer.width()));
  // The centred offsets count from the screen's own corner, so its origin is added; without it a
  // screen that does not start at 0,0 would be missed.
  move(toPx(screen.x() + left), toPx(screen.y() + top));
  loaded_ = true;
}

void SysInfoF::loadHidden() {
  if (!loaded_) formLoad();
  hide();
}

void SysInfoF::showFromMenu() {
  if (!loaded_) formLoad();
  show();
  raise();
  activateWindow();
}

void SysInfoF::unloadWindow() { close(); }

void SysInfoF::closeEvent(QCloseEvent* event) {
  // Closing unloads: nothing is kept, the next show loads and centres anew.
  loaded_ = false;
  event->accept();
}

std::vector<SysInfoF::TextPlace> SysInfoF::textPlaces(const std::vector<SysInfoLine>& lines) const {
  const QFontMetrics fm(font());
  // With an average character of 6 pixels a zone is 84 wide: the label starts at 84, and one 50
  // wide ends at 134, so its value starts at 168.
  const int zone = 14 * fm.averageCharWidth();
  std::vector<TextPlace> places;
  // drawText places text by its baseline, so the first line lies one ascent below the top edge.
  int y = fm.ascent();
  for (const auto& line : lines) {
    TextPlace place{0, 0, y};
    if (!line.Label.empty()) {
      place.LabelX = nextPrintZone(0, zone);  // the second print zone
      const int labelEnd = place.LabelX + fm.horizontalAdvance(QString::fromStdString(line.Label));
      place.ValueX = nextPrintZone(labelEnd, zone);
    }
    // A line without a label gets a place too: it takes up height, and paintEvent relies on equal
    // indexes.
    places.push_back(place);
    y += fm.height();
  }
  return places;
}

void SysInfoF::paintEvent(QPaintEvent* /*event*/) {
  lastLines_ = module_.infoLines();
  ++paintCount_;
  QPainter p(this);
  p.setFont(font());
  p.setPen(palette().color(QPalette::WindowText));
  const auto places = textPlaces(lastLines_);
  for (std::size_t i = 0; i < lastLines_.size(); ++i) {
    if (lastLines_[i].Label.empty()) continue;
    p.drawText(places[i].LabelX, places[i].Y, QString::fromStdString(lastLines_[i].Label));
    p.drawText(places[i].ValueX, places[i].Y, QString::fromStdString(lastLines_[i].Value));
  }
}

}  // namespace velmora
