#include "windows/DevInfoF.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBlock>
#include <QToolBar>
#include <QVBoxLayout>

#include "windows/Twips.hpp"
#include "windows/WindowKit.hpp"

namespace velmora {

std::string startProgram(const std::string& program, const std::vector<std::string>& args) {
  QProcess process;
  process.setProgram(QString::fromStdString(program));
  QStringList list;
  for (const std::string& arg : args) list << QString::fromStdString(arg);
  process.setArguments(list);
  if (process.startDetached()) return {};
  return process.errorString().toStdString();
}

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
  // What a screen reader calls the listing.
  txtboxDInfo_->setAccessibleName("FTDI devices");
  txtboxDInfo_->setAccessibleDescription("The USB devices the FTDI driver lists, with their serial numbers");
  txtboxDInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  txtboxDInfo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Long values scroll rather than wrap, so the "=" column stays straight.
  txtboxDInfo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  txtboxDInfo_->setFont(monoFont(9.75, true));
  txtboxDInfo_->setPlainText("Text1");
  layout->addWidget(txtboxDInfo_);
  setCentralWidget(central);
  // A double click on a device's block opens that instrument.
  txtboxDInfo_->viewport()->installEventFilter(this);

  // The serial numbers listed, below the text box, so the text box keeps its place.
  auto* chooser = new QToolBar("Instruments", this);
  chooser->setObjectName("tbInstruments");
  chooser->setMovable(false);
  chooser->setFloatable(false);
  chooser->toggleViewAction()->setEnabled(false);
  cboInstrument_ = new QComboBox(chooser);
  cboInstrument_->setObjectName("cboInstrument");
  cboInstrument_->setToolTip("The serial numbers of the listed instruments");
  // A fixed width, so that the button stays in view at the window's size
  // whatever the serial numbers' lengths; the list shows them whole.
  cboInstrument_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cboInstrument_->setMinimumContentsLength(9);
  chooser->addWidget(cboInstrument_);
  cmdOpenInstrument_ = new QPushButton("Open in a &New Window", chooser);
  cmdOpenInstrument_->setObjectName("cmdOpenInstrument");
  cmdOpenInstrument_->setToolTip("Start Velmora for the instrument with this serial number");
  chooser->addWidget(cmdOpenInstrument_);
  addToolBar(Qt::BottomToolBarArea, chooser);
  connect(cmdOpenInstrument_, &QPushButton::clicked, this,
          [this] { openInstrument(cboInstrument_->currentText().toStdString()); });
  setSerials({});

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

void DevInfoF::setSerials(const std::vector<std::string>& serials) {
  const QString chosen = cboInstrument_->currentText();
  cboInstrument_->clear();
  for (const std::string& serial : serials) cboInstrument_->addItem(QString::fromStdString(serial));
  // The one chosen stays chosen while it is listed.
  if (const int again = cboInstrument_->findText(chosen); again >= 0) cboInstrument_->setCurrentIndex(again);
  cboInstrument_->setEnabled(!serials.empty());
  cmdOpenInstrument_->setEnabled(!serials.empty());
}

void DevInfoF::openInstrument(const std::string& serial) {
  std::string error;
  const QString name = QString::fromStdString(serial);
  switch (module_.openInstrument(serial, &error)) {
    case OpenResult::Launched: statusBar()->showMessage("Started Velmora --serial=" + name, 10000); break;
    case OpenResult::ShownOwn: statusBar()->showMessage(name + " is this window's instrument", 10000); break;
    case OpenResult::Refused: break;  // nothing that can be opened was chosen
    case OpenResult::Failed:
      statusBar()->showMessage("Could not start Velmora for " + name + ": " + QString::fromStdString(error));
      break;
  }
}

bool DevInfoF::eventFilter(QObject* watched, QEvent* event) {
  if (watched == txtboxDInfo_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const int line = txtboxDInfo_->cursorForPosition(mouse->position().toPoint()).blockNumber();
    const std::string serial = serialAtLine(txtboxDInfo_->toPlainText().toStdString(), line);
    if (!serial.empty()) {
      if (const int index = cboInstrument_->findText(QString::fromStdString(serial)); index >= 0) {
        cboInstrument_->setCurrentIndex(index);
      }
      openInstrument(serial);
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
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
