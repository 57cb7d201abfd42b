// Places a top-level window by its outer frame (title bar and borders
// included), as the configuration file keeps it: a place asked for is held
// and applied once the window manager has framed the window, so that the
// frame, not the window body, lands at the saved corner (and, for a window
// that keeps its size, takes the saved outer size). The frame is known from
// the window's own _NET_FRAME_EXTENTS property, whose change is watched
// (from the toolkit where no window manager publishes it); a place waits at
// most kFrameWait for it (no window manager, no frame) and then stands as
// asked.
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

class QWidget;

namespace velmora {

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
  void apply();
  void stopWaiting();

  QWidget& window_;
  bool keepsSize_;
  std::optional<QRect> asked_;
  QMargins lastFrame_;  // the frame's share, as last known
  QTimer retry_;        // a safety net should the property's change be missed
  QElapsedTimer waitingFor_;
  unsigned long extentsAtom_ = 0;
};

}  // namespace velmora
