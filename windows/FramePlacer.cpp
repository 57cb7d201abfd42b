#include "windows/FramePlacer.hpp"

#include <xcb/xcb.h>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "windows/FrameExtents.hpp"

namespace velmora {
namespace {
// How often a waiting place looks at the frame besides the property's change.
constexpr int kRetryMs = 25;
}  // namespace

FramePlacer::FramePlacer(QWidget& window, bool keepsSize) : window_(window), keepsSize_(keepsSize) {
  window_.installEventFilter(this);
  retry_.setInterval(kRetryMs);
  connect(&retry_, &QTimer::timeout, this, [this] {
    if (waitingFor_.elapsed() >= kFrameWait.count()) {
      // No frame came (no window manager): the window stands as it was asked to.
      stopWaiting();
      return;
    }
    apply();
  });
  extentsAtom_ = x11FrameExtentsAtom();
  if (extentsAtom_ != 0 && QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
}

FramePlacer::~FramePlacer() {
  if (extentsAtom_ != 0 && QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }
}

std::optional<QMargins> FramePlacer::frameNow() const {
  if (!window_.isVisible()) return std::nullopt;
  // The window manager's property holds where it is published: the toolkit
  // may learn the frame late (under load, not for seconds), or guess it from
  // the window tree while the window manager is still framing it.
  const FrameReport report = x11FrameReport(window_);
  if (report.Published) {
    if (!report.Extents || report.Extents->isNull()) return std::nullopt;
    return report.Extents;
  }
  const QRect frame = window_.frameGeometry();
  const QRect body = window_.geometry();
  if (frame.width() > body.width() || frame.height() > body.height()) {
    return QMargins(body.left() - frame.left(), body.top() - frame.top(), frame.right() - body.right(),
                    frame.bottom() - body.bottom());
  }
  return std::nullopt;
}

QRect FramePlacer::outer() const {
  if (asked_) return *asked_;
  return window_.geometry().marginsAdded(frameNow().value_or(lastFrame_));
}

void FramePlacer::setTop(int px) {
  QRect r = outer();
  r.moveTop(px);
  ask(r);
}

void FramePlacer::setLeft(int px) {
  QRect r = outer();
  r.moveLeft(px);
  ask(r);
}

void FramePlacer::setHeight(int px) {
  QRect r = outer();
  r.setHeight(px);
  ask(r);
}

void FramePlacer::setWidth(int px) {
  QRect r = outer();
  r.setWidth(px);
  ask(r);
}

void FramePlacer::ask(const QRect& outer) {
  asked_ = outer;
  apply();
}

void FramePlacer::stopWaiting() {
  retry_.stop();
  asked_.reset();
}

void FramePlacer::apply() {
  if (!asked_) return;
  const QRect r = *asked_;
  const std::optional<QMargins> frame = frameNow();
  if (!frame) {
    if (!window_.isVisible()) {
      // Where (and how large) the window first appears; corrected once the frame is known.
      window_.move(r.topLeft());
      if (keepsSize_) window_.resize(r.marginsRemoved(lastFrame_).size().expandedTo(QSize(1, 1)));
    } else if (!retry_.isActive()) {
      waitingFor_.start();
      retry_.start();
    }
    return;
  }
  lastFrame_ = *frame;
  stopWaiting();
  // The body's own place and size, from the frame's: independent of what the
  // toolkit believes the frame to be.
  QRect body = r.marginsRemoved(*frame);
  body.setSize(keepsSize_ ? body.size().expandedTo(QSize(1, 1)) : window_.size());
  if (window_.geometry() != body) window_.setGeometry(body);
}

bool FramePlacer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_) {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Move:
      case QEvent::Resize:
        // Only a waiting place asks the server: a drag moves the window often.
        apply();
        break;
      case QEvent::Hide:
        // A hidden window keeps the place asked for until it is shown again.
        retry_.stop();
        break;
      default: break;
    }
  }
  return QObject::eventFilter(watched, event);
}

bool FramePlacer::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
  const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
  if (change->window == window_.internalWinId() && change->atom == extentsAtom_) {
    // The window manager has framed the window (or changed its frame): place
    // it, or note the frame for when it is hidden, once this event is through.
    QTimer::singleShot(0, this, [this] {
      if (asked_) {
        apply();
      } else if (const std::optional<QMargins> frame = frameNow()) {
        lastFrame_ = *frame;
      }
    });
  }
  return false;
}

}  // namespace velmora
