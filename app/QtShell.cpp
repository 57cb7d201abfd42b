/*
 * Builds the program's windows on demand and carries out the operations the logic asks for by
 * FormId. buildWindows() fills a table with the functions that make, show, hide and unload each
 * window; load() makes the widget once, and show(), hide() and unload() then go through the entry.
 * The table's functions refer to inputs_ and to the trend history, so both have to outlive the
 * widgets, which destroyWindows() sees to. Caption and documentation switch may be set before the
 * main window exists and are applied when it is made. Notices wait for the main window's first
 * paint, and endProgram() runs the shutdown before it leaves the event loop.
 */
#include "app/QtShell.hpp"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibrary>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <cstdio>
#include <vector>

#include "app/TopMost.hpp"
#include "app/VelmoraF.hpp"
#include "trend/TrendHistory.hpp"
#include "trend/TrendModule.hpp"
#include "windows/DevInfoF.hpp"
#include "windows/HelpF.hpp"
#include "windows/SysInfoF.hpp"
#include "windows/Twips.hpp"
#include "windows/VrsionF.hpp"
#include "windows/WindowKit.hpp"

namespace velmora {
namespace {

// The main window for the configuration file: outer frame corner in screen
// twips; its size is fixed, so Height and Width are read only.
class MainFormTwips : public ConfigForm {
 public:
  explicit MainFormTwips(QtShell& shell) : shell_(shell) {}
  // Asking for a position or size builds the main window if need be, because velmoraF() loads it;
  // Visible() only looks and builds nothing.
  std::int32_t Top() const override { return shell_.velmoraF().frameTopTwips(); }
  std::int32_t Left() const override { return shell_.velmoraF().frameLeftTwips(); }
  std::int32_t Height() const override { return toTwips(shell_.velmoraF().frameGeometry().height()); }
  std::int32_t Width() const override { return toTwips(shell_.velmoraF().frameGeometry().width()); }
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
  // As with the main window, each geometry call loads the window first, while Visible() leaves an
  // unbuilt one unbuilt.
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

// The screen of the main window (the primary one before it exists).
class MainScreenTwips : public ScreenTwips {
 public:
  explicit MainScreenTwips(const QtShell& shell) : shell_(shell) {}
  // The widget is looked up on each call, so the answer follows the main window once it is made
  // and moved to another screen.
  double Height() const override { return screenTwips(shell_.mainWidget()).height(); }
  double Width() const override { return screenTwips(shell_.mainWidget()).width(); }

 private:
  const QtShell& shell_;
};

}  // namespace

StartupAnswer QtStartupDialog::ask(const std::string& text, const std::string& title) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title), QString::fromStdString(text),
                  QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
  box.setDefaultButton(QMessageBox::Abort);
  // Closing the box by Escape or its close button counts as Abort too, and so does any result
  // other than Retry and Ignore.
  box.setEscapeButton(QMessageBox::Abort);
  switch (box.exec()) {
    case QMessageBox::Retry: return StartupAnswer::Retry;
    case QMessageBox::Ignore: return StartupAnswer::Ignore;
    default: return StartupAnswer::Abort;
  }
}

// The three helpers receive the shell while it is still under construction. Their constructors may
// therefore only keep the reference and must not call into it.
QtShell::QtShell()
    : screen_(std::make_unique<MainScreenTwips>(*this)),
      mainForm_(std::make_unique<MainFormTwips>(*this)),
      helpForm_(std::make_unique<HelpFormTwips>(*this)) {
  afterMainTimer_.setSingleShot(true);
  connect(&afterMainTimer_, &QTimer::timeout, this, [this] { runAfterMainWindow(); });
}

// The member order alone would not do: trendHistory_ is declared after windows_ and would be
// destroyed first, while the trend window made from it still exists.
QtShell::~QtShell() { destroyWindows(); }

void QtShell::buildWindows(WindowInputs inputs) {
  // The inputs move into the member before anything refers to them. The functions below capture
  // "in" by reference and run much later, so inputs_ must stay in place, unreplaced, as long as
  // the table is used.
  inputs_.emplace(std::move(inputs));
  WindowInputs& in = *inputs_;
  connect(&timer_.timer(), &QTimer::timeout, this, [tick = in.Tick] { tick(); });
  // A quit from anywhere takes the same way out. The session manager's
  // commitDataRequest is only a checkpoint (a logout may still be cancelled),
  // so it ends nothing; the session's real end comes as a quit or a signal.
  if (QCoreApplication* core = QCoreApplication::instance()) {
    // Passes false because nobody may be at the screen to answer a box. The connection holds its
    // own copy of the function.
    connect(core, &QCoreApplication::aboutToQuit, this, [shutdown = in.Shutdown] { shutdown(false); });
  }

  const auto raise = [](QWidget& w) {
    w.show();
    w.raise();
  };
  const auto hide = [](QWidget& w) { w.hide(); };
  // Each entry lists make, show, hide, unload and the widget, in the order of the Window fields.
  // The empty last field leaves the widget unmade; assigning an entry again would destroy a widget
  // it already held.
  window(FormId::VrsionF) = {[] { return std::make_unique<VrsionF>(); },
                             [](QWidget& w) { static_cast<VrsionF&>(w).showFromMenu(); },
                             [](QWidget& w) { static_cast<VrsionF&>(w).loadHidden(); },
                             [](QWidget& w) { static_cast<VrsionF&>(w).unloadWindow(); },
                             {}};
  window(FormId::SysInfoF) = {[&in] { return std::make_unique<SysInfoF>(in.Sysinfo); },
                              [](QWidget& w) { static_cast<SysInfoF&>(w).showFromMenu(); },
                              [](QWidget& w) { static_cast<SysInfoF&>(w).loadHidden(); },
                              [](QWidget& w) { static_cast<SysInfoF&>(w).unloadWindow(); },
                              {}};
  window(FormId::DevInfoF) = {[this, &in]() -> std::unique_ptr<QWidget> {
                                DevInfoM* module = in.DevInfo();
                                // With no device list logic yet, the entry stays empty and show()
                                // does nothing; the next show() calls this function again.
                                if (module == nullptr) return nullptr;
                                // The opener is handed over before the window is made, so the list
                                // can open instruments from its first moment.
                                module->setOpener(instrumentOpener(in.Actions));
                                return std::make_unique<DevInfoF>(*module);
                              },
                              raise,
                              hide,
                              [](QWidget& w) { static_cast<DevInfoF&>(w).unloadForm(); },
                              {}};
  window(FormId::HelpF) = {[&in] { return std::make_unique<HelpF>(in.Help); },
                           raise,
                           hide,
                           [](QWidget& w) { static_cast<HelpF&>(w).unloadForm(); },
                           {}};
  // The history is made here and not with the window, so that readings from before the first
  // opening are in the chart as well.
  trendHistory_ = std::make_unique<TrendHistory>(in.Feed);
  // The trend window follows the device that is open and the mode in force.
  trendStateHandle_ = in.States.subscribe([this](const InstrumentState& state) {
    // Before the first opening there is neither window nor module, and the change is dropped; the
    // show function below fetches the state itself.
    if (QWidget* trend = widgetOf(FormId::TrendF); trend != nullptr && trendModule_ != nullptr) {
      trendModule_->showInstrument(*trend, state.Serial, state.Fast, state.HighResolution);
    }
  });
  window(FormId::TrendF) = {[this, &in]() -> std::unique_ptr<QWidget> {
                              TrendModule* module = trendModule();
                              if (module == nullptr) return nullptr;
                              return module->makeWindow(*trendHistory_, in.Actions.status().Simulated,
                                                        in.TrendSettings);
                            },
                            [this, &in](QWidget& w) {
                              // State changes that came before the window was made never reached
                              // it, so the present state is set before each opening. trendModule_
                              // cannot be null here, as the window can only come from that module.
                              const InstrumentState state = in.Actions.status();
                              trendModule_->showInstrument(w, state.Serial, state.Fast, state.HighResolution);
                              trendModule_->open(w);
                            },
                            hide,
                            hide,
                            {}};
  window(FormId::VelmoraF) = {[this, &in] {
                                // The last argument is called when the user closes the window,
                                // hence endProgram(true), which lets the shutdown ask the user
                                // about a failed save.
                                auto w = std::make_unique<VelmoraF>(in.Actions, in.Panels, in.Feed, in.States,
                                                                    in.WindowState, [this] { endProgram(true); });
                                // Applies what setCaption() and setDocumentationEnabled() kept
                                // while there was no window. The switch is optional: if it was
                                // never set, the window keeps its own default.
                                if (!caption_.empty()) w->setWindowTitle(QString::fromStdString(caption_));
                                if (documentationEnabled_) w->setDocumentationEnabled(*documentationEnabled_);
                                // The native window exists from the load on (hidden, titled), so that
                                // a second copy finds this one while it is still starting.
                                (void)w->winId();
                                return w;
                              },
                              [](QWidget& w) {
                                static_cast<VelmoraF&>(w).refreshAll();
                                w.show();
                              },
                              hide,
                              hide,
                              {}};
}

InstrumentOpener QtShell::instrumentOpener(Commands& actions) {
  InstrumentOpener opener;
  // Asked at the time of use, not now, because the open device can change. Without an open device,
  // the serial the program was given by name stands in for it.
  opener.OwnSerial = [&actions] {
    const InstrumentState state = actions.status();
    return state.Serial.empty() ? state.NamedSerial : state.Serial;
  };
  // This program's instrument: its main window comes forward, once it is shown.
  opener.ShowOwn = [this] {
    QWidget* w = widgetOf(FormId::VelmoraF);
    if (w == nullptr || !w->isVisible()) return;
    // Raising alone would leave a minimized window minimized, so it is restored first.
    if (w->isMinimized()) w->showNormal();
    w->raise();
    w->activateWindow();
  };
  opener.Launch = startProgram;
  opener.Program = QCoreApplication::applicationFilePath().toStdString();
  return opener;
}

// The order matters: the subscription, the timers and the waiting calls go first, so that nothing
// reaches a window being destroyed. Then the widgets go, and last the history the trend window was
// made from. A second call, as from the destructor, finds everything empty and does no harm.
void QtShell::destroyWindows() {
  if (inputs_ && trendStateHandle_) inputs_->States.unsubscribe(*trendStateHandle_);
  trendStateHandle_.reset();
  timer_.timer().stop();
  afterMainTimer_.stop();
  afterMain_.clear();
  for (Window& w : windows_) w.widget.reset();
  trendHistory_.reset();
}

bool QtShell::blockEndSignals() { return EndSignals::block(); }

void QtShell::watchEndSignals() {
  (void)endSignals_.watch([this] { endProgram(false); });
}

void QtShell::endProgram(bool byUser) {
  // The shutdown comes first, while the windows and the event loop still exist. Leaving the loop
  // raises aboutToQuit, which calls Shutdown again with false, so Shutdown itself has to make sure
  // that it runs once.
  if (inputs_) inputs_->Shutdown(byUser);
  // QCoreApplication::exit() has no effect when no event loop is running, so code outside a loop
  // has to ask ended().
  ended_ = true;
  // Leaves every event loop, the start-up wait and a question box among them.
  QCoreApplication::exit(0);
}

template <typename Form>
Form& QtShell::made(FormId form) {
  // The form must be one whose make function can deliver its window by now, and Form must be the
  // class that function makes: the entry is dereferenced and cast as it stands.
  load(form);
  return static_cast<Form&>(*window(form).widget);
}

VelmoraF& QtShell::velmoraF() { return made<VelmoraF>(FormId::VelmoraF); }
HelpF& QtShell::helpF() { return made<HelpF>(FormId::HelpF); }
DevInfoF& QtShell::devInfoF() { return made<DevInfoF>(FormId::DevInfoF); }
SysInfoF& QtShell::sysInfoF() { return made<SysInfoF>(FormId::SysInfoF); }
VrsionF& QtShell::vrsionF() { return made<VrsionF>(FormId::VrsionF); }

TrendModule* QtShell::trendModule() {
  // Only success is remembered. After a failure the pointer is still null, so each new request
  // goes through the whole attempt again.
  if (trendModule_ != nullptr) return trendModule_;
  const QString path = trendModulePath_.empty()
                           ? QCoreApplication::applicationDirPath() + '/' + QLatin1String(kTrendModuleFile)
                           : QString::fromStdString(trendModulePath_);
  // Why, in a few words for the menu item, and in full for the box.
  QString brief;
  QString detail;
  auto library = std::make_unique<QLibrary>(path);
  // Every symbol bound now: a module that does not fit fails here, not later in a call.
  library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
  // The checks run from the plainest cause to the most special one, and the first that fails
  // supplies the message: no file, a file that does not load, a library without the entry
  // function, and an entry function that returns null for this program's ABI value.
  if (!QFileInfo::exists(path)) {
    brief = QStringLiteral("%1 is missing").arg(QLatin1String(kTrendModuleFile));
    detail = QStringLiteral("%1 is missing.").arg(path);
  } else if (!library->load()) {
    brief = QStringLiteral("%1 cannot be loaded").arg(QLatin1String(kTrendModuleFile));
    detail = library->errorString();
  } else if (auto entry = reinterpret_cast<TrendModuleEntry>(library->resolve(kTrendModuleEntry)); entry == nullptr) {
    brief = QStringLiteral("%1 is not the chart module").arg(QLatin1String(kTrendModuleFile));
    detail = QStringLiteral("%1 has no %2.").arg(path, QLatin1String(kTrendModuleEntry));
  } else if ((trendModule_ = entry(trendModuleAbi())) == nullptr) {
    brief = QStringLiteral("%1 is from another build").arg(QLatin1String(kTrendModuleFile));
    detail = QStringLiteral("%1 is from another build of the program.").arg(path);
  }
  if (trendModule_ != nullptr) {
    trendLibrary_ = std::move(library);
    // The menu item needs its usual text back only if an earlier attempt had put a failure there.
    const bool failedBefore = !trendModuleError_.empty();
    trendModuleError_.clear();
    if (auto* w = static_cast<VelmoraF*>(widgetOf(FormId::VelmoraF)); w != nullptr && failedBefore) {
      w->Menu_Configure_Trend_Chart()->setText(QStringLiteral("&Trend Chart..."));
      w->Menu_Configure_Trend_Chart()->setStatusTip({});
    }
    return trendModule_;
  }
  // A library that loaded but did not fit is let go, so that the next attempt reads the file anew
  // and can pick up a replaced one.
  if (library->isLoaded()) (void)library->unload();
  trendModuleError_ = detail.toStdString();
  // Told where the chart is asked for, and in a box now; the next try loads it again.
  if (auto* w = static_cast<VelmoraF*>(widgetOf(FormId::VelmoraF))) {
    w->Menu_Configure_Trend_Chart()->setText(QStringLiteral("&Trend Chart: could not be loaded (%1)").arg(brief));
    w->Menu_Configure_Trend_Chart()->setStatusTip(detail);
  }
  showNotice("Velmora Trend Chart", "The trend chart could not be loaded: " + detail.toStdString());
  return nullptr;
}

void QtShell::afterMainWindowShown(std::function<void()> then) {
  QWidget* main = widgetOf(FormId::VelmoraF);
  QWindow* handle = main != nullptr ? main->windowHandle() : nullptr;
  // Waiting makes sense only for a window that is shown but not yet exposed. Without a window, or
  // with a hidden one, no expose event may ever come, so the call runs at once.
  if (handle == nullptr || !main->isVisible() || handle->isExposed()) {
    then();
    return;
  }
  afterMain_.push_back(std::move(then));
  // One event filter and one timer serve all waiting calls. A second call for the same window just
  // joins the list and does not extend the two seconds.
  if (afterMainWindow_ == handle) return;  // already waiting for this window
  afterMainWindow_ = handle;
  handle->installEventFilter(this);
  // If the window system sends no expose event, the timer runs the waiting calls instead.
  afterMainTimer_.start(2000);
}

bool QtShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == afterMainWindow_ && event->type() == QEvent::Expose && afterMainWindow_->isExposed()) {
    // Once this expose has painted the window.
    QTimer::singleShot(0, this, [this] { runAfterMainWindow(); });
  }
  // The event is passed on; swallowing it would keep the window from painting.
  return QObject::eventFilter(watched, event);
}

void QtShell::runAfterMainWindow() {
  afterMainTimer_.stop();
  if (afterMainWindow_) afterMainWindow_->removeEventFilter(this);
  // Cleared before the calls run, so that a call made from one of them, or later for a new window,
  // can set up a fresh wait.
  afterMainWindow_ = nullptr;
  // In the order asked for; one may ask for more, which then runs at once.
  std::vector<std::function<void()>> waiting;
  // The list is emptied by the swap first, because a call may add to afterMain_ and that would
  // upset a loop running over it.
  waiting.swap(afterMain_);
  for (const std::function<void()>& then : waiting) then();
}

bool QtShell::loaded(FormId form) const { return widgetOf(form) != nullptr; }

void QtShell::load(FormId form) {
  Window& w = window(form);
  // Makes the widget at most once. Before buildWindows() there is no make function, and a make
  // function may return null; in both cases the entry stays empty and a later load() tries again.
  if (!w.widget && w.make) w.widget = w.make();
}

bool QtShell::isMinimized() const {
  const QWidget* w = widgetOf(FormId::VelmoraF);
  return w != nullptr && w->isMinimized();
}

bool QtShell::isVisible(FormId form) const {
  const QWidget* w = widgetOf(form);
  return w != nullptr && w->isVisible();
}

void QtShell::show(FormId form) {
  load(form);
  Window& w = window(form);
  // The widget is still null when it could not be made, as with a trend module that does not load;
  // the request then ends here.
  if (w.widget) w.show(*w.widget);
}

void QtShell::hide(FormId form) {
  // A window not built yet is hidden already; it is built when first shown.
  // The main window is the exception: start-up hides it as it loads it, so
  // that its native window exists (and a second copy finds it) from then on.
  if (form == FormId::VelmoraF) load(form);
  Window& w = window(form);
  if (w.widget) w.hide(*w.widget);
}

void QtShell::refresh(FormId form) {
  if (QWidget* w = widgetOf(form)) w->update();
}

void QtShell::unload(FormId form) {
  Window& w = window(form);
  // Runs the window's own unloading, but the table keeps the widget: loaded() stays true and the
  // next show() uses the same object.
  if (w.widget) w.unload(*w.widget);
}

void QtShell::setTopMost(bool topMost) {
  // Builds the main window if it is not there yet, as the top-most state needs a window to be set
  // on.
  VelmoraF& w = velmoraF();
  setAboveState(w, topMost);
  // Shown where it stands, without taking the focus.
  if (!w.isVisible()) {
    w.setAttribute(Qt::WA_ShowWithoutActivating, true);
    show(FormId::VelmoraF);
    // The attribute is meant for this one showing; left on, it would keep later ones from
    // activating the window too.
    w.setAttribute(Qt::WA_ShowWithoutActivating, false);
  }
}

void QtShell::setDocumentationEnabled(bool enabled) {
  // Kept even when the window exists already, so that the value is at hand whenever the window is
  // made.
  documentationEnabled_ = enabled;
  if (auto* w = static_cast<VelmoraF*>(widgetOf(FormId::VelmoraF))) w->setDocumentationEnabled(enabled);
}

void QtShell::setCaption(const std::string& caption) {
  caption_ = caption;
  if (auto* w = static_cast<VelmoraF*>(widgetOf(FormId::VelmoraF))) {
    w->setWindowTitle(QString::fromStdString(caption));
  }
}

void QtShell::showStopMessage(const std::string& title, const std::string& text) {
  // Waits in exec() until the user answers. A hidden or unmade main window is not used as the
  // parent.
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok,
                  isVisible(FormId::VelmoraF) ? widgetOf(FormId::VelmoraF) : nullptr);
  box.exec();
}

void QtShell::showNotice(const std::string& title, const std::string& text) {
  // Over the main window once it is on the screen (at start, after its first paint).
  afterMainWindowShown([this, title, text] {
    // Made on the heap, since the box outlives this call and deletes itself on closing. The parent
    // is looked up when the box is really shown, not when the notice was asked for.
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromStdString(title), QString::fromStdString(text),
                                QMessageBox::Ok, isVisible(FormId::VelmoraF) ? widgetOf(FormId::VelmoraF) : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
  });
}

}  // namespace velmora
