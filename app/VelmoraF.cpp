/*
 * Builds the main window's three panels and menus and keeps them in step with two feeds. Readings
 * are copied into window-held models, which the refresh methods turn into captions, positions,
 * meter updates and screen-reader texts; in fast mode the painting is held to one round per screen
 * frame. Published states set the range choices, menu marks and log caption. User actions go the
 * other way, as calls on the commands object, and the marks then follow the published state.
 * Panels are addressed by poll step 1 to 3, which is the array index plus one.
 */
#include "app/VelmoraF.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <optional>

#include "channels/ChannelTable.hpp"
#include "windows/Twips.hpp"
#include "windows/WindowKit.hpp"

namespace velmora {
namespace {

// Takes twips and converts left, top, width and height separately, so each is rounded to pixels by
// itself.
void place(QWidget* w, int left, int top, int width, int height) {
  w->setGeometry(toPx(left), toPx(top), toPx(width), toPx(height));
}

// The font a label was designed with; a caption that does not fit in it is drawn smaller.
constexpr const char* kDesignFont = "designFont";

// The font is kept a second time as a property because fitting may replace the label's own font
// with a smaller one. Each later fit starts from the designed size again, so a caption that gets
// shorter can grow back.
QLabel* makeLabel(QWidget* parent, const std::string& text, const QFont& font, Qt::Alignment align) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setFont(font);
  label->setProperty(kDesignFont, font);
  label->setAlignment(align);
  return label;
}

// A read-out: single border, centred, Courier New 9.75 bold.
QLabel* makeReadout(QWidget* parent, const std::string& text) {
  // A read-out gets its design font after setFont, taken back from the label, so the property
  // holds the font as the widget resolved it.
  QLabel* label = new Readout(QString::fromStdString(text), parent);  // opaque
  label->setFont(monoFont(9.75, true));
  label->setProperty(kDesignFont, label->font());
  label->setAlignment(Qt::AlignCenter);
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setLineWidth(1);
  return label;
}

// Labels without the design font property are passed over, which lets the constructor call this
// for every QLabel it finds under the window.
void fitCaption(QLabel* label) {
  const QVariant designed = label->property(kDesignFont);
  // A heading that wraps has its lines for room; one-line captions are fitted.
  if (designed.isValid() && !label->wordWrap()) fitLabelText(label, designed.value<QFont>());
}

// An unchanged caption returns before any work, which matters because each refresh passes every
// caption of a panel through here. Going from "9.99" to "10.00" changes the length from 4 to 5 and
// queues a fit; "0.065" to "0.066" only replaces the text. The label is also the context object of
// the queued call, so Qt drops the call if the label is destroyed first.
void setCaption(QLabel* label, const PanelLabel& model) {
  const QString text = QString::fromStdString(model.Caption);
  if (label->text() == text) return;
  const bool resized = text.size() != label->text().size();
  label->setText(text);
  // Fitted from the event loop, and only when the caption's length changed: a
  // caption set while the program shuts down without its display is not measured.
  if (resized)
    QMetaObject::invokeMethod(
        label, [label] { fitCaption(label); }, Qt::QueuedConnection);
}

// Moves a control to the Top its model gives, keeping Left, width and height.
void setTop(QWidget* w, int topTwips) {
  // Compared in pixels, not twips: a change in the model too small to reach another pixel moves
  // nothing.
  const int top = toPx(topTwips);
  if (w->y() != top) w->move(w->x(), top);
}

// The panels' names as a screen reader says them.
constexpr std::array<const char*, 3> kPanelNames{"Photo Diode DC Current", "Peak Signal+Noise Level",
                                                 "Output Gain Factor"};

QString trimmed(const std::string& text) { return QString::fromStdString(text).trimmed(); }

// A caption as a number ("0.065", " 1.00", ".3"), none when it is no number.
std::optional<double> numberOf(const std::string& caption) {
  // The C locale reads the point as the decimal sign whatever the desktop's language is. Blanks
  // are trimmed first, so " 1.00" gives 1.0, while an empty caption gives no number rather than 0.
  bool ok = false;
  const double v = QLocale::c().toDouble(trimmed(caption), &ok);
  return ok ? std::optional<double>(v) : std::nullopt;
}

// Compares before setting, so a refresh that changes nothing does not make assistive software
// announce the same text again.
void describe(QWidget* w, const QString& name, const QString& description) {
  if (w->accessibleName() != name) w->setAccessibleName(name);
  if (w->accessibleDescription() != description) w->setAccessibleDescription(description);
}

// The tops fall as the index rises, 480 twips at a time: option 0 is the lowest button and option
// 5, the automatic one, the highest. The index is also the choice sent to the commands and the one
// read from the state, so the order must stay.
constexpr std::array<int, 6> kOptionTops{3480, 3000, 2520, 2040, 1560, 1080};
// The frames are 2640 twips apart and 2535 wide, which leaves a gap of 105 twips between
// neighbours.
constexpr std::array<int, 3> kFrameLefts{120, 2760, 5400};

}  // namespace

// The order of the body matters. Frames and menus come first, because the refresh and state
// methods use their widgets without null checks; the timer comes before the first showState, which
// asks whether it is active; the subscriptions follow once everything they touch exists. The shown
// models start as copies of the live panels.
VelmoraF::VelmoraF(Commands& commands, MainPanels panels, ReadingsFeed& feed, StateFeed& states,
                   std::function<void()> onWindowState, std::function<void()> onUnload, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      commands_(commands),
      panels_(panels),
      shownCurrent_(panels.Current),
      shownPeak_(panels.Peak),
      shownGain_(panels.Gain),
      feed_(feed),
      states_(states),
      onWindowState_(std::move(onWindowState)),
      onUnload_(std::move(onUnload)) {
  setObjectName("VelmoraF");

  // Widgets made here and in the build methods have a Qt parent that deletes them; the members
  // that point to them do not own them.
  auto* client = new QWidget(this);
  client->setFixedSize(toPx(kInnerWidthTwips), toPx(kInnerHeightTwips));
  setCentralWidget(client);

  const std::array<const char*, 3> captions{" Photo Diode DC Current ", " Peak Signal+Noise Level ",
                                            " Output Gain Factor "};
  // The frame order Current, Peak, Gain is the one used by the meters, the waiting flags and the
  // panel names as well. Changing it in one place would mix up the panels.
  for (std::size_t i = 0; i < frm_.size(); ++i) {
    frm_[i] = new QGroupBox(captions[i], client);
    frm_[i]->setFont(sansFont(9.75, false));
    place(frm_[i], kFrameLefts[i], 120, 2535, 4815);
  }
  frm_[0]->setObjectName("frmIGrp");
  frm_[1]->setObjectName("frmVGrp");
  frm_[2]->setObjectName("frmPGrp");
  buildChannelFrame(0, shownCurrent_);
  buildChannelFrame(1, shownPeak_);
  buildGainFrame();
  buildMenus();

  // The inner height A of the meters comes from the boxes as drawn; the panel
  // logic lays its scales out on it.
  panels_.Current.Box.InnerHeight = shownCurrent_.Box.InnerHeight = pbx_[0]->innerHeightTwips();
  // Written to both the live model and the window's copy: the first is for the panel logic, the
  // second keeps the copy right until a reading replaces it.
  panels_.Peak.Box.InnerHeight = shownPeak_.Box.InnerHeight = pbx_[1]->innerHeightTwips();
  panels_.Gain.Box.InnerHeight = shownGain_.Box.InnerHeight = pbx_[2]->innerHeightTwips();

  // Fixed single border: the window takes exactly the client area and the menu bar.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  // Paints the initial copies before any reading has arrived, so the window has captions, mark
  // positions and accessible names from the beginning.
  refreshAll();
  refreshTimer_ = new QTimer(this);
  refreshTimer_->setSingleShot(true);
  // Qt's default coarse timer may be some percent off and group its wake-ups; the waits here are
  // shorter than one screen frame, so precision is asked for.
  refreshTimer_->setTimerType(Qt::PreciseTimer);
  connect(refreshTimer_, &QTimer::timeout, this, [this] { refreshWaiting(); });
  subscription_ = feed_.subscribe([this](const Reading& r) { show(r); });
  // Shows the state already in force, so the marks do not depend on another state being published
  // after the subscription.
  showState(states_.latest());
  stateSubscription_ = states_.subscribe([this](const InstrumentState& state) { showState(state); });
  // Every caption fits its label in the fonts this desktop has, at its scale.
  for (QLabel* label : findChildren<QLabel*>()) fitCaption(label);
  for (auto* options : {&optIGrp_, &optVGrp_}) {
    for (QRadioButton* option : *options) {
      // What is left for the text once the round indicator and its spacing are taken off the
      // button's width. This is done once, as the options' captions are not changed after they are
      // built.
      const int room = option->width() - style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, option) -
                       style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, option);
      option->setFont(fittedFont(option->text(), room, option->font()));
    }
  }
  useFocusRing(this);
}

// Both callbacks hold a bare this pointer, so they must be gone from the feeds before the members
// they use are destroyed.
VelmoraF::~VelmoraF() {
  feed_.unsubscribe(subscription_);
  states_.unsubscribe(stateSubscription_);
}

void VelmoraF::show(const Reading& reading) {
  // Readings of other kinds neither change the copies nor cause a paint.
  if (reading.Kind != ReadingKind::Service && reading.Kind != ReadingKind::Layout) return;
  // The window paints what the reading says, never the live panel models.
  switch (reading.Source) {
    case Panel::Current:
    case Panel::Peak:
      if (reading.Channel) {
        ChannelPanelModel& shown = reading.Source == Panel::Current ? shownCurrent_ : shownPeak_;
        // The whole model is replaced by the reading's, so the output-stage caption is saved and
        // put back. Without this a peak reading would overwrite the caption that the last gain
        // reading had set.
        const PanelLabel gainCaption = shown.GainCaption;  // the gain service's
        shown = *reading.Channel;
        shown.GainCaption = gainCaption;
      }
      break;
    case Panel::Gain:
      // The gain panel's model is optional in a reading, but the peak panel's caption is taken
      // from every gain reading, whether or not the model is there.
      if (reading.GainPanel) shownGain_ = *reading.GainPanel;
      shownPeak_.GainCaption.Caption = reading.PeakGainCaption;
      break;
  }
  // In fast mode readings come faster than a screen shows them.
  if (states_.latest().Fast && reading.Kind == ReadingKind::Service) {
    // The cast relies on Panel's values being the poll steps: 1 for Current, 2 for Peak, 3 for
    // Gain. The copy has been updated by now, so a delayed paint shows the newest values and the
    // readings in between are skipped.
    refreshSoon(static_cast<std::int16_t>(reading.Source));
  } else {
    // Taken in normal mode, and for Layout readings in fast mode too, so a layout change is
    // painted without waiting for the frame.
    refreshPanel(static_cast<std::int16_t>(reading.Source));
  }
}

// The length of one screen frame in whole milliseconds, at least 1. At 60 Hz, 16.67 becomes 17; at
// 144 Hz, 6.94 becomes 7. Without a screen, or with a reported rate below 1, 60 Hz is assumed,
// which also avoids a division by zero.
int VelmoraF::frameMs() const {
  const QScreen* s = screen();
  const double rate = s != nullptr ? s->refreshRate() : 60.0;
  return std::max(1, static_cast<int>(std::lround(1000.0 / (rate >= 1.0 ? rate : 60.0))));
}

// Joins the readings of several panels into one paint per frame. The first one after a quiet frame
// is painted at once; later ones only set their flag and are picked up when the timer fires.
void VelmoraF::refreshSoon(std::int16_t pollStep) {
  if (pollStep < 1 || pollStep > 3) return;
  waiting_[static_cast<std::size_t>(pollStep - 1)] = true;
  // A running timer is not started again. Restarting it with each reading could put the paint off
  // for as long as readings keep coming.
  if (refreshTimer_->isActive()) return;
  // Before the first paint the clock is not valid; that counts as a full frame gone by, so the
  // first reading is shown immediately.
  const qint64 since = sinceRefresh_.isValid() ? sinceRefresh_.elapsed() : frameMs();
  if (since >= frameMs()) {
    refreshWaiting();
  } else {
    // Waits only for the rest of the frame: with a frame of 17 ms and a last paint 5 ms ago, the
    // timer runs for 12 ms.
    refreshTimer_->start(static_cast<int>(frameMs() - since));
  }
}

void VelmoraF::refreshWaiting() {
  for (std::int16_t step = 1; step <= 3; ++step) {
    bool& waiting = waiting_[static_cast<std::size_t>(step - 1)];
    if (waiting) refreshPanel(step);
    waiting = false;
  }
  // The next frame is counted from the end of this round, so the time spent painting is not taken
  // off the pause that follows.
  sinceRefresh_.restart();
}

void VelmoraF::showState(const InstrumentState& state) {
  // setChecked emits no clicked(), so showing a choice sends no command back.
  for (const auto& [options, choice] :
       {std::pair{&optIGrp_, state.CurrentRangeChoice}, std::pair{&optVGrp_, state.PeakRangeChoice}}) {
    // A choice outside 0 to 5 leaves the group as it was. Checking one option unchecks its
    // siblings, because radio buttons with the same parent exclude each other.
    if (choice >= 0 && choice < static_cast<std::int16_t>(options->size())) {
      QRadioButton* option = (*options)[static_cast<std::size_t>(choice)];
      if (!option->isChecked()) option->setChecked(true);
    }
    // Tab enters a group at its checked option; the arrow keys move (and choose) within it.
    const bool anyChecked = std::any_of(options->begin(), options->end(), [](auto* o) { return o->isChecked(); });
    for (QRadioButton* option : *options) {
      // With nothing checked, every option accepts Tab, since otherwise the keyboard could not get
      // into the group. Once one is checked, the others keep only click focus and drop out of the
      // Tab order.
      const Qt::FocusPolicy policy = !anyChecked || option->isChecked() ? Qt::StrongFocus : Qt::ClickFocus;
      if (option->focusPolicy() != policy) option->setFocusPolicy(policy);
    }
  }
  // The items answer triggered(), which setChecked does not emit, so no setting is sent back from
  // here. A row that got no item in the menu has a null pointer and is skipped.
  for (std::size_t i = 0; i < kSettings.size(); ++i)
    if (QAction* item = settingItems_[i]) item->setChecked(isOn(state, kSettings[i].Id));
  Menu_Configure_Remote_Control_->setChecked(state.RemoteControl);
  // Back in normal mode every reading is shown at once; none is left waiting.
  if (!state.Fast && refreshTimer_->isActive()) {
    // Stopped before painting, so the timer does not fire once more for panels that have just been
    // shown.
    refreshTimer_->stop();
    refreshWaiting();
  }
  Menu_Configure_Log_Readings_->setText(state.Logging ? "Stop &Logging" : "&Log Readings...");
}

// Serves both channel panels: 0 is Current, anything else Peak. The model passed in is the
// window's own copy, and the widgets that change later are stored in the members refreshPanel
// works on.
void VelmoraF::buildChannelFrame(int which, ChannelPanelModel& model) {
  QGroupBox* frame = frm_[static_cast<std::size_t>(which)];
  const bool current = which == 0;
  auto& options = current ? optIGrp_ : optVGrp_;
  // The five ranges' captions come from the channel's table; the sixth option is automatic.
  const ChannelTable& table = current ? kCurrentChannel : kPeakChannel;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string_view text = i < table.Ranges.size() ? table.Ranges[i].Option : "Auto";
    // The caption is a string_view, which need not end in a null character, so its length is
    // passed along.
    options[i] = new QRadioButton(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), frame);
    options[i]->setFont(sansFont(8.25, false));
    place(options[i], 1560, kOptionTops[i], current ? 735 : 855, 255);
    const QString range = i < table.Ranges.size() ? QStringLiteral("Range ") + options[i]->text().trimmed()
                                                  : QStringLiteral("Automatic range");
    describe(
        options[i], range,
        QStringLiteral("The %1 panel's %2; the arrow keys choose another")
            .arg(kPanelNames[which], i < table.Ranges.size() ? QStringLiteral("range ") + options[i]->text().trimmed()
                                                             : QStringLiteral("automatic range")));
    options[i]->setToolTip(options[i]->accessibleDescription());
    const auto index = static_cast<std::int16_t>(i);
    // Connected to clicked() rather than toggled(), so only a choice by the user sends a command,
    // not the check mark showState sets. The index is captured by value because the loop variable
    // is gone when the click comes.
    connect(options[i], &QRadioButton::clicked, this, [this, current, index] {
      if (current) {
        commands_.chooseCurrentRange(index);
      } else {
        commands_.choosePeakRange(index);
      }
    });
  }

  pbx_[static_cast<std::size_t>(which)] = new MeterBox(model.Box, 255, 2895, frame);
  pbx_[static_cast<std::size_t>(which)]->move(toPx(840), toPx(960));
  pbx_[static_cast<std::size_t>(which)]->setObjectName(current ? "pbxIGrp" : "pbxVGrp");

  auto& scale = current ? lblIGrp_ : lblVGrp_;
  for (std::size_t i = 0; i < scale.size(); ++i) {
    // Index 0 is the lowest mark of the scale and the last index the highest; describePanel takes
    // the ends of the scale from the front and back.
    scale[i] = makeLabel(frame, model.ScaleLabels[i].Caption, monoFont(8.25, true), Qt::AlignRight | Qt::AlignTop);
    place(scale[i], 120, model.ScaleLabels[i].Top, 615, 255);
  }
  QLabel* readout = makeReadout(frame, model.Readout.Caption);
  place(readout, current ? 480 : 360, model.Readout.Top, 975, 315);
  QLabel* heading = makeLabel(frame, " Range Select", sansFont(9.75, false), Qt::AlignHCenter | Qt::AlignTop);
  heading->setWordWrap(true);
  place(heading, 1560, 360, 735, 495);
  describe(heading, QStringLiteral("Range Select"),
           QStringLiteral("The %1 panel's measuring range: one of five, or automatic").arg(kPanelNames[which]));
  describe(frame, QString::fromLatin1(kPanelNames[which]),
           QStringLiteral("The %1 panel: read-out, meter, scale and range").arg(kPanelNames[which]));
  QLabel* unit = makeLabel(frame, model.Unit.Caption, sansFont(9.75, true), Qt::AlignHCenter | Qt::AlignTop);
  place(unit, 720, model.Unit.Top, 495, 255);
  if (current) {
    lblIGrpCurrent_ = readout;
    lblIGrp1_ = unit;
  } else {
    lblVGrpVoltage_ = readout;
    lblVGrp1_ = unit;
    // The Peak panel alone has this label. It shows the output stage's gain and is refreshed with
    // poll step 3, not with the panel it sits in.
    lblVGrpGnFctr_ = makeLabel(frame, model.GainCaption.Caption, monoFont(9.75, true), Qt::AlignLeft | Qt::AlignTop);
    place(lblVGrpGnFctr_, 1440, model.GainCaption.Top, 855, 315);
  }
}

void VelmoraF::buildGainFrame() {
  QGroupBox* frame = frm_[2];
  GainPanelModel& model = shownGain_;
  // Button i and scale label i belong together: the label gives the button its spoken name, and
  // the index is what the preset command receives. The buttons have no caption of their own.
  for (std::size_t i = 0; i < btnGnFctr_.size(); ++i) {
    btnGnFctr_[i] = new QPushButton(frame);
    // Reached by Tab only, so a mouse click on a preset leaves the keyboard focus where it was.
    btnGnFctr_[i]->setFocusPolicy(Qt::TabFocus);
    place(btnGnFctr_[i], 480, model.ButtonTops[i], 180, 195);
    const auto index = static_cast<std::int16_t>(i);
    connect(btnGnFctr_[i], &QPushButton::clicked, this, [this, index] { commands_.pickGainPreset(index); });
    lblPGrp_[i] = makeLabel(frame, model.ScaleLabels[i].Caption, monoFont(8.25, true), Qt::AlignRight | Qt::AlignTop);
    place(lblPGrp_[i], 720, model.ScaleLabels[i].Top, 495, 255);
  }
  // The captions are bare arrows, which say little when read aloud; the names and tips set at the
  // end of this method put them into words.
  btnGnFctUp_ = new QPushButton(QString::fromUtf8("\u2191"), frame);
  btnGnFctDn_ = new QPushButton(QString::fromUtf8("\u2193"), frame);
  for (QPushButton* b : {btnGnFctUp_, btnGnFctDn_}) b->setFont(sansFont(8.25, true));
  place(btnGnFctUp_, 1920, 1980, 255, 375);
  place(btnGnFctDn_, 1920, 2460, 255, 375);
  connect(btnGnFctUp_, &QPushButton::clicked, this, [this] { commands_.stepGainUp(); });
  connect(btnGnFctDn_, &QPushButton::clicked, this, [this] { commands_.stepGainDown(); });

  pbx_[2] = new MeterBox(model.Box, 255, 2895, frame);
  pbx_[2]->move(toPx(1320), toPx(960));
  pbx_[2]->setObjectName("pbxPGrp");

  lblPGrpGain_ = makeReadout(frame, model.Gain.Caption);
  place(lblPGrpGain_, 360, model.Gain.Top, 975, 315);
  lblPGrpGnFctr_ = makeLabel(frame, model.OverallGain.Caption, monoFont(9.75, true), Qt::AlignLeft | Qt::AlignTop);
  place(lblPGrpGnFctr_, 1440, model.OverallGain.Top, 855, 315);
  QLabel* heading = makeLabel(frame, "Select", sansFont(9.75, false), Qt::AlignHCenter | Qt::AlignTop);
  heading->setWordWrap(true);
  place(heading, 240, 360, 735, 255);
  describe(heading, QStringLiteral("Select"), QStringLiteral("The gain factor presets, one button each"));
  describe(frame, QString::fromLatin1(kPanelNames[2]),
           QStringLiteral("The output gain factor: presets, steps up and down, read-out and meter"));
  describe(btnGnFctUp_, QStringLiteral("Gain factor up"), QStringLiteral("Raises the output gain factor one step"));
  describe(btnGnFctDn_, QStringLiteral("Gain factor down"), QStringLiteral("Lowers the output gain factor one step"));
  btnGnFctUp_->setToolTip(btnGnFctUp_->accessibleDescription());
  btnGnFctDn_->setToolTip(btnGnFctDn_->accessibleDescription());
}

void VelmoraF::buildMenus() {
  QMenu* exitMenu = menuBar()->addMenu("&Exit");
  Menu_Exit_Exit_ = exitMenu->addAction("E&xit Velmora");
  // The menus' captions carry no keys of their own; Ctrl+Q and F1 are the desktop's usual ones.
  Menu_Exit_Exit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  // Goes through close() and so through closeEvent, the same way out as the title bar's button.
  connect(Menu_Exit_Exit_, &QAction::triggered, this, [this] { close(); });

  QMenu* configure = menuBar()->addMenu("&Configure");
  // The settings' check items come from their table: the toolkit flips the
  // mark, the click asks for that, and the published state then sets the
  // mark as it is. Their tips say what else they change.
  configure->setToolTipsVisible(true);
  // Run twice, once for each group, so that the fixed items can stand between them. Rows of the
  // other place are passed over in each run.
  const auto addSettingItems = [this, configure](MenuPlace place) {
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
      const SettingRow& row = kSettings[i];
      if (row.Menu != place) continue;
      QAction* item =
          configure->addAction(QString::fromUtf8(row.MenuText.data(), static_cast<int>(row.MenuText.size())));
      item->setCheckable(true);
      if (!row.MenuTip.empty()) {
        const QString tip = QString::fromUtf8(row.MenuTip.data(), static_cast<int>(row.MenuTip.size()));
        item->setToolTip(tip);
        item->setStatusTip(tip);
      }
      // triggered() carries the mark as the click has just left it, so checked is the value being
      // asked for. The id is copied into the lambda.
      connect(item, &QAction::triggered, this,
              [this, id = row.Id](bool checked) { commands_.setSetting(id, checked); });
      // Stored under the row's index in kSettings, not in menu order, because showState walks the
      // same table to set the marks.
      settingItems_[i] = item;
    }
  };
  addSettingItems(MenuPlace::Top);
  configure->addSeparator();
  Menu_Configure_Reset_Gain_Factor_ = configure->addAction("&Reset Gain Factor");
  connect(Menu_Configure_Reset_Gain_Factor_, &QAction::triggered, this, [this] { commands_.resetGainFactor(); });
  configure->addSeparator();
  Menu_Configure_USB_Device_Information_ = configure->addAction("&USB Device Information");
  connect(Menu_Configure_USB_Device_Information_, &QAction::triggered, this,
          [this] { commands_.openWindow(WindowId::UsbDeviceInformation); });
  configure->addSeparator();
  Menu_Configure_Initialize_USB_Device_ = configure->addAction("&Initialize USB Device");
  connect(Menu_Configure_Initialize_USB_Device_, &QAction::triggered, this,
          [this] { commands_.initializeUsbDevice(); });
  configure->addSeparator();
  Menu_Configure_Log_Readings_ = configure->addAction("&Log Readings...");
  connect(Menu_Configure_Log_Readings_, &QAction::triggered, this, [this] { logMenuClicked(); });
  Menu_Configure_Remote_Control_ = configure->addAction("Remote &Control (SCPI)");
  Menu_Configure_Remote_Control_->setCheckable(true);
  connect(Menu_Configure_Remote_Control_, &QAction::triggered, this, [this] { remoteMenuClicked(); });
  // The second group follows the logging and remote items. The menu's order is the order of these
  // calls.
  addSettingItems(MenuPlace::Readings);
  configure->addSeparator();

  Menu_Configure_Trend_Chart_ = configure->addAction("&Trend Chart...");
  connect(Menu_Configure_Trend_Chart_, &QAction::triggered, this,
          [this] { commands_.openWindow(WindowId::TrendChart); });

  QMenu* help = menuBar()->addMenu("&Help");
  Menu_Help_Documentation_ = help->addAction("&Documentation");
  Menu_Help_Documentation_->setShortcut(QKeySequence(Qt::Key_F1));
  connect(Menu_Help_Documentation_, &QAction::triggered, this,
          [this] { commands_.openWindow(WindowId::Documentation); });
  Menu_Help_System_ = help->addAction("&System");
  connect(Menu_Help_System_, &QAction::triggered, this, [this] { commands_.openWindow(WindowId::SystemInformation); });
  Menu_Help_About_ = help->addAction("&About");
  connect(Menu_Help_About_, &QAction::triggered, this, [this] { commands_.openWindow(WindowId::About); });
}

// One item both starts and stops the log. Which of the two a click means is asked of the commands,
// not read from the item's caption.
void VelmoraF::logMenuClicked() {
  if (commands_.logging()) {
    commands_.stopLog();
  } else {
    // The dialog does not ask before an existing file is chosen; such a path is handed to startLog
    // like any other.
    const QString path =
        QFileDialog::getSaveFileName(this, "Log Readings", QString(), "CSV files (*.csv);;All files (*)", nullptr,
                                     QFileDialog::DontConfirmOverwrite);
    // A cancelled dialog gives an empty path. Nothing has changed then, so the menu needs no
    // update.
    if (path.isEmpty()) return;
    // An empty string means the log has started; any other text is the reason it did not, and is
    // shown as it is.
    const std::string error = commands_.startLog(path.toStdString());
    if (!error.empty()) QMessageBox::critical(this, "Velmora Readings Log", QString::fromStdString(error));
  }
  // A start that failed changed no state; the menu goes back to what is in force.
  showState(states_.latest());
}

void VelmoraF::remoteMenuClicked() {
  if (commands_.remoteControlRunning()) {
    commands_.stopRemoteControl();
  } else {
    const std::string error = commands_.startRemoteControl();
    if (!error.empty()) QMessageBox::critical(this, "Velmora Remote Control", QString::fromStdString(error));
  }
  // The click has already flipped the check mark, even if the start failed. Setting it from the
  // latest published state corrects the mark in that case.
  showState(states_.latest());
}

// A disabled action ignores its shortcut too, so this also turns F1 on and off.
void VelmoraF::setDocumentationEnabled(bool enabled) { Menu_Help_Documentation_->setEnabled(enabled); }

// Brings one panel's widgets in line with the shown model. The captions must be set before
// describePanel is called, because that reads the scale marks' text back from the labels. A step
// outside 1 to 3 paints nothing but is still counted.
void VelmoraF::refreshPanel(std::int16_t pollStep) {
  ++refreshes_;
  if (pollStep == 1 || pollStep == 2) {
    const ChannelPanelModel& model = pollStep == 1 ? shownCurrent_ : shownPeak_;
    const auto& scale = pollStep == 1 ? lblIGrp_ : lblVGrp_;
    for (std::size_t i = 0; i < scale.size(); ++i) {
      setCaption(scale[i], model.ScaleLabels[i]);
      setTop(scale[i], model.ScaleLabels[i].Top);
    }
    setCaption(pollStep == 1 ? lblIGrp1_ : lblVGrp1_, model.Unit);
    setCaption(pollStep == 1 ? lblIGrpCurrent_ : lblVGrpVoltage_, model.Readout);
    pbx_[static_cast<std::size_t>(pollStep - 1)]->refresh();
    describePanel(pollStep);
  } else if (pollStep == 3) {
    const GainPanelModel& model = shownGain_;
    for (std::size_t i = 0; i < lblPGrp_.size(); ++i) {
      setCaption(lblPGrp_[i], model.ScaleLabels[i]);
      setTop(lblPGrp_[i], model.ScaleLabels[i].Top);
      // Each preset button moves with its scale mark, so the two stay side by side when the scale
      // is laid out anew.
      setTop(btnGnFctr_[i], model.ButtonTops[i]);
    }
    setCaption(lblPGrpGain_, model.Gain);
    setCaption(lblPGrpGnFctr_, model.OverallGain);
    // The gain service also writes the peak panel's output-stage caption.
    setCaption(lblVGrpGnFctr_, shownPeak_.GainCaption);
    pbx_[2]->refresh();
    describePanel(pollStep);
  }
}

// Puts the visible captions into words for screen readers and gives the meter its value and range
// as numbers. The texts are made from the same models as the captions, so what is spoken matches
// what is drawn.
void VelmoraF::describePanel(std::int16_t pollStep) {
  const std::size_t p = static_cast<std::size_t>(pollStep - 1);
  const QString panel = QString::fromLatin1(kPanelNames[p]);
  if (pollStep == 1 || pollStep == 2) {
    const ChannelPanelModel& model = pollStep == 1 ? shownCurrent_ : shownPeak_;
    const auto& scale = pollStep == 1 ? lblIGrp_ : lblVGrp_;
    const QString unit = trimmed(model.Unit.Caption);
    const QString value = trimmed(model.Readout.Caption);
    // A read-out of " 1.00" with the unit V, for example, is named "Peak Signal+Noise Level: 1.00
    // V". All parts are filled in by one arg call, so a percent sign inside a caption is not taken
    // for a placeholder.
    describe(pollStep == 1 ? lblIGrpCurrent_ : lblVGrpVoltage_, QStringLiteral("%1: %2 %3").arg(panel, value, unit),
             QStringLiteral("The %1 panel's reading").arg(panel));
    describe(pollStep == 1 ? lblIGrp1_ : lblVGrp1_, QStringLiteral("Unit: %1").arg(unit),
             QStringLiteral("The unit of the %1 panel's read-out and scale").arg(panel));
    for (QLabel* mark : scale) {
      describe(mark, QStringLiteral("Scale mark %1 %2").arg(mark->text().trimmed(), unit),
               QStringLiteral("A mark of the %1 meter's scale").arg(panel));
    }
    const QString bottom = trimmed(model.ScaleLabels.front().Caption), top = trimmed(model.ScaleLabels.back().Caption);
    // A read-out that is no number is passed on as no value, while a scale end that cannot be read
    // counts as 0. The text uses the unit twice, as in "1.00 V, scale 0 to 3 V".
    pbx_[p]->setReading({panel + QStringLiteral(" meter"), numberOf(model.Readout.Caption),
                         numberOf(model.ScaleLabels.front().Caption).value_or(0),
                         numberOf(model.ScaleLabels.back().Caption).value_or(0), unit,
                         QStringLiteral("%1 %2, scale %3 to %4 %2").arg(value, unit, bottom, top)});
    if (pollStep == 2) {
      describe(lblVGrpGnFctr_, QStringLiteral("Output stage gain: %1").arg(trimmed(model.GainCaption.Caption)),
               QStringLiteral("The gain of the output stage the peak level is measured behind"));
    }
    return;
  }
  const GainPanelModel& model = shownGain_;
  // The presets are named after the scale's captions, so their names and tips follow when the
  // scale changes.
  for (std::size_t i = 0; i < btnGnFctr_.size(); ++i) {
    const QString factor = trimmed(model.ScaleLabels[i].Caption);
    describe(btnGnFctr_[i], QStringLiteral("Gain factor %1").arg(factor),
             QStringLiteral("Sets the output gain factor to %1").arg(factor));
    if (btnGnFctr_[i]->toolTip() != btnGnFctr_[i]->accessibleDescription()) {
      btnGnFctr_[i]->setToolTip(btnGnFctr_[i]->accessibleDescription());
    }
    describe(lblPGrp_[i], QStringLiteral("Scale mark %1").arg(factor),
             QStringLiteral("A mark of the gain factor meter's scale"));
  }
  const QString gain = trimmed(model.Gain.Caption);
  describe(lblPGrpGain_, QStringLiteral("%1: %2").arg(panel, gain), QStringLiteral("The output gain factor set now"));
  describe(lblPGrpGnFctr_, QStringLiteral("Overall gain: %1").arg(trimmed(model.OverallGain.Caption)),
           QStringLiteral("The amplifier's overall transimpedance gain"));
  // The gain factor has no unit, so the unit is empty and the text names only the value and the
  // scale's ends.
  pbx_[2]->setReading(
      {panel + QStringLiteral(" meter"), numberOf(model.Gain.Caption),
       numberOf(model.ScaleLabels.front().Caption).value_or(0), numberOf(model.ScaleLabels.back().Caption).value_or(0),
       QString(),
       QStringLiteral("%1, scale %2 to %3")
           .arg(gain, trimmed(model.ScaleLabels.front().Caption), trimmed(model.ScaleLabels.back().Caption))});
}

void VelmoraF::refreshAll() {
  for (std::int16_t step = 1; step <= 3; ++step) refreshPanel(step);
}

// The window may receive more than one close event, but onUnload_ runs for the first alone. The
// flag is set before the call, so a close made from inside onUnload_ returns early instead of
// starting the shutdown again.
void VelmoraF::closeEvent(QCloseEvent* event) {
  event->accept();
  if (unloaded_) return;
  unloaded_ = true;
  if (onUnload_) onUnload_();
}

// The base class handles the event first. Minimising, maximising and restoring arrive as
// WindowStateChange; other changes, such as a new font or style, do not reach the callback.
void VelmoraF::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && onWindowState_) onWindowState_();
}

// These four work on the outer frame, decorations included, through placer_, and convert between
// its pixels and the callers' twips. Each setter gives the placer one coordinate only.
int VelmoraF::frameTopTwips() const { return toTwips(placer_.outer().top()); }
int VelmoraF::frameLeftTwips() const { return toTwips(placer_.outer().left()); }
void VelmoraF::setFrameTopTwips(int twips) { placer_.setTop(toPx(twips)); }
void VelmoraF::setFrameLeftTwips(int twips) { placer_.setLeft(toPx(twips)); }

// A spontaneous show comes from the window system, for instance on restoring a minimised window,
// and is left to changeEvent so that the callback is not run twice for it.
void VelmoraF::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The first show is a resize event of the design; minimise and restore come as state changes.
  if (!event->spontaneous() && onWindowState_) onWindowState_();
}

}  // namespace velmora
