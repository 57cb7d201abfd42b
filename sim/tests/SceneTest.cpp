// Scenes: the file format, interpolation and the built-in sweep.
#include "sim/Scene.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace velmora {
namespace {

// Feeds scene text to the parser, as a string or through a temporary file, and checks the values,
// faults and error texts that come back. A good scene must leave the error empty; a bad one must
// give no scene and a message that matches to the letter. Times are then sampled through at() and
// faultsAt(), and the constant and built-in scenes are checked the same way without any parsing.
// The error tables carry a name per row, which SCOPED_TRACE prints when that row fails.
TEST(SceneText, ReadsLinesCommentsAndLineEnds) {
  // The adjacent literals join, so the split "\r" and "\n" form one line end. Of the six lines,
  // the comment and the one with only blanks give no point, which leaves three.
  const std::string text =
      "\xEF\xBB\xBF# seconds current peak\r\n"
      "0 0.05 0.004   # start low\r"
      "\n"
      "  \t \n"
      "10\t+2.5\t1.5e-1\n"
      "20 -1 5E-3";  // no line end after the last line
  std::string error;
  const auto scene = Scene::fromText(text, error);
  ASSERT_TRUE(scene.has_value()) << error;
  EXPECT_EQ(error, "");
  ASSERT_EQ(scene->points().size(), 3u);
  // Exact comparison works because a correctly rounded parse of 1.5e-1 gives the same double as
  // the literal 0.15.
  EXPECT_EQ(scene->points()[1].Seconds, 10.0);
  EXPECT_EQ(scene->points()[1].CurrentMicroamps, 2.5);
  EXPECT_EQ(scene->points()[1].PeakVolts, 0.15);
  EXPECT_EQ(scene->points()[2].CurrentMicroamps, -1.0);
  EXPECT_EQ(scene->points()[2].PeakVolts, 0.005);
}

TEST(SceneText, InterpolatesAndHolds) {
  std::string error;
  // Time 15 appears twice to make a jump. At 10 s, halfway from 5 to 15, the current is 1 + 0.5 x
  // (3 - 1) = 2; at 20 s it starts from the later line: 10 + 0.5 x (20 - 10) = 15.
  const auto scene = Scene::fromText("5 1 0.1\n15 3 0.3\n15 10 1\n25 20 2\n", error);
  ASSERT_TRUE(scene.has_value()) << error;
  struct Row {
    const char* name;
    double seconds;
    double current;
    double peak;
  };
  const Row rows[] = {
      {"before the first line the first values hold", 0.0, 1.0, 0.1},
      {"at the first line", 5.0, 1.0, 0.1},
      {"linear between lines", 10.0, 2.0, 0.2},
      {"equal times jump to the later line", 15.0, 10.0, 1.0},
      {"linear after the jump", 20.0, 15.0, 1.5},
      {"after the last line the last values hold", 1000.0, 20.0, 2.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Scene::Inputs in = scene->at(row.seconds);
    EXPECT_NEAR(in.CurrentMicroamps, row.current, 1e-12);
    EXPECT_NEAR(in.PeakVolts, row.peak, 1e-12);
  }
}

// Values of opposite sign near the limits of a double: their difference is
// beyond a double, and the levels between them must still be finite.
TEST(SceneText, InterpolatesBetweenTheExtremesOfADouble) {
  std::string error;
  const auto scene = Scene::fromText("0 1e308 0.1\n1e308 -1e308 0.1\n", error);
  ASSERT_TRUE(scene.has_value()) << error;
  struct Row {
    double seconds;
    double current;
    double tolerance;
  };
  // Neighbouring doubles near 1e308 lie about 2e292 apart, so 1e293 allows some five steps of
  // rounding, while the two end points must match exactly. At 9e307 the fraction is 0.9: 1e308 -
  // 0.9 x 2e308 = -8e307.
  const Row rows[] = {
      {0.0, 1e308, 0.0}, {0.5, 1e308, 1e293}, {5e307, 0.0, 1e293}, {9e307, -8e307, 1e293}, {1e308, -1e308, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seconds);
    const Scene::Inputs in = scene->at(row.seconds);
    EXPECT_TRUE(std::isfinite(in.CurrentMicroamps)) << in.CurrentMicroamps;
    EXPECT_NEAR(in.CurrentMicroamps, row.current, row.tolerance);
    // Equal values at both ends must come back unchanged, without rounding from the interpolation.
    EXPECT_EQ(in.PeakVolts, 0.1);
  }
}

TEST(SceneText, ReportsTheFaultyLine) {
  struct Row {
    const char* name;
    const char* text;
    const char* error;
  };
  const Row rows[] = {
      {"two numbers", "0 1 1\n# ok\n5 1\n", "line 3: \"1\" is not a fault (unplug, replug, silent, stuck, ok)"},
      {"four numbers", "0 1 1 1\n",
       "line 1: expected \"seconds current_uA peak_volts\" or \"seconds fault\", found 4 fields"},
      {"one number", "7\n", "line 1: expected \"seconds current_uA peak_volts\" or \"seconds fault\", found 1 fields"},
      {"fault in capitals", "0 1 1\n3 Unplug\n",
       "line 2: \"Unplug\" is not a fault (unplug, replug, silent, stuck, ok)"},
      {"fault going back", "10 1 1\n5 unplug\n", "line 2: time 5 comes before the previous line's 10"},
      {"escape sequence quoted escaped", "0 \x1b[2J 1\n", "line 1: \"\\x1B[2J\" is not a number"},
      {"quote and backslash escaped", "0 a\"\\b 1\n", "line 1: \"a\\\"\\\\b\" is not a number"},
      {"bell escaped", "0 1 \a\n", "line 1: \"\\x07\" is not a number"},
      {"decimal comma", "0 2,5 1\n", "line 1: \"2,5\" is not a number"},
      {"trailing letters", "0 1 1V\n", "line 1: \"1V\" is not a number"},
      {"lone sign", "+ 1 1\n", "line 1: \"+\" is not a number"},
      {"infinity", "0 inf 1\n", "line 1: \"inf\" is not a finite number"},
      {"not a number", "0 1 nan\n", "line 1: \"nan\" is not a finite number"},
      {"out of range", "0 1e999 1\n", "line 1: \"1e999\" is not a finite number"},
      {"negative time", "-1 1 1\n", "line 1: time -1 is before the program's start"},
      {"time going back", "0 1 1\r10 1 1\r5 1 1\r", "line 3: time 5 comes before the previous line's 10"},
      {"comments only", "# nothing\n\n", "no data lines (2 lines read)"},
      {"empty", "", "no data lines (0 lines read)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    const auto scene = Scene::fromText(row.text, error);
    EXPECT_EQ(scene.has_value(), false);
    EXPECT_EQ(error, row.error);
  }
}

TEST(SceneText, FaultLinesSetTheFaultsInForce) {
  std::string error;
  const auto scene =
      Scene::fromText("0 1 0.1\n12 unplug\n18 replug\n25 silent\n30 stuck\n35 ok\n40 unplug\n45 ok\n", error);
  ASSERT_TRUE(scene.has_value()) << error;
  struct Row {
    double seconds;
    Scene::Faults faults;
  };
  // A fault holds from its own time on, so 11.999 is still clear and 12 is not. Faults add up:
  // stuck at 30 joins the silent of 25, and ok at 35 clears both.
  const Row rows[] = {
      {0, {}},
      {11.999, {}},
      {12, {.Unplugged = true}},
      {17.5, {.Unplugged = true}},
      {18, {}},
      {25, {.Silent = true}},
      {30, {.Silent = true, .Stuck = true}},
      {35, {}},
      {40, {.Unplugged = true}},
      {45, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seconds);
    EXPECT_EQ(scene->faultsAt(row.seconds), row.faults);
  }
  // Fault lines do not take part in the values.
  EXPECT_EQ(scene->at(20).CurrentMicroamps, 1.0);
}

// A fault line alone counts as a data line, so the text is accepted although it holds no values.
TEST(SceneText, FaultsAloneKeepTheInputsAtZero) {
  std::string error;
  const auto scene = Scene::fromText("2 unplug\n", error);
  ASSERT_TRUE(scene.has_value()) << error;
  EXPECT_EQ(scene->at(5).CurrentMicroamps, 0.0);
  EXPECT_TRUE(scene->faultsAt(5).Unplugged);
}

TEST(SceneText, DecimalPointWhateverTheLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // A later setlocale call may overwrite the string behind the returned pointer, so the name is
  // copied first.
  const std::string saved = previous ? previous : "C";
  // A failed setlocale leaves the locale as it was, so the skip has nothing to restore.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8")) {
    GTEST_SKIP() << "no decimal-comma locale installed";
  }
  std::string error;
  const auto scene = Scene::fromText("0 0.5 1.25\n", error);
  // Restored before the assertion, because a failing ASSERT returns at once and would leave the
  // changed locale to the tests that follow.
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(scene.has_value()) << error;
  EXPECT_EQ(scene->at(0).PeakVolts, 1.25);
}

// Gives each test its own folder under the system's temporary directory, named after the random
// seed and the test, and removes it afterwards, also when an assertion failed.
class SceneFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("velmora-scene-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Seed and test name can repeat from run to run, so leftovers of an aborted run are cleared
    // first.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    const std::filesystem::path p = dir_ / name;
    // Binary mode keeps the line ends as given. The unnamed stream is destroyed at the end of the
    // statement, which flushes and closes the file before a test reads it.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  std::filesystem::path dir_;
};

TEST_F(SceneFile, ReadsAFile) {
  const std::string path = write("ramp.scn", "0 1 0.5\n10 3 1.5\n");
  // Starts non-empty to show that a successful read clears an old message.
  std::string error = "stale";
  const auto scene = Scene::fromFile(path, error);
  ASSERT_TRUE(scene.has_value()) << error;
  EXPECT_EQ(error, "");
  EXPECT_NEAR(scene->at(5).CurrentMicroamps, 2.0, 1e-12);
}

TEST_F(SceneFile, NamesTheFileAndLine) {
  const std::string bad = write("bad.scn", "0 1 0.5\n\n10 x 1.5\n");
  const std::string missing = (dir_ / "missing.scn").string();
  struct Row {
    const char* name;
    std::string path;
    std::string error;
  };
  const Row rows[] = {
      {"bad number", bad, "scene file '" + bad + "': line 3: \"x\" is not a number"},
      {"missing file", missing, "scene file '" + missing + "': cannot be read: no such file"},
      {"a folder", dir_.string(), "scene file '" + dir_.string() + "': cannot be read: not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    const auto scene = Scene::fromFile(row.path, error);
    EXPECT_EQ(scene.has_value(), false);
    EXPECT_EQ(error, row.error);
  }
}

TEST(SceneConstant, HoldsItsValuesExactly) {
  const Scene scene = Scene::constant(2.5, 0.125);
  // Both values are exact in binary, so no tolerance is needed, even at a million seconds.
  for (double t : {0.0, 0.05, 3.0, 1e6}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(scene.at(t).CurrentMicroamps, 2.5);
    EXPECT_EQ(scene.at(t).PeakVolts, 0.125);
  }
}

// The built-in scene must cross the ranges early and keep repeating.
TEST(SceneBuiltIn, SweepsTheRangesWithinAMinute) {
  const Scene scene = Scene::builtIn();
  // The minima start far above the sweep and the maxima at 0, so the first samples replace them.
  double minCurrent = 1e9, maxCurrent = 0, minPeak = 1e9, maxPeak = 0;
  for (double t = 0; t <= 60.0; t += 0.1) {
    const Scene::Inputs in = scene.at(t);
    minCurrent = std::min(minCurrent, in.CurrentMicroamps);
    maxCurrent = std::max(maxCurrent, in.CurrentMicroamps);
    minPeak = std::min(minPeak, in.PeakVolts);
    maxPeak = std::max(maxPeak, in.PeakVolts);
  }
  EXPECT_LT(minCurrent, 0.03);  // below the hold limit of the lowest range
  EXPECT_GT(maxCurrent, 20.0);  // into the 30 uA range
  EXPECT_LT(minPeak, 0.01);
  EXPECT_GT(maxPeak, 2.0);
  // Deterministic, with at most 1 % of noise, and repeating every 700 s.
  for (double t : {0.0, 12.3, 45.6, 250.0}) {
    SCOPED_TRACE(t);
    // Two calls for the same time must agree exactly, so noise may depend on the time but not on
    // earlier calls.
    EXPECT_EQ(scene.at(t).CurrentMicroamps, scene.at(t).CurrentMicroamps);
    // Both samples may be off by 1 % in opposite directions: 1.01 / 0.99 is about 1.0202, just
    // inside the 2.1 % allowed.
    EXPECT_NEAR(scene.at(t + 700.0).CurrentMicroamps, scene.at(t).CurrentMicroamps,
                0.021 * scene.at(t).CurrentMicroamps);
  }
}

}  // namespace
}  // namespace velmora
