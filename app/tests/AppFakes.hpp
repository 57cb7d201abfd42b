// Recording stand-ins for the widget layer: every window operation, timer
// call and message lands in one event list, so that tests read the order.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/AppShell.hpp"
#include "app/StartupM.hpp"
#include "config/ConfigWindows.hpp"
#include "config/tests/FakeConfigForm.hpp"

namespace velmora::testing {

// The returned text is the tail of the event strings and of the keys in FakeShell::before, so a
// changed spelling breaks both kinds of match.
inline const char* formName(FormId form) {
  switch (form) {
    case FormId::VrsionF: return "VrsionF";
    case FormId::SysInfoF: return "SysInfoF";
    case FormId::DevInfoF: return "DevInfoF";
    case FormId::HelpF: return "HelpF";
    case FormId::VelmoraF: return "VelmoraF";
    case FormId::TrendF: return "TrendF";
  }
  return "?";
}

using EventLog = std::vector<std::string>;

class FakeShell : public AppShell {
 public:
  // Keeps a reference, so the log must outlive the fake; handing the same log to FakeTimer puts
  // window and timer events in one order.
  explicit FakeShell(EventLog& events) : events_(events) {}

  bool isMinimized() const override { return minimized; }
  // Looks up with find, since operator[] would insert and cannot be used on a const map; a form
  // never shown or hidden counts as not visible.
  bool isVisible(FormId form) const override {
    const auto it = visible.find(form);
    return it != visible.end() && it->second;
  }
  void show(FormId form) override {
    record("show ", form, [&] { visible[form] = true; });
  }
  void hide(FormId form) override {
    record("hide ", form, [&] { visible[form] = false; });
  }
  // Marks the main window visible for off as well as on, and does so without a "show" event or a
  // hook from before.
  void setTopMost(bool on) override {
    events_.push_back(on ? "topmost on" : "topmost off");
    visible[FormId::VelmoraF] = true;
  }
  void load(FormId form) override {
    record("load ", form, [] {});
  }
  void refresh(FormId form) override {
    record("refresh ", form, [] {});
  }
  void unload(FormId form) override {
    record("unload ", form, [&] { visible[form] = false; });
  }
  void setDocumentationEnabled(bool enabled) override {
    events_.push_back(enabled ? "documentation on" : "documentation off");
  }
  // Stored without an event, so caption changes do not disturb tests that compare the whole event
  // list.
  void setCaption(const std::string& text) override { caption = text; }
  void showStopMessage(const std::string& title, const std::string& text) override {
    events_.push_back("message " + title);
    messages.push_back(text);
  }
  void showNotice(const std::string& title, const std::string& text) override {
    events_.push_back("notice " + title);
    notices.push_back(text);
  }

  bool minimized = false;
  std::map<FormId, bool> visible;
  std::string caption;
  std::vector<std::string> messages;
  std::vector<std::string> notices;
  // Runs before the operation named, e.g. "show VelmoraF"; may throw.
  std::map<std::string, std::function<void()>> before;

 private:
  // The op carries its own trailing space: "show " and VelmoraF give "show VelmoraF", the key
  // looked up in before.
  template <typename Apply>
  void record(const std::string& op, FormId form, Apply apply) {
    const std::string event = op + formName(form);
    events_.push_back(event);
    // The event is already logged when the hook runs. If the hook throws, apply is skipped: the
    // log holds "show VelmoraF" while visible stays unchanged.
    if (const auto it = before.find(event); it != before.end() && it->second) it->second();
    apply();
  }
  EventLog& events_;
};

class FakeTimer : public PollTimer {
 public:
  explicit FakeTimer(EventLog& events) : events_(events) {}
  void setEnabled(bool on) override {
    events_.push_back(on ? "timer on" : "timer off");
    enabled = on;
  }
  // Nothing fires by itself; the value is only kept, and a test makes the ticks by hand.
  void setInterval(std::int32_t ms) override {
    events_.push_back("interval " + std::to_string(ms));
    interval = ms;
  }
  bool enabled = false;
  std::int32_t interval = 0;

 private:
  EventLog& events_;
};

// Answers the start-up question from a list (Abort once the list is used up).
class ScriptedDialog : public StartupDialog {
 public:
  StartupAnswer ask(const std::string& text, const std::string& title) override {
    texts.push_back(text);
    titles.push_back(title);
    // Runs after the question is recorded and before the list is checked, so the hook can still
    // add the answer for this very question.
    if (onAsk) onAsk();
    // Bounds a retry loop: with only Retry listed, a second failure is answered with Abort.
    if (answers.empty()) return StartupAnswer::Abort;
    const StartupAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  std::deque<StartupAnswer> answers;
  std::vector<std::string> texts;
  std::vector<std::string> titles;
  std::function<void()> onAsk;
};

// The design geometry of the main window, in twips.
struct FakeForm : FakeConfigForm {
  FakeForm() {
    top = 1200;
    left = 2400;
    height = 5970;
    width = 8145;
  }
};

class FakeScreen : public ScreenTwips {
 public:
  // At 1440 twips to the inch the screen is far larger than FakeForm, whose bottom edge is 1200 +
  // 5970 = 7170 and right edge 2400 + 8145 = 10545.
  double Height() const override { return 15360; }
  double Width() const override { return 19200; }
};

// A fresh folder for one test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("velmora-app-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    // Clears a leftover folder of the same name, so the test starts empty; an error here throws.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, as an exception leaving a
    // destructor would end the whole test program.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmora::testing
