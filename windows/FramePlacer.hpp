// Places a top-level window by its outer frame (title bar and borders
// included), as the configuration file keeps it: a place asked for is held
// and applied once the window manager has framed the window, so that the
// frame, not the window body, lands at the saved corner (and, for a window
// that keeps its size, takes the saved outer size). The frame is known from
// the window's own _NET_FRAME_EXTENTS property, whose change is watched
// (from the toolkit where no window manager publishes it); a place waits at
// most kFrameWait for it (no window manager, no frame) and then stands as
// asked. A place asked for is first brought wholly into the available area
// of its screen (a place kept from a larger or another screen, a default that
// would run past an edge), and a window is moved down and right, cascaded,
// where another window of the program already stands at the same corner.
// Depends on windows/FrameExtents and Qt Widgets.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <chrono>
#include <optional>
#include <vector>

class QWidget;

namespace velmora {

// An outer frame moved into an available area, as near to where it was as
// fits: its right and bottom edges inside, then its left and top; a frame
// larger than the area is shrunk to it when mayShrink (else its top left
// corner stays in the area).
QRect clampedInto(const QRect& outer, const QRect& available, bool mayShrink);
// The place a new window takes beside the frames of the program's other
// windows: moved by step down and right while one of them has its corner
// within a few pixels of its own, then clamped into the area again.
QRect cascadedFrom(const QRect& outer, const std::vector<QRect>& others, const QRect& available, bool mayShrink,
                   int step = 28);
// The available area (the screen less panels and docks) of the screen that
// holds the centre of outer, else of the screen nearest to it.
QRect availableAreaFor(const QRect& outer);

class FramePlacer : public QObject, public QAbstractNativeEventFilter {
 public:
  static constexpr std::chrono::milliseconds kFrameWait{10000};

  // keepsSize: the saved outer size is applied too (else the window keeps its own).
  FramePlacer(QWidget& window, bool keepsSize);
  ~FramePlacer() override;

  // The outer frame in screen pixels: the one asked for while it waits, else
  // the frame as it stands (a hidden window: as it stood, with the frame it had).
  QRect outer() const;
  void setTop(int px);
  void setLeft(int px);
  void setHeight(int px);
  void setWidth(int px);

  bool waiting() const { return asked_.has_value(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  std::optional<QMargins> frameNow() const;
  void ask(const QRect& outer);
  // Where an asked place puts the frame: inside its screen's available area,
  // and cascaded from the program's other windows while this one is new.
  QRect placed(const QRect& outer) const;
  void apply();
  void stopWaiting();

  QWidget& window_;
  bool keepsSize_;
  std::optional<QRect> asked_;
  QMargins lastFrame_;  // the frame's share, as last known
  QTimer retry_;        // a safety net should the property's change be missed
  QElapsedTimer waitingFor_;
  unsigned long extentsAtom_ = 0;
  bool placedOnce_ = false;  // framed and placed once: later places stay where asked
};

}  // namespace velmora
