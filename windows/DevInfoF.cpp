#include "windows/DevInfoF.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "windows/Twips.hpp"
#include "windows/WindowKit.hpp"

namespace velmora {

DevInfoF::DevInfoF(DevInfoM& module, QWidget* parent)
    : QMainWindow(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint),
      module_(module) {
  setWindowTitle("Velmora - USB Device Information");

  // The text box keeps a 120-twip margin on every side at any window size.
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  const int margin = toPx(120);
  layout->setContentsMargins(margin, margin, margin, margin);
  txtboxDInfo_ = new QPlainTextEdit(central);
  txtboxDInfo_->setObjectName("txtboxDInfo");
  txtboxDInfo_->setReadOnly(true);
  txtboxDInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  txtboxDInfo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Long values scroll rather than wrap, so the "=" column stays straight.
  txtboxDInfo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  txtboxDInfo_->setFont(monoFont(9.75, true));
  txtboxDInfo_->setPlainText("Text1");
  layout->addWidget(txtboxDInfo_);
  setCentralWidget(central);

  DevInfo_Menu_Continue_ = menuBar()->addAction("Continue");
  DevInfo_Menu_Exit_ = menuBar()->addAction("Exit Sorvenk");
  connect(DevInfo_Menu_Continue_, &QAction::triggered, this, [this] { module_.onMenuContinue(); });
  connect(DevInfo_Menu_Exit_, &QAction::triggered, this, [this] { module_.onMenuExit(); });
  setWaitMenusVisible(false);

  resize(toPx(5175), toPx(6135));
  module_.setView(this);
}

DevInfoF::~DevInfoF() { module_.setView(nullptr); }

void DevInfoF::setListing(const std::string& text) {
  // The listing's lines end with CR LF; the text box wants plain line feeds.
  QString shown = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  shown.remove('\r');
  if (shown.endsWith('\n')) shown.chop(1);
  txtboxDInfo_->setPlainText(shown);
}

void DevInfoF::setWaitMenusVisible(bool visible) {
  DevInfo_Menu_Continue_->setVisible(visible);
  DevInfo_Menu_Exit_->setVisible(visible);
  // With both items hidden the menu bar itself goes, as an empty one would.
  menuBar()->setVisible(visible);
}

void DevInfoF::showForm() {
  show();
  raise();
  activateWindow();
}

void DevInfoF::hideForm() { hide(); }

void DevInfoF::refreshForm() { update(); }

void DevInfoF::unloadForm() {
  unloading_ = true;
  close();
  unloading_ = false;
}

void DevInfoF::waitUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void DevInfoF::closeEvent(QCloseEvent* event) {
  if (unloading_) {
    event->accept();
    return;
  }
  // The user's close box: refused; once a choice was made it hides the window.
  event->ignore();
  if (module_.closeHides()) hide();
}

}  // namespace velmora
