// The main window: the three panels side by side (frames, meter boxes, range
// options, gain buttons, captions and read-outs at their twip places), the
// menus, and the forwarding of every click to the main module. The labels
// and meters paint the panels as the latest published readings carry them;
// the window holds no instrument state of its own. Fixed size, minimise button only.
// Acts only through Commands, repaints a panel when the readings feed
// publishes its service, and sets its option buttons and check marks from
// the published instrument state, whoever changed it.
// Depends on frontend/, channels/MeterModel, app/MeterBox, windows/ (fonts,
// twips, frame placing) and Qt Widgets.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <array>
#include <functional>

#include "app/MeterBox.hpp"
#include "frontend/Commands.hpp"
#include "frontend/MeterModel.hpp"
#include "frontend/Readings.hpp"
#include "frontend/State.hpp"
#include "windows/FramePlacer.hpp"

class QAction;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace velmora {

// The models the window paints, written by the panels' logic.
struct MainPanels {
  ChannelPanelModel& Current;
  ChannelPanelModel& Peak;
  GainPanelModel& Gain;
};

class VelmoraF : public QMainWindow {
 public:
  // onWindowState runs at the first show and at every minimise and restore;
  // onUnload when the window is closed (close box, "E&xit Velmora", the
  // session's end): the shutdown and the end of the program.
  VelmoraF(Commands& commands, MainPanels panels, ReadingsFeed& feed, StateFeed& states,
           std::function<void()> onWindowState, std::function<void()> onUnload, QWidget* parent = nullptr);
  ~VelmoraF() override;

  // Copies the captions and tops of the models into the labels and buttons
  // and repaints the meters: one panel (1 current, 2 peak level, 3 gain) or all.
  void refreshPanel(std::int16_t pollStep);
  void refreshAll();
  // The accessible names and descriptions of a panel's controls, from what they show.
  void describePanel(std::int16_t pollStep);
  void setDocumentationEnabled(bool enabled);
  // A panel as a reading of the feed shows it.
  void show(const Reading& reading);
  // The range options, the check marks and the log menu's text as the state says.
  void showState(const InstrumentState& state);

  // Controls, by their control names.
  QGroupBox* frmIGrp() const { return frm_[0]; }
  QGroupBox* frmVGrp() const { return frm_[1]; }
  QGroupBox* frmPGrp() const { return frm_[2]; }
  MeterBox* pbxIGrp() const { return pbx_[0]; }
  MeterBox* pbxVGrp() const { return pbx_[1]; }
  MeterBox* pbxPGrp() const { return pbx_[2]; }
  QRadioButton* optIGrp(int i) const { return optIGrp_[static_cast<std::size_t>(i)]; }
  QRadioButton* optVGrp(int i) const { return optVGrp_[static_cast<std::size_t>(i)]; }
  QPushButton* btnGnFctr(int i) const { return btnGnFctr_[static_cast<std::size_t>(i)]; }
  QPushButton* btnGnFctUp() const { return btnGnFctUp_; }
  QPushButton* btnGnFctDn() const { return btnGnFctDn_; }
  QLabel* lblIGrp(int i) const { return lblIGrp_[static_cast<std::size_t>(i)]; }
  QLabel* lblVGrp(int i) const { return lblVGrp_[static_cast<std::size_t>(i)]; }
  QLabel* lblPGrp(int i) const { return lblPGrp_[static_cast<std::size_t>(i)]; }
  QLabel* lblIGrpCurrent() const { return lblIGrpCurrent_; }
  // Panel refreshes so far (a panel's controls set from its latest reading).
  std::uint64_t panelRefreshes() const { return refreshes_; }
  QLabel* lblVGrpVoltage() const { return lblVGrpVoltage_; }
  QLabel* lblVGrpGnFctr() const { return lblVGrpGnFctr_; }
  QLabel* lblVGrp1() const { return lblVGrp1_; }
  QLabel* lblIGrp1() const { return lblIGrp1_; }
  QLabel* lblPGrpGain() const { return lblPGrpGain_; }
  QLabel* lblPGrpGnFctr() const { return lblPGrpGnFctr_; }
  QAction* Menu_Exit_Exit() const { return Menu_Exit_Exit_; }
  QAction* Menu_Configure_Keep_OnTop() const { return settingItem(Setting::KeepOnTop); }
  QAction* Menu_Configure_Reset_Gain_Factor() const { return Menu_Configure_Reset_Gain_Factor_; }
  QAction* Menu_Configure_USB_Device_Information() const { return Menu_Configure_USB_Device_Information_; }
  QAction* Menu_Configure_Initialize_USB_Device() const { return Menu_Configure_Initialize_USB_Device_; }
  QAction* Menu_Configure_Log_Readings() const { return Menu_Configure_Log_Readings_; }
  QAction* Menu_Configure_Remote_Control() const { return Menu_Configure_Remote_Control_; }
  QAction* Menu_Configure_Trend_Chart() const { return Menu_Configure_Trend_Chart_; }
  QAction* Menu_Configure_Fast_Readings() const { return settingItem(Setting::FastReadings); }
  QAction* Menu_Configure_High_Resolution() const { return settingItem(Setting::HighResolution); }
  // A setting's check item in the Configure menu (null: it has none).
  QAction* settingItem(Setting setting) const {
    for (std::size_t i = 0; i < kSettings.size(); ++i)
      if (kSettings[i].Id == setting) return settingItems_[i];
    return nullptr;
  }
  QAction* Menu_Help_Documentation() const { return Menu_Help_Documentation_; }
  QAction* Menu_Help_System() const { return Menu_Help_System_; }
  QAction* Menu_Help_About() const { return Menu_Help_About_; }

  // The outer frame's corner in screen twips, for the configuration file. A
  // place set before the window manager has framed the window is kept as asked
  // and applied once the frame is known, so that the frame lands there.
  int frameTopTwips() const;
  int frameLeftTwips() const;
  void setFrameTopTwips(int twips);
  void setFrameLeftTwips(int twips);

  // Client area at design, in twips.
  static constexpr int kInnerWidthTwips = 8055;
  static constexpr int kInnerHeightTwips = 5055;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void buildChannelFrame(int which, ChannelPanelModel& model);
  void buildGainFrame();
  void buildMenus();
  void logMenuClicked();
  void remoteMenuClicked();
  // Fast mode: the panels whose readings came since their last refresh are
  // refreshed together, at most once a frame of the screen.
  void refreshSoon(std::int16_t pollStep);
  void refreshWaiting();
  int frameMs() const;

  Commands& commands_;
  MainPanels panels_;
  // What the window paints: the panels as the latest readings showed them.
  ChannelPanelModel shownCurrent_;
  ChannelPanelModel shownPeak_;
  GainPanelModel shownGain_;
  ReadingsFeed& feed_;
  StateFeed& states_;
  ReadingsFeed::Handle subscription_ = 0;
  StateFeed::Handle stateSubscription_ = 0;
  std::function<void()> onWindowState_;
  std::function<void()> onUnload_;
  bool unloaded_ = false;
  FramePlacer placer_{*this, false};
  QTimer* refreshTimer_ = nullptr;
  QElapsedTimer sinceRefresh_;
  std::array<bool, 3> waiting_{};
  std::uint64_t refreshes_ = 0;

  std::array<QGroupBox*, 3> frm_{};
  std::array<MeterBox*, 3> pbx_{};
  std::array<QRadioButton*, 6> optIGrp_{};
  std::array<QRadioButton*, 6> optVGrp_{};
  std::array<QPushButton*, 7> btnGnFctr_{};
  QPushButton* btnGnFctUp_ = nullptr;
  QPushButton* btnGnFctDn_ = nullptr;
  std::array<QLabel*, 5> lblIGrp_{};
  std::array<QLabel*, 5> lblVGrp_{};
  std::array<QLabel*, 7> lblPGrp_{};
  QLabel* lblIGrpCurrent_ = nullptr;
  QLabel* lblVGrpVoltage_ = nullptr;
  QLabel* lblVGrpGnFctr_ = nullptr;
  QLabel* lblIGrp1_ = nullptr;
  QLabel* lblVGrp1_ = nullptr;
  QLabel* lblPGrpGain_ = nullptr;
  QLabel* lblPGrpGnFctr_ = nullptr;

  QAction* Menu_Exit_Exit_ = nullptr;
  QAction* Menu_Configure_Reset_Gain_Factor_ = nullptr;
  QAction* Menu_Configure_USB_Device_Information_ = nullptr;
  QAction* Menu_Configure_Initialize_USB_Device_ = nullptr;
  QAction* Menu_Configure_Log_Readings_ = nullptr;
  QAction* Menu_Configure_Remote_Control_ = nullptr;
  QAction* Menu_Configure_Trend_Chart_ = nullptr;
  std::array<QAction*, kSettings.size()> settingItems_{};  // by the settings table's rows
  QAction* Menu_Help_Documentation_ = nullptr;
  QAction* Menu_Help_System_ = nullptr;
  QAction* Menu_Help_About_ = nullptr;
};

}  // namespace velmora
