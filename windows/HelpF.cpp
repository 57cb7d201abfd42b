#include "windows/HelpF.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTextBrowser>

#include "windows/Twips.hpp"
#include "windows/WindowKit.hpp"

namespace velmora {

HelpF::HelpF(HelpM& module, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint),
      module_(module) {
  setWindowTitle("Velmora Documentation");

  HelpBrowser_ = new QTextBrowser(this);
  HelpBrowser_->setObjectName("HelpBrowser");
  HelpBrowser_->setOpenLinks(true);
  HelpBrowser_->setOpenExternalLinks(false);
  HelpBrowser_->setMinimumSize(1, 1);
  setCentralWidget(HelpBrowser_);
  // The configuration file may make the viewer as small as 500 twips.
  setMinimumSize(1, 1);

  // Commands on the menu bar itself, without drop-down lists.
  Menu_Back_ = menuBar()->addAction(" << ");
  Menu_Forward_ = menuBar()->addAction(" >>");
  Menu_Home_ = menuBar()->addAction("  Home  ");
  connect(Menu_Back_, &QAction::triggered, this, [this] { module_.onMenuBack(); });
  connect(Menu_Forward_, &QAction::triggered, this, [this] { module_.onMenuForward(); });
  connect(Menu_Home_, &QAction::triggered, this, [this] { module_.onMenuHome(); });

  // Designed client area 9330 x 4470 twips under the menu bar.
  resize(toPx(9330), toPx(4470) + menuBar()->sizeHint().height());
  module_.setView(this);
}

HelpF::~HelpF() { module_.setView(nullptr); }

void HelpF::navigate(const std::string& url) {
  // An empty or unreadable address leaves an empty page; nothing is reported.
  HelpBrowser_->setSource(QUrl(QString::fromStdString(url)));
}

void HelpF::goBack() { HelpBrowser_->backward(); }
void HelpF::goForward() { HelpBrowser_->forward(); }

std::string HelpF::locationUrl() const { return HelpBrowser_->source().toString().toStdString(); }

void HelpF::showForm() {
  show();
  raise();
  activateWindow();
}

void HelpF::hideForm() { hide(); }
void HelpF::refreshForm() { update(); }

void HelpF::unloadForm() {
  unloading_ = true;
  close();
  unloading_ = false;
}

void HelpF::closeEvent(QCloseEvent* event) {
  if (unloading_) {
    event->accept();
    return;
  }
  // The user's close box only hides the viewer.
  event->ignore();
  hide();
}

QSize HelpF::frameExtra() const {
  const QSize extra = frameGeometry().size() - geometry().size();
  if (extra.width() > 0 || extra.height() > 0) return extra;
  return lastFrameExtra_;
}

int HelpF::twipsTop() const { return toTwips(frameGeometry().top()); }
int HelpF::twipsLeft() const { return toTwips(frameGeometry().left()); }
int HelpF::twipsHeight() const {
  if (pendingOuter_) return toTwips(pendingOuter_->height());
  return toTwips(geometry().height() + frameExtra().height());
}
int HelpF::twipsWidth() const {
  if (pendingOuter_) return toTwips(pendingOuter_->width());
  return toTwips(geometry().width() + frameExtra().width());
}

void HelpF::setTwipsTop(int twips) { move(frameGeometry().left(), toPx(twips)); }
void HelpF::setTwipsLeft(int twips) { move(toPx(twips), frameGeometry().top()); }

void HelpF::setTwipsHeight(int twips) {
  QSize outer = pendingOuter_.value_or(QSize(toPx(twipsWidth()), 0));
  outer.setHeight(toPx(twips));
  pendingOuter_ = outer;
  applyOuterSize();
}

void HelpF::setTwipsWidth(int twips) {
  QSize outer = pendingOuter_.value_or(QSize(0, toPx(twipsHeight())));
  outer.setWidth(toPx(twips));
  pendingOuter_ = outer;
  applyOuterSize();
}

void HelpF::applyOuterSize() {
  if (!pendingOuter_) return;
  const QSize extra = frameExtra();
  requestedClient_ = (*pendingOuter_ - extra).expandedTo(QSize(1, 1));
  resize(requestedClient_);
  // Settled once the frame around the window is known.
  if (extra.width() > 0 || extra.height() > 0) pendingOuter_.reset();
}

void HelpF::settlePendingSize() {
  const QSize extra = frameGeometry().size() - geometry().size();
  if (extra.width() > 0 || extra.height() > 0) lastFrameExtra_ = extra;
  if (pendingOuter_ && isVisible() && (lastFrameExtra_.width() > 0 || lastFrameExtra_.height() > 0)) {
    applyOuterSize();
  }
}

void HelpF::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  settlePendingSize();
}

void HelpF::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // A size the user dragged to replaces the one asked for.
  if (pendingOuter_ && isVisible() && event->size() != requestedClient_) pendingOuter_.reset();
  settlePendingSize();
}

void HelpF::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  settlePendingSize();
}

}  // namespace velmora
