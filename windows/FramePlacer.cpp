#include "windows/FramePlacer.hpp"

#include <xcb/xcb.h>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "windows/FrameExtents.hpp"

namespace velmora {
namespace {
// How often a waiting place looks at the frame besides the property's change.
constexpr int kRetryMs = 25;
}  // namespace

QRect clampedInto(const QRect& outer, const QRect& available, bool mayShrink) {
  if (available.isEmpty()) return outer;
  QRect r = outer;
  if (mayShrink) {
    r.setWidth(std::min(r.width(), available.width()));
    r.setHeight(std::min(r.height(), available.height()));
  }
  if (r.right() > available.right()) r.moveRight(available.right());
  if (r.bottom() > available.bottom()) r.moveBottom(available.bottom());
  if (r.left() < available.left()) r.moveLeft(available.left());
  if (r.top() < available.top()) r.moveTop(available.top());
  return r;
}

QRect cascadedFrom(const QRect& outer, const std::vector<QRect>& others, const QRect& available, bool mayShrink,
                   int step) {
  QRect r = clampedInto(outer, available, mayShrink);
  const auto covered = [&others](const QRect& at) {
    return std::any_of(others.begin(), others.end(), [&at](const QRect& o) {
      return std::abs(o.left() - at.left()) <= 8 && std::abs(o.top() - at.top()) <= 8;
    });
  };
  for (int tries = 0; tries < 12 && covered(r); ++tries) {
    QRect next = clampedInto(r.translated(step, step), available, mayShrink);
    // Against the area's bottom right: start again from its top left.
    if (next.topLeft() == r.topLeft())
      next = clampedInto(r.translated(-r.left() + available.left() + step * (tries + 1), -r.top() + available.top()),
                         available, mayShrink);
    r = next;
  }
  return r;
}

QRect availableAreaFor(const QRect& outer) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return {};
  QScreen* best = nullptr;
  long long nearest = std::numeric_limits<long long>::max();
  for (QScreen* screen : screens) {
    const QRect g = screen->geometry();
    if (g.contains(outer.center())) return screen->availableGeometry();
    const long long dx = std::max({0, g.left() - outer.center().x(), outer.center().x() - g.right()});
    const long long dy = std::max({0, g.top() - outer.center().y(), outer.center().y() - g.bottom()});
    if (dx * dx + dy * dy < nearest) {
      nearest = dx * dx + dy * dy;
      best = screen;
    }
  }
  return best->availableGeometry();
}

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

QRect FramePlacer::placed(const QRect& outer) const {
  std::vector<QRect> others;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top != &window_ && top->isVisible() && !top->isMinimized() && top->windowType() != Qt::ToolTip &&
        top->windowType() != Qt::Popup) {
      others.push_back(top->frameGeometry());
    }
  }
  // Only a window that is not on the screen yet moves aside for another.
  if (window_.isVisible() && placedOnce_) others.clear();
  return cascadedFrom(outer, others, availableAreaFor(outer), keepsSize_);
}

void FramePlacer::stopWaiting() {
  retry_.stop();
  asked_.reset();
}

void FramePlacer::apply() {
  if (!asked_) return;
  const QRect r = placed(*asked_);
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
  placedOnce_ = true;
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
