#include "windows/HelpF.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMenuBar>
#include <QTextBrowser>

#include <string_view>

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

QUrl viewerUrl(const std::string& url) {
  constexpr std::string_view kFile = "file://";
  if (!std::string_view(url).starts_with(kFile)) return QUrl(QString::fromStdString(url));
  // The address is "file://" and the path as it stands: built with the
  // toolkit's routine, so that "#", "%" or "?" in a folder name stay part of
  // the path. A "#" is a page anchor only where the whole path is no file.
  const QString path = QString::fromStdString(url.substr(kFile.size()));
  if (QFileInfo(path).isFile()) return QUrl::fromLocalFile(path);
  const qsizetype hash = path.lastIndexOf('#');
  if (hash > 0 && QFileInfo(path.left(hash)).isFile()) {
    QUrl withAnchor = QUrl::fromLocalFile(path.left(hash));
    withAnchor.setFragment(path.mid(hash + 1));
    return withAnchor;
  }
  return QUrl::fromLocalFile(path);
}

void HelpF::navigate(const std::string& url) {
  // An empty or unreadable address leaves an empty page; nothing is reported.
  HelpBrowser_->setSource(viewerUrl(url));
}

void HelpF::goBack() { HelpBrowser_->backward(); }
void HelpF::goForward() { HelpBrowser_->forward(); }

std::string HelpF::locationUrl() const {
  // A local page reads back as it was asked for: "file://" and the plain path.
  const QUrl source = HelpBrowser_->source();
  if (source.isLocalFile()) {
    std::string text = "file://" + source.toLocalFile().toStdString();
    if (source.hasFragment()) text += "#" + source.fragment().toStdString();
    return text;
  }
  return source.toString().toStdString();
}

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

int HelpF::twipsTop() const { return toTwips(placer_.outer().top()); }
int HelpF::twipsLeft() const { return toTwips(placer_.outer().left()); }
int HelpF::twipsHeight() const { return toTwips(placer_.outer().height()); }
int HelpF::twipsWidth() const { return toTwips(placer_.outer().width()); }

void HelpF::setTwipsTop(int twips) { placer_.setTop(toPx(twips)); }
void HelpF::setTwipsLeft(int twips) { placer_.setLeft(toPx(twips)); }
void HelpF::setTwipsHeight(int twips) { placer_.setHeight(toPx(twips)); }
void HelpF::setTwipsWidth(int twips) { placer_.setWidth(toPx(twips)); }

}  // namespace velmora
