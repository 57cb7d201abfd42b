/*
 * Lays out a fixed-size panel of text labels, a picture and a button from positions in twips,
 * turned into pixels once in the constructor. addLabel() makes the text labels and enlarges a box
 * its text would overflow. centre() places the panel from the screen's twips and the panel's own
 * frame. Showing the panel reaches centre() through showEvent(), so a panel hidden by its button
 * is placed afresh each time.
 */
#include "windows/VrsionF.hpp"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include "velmora/Version.hpp"
#include "windows/Twips.hpp"
#include "windows/WindowKit.hpp"

namespace velmora {

VrsionF::VrsionF(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
  // 5025 by 3000 twips at 15 twips per pixel is 335 by 200 pixels.
  setFixedSize(toPx(5025), toPx(3000));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(255, 255, 192));
  setPalette(pal);
  setAutoFillBackground(true);

  labels_[2] = addLabel("Dad UraraRazozezoz Uvaverodu Zedove", 600, 240, 3855, 300, 12);
  labels_[3] = addLabel("2021_05_17", 1680, 720, 1545, 300, 12);
  labels_[4] = addLabel("By", 720, 1440, 315, 240, 9.75);
  labels_[1] = addLabel("The Velmora project", 1440, 1440, 1785, 240, 9.75);
  labels_[5] = addLabel("Photodiode amplifier control", 1440, 1800, 2115, 240, 9.75);
  labels_[6] = addLabel("Qt 6 and libftdi1 on Linux", 1440, 2160, 2175, 240, 9.75);
  labels_[7] = addLabel("Version " VELMORA_VERSION, 1440, 2520, 1935, 240, 9.75);

  Picture1_ = new QLabel(this);
  Picture1_->setObjectName("Picture1");
  Picture1_->setGeometry(toPx(480), toPx(2160), toPx(495), toPx(495));
  Picture1_->setAlignment(Qt::AlignCenter);
  Picture1_->setPixmap(amplifierPixmap(32));

  Ok_ = new QPushButton(" &Ok", this);
  Ok_->setObjectName("Ok");
  Ok_->setFont(sansFont(9.75, true));
  Ok_->setGeometry(toPx(4040), toPx(2080), toPx(615), toPx(615));
  connect(Ok_, &QPushButton::clicked, this, [this] { hide(); });
}

QLabel* VrsionF::addLabel(const QString& text, int leftTw, int topTw, int widthTw, int heightTw, double points) {
  auto* l = new QLabel(text, this);
  l->setFont(sansFont(points, true));
  l->setAlignment(Qt::AlignCenter);
  l->setAttribute(Qt::WA_TranslucentBackground);
  l->setAutoFillBackground(false);
  QRect box(toPx(leftTw), toPx(topTw), toPx(widthTw), toPx(heightTw));
  // A text wider than its designed box grows it evenly on both sides, so that
  // it stays centred where it was designed and is never cut.
  const int need = QFontMetrics(l->font()).horizontalAdvance(text) + 2;
  if (need > box.width()) {
    const int grow = need - box.width();
    // An odd surplus puts its extra pixel on the right: grow 5 moves the left edge 2 out and the
    // right edge 3.
    box.adjust(-grow / 2, 0, grow - grow / 2, 0);
  }
  const int needH = QFontMetrics(l->font()).height();
  if (needH > box.height()) box.setHeight(needH);
  l->setGeometry(box);
  return l;
}

// Slot 0 of labels_ is never filled, so valid indexes are 1 to 7; others give nullptr.
QLabel* VrsionF::label(int index) const { return index >= 1 && index <= 7 ? labels_[index] : nullptr; }

void VrsionF::showFromMenu() {
  centre();
  show();
  // show() does nothing for a panel already visible, so these two calls bring it to the front.
  raise();
  activateWindow();
}

void VrsionF::centre() {
  const QRect screen = screenTwips(this);
  const QSize outer = frameGeometry().size();
  const int top = centredPos(screen.height(), toTwips(outer.height()));
  const int left = centredPos(screen.width(), toTwips(outer.width()));
  // The screen's origin is added so that the panel lands on its own screen, not the first. On a
  // 1920 pixel wide screen at 0, left is (28800 - 5025) / 2 = 11887 twips, which rounds to 792
  // pixels.
  move(toPx(screen.x() + left), toPx(screen.y() + top));
}

void VrsionF::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  centre();
}

void VrsionF::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  centre();
}

}  // namespace velmora
