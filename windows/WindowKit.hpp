// Small helpers the windows share: the fonts that stand in for the designed
// ones, the program's amplifier picture, the screen in twips, and a clearly
// visible focus ring.
// Depends on Qt Widgets.
#pragma once

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <string>

class QLabel;
class QWidget;

namespace velmora {

// A sans font for "MS Sans Serif" and "Arial" (Arial-metric Liberation Sans first).
QFont sansFont(double pointSize, bool bold);
// A monospace font for "Courier New" (Liberation Mono, then DejaVu Sans Mono).
QFont monoFont(double pointSize, bool bold);

// The amplifier symbol: a blue triangle pointing right with red input and
// output lines, size x size pixels on a transparent ground.
QPixmap amplifierPixmap(int size = 32);
// The program's icon, the same symbol at several sizes.
QIcon amplifierIcon();

// The screen of widget (the primary one when it has none yet), in twips.
QRect screenTwips(const QWidget* widget);

// Gives window and every widget in it (now) the style of the application
// with a focus ring that stands out: two pixels in the highlight colour
// around a focused button, option, box or tool button. Call it once the
// window's widgets are made; widgets made later get it through a call again.
void useFocusRing(QWidget* window);
// The width of that ring, in device-independent pixels.
inline constexpr int kFocusRingWidth = 2;

// Sets label's font to designed, or to it made smaller in quarter points
// (down to 40 %) until the text fits the label's width: the fallback font
// another locale brings, or another scale, never cuts a caption short.
void fitLabelText(QLabel* label, const QFont& designed);
// The same for any text: designed, or smaller until text is at most room pixels wide.
QFont fittedFont(const QString& text, int room, const QFont& designed);

// The XKB keyboard model of the X display ("pc105"), or empty when there is
// no X display or it publishes none.
std::string xkbModel();

}  // namespace velmora
