/*
 * Checks how the setup file is read, by writing real files into a temporary program folder and
 * comparing the values that come back. The fixture builds the folder and a path rule pointing at
 * it, and a test puts bytes or lines at that place before it calls the reader. The reader changes
 * a SetupValues in place, so what it held before the call matters: a successful read changes just
 * what the file names, while a failed one goes back to the defaults. The table tests therefore
 * compare whole results, and several start from changed values to tell "kept", "set" and
 * "restored" apart.
 */
#include "app/SetupM.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace velmora;
namespace fs = std::filesystem;

namespace velmora {
// Stands in the namespace of SetupValues because GoogleTest finds it by argument-dependent lookup;
// a failed comparison then prints the fields instead of raw bytes.
void PrintTo(const SetupValues& s, std::ostream* os) {
  *os << "{UsbIndex " << s.UsbIndex << ", UsbSerial \"" << s.UsbSerial << "\", UaOffset " << s.UaOffset
      << ", VoltsOffset " << s.VoltsOffset << ", GainChain " << s.GainChain[0] << " " << s.GainChain[1] << " "
      << s.GainChain[2] << " " << s.GainChain[3] << "}";
}
}  // namespace velmora

namespace {

// A program folder of its own: <tmp>/Velmora with <tmp>/VelmoraCfg/Velmora.stp.
class SetupFileTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the six X characters in place, so the template has to be a writable string,
  // and dir_ is taken from it only afterwards. No setup file is made here: a test that writes none
  // sees a missing file.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "velmora-setup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ / "VelmoraCfg");
  }
  void TearDown() override {
    std::error_code ec;
    // One test takes all rights from the file, so they are given back first. The error code keeps
    // this from throwing in tests that have no file.
    fs::permissions(setupPath(), fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }

  fs::path setupPath() const { return dir_ / "VelmoraCfg" / "Velmora.stp"; }
  PathRule paths() const {
    const std::string exe = (dir_ / "Velmora").string();
    // The path is captured by value, since the rule is used after this function and its local
    // string are gone.
    return PathRule([exe] { return exe; });
  }
  void writeFile(const std::string& bytes) {
    // Replaces the former file with exactly these bytes, NUL included. The stream closes on
    // return, so a read that follows sees all of them.
    std::ofstream out(setupPath(), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // The file's lines joined with carriage returns.
  void writeLines(const std::vector<std::string>& lines) {
    std::string text;
    // The last line gets its carriage return too: "[VELMORA]" and "UA = 0.05" become
    // "[VELMORA]\rUA = 0.05\r".
    for (const auto& l : lines) text += l + "\r";
    writeFile(text);
  }
  // Works on a copy, so the caller's start values stay as they were and can serve for several
  // reads.
  SetupValues read(SetupValues start = {}) {
    sbrReadSetup(start, paths());
    return start;
  }

  fs::path dir_;
};

// Gives the defaults with one change applied. The plain function pointer accepts only lambdas
// without captures.
SetupValues with(void (*change)(SetupValues&)) {
  SetupValues s;
  change(s);
  return s;
}

TEST_F(SetupFileTest, PathFollowsTheFolderRule) { EXPECT_EQ(fntSetupPath(paths()), setupPath().string()); }

TEST_F(SetupFileTest, SampleFileGivesTheDefaults) {
  std::ifstream sample(std::string(VELMORA_SOURCE_DIR) + "/data/VelmoraCfg/Velmora.stp", std::ios::binary);
  ASSERT_TRUE(sample.is_open());
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find('\n'), std::string::npos) << "the sample uses carriage returns only";
  writeFile(bytes);
  // Starting from changed values shows that the sample itself sets them: a key missing from it
  // would leave, for instance, UsbIndex at 5.
  SetupValues changed;
  changed.UsbIndex = 5;
  changed.UsbSerial = "X";
  changed.UaOffset = 0.05;
  changed.VoltsOffset = 0.05;
  changed.GainChain = {200000, 1, 1, 1};
  EXPECT_EQ(read(changed), SetupValues{});
}

struct SetupRow {
  const char* name;
  std::vector<std::string> lines;
  // The whole result is compared, so a line that also disturbs another field fails its row.
  SetupValues expected;
};

TEST_F(SetupFileTest, KeysAndTheirRules) {
  const std::vector<SetupRow> rows = {
      {"lower-case header with text after it", {"[velmora] notes", "UA = 0.05"}, with([](SetupValues& s) {
         s.UaOffset = 0.05;
       })},
      {"line without an equals reads its key word", {"[VELMORA]", "1ST = 1", "3RD"}, with([](SetupValues& s) {
         // GainChain[3] is expected at its default, not at the 1 that the 1ST line left behind;
         // compare the row further down where "3RD =" does take over that 1.
         s.GainChain[1] = 1;
       })},
      {"no section header sets nothing", {"UA = 0.05", "TIA = 2E5"}, SetupValues{}},
      {"another section ends the setup section", {"[VELMORA]", "[OTHER]", "UA = 0.05"}, SetupValues{}},
      {"a later header opens it again",
       {"[VELMORA]", "[OTHER]", "UA = 0.05", "[Velmora]", "VOLTS = -0.02"},
       with([](SetupValues& s) { s.VoltsOffset = -0.02; })},
      {"UA above the limit", {"[VELMORA]", "UA = 0.5"}, with([](SetupValues& s) { s.UaOffset = 0.1; })},
      {"UA below the limit", {"[VELMORA]", "ua = -7"}, with([](SetupValues& s) { s.UaOffset = -0.1; })},
      {"VOLTS limited", {"[VELMORA]", "VOLTS = 1"}, with([](SetupValues& s) { s.VoltsOffset = 0.1; })},
      {"TIA below the limit", {"[VELMORA]", "TIA = 5E4"}, with([](SetupValues& s) { s.GainChain[0] = 100000; })},
      {"TIA above the limit", {"[VELMORA]", "TIA = 2E6"}, with([](SetupValues& s) { s.GainChain[0] = 1000000; })},
      {"TIA inside", {"[VELMORA]", "TIA = 470000"}, with([](SetupValues& s) { s.GainChain[0] = 470000; })},
      {"stage gain 5 gives 10", {"[VELMORA]", "2ND = 5"}, SetupValues{}},
      {"stage gain 1 is kept", {"[VELMORA]", "1ST = 1", "2ND = 1", "3RD = 1"}, with([](SetupValues& s) {
         // 1ST, 2ND and 3RD set places 1 to 3; place 0 belongs to TIA and stays at its default of
         // 1000000.
         s.GainChain = {1000000, 1, 1, 1};
       })},
      {"USB 1.5 rounds to 2", {"[VELMORA]", "USB = 1.5, ABC"}, with([](SetupValues& s) {
         s.UsbIndex = 2;
         s.UsbSerial = "ABC";
       })},
      {"USB 2.5 rounds to 2", {"[VELMORA]", "USB = 2.5,  FT12 "}, with([](SetupValues& s) {
         // A half goes to the even neighbour: 1.5 gave 2 in the row above, and 2.5 gives 2 as
         // well, where rounding halves up would give 3.
         s.UsbIndex = 2;
         s.UsbSerial = "FT12";
       })},
      {"USB without a comma keeps the whole line as serial", {"[VELMORA]", "USB = 3"}, with([](SetupValues& s) {
         s.UsbIndex = 3;
         s.UsbSerial = "USB = 3";
       })},
      {"serial is all after the first comma", {"[VELMORA]", "USB = 0, A1, B2"}, with([](SetupValues& s) {
         s.UsbSerial = "A1, B2";
       })},
      {"key words in any case, the first letters decide",
       {"[VELMORA]", "uax = 0.02", "voltsx = 0.03"},
       with([](SetupValues& s) {
         s.UaOffset = 0.02;
         s.VoltsOffset = 0.03;
       })},
      {"later line wins", {"[VELMORA]", "UA = 0.02", "UA = 0.03"}, with([](SetupValues& s) { s.UaOffset = 0.03; })},
      {"blanks around lines are ignored", {"   [VELMORA]   ", "   UA = 0.04   "}, with([](SetupValues& s) {
         s.UaOffset = 0.04;
       })},
      {"unknown lines are ignored", {"[VELMORA]", "GAIN = 7", "; comment", "UA = 0.02"}, with([](SetupValues& s) {
         s.UaOffset = 0.02;
       })},
      // The scratch array lives for the whole read: a key line without a
      // number applies the value left by the line before.
      {"key line without a number reuses the previous value",
       {"[VELMORA]", "TIA = 300000", "3RD = "},
       with([](SetupValues& s) {
         s.GainChain[0] = 300000;
         // The reused 300000 is not 1, so the stage gets 10, just as a stage gain of 5 does.
         s.GainChain[3] = 10;
       })},
      {"key line without a number reuses 1", {"[VELMORA]", "1ST = 1", "3RD ="}, with([](SetupValues& s) {
         s.GainChain[1] = 1;
         s.GainChain[3] = 1;
       })},
      {"first key line without a number applies 0", {"[VELMORA]", "VOLTS ="}, with([](SetupValues& s) {
         // The scratch value does not outlive a read: the 1 used by the row before would give 0.1
         // here after limiting.
         s.VoltsOffset = 0;
       })},
      {"hexadecimal and tabs", {"[VELMORA]", "USB = &H10, S", "TIA = 2\t00000"}, with([](SetupValues& s) {
         s.UsbIndex = 16;
         s.UsbSerial = "S";
         // The tab inside the number is skipped, so the digits on both sides join to 200000.
         s.GainChain[0] = 200000;
       })},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    writeLines(row.lines);
    EXPECT_EQ(read(), row.expected);
  }
}

TEST_F(SetupFileTest, LineFeedAndCrLfEndLinesAsCarriageReturnsDo) {
  // A reader that split at carriage returns alone would take this whole file for one header line
  // and set nothing.
  writeFile("[VELMORA]\nUA = 0.05\nTIA = 2E5\n");  // written by a Linux editor
  EXPECT_EQ(read().UaOffset, 0.05);
  EXPECT_EQ(read().GainChain[0], 2E5);
  writeFile("[VELMORA]\r\nUA = 0.05\r\n");  // carriage return + line feed is one line end
  EXPECT_EQ(read().UaOffset, 0.05);
  writeFile("[VELMORA]\rUA = 0.05\rTIA = 2E5\r");  // as the shipped sample, exactly as before
  EXPECT_EQ(read().GainChain[0], 2E5);
}

TEST_F(SetupFileTest, RereadKeepsValuesTheFileNoLongerNames) {
  writeLines({"[VELMORA]", "UA = 0.05", "VOLTS = 0.02"});
  SetupValues s = read();
  writeLines({"[VELMORA]", "VOLTS = 0.03"});
  // The second read goes into the same values as the first, so UA, no longer in the file, keeps
  // 0.05.
  sbrReadSetup(s, paths());
  EXPECT_EQ(s.UaOffset, 0.05);
  EXPECT_EQ(s.VoltsOffset, 0.03);
}

// Failures restore every default, also those set by earlier lines, and never
// leave a half-applied file.
TEST_F(SetupFileTest, FailuresRestoreAllDefaults) {
  // These values are neither defaults nor in the files below, so a result of 0.07 would mean
  // "kept" and 0.05 "half applied". Each row reads into a fresh copy of them.
  SetupValues start;
  start.UaOffset = 0.07;
  start.GainChain[0] = 250000;
  struct Row {
    const char* name;
    std::string bytes;
  };
  // The USB rows sit at the edges of a signed 16-bit number: 32767.5 rounds to the even 32768, one
  // above the top, and -32769 is one below the bottom. The 32768 characters are likewise one more
  // than a line may have.
  const std::vector<Row> rows = {
      {"USB number outside 16 bits", "[VELMORA]\rUA = 0.05\rUSB = 40000, X\rTIA = 2E5\r"},
      {"USB number just outside", "[VELMORA]\rUSB = 32767.5\r"},
      {"negative USB number outside", "[VELMORA]\rUSB = -32769\r"},
      {"over-long line", "[VELMORA]\rUA = 0.05\r" + std::string(32768, 'x') + "\r"},
      {"multi-megabyte line", "[VELMORA]\rUA = 0.05\r" + std::string(5 << 20, '1')},
      {"number too large for a double", "[VELMORA]\rUA = 0.05\rTIA = 1E999\r"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile(row.bytes);
    EXPECT_EQ(read(start), SetupValues{});
  }
}

TEST_F(SetupFileTest, MissingOrUnusableFileRestoresDefaults) {
  SetupValues start;
  start.UsbSerial = "changed";
  EXPECT_EQ(read(start), SetupValues{}) << "no file";

  // Linux lets a folder be opened for reading and fails only at the read itself, so this is a
  // different path from a missing file.
  fs::create_directory(setupPath());
  EXPECT_EQ(read(start), SetupValues{}) << "a folder where the file should be";
  fs::remove(setupPath());

  // Root may read a file whatever its mode. The skip leaves the test at this point, after the two
  // cases above have been checked.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: an unreadable file cannot be made";
  writeLines({"[VELMORA]", "UA = 0.05"});
  fs::permissions(setupPath(), fs::perms::none);
  EXPECT_EQ(read(start), SetupValues{}) << "unreadable file";
}

TEST_F(SetupFileTest, OddBytesAreReadWithoutHarm) {
  struct Row {
    const char* name;
    std::string bytes;
    double ua;
  };
  // An empty file counts as read and keeps 0.07, unlike a missing one. In the NUL row the number
  // ends at the NUL, giving 0.0 instead of 0.05; as that also differs from 0.07, the line was
  // applied.
  const std::vector<Row> rows = {
      {"empty file keeps the values held", "", 0.07},
      {"NUL bytes inside a line", std::string("[VELMORA]\rUA = 0.0") + '\0' + "5\r", 0.0},
      {"binary bytes", std::string("\xff\xfe\r[VELMORA]\r\x01\x02UA=1\rUA = 0.03\r\x80\x81"), 0.03},
      {"only carriage returns", std::string(1000, '\r'), 0.07},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile(row.bytes);
    SetupValues start;
    start.UaOffset = 0.07;
    EXPECT_DOUBLE_EQ(read(start).UaOffset, row.ua);
  }
}

// The report behind the messages: a missing file, one that cannot be read,
// and the line that failed, told apart; a file read whole says whether it
// names the device.
TEST_F(SetupFileTest, TheReportTellsAMissingFileFromAFailingLine) {
  using Outcome = SetupReport::Outcome;
  // About ten million characters, of which the report is expected to quote the first 60 followed
  // by three dots.
  const std::string longLine = "TIA = 1" + std::string(10 << 20, '0');
  struct Row {
    const char* name;
    std::optional<std::string> bytes;  // nothing: no file
    Outcome result;
    // True once a USB line has been accepted, even if a later line fails; a USB line that fails
    // itself does not count.
    bool namesUsb;
    // Counted from 1 with the header included; 0 when no line failed.
    int line;
    std::string lineText;
    std::string why;
    SetupUsb usb;
  };
  const std::vector<Row> rows = {
      {"no file", std::nullopt, Outcome::Missing, false, 0, "", "", SetupUsb::NoFile},
      {"a whole file", "[VELMORA]\rUSB = 0, ABC\rUA = 0.01\r", Outcome::Read, true, 0, "", "", SetupUsb::Named},
      {"no USB key", "[VELMORA]\rUA = 0.01\r", Outcome::Read, false, 0, "", "", SetupUsb::NoUsbKey},
      {"an exponent beyond a double", "[VELMORA]\rUSB = 0, ABC\rUA = 1e999\r", Outcome::BadLine, true, 3, "UA = 1e999",
       "number out of range", SetupUsb::Unusable},
      {"a USB place outside 16 bits", "[VELMORA]\nUSB = 99999\n", Outcome::BadLine, false, 2, "USB = 99999",
       "value outside 16 bits", SetupUsb::Unusable},
      {"a 10 MB line", "[VELMORA]\r\n" + longLine + "\r\n", Outcome::BadLine, false, 2, longLine.substr(0, 60) + "...",
       "line longer than 32767 characters", SetupUsb::Unusable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the file of the row before, so that a row without bytes really finds none; removing a
    // missing file is no error.
    fs::remove(setupPath());
    if (row.bytes) writeFile(*row.bytes);
    const SetupReport report = readSetupReport(paths());
    EXPECT_EQ(report.Result, row.result);
    EXPECT_EQ(report.NamesUsb, row.namesUsb);
    EXPECT_EQ(report.Line, row.line);
    EXPECT_EQ(report.LineText, row.lineText);
    EXPECT_EQ(report.Why, row.why);
    EXPECT_EQ(setupUsbKey(paths()), row.usb);
  }
  fs::remove(setupPath());
  // A folder in the file's place must be reported as Unreadable with its reason, not as Missing.
  fs::create_directories(setupPath());
  EXPECT_EQ(readSetupReport(paths()).Result, Outcome::Unreadable);
  EXPECT_EQ(readSetupReport(paths()).Why, "it is a folder");
  EXPECT_EQ(setupUsbKey(paths()), SetupUsb::Unusable);
  fs::remove(setupPath());
}

}  // namespace
