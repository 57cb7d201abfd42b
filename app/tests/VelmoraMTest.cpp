// The poll tick, the click handlers, the menu requests, the minimise mask and
// keep-on-top, against recording services and windows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/VelmoraM.hpp"
#include "app/tests/AppFakes.hpp"

namespace velmora {
namespace {

using testing::EventLog;

// Answers the form's service calls by writing each one into the shared event log, the same log the
// timer and shell fakes hold. One log lets a test compare the order of calls across all three, not
// just which calls were made.
class RecordingServices : public PollServices {
 public:
  explicit RecordingServices(EventLog& events) : events_(events) {}
  void sbrReinitDevice() override { events_.push_back("reinit"); }
  void sbrStepPot(std::int16_t& steps, std::int16_t up) override {
    events_.push_back("step " + std::to_string(steps) + (up != 0 ? " up" : " down"));
    steps = 77;  // the callee may write back; the caller's state must not see it
  }
  void sbrPollIGrp() override { serve("poll I"); }
  void sbrPollVGrp() override { serve("poll V"); }
  void sbrPollPGrp() override { serve("poll P"); }
  void panelServed(std::int16_t step) override { events_.push_back("served " + std::to_string(step)); }
  // The question is logged before the answer is known, so a refused reading shows up as "new V?"
  // with no "served 2" after it.
  bool pollNewReading(std::int16_t step) override {
    serve(step == 1 ? "new I?" : "new V?");
    // An empty queue answers yes, so a test only lists answers up to the last refusal it needs.
    // With {true, false, true} the second call is refused, and the fourth and later calls are
    // granted.
    const bool fresh = fresh_.empty() || fresh_.front();
    if (!fresh_.empty()) fresh_.erase(fresh_.begin());
    return fresh;
  }
  bool gainPending() const override { return gainPending_; }
  bool readingsFlow() const override { return flowing_; }
  // Runs inside a poll or new-result service, after that service is logged, so a test can click
  // while the tick is still at work. The reinit, step and panelServed calls do not trigger it.
  std::function<void()> duringService;
  std::vector<bool> fresh_;  // the answers of the next new-result services; then true
  bool gainPending_ = false;
  bool flowing_ = true;

 private:
  void serve(const std::string& what) {
    events_.push_back(what);
    if (duringService) duringService();
  }
  EventLog& events_;
};

// Member order matters: events comes first because the timer, the services and the shell are built
// with references to it, and velmora comes last because it is built from the others.
struct Program {
  EventLog events;
  ControlState control;
  testing::FakeTimer timer{events};
  RecordingServices services{events};
  testing::FakeShell shell{events};
  VelmoraM velmora{control, timer, services, &shell};

  // The services of one tick, without the timer calls.
  std::vector<std::string> tick() {
    // Drops what clicks or earlier ticks logged, so the result belongs to this tick alone.
    events.clear();
    velmora.sbrPollTick();
    std::vector<std::string> work;
    for (const auto& e : events) {
      // rfind with position 0 tests for a prefix. It removes "timer off", "interval 0" and the
      // like; tests that care about those read events or the fake timer directly.
      if (e.rfind("timer", 0) != 0 && e.rfind("interval", 0) != 0) work.push_back(e);
    }
    return work;
  }
};

using Work = std::vector<std::string>;

TEST(PollTick, FirstTickServesNothingThenCyclesCurrentPeakGain) {
  Program p;
  // A fresh state has no panel due. The first tick only moves PollStep to 1, which is why many
  // tests below set PollStep themselves or spend a tick first.
  EXPECT_EQ(p.tick(), Work{});
  EXPECT_EQ(p.control.PollStep, 1);
  EXPECT_EQ(p.tick(), (Work{"poll I", "served 1"}));
  EXPECT_EQ(p.tick(), (Work{"poll V", "served 2"}));
  EXPECT_EQ(p.tick(), (Work{"poll P", "served 3"}));
  EXPECT_EQ(p.tick(), (Work{"poll I", "served 1"}));
  // PollStep names the panel due next, not the one just served: after the second "poll I" it is
  // already 2.
  EXPECT_EQ(p.control.PollStep, 2);
  EXPECT_EQ(p.control.TmrBusy, kFalse);
}

// Fast mode: current and peak alternately, each service taking only a new
// result, the gain panel only while a change waits, the next tick at once
// after a reading and soon after none; the normal cycle while no readings flow.
TEST(PollTick, FastCycleAlternatesTheChannelsAndServesTheGainOnlyWhenPending) {
  Program p;
  p.velmora.setFast(true);
  p.control.PollStep = 1;
  // Used up by the first three rows: current granted, peak refused, current granted. From the
  // fourth row on the queue is empty and each question is answered yes.
  p.services.fresh_ = {true, false, true};
  struct Step {
    const char* name;
    bool gainPending;
    bool flowing;
    Work work;
    std::int32_t interval;
  };
  // The rows are one continuous run on the same Program, so each depends on the step the previous
  // one left. The refused peak in row two still passes the turn to the current, and the pending
  // gain in row four makes step 3 follow the peak. Fast mode stays set throughout; only the
  // flowing flag switches to the normal cycle and back.
  const Step steps[] = {
      {"current, new", false, true, {"new I?", "served 1"}, 0},
      {"peak, read before: not served", false, true, {"new V?"}, VelmoraM::kFastWaitMs},
      {"current again, no gain service between", false, true, {"new I?", "served 1"}, 0},
      {"peak, a gain change waits", true, true, {"new V?", "served 2"}, 0},
      {"the gain service", true, true, {"poll P", "served 3"}, 0},
      {"no readings flow: the normal cycle", false, false, {"poll I", "served 1"}, VelmoraM::kTickMs},
      {"normal: peak", false, false, {"poll V", "served 2"}, VelmoraM::kTickMs},
      {"normal: gain, pending or not", false, false, {"poll P", "served 3"}, VelmoraM::kTickMs},
      {"readings again: fast", false, true, {"new I?", "served 1"}, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    p.services.gainPending_ = step.gainPending;
    p.services.flowing_ = step.flowing;
    EXPECT_EQ(p.tick(), step.work);
    EXPECT_EQ(p.timer.interval, step.interval);
    EXPECT_TRUE(p.timer.enabled);
  }
  // A step left at the gain panel is skipped while nothing waits for it.
  p.control.PollStep = 3;
  p.services.gainPending_ = false;
  // Step 3 falls through to the current within the same tick, so no tick is spent on the skipped
  // panel. It leaves step 2, which is why the peak comes next below.
  EXPECT_EQ(p.tick(), (Work{"new I?", "served 1"}));
  // Back to normal: the three-panel cycle and its pause.
  p.velmora.setFast(false);
  EXPECT_EQ(p.tick(), (Work{"poll V", "served 2"}));
  EXPECT_EQ(p.timer.interval, VelmoraM::kTickMs);
}

TEST(PollTick, StopsTheTimerBeforeTheWorkAndRestartsItAfter) {
  Program p;
  p.control.PollStep = 2;
  // Called directly because tick() would filter out the timer entries this test is about.
  p.velmora.sbrPollTick();
  // The new interval is set before the timer is switched on again, and both come after the work,
  // so the pause is counted from the end of the service.
  EXPECT_EQ(p.events, (EventLog{"timer off", "interval 0", "poll V", "served 2", "interval 100", "timer on"}));
}

TEST(PollTick, BusyFlagsMakeATickReturnAtOnceWithoutTouchingTheTimer) {
  struct Row {
    const char* name;
    Flag tmrBusy;
    Flag evtBusy;
  };
  for (const Row& row : {Row{"click handler at work", kFalse, kTrue}, Row{"tick already running", kTrue, kFalse},
                         Row{"after shutdown began", kTrue, kTrue}}) {
    SCOPED_TRACE(row.name);
    Program p;
    p.control.PollStep = 1;
    // Requests are left waiting to show that a refused tick does not consume them; they stay set
    // for a later tick.
    p.control.InitUsbReq = kTrue;
    p.control.ResetGainReq = kTrue;
    p.control.TmrBusy = row.tmrBusy;
    p.control.EvtBusy = row.evtBusy;
    p.velmora.sbrPollTick();
    EXPECT_EQ(p.events, EventLog{});
    EXPECT_EQ(p.control.PollStep, 1);
    EXPECT_EQ(p.control.InitUsbReq, kTrue);
    EXPECT_EQ(p.control.TmrBusy, row.tmrBusy);
  }
}

TEST(PollTick, BothMenuRequestsAreServedInOneTickBeforeTheCycle) {
  Program p;
  p.control.PollStep = 3;
  p.control.GnFctr = 20;
  p.velmora.requestInitUsb();
  p.velmora.requestResetGain();
  // The realignment goes 100 steps down, enough to reach the bottom from the highest factor, then
  // GnFctr - 1 steps up: 20 gives 19, since the bottom already stands for 1. The due panel is
  // still served in the same tick, after both requests.
  EXPECT_EQ(p.tick(), (Work{"reinit", "step 100 down", "step 19 up", "poll P", "served 3"}));
  EXPECT_EQ(p.control.InitUsbReq, kFalse);
  EXPECT_EQ(p.control.ResetGainReq, kFalse);
  EXPECT_EQ(p.control.GnFctr, 20);  // the callee's write-back reached only its copy
  EXPECT_EQ(p.tick(), (Work{"poll I", "served 1"}));
}

TEST(PollTick, RealignmentWithTheLowestOrNoFactorStepsOnlyDown) {
  struct Row {
    const char* name;
    std::int16_t gnFctr;
    const char* upCall;
  };
  for (const Row& row : {Row{"factor 0.01", 1, "step 0 up"}, Row{"factor not set yet", 0, "step -1 up"},
                         Row{"factor 1.00", 100, "step 99 up"}}) {
    SCOPED_TRACE(row.name);
    Program p;
    p.control.GnFctr = row.gnFctr;
    p.velmora.requestResetGain();
    // The up call is made even when the count is 0 or -1, so sbrStepPot must accept both. No poll
    // entry follows because this is the first tick of a fresh Program.
    EXPECT_EQ(p.tick(), (Work{"step 100 down", row.upCall}));
  }
}

TEST(ClickHandlers, StoreTheChoiceAndPointTheNextTickAtTheirPanel) {
  struct Row {
    const char* name;
    std::function<void(VelmoraM&)> click;
    std::int16_t gnFctrBefore;
    std::int16_t wantIGrpSel, wantVGrpSel, wantGnFctr;
    const char* wantService;
  };
  // GnFctr counts hundredths: 42 is 0.42, and the up and down buttons move it by 1 within 1 to
  // 100. A preset index outside the array leaves the factor at 10 but still makes the gain panel
  // due.
  const std::vector<Row> rows{
      {"10 uA", [](VelmoraM& v) { v.optIGrpClick(3); }, 10, 3, 0, 10, "poll I"},
      {"Auto of the peak level", [](VelmoraM& v) { v.optVGrpClick(5); }, 10, 0, 5, 10, "poll V"},
      {"preset 0.05", [](VelmoraM& v) { v.btnGnFctrClick(2); }, 10, 0, 0, 5, "poll P"},
      {"preset 1.0", [](VelmoraM& v) { v.btnGnFctrClick(6); }, 10, 0, 0, 100, "poll P"},
      {"preset index outside the array", [](VelmoraM& v) { v.btnGnFctrClick(7); }, 10, 0, 0, 10, "poll P"},
      {"up at 1.00 stays 1.00", [](VelmoraM& v) { v.btnGnFctUpClick(); }, 100, 0, 0, 100, "poll P"},
      {"up before any factor is set gives 0.01", [](VelmoraM& v) { v.btnGnFctUpClick(); }, 0, 0, 0, 1, "poll P"},
      {"up from 0.42", [](VelmoraM& v) { v.btnGnFctUpClick(); }, 42, 0, 0, 43, "poll P"},
      {"down at 0.01 stays 0.01", [](VelmoraM& v) { v.btnGnFctDnClick(); }, 1, 0, 0, 1, "poll P"},
      {"down from 0.42", [](VelmoraM& v) { v.btnGnFctDnClick(); }, 42, 0, 0, 41, "poll P"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Program p;
    p.control.GnFctr = row.gnFctrBefore;
    p.tick();
    p.tick();  // the current channel was served; the peak level is due
    row.click(p.velmora);
    EXPECT_EQ(p.control.IGrpSel, row.wantIGrpSel);
    EXPECT_EQ(p.control.VGrpSel, row.wantVGrpSel);
    EXPECT_EQ(p.control.GnFctr, row.wantGnFctr);
    EXPECT_EQ(p.control.EvtBusy, kFalse);
    const Work work = p.tick();
    // Stops here on an empty list, since front() on it would be undefined.
    ASSERT_FALSE(work.empty());
    EXPECT_EQ(work.front(), row.wantService);
  }
}

TEST(ClickHandlers, ClickDuringATickStoresTheChoiceWithoutRedirectingTheCycle) {
  struct Row {
    const char* name;
    std::int16_t served;
    std::function<void(VelmoraM&)> click;
    Work wantWork;
    // The step after a tick is the served panel's normal successor, 1 to 2, 2 to 3 and 3 to 1,
    // whichever panel the click belonged to.
    std::int16_t wantNext;
  };
  const std::vector<Row> rows{
      {"peak range while the current is read", 1, [](VelmoraM& v) { v.optVGrpClick(2); }, {"poll I", "served 1"}, 2},
      {"gain preset while the peak level is read",
       2,
       [](VelmoraM& v) { v.btnGnFctrClick(0); },
       {"poll V", "served 2"},
       3},
      {"current range while the gain is read", 3, [](VelmoraM& v) { v.optIGrpClick(4); }, {"poll P", "served 3"}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Program p;
    p.control.GnFctr = 10;
    p.control.PollStep = row.served;
    // The step as the click leaves it, before the tick writes its own next step.
    std::int16_t stepAfterClick = -1;
    // In normal mode with no requests waiting, a tick makes one call through this hook, so the
    // click happens once. Comparing the step right here matters because the tick overwrites
    // PollStep when it finishes, which would hide a redirect made by the click.
    p.services.duringService = [&] {
      row.click(p.velmora);
      stepAfterClick = p.control.PollStep;
    };
    EXPECT_EQ(p.tick(), row.wantWork);
    EXPECT_EQ(stepAfterClick, row.served);
    EXPECT_EQ(p.control.PollStep, row.wantNext);
    EXPECT_EQ(p.control.EvtBusy, kFalse);
  }
  Program p;
  p.control.PollStep = 1;
  p.services.duringService = [&] { p.velmora.optVGrpClick(2); };
  p.tick();
  EXPECT_EQ(p.control.VGrpSel, 2);  // the choice itself is stored
  // Replaces the earlier hook, so the second tick clicks only the preset. Index 0 stores factor 1.
  p.services.duringService = [&] { p.velmora.btnGnFctrClick(0); };
  p.tick();
  EXPECT_EQ(p.control.GnFctr, 1);
}

TEST(ClickHandlers, ClickAfterAnotherTickWasDueRedirectsOnlyTheNextTick) {
  Program p;
  p.control.PollStep = 2;
  // Outside a tick the click moves the due step from 2 to 1. The cycle then simply continues from
  // there, so the peak that was due is delayed by one tick, not lost.
  p.velmora.optIGrpClick(3);
  EXPECT_EQ(p.tick(), (Work{"poll I", "served 1"}));
  EXPECT_EQ(p.tick(), (Work{"poll V", "served 2"}));
}

TEST(WindowState, MinimiseTakesTheOpenWindowsAlongAndRestoreBringsBackExactlyThose) {
  Program p;
  p.shell.visible = {{FormId::VelmoraF, true}, {FormId::VrsionF, true}, {FormId::HelpF, true}};
  p.shell.minimized = true;
  p.events.clear();
  p.velmora.sbrWindowState();
  EXPECT_EQ(p.velmora.WindowMask(), 1 | 8 | 16);
  // All four secondary windows are told to hide, open or not; what was open is kept in the mask
  // alone. The main window gets no hide call.
  EXPECT_EQ(p.events, (EventLog{"hide VrsionF", "hide SysInfoF", "hide DevInfoF", "hide HelpF"}));

  p.shell.minimized = false;
  p.events.clear();
  p.velmora.sbrWindowState();
  // Only windows whose bit is in the mask are shown, and the main window comes last.
  EXPECT_EQ(p.events, (EventLog{"show VrsionF", "show HelpF", "show VelmoraF"}));
  EXPECT_EQ(p.velmora.WindowMask(), 1 | 8 | 16);  // restoring keeps the mask

  // The viewer closed after the restore stays closed through the next round.
  p.shell.visible[FormId::HelpF] = false;
  // Minimising takes the mask afresh, so the window closed in between loses its bit and is not
  // shown by the next restore.
  p.shell.minimized = true;
  p.velmora.sbrWindowState();
  p.shell.minimized = false;
  p.events.clear();
  p.velmora.sbrWindowState();
  EXPECT_EQ(p.events, (EventLog{"show VrsionF", "show VelmoraF"}));
}

TEST(WindowState, FirstShowWithAnEmptyMaskShowsNothing) {
  Program p;
  p.shell.visible = {{FormId::VelmoraF, true}};
  p.velmora.sbrWindowState();
  // Although the main window is visible, no show call is made: the restore path goes by the mask,
  // which is empty until a first minimise fills it.
  EXPECT_EQ(p.events, EventLog{});
}

TEST(KeepOnTop, EachToggleFlipsTheStateAndTheBand) {
  Program p;
  p.velmora.sbrToggleOnTop();
  EXPECT_EQ(p.events, (EventLog{"topmost on"}));
  EXPECT_EQ(p.velmora.Checked(), true);
  p.velmora.sbrToggleOnTop();
  // The log is not cleared between the toggles, so the list holds both calls in order.
  EXPECT_EQ(p.events, (EventLog{"topmost on", "topmost off"}));
  EXPECT_EQ(p.velmora.Checked(), false);
}

}  // namespace
}  // namespace velmora
