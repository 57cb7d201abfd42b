#include "app/QtShell.hpp"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "app/Application.hpp"
#include "app/TopMost.hpp"
#include "app/VelmoraF.hpp"
#include "windows/DevInfoF.hpp"
#include "windows/HelpF.hpp"
#include "windows/SysInfoF.hpp"
#include "windows/Twips.hpp"
#include "windows/VrsionF.hpp"
#include "windows/WindowKit.hpp"

namespace velmora {
namespace {

sigset_t endSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// The main window for the configuration file: outer frame corner in screen
// twips; its size is fixed, so Height and Width are read only.
class MainFormTwips : public ConfigForm {
 public:
  explicit MainFormTwips(QtShell& shell) : shell_(shell) {}
  std::int32_t Top() const override { return shell_.velmoraF().frameTopTwips(); }
  std::int32_t Left() const override { return shell_.velmoraF().frameLeftTwips(); }
  std::int32_t Height() const override { return fntTwips(shell_.velmoraF().frameGeometry().height()); }
  std::int32_t Width() const override { return fntTwips(shell_.velmoraF().frameGeometry().width()); }
  bool Visible() const override { return shell_.isVisible(FormId::VelmoraF); }
  void setTop(std::int32_t twips) override { shell_.velmoraF().setFrameTopTwips(twips); }
  void setLeft(std::int32_t twips) override { shell_.velmoraF().setFrameLeftTwips(twips); }
  void setHeight(std::int32_t /*twips*/) override {}
  void setWidth(std::int32_t /*twips*/) override {}
  void show() override { shell_.show(FormId::VelmoraF); }
  void hide() override { shell_.hide(FormId::VelmoraF); }

 private:
  QtShell& shell_;
};

// The documentation window, through its own twips geometry.
class HelpFormTwips : public ConfigForm {
 public:
  explicit HelpFormTwips(QtShell& shell) : shell_(shell) {}
  std::int32_t Top() const override { return shell_.helpF().twipsTop(); }
  std::int32_t Left() const override { return shell_.helpF().twipsLeft(); }
  std::int32_t Height() const override { return shell_.helpF().twipsHeight(); }
  std::int32_t Width() const override { return shell_.helpF().twipsWidth(); }
  bool Visible() const override { return shell_.isVisible(FormId::HelpF); }
  void setTop(std::int32_t twips) override { shell_.helpF().setTwipsTop(twips); }
  void setLeft(std::int32_t twips) override { shell_.helpF().setTwipsLeft(twips); }
  void setHeight(std::int32_t twips) override { shell_.helpF().setTwipsHeight(twips); }
  void setWidth(std::int32_t twips) override { shell_.helpF().setTwipsWidth(twips); }
  void show() override { shell_.show(FormId::HelpF); }
  void hide() override { shell_.hide(FormId::HelpF); }

 private:
  QtShell& shell_;
};

}  // namespace

QtShell::QtShell()
    : mainForm_(std::make_unique<MainFormTwips>(*this)), helpForm_(std::make_unique<HelpFormTwips>(*this)) {
  TmrCallBack_.setObjectName("TmrCallBack");
  TmrCallBack_.setTimerType(Qt::PreciseTimer);
  connect(&TmrCallBack_, &QTimer::timeout, this, [this] {
    if (app_ != nullptr) app_->velmora().sbrPollTick();
  });
  // The session's end and a quit from anywhere take the same way out.
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(gui, &QGuiApplication::commitDataRequest, this, [this] { sbrEndProgram(); });
    connect(gui, &QCoreApplication::aboutToQuit, this, [this] {
      if (app_ != nullptr) app_->sbrShutdown();
    });
  }
}

QtShell::~QtShell() {
  destroyWindows();
  if (signalFd_ >= 0) ::close(signalFd_);
}

void QtShell::attach(Application& app) { app_ = &app; }

void QtShell::destroyWindows() {
  TmrCallBack_.stop();
  velmoraF_.reset();
  helpF_.reset();
  devInfoF_.reset();
  sysInfoF_.reset();
  vrsionF_.reset();
}

bool QtShell::fntBlockEndSignals() {
  const sigset_t set = endSignals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

void QtShell::watchEndSignals() {
  const sigset_t set = endSignals();
  signalFd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd_ < 0) {
    std::perror("Velmora: signalfd");
    return;
  }
  signalNotifier_ = std::make_unique<QSocketNotifier>(signalFd_, QSocketNotifier::Read);
  connect(signalNotifier_.get(), &QSocketNotifier::activated, this, [this] {
    signalfd_siginfo info{};
    while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    sbrEndProgram();
  });
}

void QtShell::sbrEndProgram() {
  if (app_ != nullptr) app_->sbrShutdown();
  ended_ = true;
  // Leaves every event loop, the start-up wait and a question box among them.
  QCoreApplication::exit(0);
}

VelmoraF& QtShell::velmoraF() {
  if (!velmoraF_) {
    velmoraF_ = std::make_unique<VelmoraF>(*app_, [this] { sbrEndProgram(); });
    if (!caption_.empty()) velmoraF_->setWindowTitle(QString::fromStdString(caption_));
    if (documentationEnabled_) velmoraF_->setDocumentationEnabled(*documentationEnabled_);
  }
  return *velmoraF_;
}

HelpF& QtShell::helpF() {
  if (!helpF_) helpF_ = std::make_unique<HelpF>(app_->help());
  return *helpF_;
}

DevInfoF& QtShell::devInfoF() {
  if (!devInfoF_) devInfoF_ = std::make_unique<DevInfoF>(*app_->devInfo());
  return *devInfoF_;
}

SysInfoF& QtShell::sysInfoF() {
  if (!sysInfoF_) sysInfoF_ = std::make_unique<SysInfoF>(app_->sysinfo());
  return *sysInfoF_;
}

VrsionF& QtShell::vrsionF() {
  if (!vrsionF_) vrsionF_ = std::make_unique<VrsionF>();
  return *vrsionF_;
}

bool QtShell::loaded(FormId form) const { return widgetOf(form) != nullptr; }

QWidget* QtShell::widgetOf(FormId form) const {
  switch (form) {
    case FormId::VrsionF: return vrsionF_.get();
    case FormId::SysInfoF: return sysInfoF_.get();
    case FormId::DevInfoF: return devInfoF_.get();
    case FormId::HelpF: return helpF_.get();
    case FormId::VelmoraF: return velmoraF_.get();
  }
  return nullptr;
}

void QtShell::load(FormId form) {
  switch (form) {
    case FormId::VrsionF: vrsionF(); break;
    case FormId::SysInfoF: sysInfoF(); break;
    case FormId::DevInfoF:
      // The device module exists from start-up step 2 on.
      if (app_->devInfo() != nullptr) devInfoF();
      break;
    case FormId::HelpF: helpF(); break;
    case FormId::VelmoraF: velmoraF(); break;
  }
}

bool QtShell::isMinimized() const { return velmoraF_ && velmoraF_->isMinimized(); }

bool QtShell::isVisible(FormId form) const {
  const QWidget* w = widgetOf(form);
  return w != nullptr && w->isVisible();
}

void QtShell::show(FormId form) {
  load(form);
  switch (form) {
    case FormId::VrsionF: vrsionF().sbrShowFromMenu(); break;
    case FormId::SysInfoF: sysInfoF().sbrShowFromMenu(); break;
    case FormId::VelmoraF:
      velmoraF().refreshAll();
      velmoraF().show();
      break;
    default:
      if (QWidget* w = widgetOf(form)) {
        w->show();
        w->raise();
      }
      break;
  }
}

void QtShell::hide(FormId form) {
  load(form);
  switch (form) {
    case FormId::VrsionF: vrsionF().sbrLoadHidden(); break;
    case FormId::SysInfoF: sysInfoF().sbrLoadHidden(); break;
    default:
      if (QWidget* w = widgetOf(form)) w->hide();
      break;
  }
}

void QtShell::refresh(FormId form) {
  if (QWidget* w = widgetOf(form)) w->update();
}

void QtShell::unload(FormId form) {
  switch (form) {
    case FormId::VrsionF:
      if (vrsionF_) vrsionF_->sbrUnload();
      break;
    case FormId::SysInfoF:
      if (sysInfoF_) sysInfoF_->sbrUnload();
      break;
    case FormId::HelpF:
      if (helpF_) helpF_->unloadForm();
      break;
    case FormId::DevInfoF:
      if (devInfoF_) devInfoF_->unloadForm();
      break;
    case FormId::VelmoraF:
      if (velmoraF_) velmoraF_->hide();
      break;
  }
}

bool QtShell::onTopChecked() const { return velmoraF_ && velmoraF_->Menu_Configure_Keep_OnTop()->isChecked(); }

void QtShell::setOnTopChecked(bool checked) { velmoraF().Menu_Configure_Keep_OnTop()->setChecked(checked); }

void QtShell::setTopMost(bool topMost) {
  VelmoraF& w = velmoraF();
  fntSetAboveState(w, topMost);
  // Shown where it stands, without taking the focus.
  if (!w.isVisible()) {
    w.setAttribute(Qt::WA_ShowWithoutActivating, true);
    show(FormId::VelmoraF);
    w.setAttribute(Qt::WA_ShowWithoutActivating, false);
  }
}

void QtShell::setDocumentationEnabled(bool enabled) {
  documentationEnabled_ = enabled;
  if (velmoraF_) velmoraF_->setDocumentationEnabled(enabled);
}

void QtShell::repaintPanel(std::int16_t pollStep) {
  if (velmoraF_) velmoraF_->refreshPanel(pollStep);
}

void QtShell::setCaption(const std::string& caption) {
  caption_ = caption;
  if (velmoraF_) {
    velmoraF_->setWindowTitle(QString::fromStdString(caption));
    velmoraF_->updateLogMenu();
  }
}

void QtShell::showStopMessage(const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok,
                  velmoraF_ && velmoraF_->isVisible() ? velmoraF_.get() : nullptr);
  box.exec();
}

void QtShell::setEnabled(bool enabled) {
  if (enabled) {
    TmrCallBack_.start();
  } else {
    TmrCallBack_.stop();
  }
}

void QtShell::setInterval(std::int32_t ms) { TmrCallBack_.setInterval(ms); }

StartupAnswer QtShell::ask(const std::string& text, const std::string& title) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title), QString::fromStdString(text),
                  QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
  box.setDefaultButton(QMessageBox::Abort);
  box.setEscapeButton(QMessageBox::Abort);
  switch (box.exec()) {
    case QMessageBox::Retry: return StartupAnswer::Retry;
    case QMessageBox::Ignore: return StartupAnswer::Ignore;
    default: return StartupAnswer::Abort;
  }
}

double QtShell::Height() const { return fntScreenTwips(velmoraF_.get()).height(); }
double QtShell::Width() const { return fntScreenTwips(velmoraF_.get()).width(); }

}  // namespace velmora
