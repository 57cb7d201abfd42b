/*
 * Checks how a starting copy decides whether another already runs: by a title search over the
 * desktop's windows, backed by a socket that one copy holds at a time. FakeDesktop replaces the
 * window system and logs restores into the fixture's restored_, so a test can compare both the
 * answer and the windows touched. The ExitM objects of one fixture test share one socket path in a
 * temporary folder, so what one claims or releases changes the answer of the next. Two tests
 * outside the fixture check character counting and socket naming.
 */
#include "app/exitm/ExitM.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace velmora;

namespace {

const std::string kCaption = "TransImpedance Amplifier Control";

// Rows give windows non-zero ids, because 0 is the search's answer for no match. An empty tag
// means the window names no instrument.
struct FakeWindow {
  DesktopWindow id;
  std::string title;
  std::string tag{};  // the instrument its copy drives
};

// A desktop of fixed windows, front-most first, that logs every restore.
class FakeDesktop : public Desktop {
 public:
  FakeDesktop(std::vector<FakeWindow> windows, std::vector<DesktopWindow>& restored)
      : windows_(std::move(windows)), restored_(restored) {}
  std::vector<DesktopWindow> topWindowsFrontToBack() override {
    std::vector<DesktopWindow> ids;
    for (const auto& w : windows_) ids.push_back(w.id);
    return ids;
  }
  std::string windowTitle(DesktopWindow window) override {
    for (const auto& w : windows_) {
      if (w.id == window) return w.title;
    }
    return {};
  }
  bool restoreAndActivate(DesktopWindow window) override {
    restored_.push_back(window);
    return true;
  }
  std::string instrumentTag(DesktopWindow window) override {
    for (const auto& w : windows_) {
      if (w.id == window) return w.tag;
    }
    return {};
  }

 private:
  std::vector<FakeWindow> windows_;
  // Belongs to the fixture, which outlives each desktop, so the log can still be read after ExitM
  // has dropped its desktop.
  std::vector<DesktopWindow>& restored_;
};

// An ExitM over fake windows (or no display at all) with its socket in a
// folder of its own.
class ExitMFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "exitm-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern must be writable and is copied to
    // dir_ only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  ExitM withWindows(std::vector<FakeWindow> windows) {
    // The lambda keeps its own copy of the windows, since the parameter is gone by the time the
    // returned ExitM calls it.
    return ExitM([this, windows] { return std::make_unique<FakeDesktop>(windows, restored_); }, socketPath());
  }
  ExitM withoutDisplay() {
    // A null desktop stands for a start without a display, which leaves the socket as the only way
    // to find another copy.
    return ExitM([]() -> std::unique_ptr<Desktop> { return nullptr; }, socketPath());
  }
  std::string socketPath() const { return (dir_ / "copy.sock").string(); }

  std::filesystem::path dir_;
  std::vector<DesktopWindow> restored_;
};

TEST(FirstChars, CountsCharactersNotBytes) {
  struct Row {
    const char* name;
    std::string text;
    std::size_t count;
    std::string expected;
  };
  // A cut by bytes would fail the last two rows: two of the three accented letters take 4 of 6
  // bytes, and "a" plus the symbol takes 5. The last literal is split because b is a hex digit and
  // would otherwise join the escape before it.
  const std::vector<Row> rows = {
      {"shorter text kept whole", "abc", 5, "abc"},
      {"exact length kept whole", "abcde", 5, "abcde"},
      {"longer text cut", "abcdef", 5, "abcde"},
      {"zero characters", "abc", 0, ""},
      {"two-byte characters not split", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
      {"four-byte character kept whole",
       "a\xF0\x9F\x94\xAC"
       "b",
       2, "a\xF0\x9F\x94\xAC"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(std::string(firstChars(row.text, row.count)), row.expected);
  }
}

TEST_F(ExitMFixture, FindTopWindowMatchRule) {
  // The caption has 32 characters, so after 223 others it ends exactly at 255 and is still found;
  // one more x moves its last letter to 256 and the search gives 0.
  const std::string pad223(223, 'x');
  std::string accented223;
  // Gives 223 characters in 446 bytes, so a title cut at 255 bytes would lose the whole caption
  // and fail the multibyte row.
  for (int i = 0; i < 223; ++i) accented223 += "\xC3\xA9";
  struct Row {
    const char* name;
    std::vector<FakeWindow> windows;
    std::string text;
    DesktopWindow expected;
  };
  const std::vector<Row> rows = {
      {"exact caption", {{7, kCaption}}, kCaption, 7},
      {"lower case inside a longer title",
       {{7, "notes on transimpedance amplifier control.txt - editor"}},
       kCaption,
       7},
      {"search text in another case", {{7, kCaption}}, "TRANSIMPEDANCE amplifier CONTROL", 7},
      {"front-most of two matches wins", {{1, "Terminal"}, {2, kCaption + " (simulated)"}, {3, kCaption}}, kCaption, 2},
      {"matches behind non-matching windows", {{1, "Terminal"}, {2, ""}, {3, kCaption}}, kCaption, 3},
      {"empty title never matches empty text", {{1, ""}, {2, "Terminal"}}, "", 2},
      {"caption ending at character 255", {{4, pad223 + kCaption}}, kCaption, 4},
      {"caption crossing character 255", {{4, pad223 + "x" + kCaption}}, kCaption, 0},
      {"multibyte title cut at 255 characters", {{4, accented223 + kCaption}}, kCaption, 4},
      {"part of the caption only", {{5, "TransImpedance Amplifier"}}, kCaption, 0},
      {"no windows", {}, kCaption, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExitM exitM = withWindows(row.windows);
    EXPECT_EQ(exitM.fntFindTopWindow(row.text), row.expected);
  }
  // Nothing clears restored_ between the rows, so this one check covers them all.
  EXPECT_EQ(restored_, std::vector<DesktopWindow>{}) << "a search alone restores nothing";
}

TEST_F(ExitMFixture, ExitIfRunningRestoresTheFoundWindowOnly) {
  struct Row {
    const char* name;
    std::vector<FakeWindow> windows;
    bool running;
    std::vector<DesktopWindow> restored;
  };
  const std::vector<Row> rows = {
      {"running copy behind another window", {{1, "Terminal"}, {9, kCaption}}, true, {9}},
      {"first of two copies", {{3, kCaption}, {9, kCaption}}, true, {3}},
      {"no running copy", {{1, "Terminal"}}, false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    restored_.clear();
    ExitM exitM = withWindows(row.windows);
    EXPECT_EQ(exitM.sbrExitIfRunning(kCaption), row.running);
    EXPECT_EQ(restored_, row.restored);
    // A copy that goes on keeps the socket; one that ends lets it go.
    ExitM next = withoutDisplay();
    // Without a display this answer comes from the socket alone. When it is false, next has
    // claimed the socket itself and must release it at the end of the round, or the following row
    // would find a running copy.
    EXPECT_EQ(next.sbrExitIfRunning(kCaption), !row.running);
  }
}

TEST_F(ExitMFixture, ACopyForAnotherInstrumentIsNoRunningCopy) {
  struct Row {
    const char* name;
    std::string instrument;  // this copy's
    std::vector<FakeWindow> windows;
    std::vector<DesktopWindow> restored;
  };
  const std::vector<Row> rows = {
      {"the same instrument's window", "serial-B", {{4, kCaption, "serial-A"}, {7, kCaption, "serial-B"}}, {7}},
      {"only another instrument's window", "serial-B", {{4, kCaption + " - instrument A", "serial-A"}}, {}},
      {"an untagged window still counts", "serial-B", {{4, kCaption, "serial-A"}, {5, kCaption}}, {5}},
      {"a copy without an instrument takes any", "", {{4, kCaption, "serial-A"}}, {4}},
      {"an untagged window first: the instrument is not asked for", "?", {{5, kCaption}}, {5}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    restored_.clear();
    int asked = 0;
    // Stays empty for the row without an instrument, where even a window tagged for another one
    // counts as a running copy.
    ExitM::InstrumentSource source;
    if (!row.instrument.empty()) {
      source = [&asked, &row] {
        ++asked;
        return row.instrument;
      };
    }
    ExitM exitM([this, windows = row.windows] { return std::make_unique<FakeDesktop>(windows, restored_); },
                socketPath(), source);
    EXPECT_EQ(exitM.sbrExitIfRunning(kCaption), !row.restored.empty());
    EXPECT_EQ(restored_, row.restored);
    // The first row compares two tagged windows, yet the source may be asked only once, so its
    // answer has to be kept between windows.
    EXPECT_LE(asked, 1);
    // The question mark only marks this row: the untagged window is accepted without a comparison,
    // so the source must not run.
    if (row.instrument == "?") EXPECT_EQ(asked, 0);
  }
}

TEST(InstrumentSocketPath, OneSocketPerInstrument) {
  struct Row {
    const char* name;
    std::string base;
    std::string instrument;
    std::string path;
  };
  // The instrument goes in before the .sock ending, and each dot or slash in it becomes an
  // underscore: "serial-../x" turns into "serial-___x".
  const std::vector<Row> rows = {
      {"no instrument: the display's socket", "/run/user/5/Velmora-5-0.sock", "", "/run/user/5/Velmora-5-0.sock"},
      {"a serial number", "/run/user/5/Velmora-5-0.sock", "serial-FT4Z", "/run/user/5/Velmora-5-0-serial-FT4Z.sock"},
      {"a slash cannot leave the folder", "/tmp/Velmora-5.sock", "serial-../x", "/tmp/Velmora-5-serial-___x.sock"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(instrumentSocketPath(row.base, row.instrument), row.path);
  }
}

// Lets the event loop serve what is already waiting on the socket.
int pumpUntil(const int& activations, int wanted) {
  // processEvents does not wait for new events, so the limit of 50 rounds makes a missing request
  // fail the test instead of hanging it.
  for (int i = 0; i < 50 && activations < wanted; ++i) QCoreApplication::processEvents();
  return activations;
}

TEST_F(ExitMFixture, TheSocketBacksTheWindowSearch) {
  int argc = 1;
  char name[] = "exitm_tests";
  char* argv[] = {name, nullptr};
  // Keeps references to argc and argv, which must outlive it. Being declared before the ExitM
  // objects, it is also destroyed after them.
  QCoreApplication app(argc, argv);
  int activations = 0;
  ExitM first = withoutDisplay();
  EXPECT_EQ(first.sbrExitIfRunning(kCaption), false) << "nobody holds the socket yet";

  // The first copy is still starting: it holds the socket but serves nothing yet.
  ExitM withDisplay = withWindows({{1, "Terminal"}});
  // The only window is a terminal, so the title search fails and the socket held by first decides.
  EXPECT_EQ(withDisplay.sbrExitIfRunning(kCaption), true) << "a copy without a window yet counts";
  ExitM noDisplay = withoutDisplay();
  EXPECT_EQ(noDisplay.sbrExitIfRunning(kCaption), true);
  EXPECT_EQ(restored_, std::vector<DesktopWindow>{});

  ASSERT_EQ(first.listenForCopies([&] { ++activations; }), ListenResult::kListening);
  // The two requests are those of withDisplay and noDisplay, both made before first began to
  // listen.
  EXPECT_EQ(pumpUntil(activations, 2), 2) << "requests made while it started are served";
  EXPECT_EQ(first.fntFindTopWindow(kCaption), DesktopWindow{0});
  EXPECT_EQ(first.bringToFront(5), false);

  // first is still alive here, so the next check shows that stopping alone frees the socket,
  // without waiting for the destructor.
  first.stopListening();
  ExitM later = withoutDisplay();
  EXPECT_EQ(later.sbrExitIfRunning(kCaption), false) << "a stopped copy is not running";
}

}  // namespace
