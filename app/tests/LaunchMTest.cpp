// The driver choice of the "--" options and the bus trace file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/LaunchM.hpp"
#include "app/tests/AppFakes.hpp"
#include "sim/SimDriver.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The cast yields null both for an empty driver and for one of another class, so this single check
// covers both cases.
TEST(DriverChoice, SimulateSelectsTheSimulatedInstrument) {
  Options options;
  options.Simulate = true;
  const DriverChoice choice = chooseDriver(options);
  EXPECT_EQ(choice.Error, "");
  EXPECT_EQ(choice.Simulated, true);
  EXPECT_NE(dynamic_cast<SimDriver*>(choice.Driver.get()), nullptr);
}

// Each row gives chooseDriver one scene file and expects either a usable driver with an empty
// Error, or no driver with an Error naming the fault.
TEST(DriverChoice, SceneFileIsReadOrItsFaultNamedWithTheLine) {
  testing::TempFolder folder;
  const fs::path good = folder.path() / "good.scn";
  const fs::path bad = folder.path() / "bad.scn";
  // Each stream is a temporary that ends with its statement, so the text is flushed and the file
  // closed before chooseDriver reads it.
  std::ofstream(good) << "# t uA V\n0 1.5 0.2\n10 3 0.4\n";
  std::ofstream(bad) << "0 1 0.1\n1 x 0.1\n";
  struct Row {
    const char* name;
    std::string file;
    std::string wantErrorPart;  // empty: a driver
  };
  for (const Row& row : {Row{"a good scene", good.string(), ""}, Row{"a bad number", bad.string(), "line 2"},
                         Row{"no such file", (folder.path() / "none.scn").string(), "none.scn"}}) {
    SCOPED_TRACE(row.name);
    Options options;
    options.Simulate = true;
    options.SceneFile = row.file;
    const DriverChoice choice = chooseDriver(options);
    if (row.wantErrorPart.empty()) {
      EXPECT_EQ(choice.Error, "");
      ASSERT_NE(choice.Driver, nullptr);
      auto* sim = dynamic_cast<SimDriver*>(choice.Driver.get());
      ASSERT_NE(sim, nullptr);
      EXPECT_NEAR(sim->inputsNow().CurrentMicroamps, 1.5, 0.01);  // the file's first point
    } else {
      EXPECT_EQ(choice.Driver, nullptr);
      EXPECT_NE(choice.Error.find(row.wantErrorPart), std::string::npos) << choice.Error;
      // rfind with start position 0 can match only at index 0, which makes this a prefix check.
      EXPECT_EQ(choice.Error.rfind("Velmora: ", 0), 0u) << choice.Error;
    }
  }
}

// A null cast alone would also pass for an empty driver, so the test needs the separate non-null
// check as well.
TEST(DriverChoice, WithoutSimulateTheRealDriverIsChosen) {
  const DriverChoice choice = chooseDriver(Options{});
  EXPECT_EQ(choice.Simulated, false);
  EXPECT_EQ(dynamic_cast<SimDriver*>(choice.Driver.get()), nullptr);
  EXPECT_NE(choice.Driver, nullptr);
}

// X11 is wanted only if a display is reachable and qpa is null or empty; a named platform wins
// even with a display present.
TEST(Platform, X11WhereAnXDisplayIsReachableAndNoPlatformIsChosen) {
  struct Row {
    const char* name;
    const char* qpa;
    bool reachable;
    bool want;
  };
  const Row rows[] = {
      {"Wayland session with XWayland", nullptr, true, true},
      {"empty choice counts as none", "", true, true},
      {"the user's choice stands", "wayland", true, false},
      {"no X display reachable", nullptr, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(preferX11(row.qpa, row.reachable), row.want);
  }
}

TEST(TraceFile, AppendsEachStreamRawAndReportsAFileItCannotOpen) {
  testing::TempFolder folder;
  const fs::path path = folder.path() / "t.bin";
  // The file already holds two bytes, so an open that truncated it would lose "ab" and fail the
  // comparisons below.
  std::ofstream(path, std::ios::binary) << "ab";
  TraceFile trace;
  ASSERT_EQ(trace.open(path.string()), "");
  const std::uint8_t first[] = {0x00, 0xFE, 0x0D};
  const std::uint8_t second[] = {0x0A};
  EXPECT_EQ(trace.write(first), "");
  // Flushed at once: another reader sees it while the file is open.
  std::ifstream in(path, std::ios::binary);
  // The explicit length 5 is needed because the literal holds a zero byte; without it the expected
  // string would end after "ab".
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("ab\x00\xFE\x0D", 5));
  EXPECT_EQ(trace.write(second), "");
  trace.close();
  std::ifstream again(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), std::string("ab\x00\xFE\x0D\x0A", 6));

  // The folder "no" is never created, so opening a file inside it must fail.
  const std::string missing = (folder.path() / "no" / "t.bin").string();
  const std::string error = trace.open(missing);
  EXPECT_EQ(error.rfind("Cannot open the trace file " + missing + ": ", 0), 0u) << error;
  EXPECT_EQ(trace.isOpen(), false);
}

}  // namespace
}  // namespace velmora
