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
  setWindowIcon(fntAmplifierIcon());
  setFont(fntSansFont(8.25, true));
  setAutoFillBackground(true);
  setFixedSize(fntPx(9195), fntPx(2955));
}

void SysInfoF::formLoad() {
  // Centred on the screen, by outer sizes in twips.
  const QRect screen = fntScreenTwips(this);
  const QSize outer = frameGeometry().size();
  const int top = fntCentredPos(screen.height(), fntTwips(outer.height()));
  const int left = fntCentredPos(screen.width(), fntTwips(outer.width()));
  move(fntPx(screen.x() + left), fntPx(screen.y() + top));
  loaded_ = true;
}

void SysInfoF::sbrLoadHidden() {
  if (!loaded_) formLoad();
  hide();
}

void SysInfoF::sbrShowFromMenu() {
  if (!loaded_) formLoad();
  show();
  raise();
  activateWindow();
}

void SysInfoF::sbrUnload() { close(); }

void SysInfoF::closeEvent(QCloseEvent* event) {
  // Closing unloads: nothing is kept, the next show loads and centres anew.
  loaded_ = false;
  event->accept();
}

std::vector<SysInfoF::TextPlace> SysInfoF::fntTextPlaces(const std::vector<SysInfoLine>& lines) const {
  const QFontMetrics fm(font());
  const int zone = 14 * fm.averageCharWidth();
  std::vector<TextPlace> places;
  int y = fm.ascent();
  for (const auto& line : lines) {
    TextPlace place{0, 0, y};
    if (!line.label.empty()) {
      place.labelX = fntNextPrintZone(0, zone);  // the second print zone
      const int labelEnd = place.labelX + fm.horizontalAdvance(QString::fromStdString(line.label));
      place.valueX = fntNextPrintZone(labelEnd, zone);
    }
    places.push_back(place);
    y += fm.height();
  }
  return places;
}

void SysInfoF::paintEvent(QPaintEvent* /*event*/) {
  lastLines_ = module_.fntLines();
  ++paintCount_;
  QPainter p(this);
  p.setFont(font());
  p.setPen(palette().color(QPalette::WindowText));
  const auto places = fntTextPlaces(lastLines_);
  for (std::size_t i = 0; i < lastLines_.size(); ++i) {
    if (lastLines_[i].label.empty()) continue;
    p.drawText(places[i].labelX, places[i].y, QString::fromStdString(lastLines_[i].label));
    p.drawText(places[i].valueX, places[i].y, QString::fromStdString(lastLines_[i].value));
  }
}

}  // namespace velmora
