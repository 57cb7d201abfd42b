// The system information lines from a source that feeds any codes, the
// table texts, the memory format, the print zones and the Linux parsers.
#include <gtest/gtest.h>

#include <QLocale>
#include <functional>

#include "windows/SysinfoM.hpp"
#include "windows/Twips.hpp"

namespace velmora {
namespace {

// Feeds SysinfoM with codes and figures that a test can change, so its lines can be checked
// without depending on the machine. The module asks the source anew for each list of lines, and a
// changed field therefore shows in the next list. Later tests check the formatting helpers with
// plain numbers and the Linux parsers with literal texts. One test joins the module to the real
// Linux source and looks just for values that hold on a suitable test machine.
class FakeSource : public SystemSource {
 public:
  std::string win = "/usr", sys = "/lib/x86_64-linux-gnu", exe = "/opt/velmora/Velmora";
  std::optional<OsVersionRecord> ver = OsVersionRecord{6, 1, 0, 0, "Linux"};
  // Total and available bytes: 17179869184 / 1048576 = 16384 MB, and 8589934592 / 1048576 = 8192
  // MB.
  std::optional<MemoryRecord> mem = MemoryRecord{17179869184ull, 8589934592ull};
  std::optional<SystemInfoRecord> info = SystemInfoRecord{8, 8664};
  // An optional without a value stands for a figure the system could not give, which the module
  // shows as an empty value.
  std::optional<int> kb = 4, fkeys = 12;
  std::string sep = ",";
  int memoryCalls = 0;

  std::string windowsDirectory() override { return win; }
  std::string systemDirectory() override { return sys; }
  std::string exeName() override { return exe; }
  std::optional<OsVersionRecord> version() override { return ver; }
  // Counts the queries, also those answered with no value, for the test that expects fresh figures
  // on each paint.
  std::optional<MemoryRecord> memory() override {
    ++memoryCalls;
    return mem;
  }
  std::optional<SystemInfoRecord> systemInfo() override { return info; }
  // Selector 0 asks for the keyboard code; other selectors get the number of function keys.
  std::optional<int> keyboardType(int which) override { return which == 0 ? kb : fkeys; }
  std::string groupSeparator() override { return sep; }
};

// Fixes the complete list, including the two blank lines at the top and the trailing blank in the
// "FreeMem: " label. The tests below address lines by position in this list, so a line added or
// moved here shifts their indexes.
TEST(SysinfoLines, LabelsInOrderWithTheirValues) {
  FakeSource source;
  SysinfoM module(source);
  const std::vector<SysInfoLine> expected = {
      {"", ""},
      {"", ""},
      {"WinDIR:", "/usr"},
      {"SysDir:", "/lib/x86_64-linux-gnu"},
      {"EXEName:", "/opt/velmora/Velmora"},
      {"WinVer:", "Linux   [6.1 Build 0]"},
      {"Processor:", "AMD x86/64"},
      {"Cores:", "8"},
      {"PhysMem:", "16,384 MB"},
      {"FreeMem: ", "8,192 MB"},
      {"KBType:", "Enhanced 101 or 102 key keyboard"},
      {"FKeys:", "12"},
  };
  const auto lines = module.infoLines();
  // Stops here on a wrong length, because the loop indexes both lists with one counter.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(expected[i].Label);
    EXPECT_EQ(lines[i].Label, expected[i].Label);
    EXPECT_EQ(lines[i].Value, expected[i].Value);
  }
}

// The line is a zero-based position in infoLines, with the blank lines counted: 5 is WinVer, 6
// Processor, 8 PhysMem and 10 KBType.
struct ValueRow {
  const char* name;
  std::function<void(FakeSource&)> setup;
  std::size_t line;
  std::string value;
};

// Each row changes one part of a default source and checks one value, so a failure points at one
// code or format.
TEST(SysinfoLines, ValuesForFedCodes) {
  const std::vector<ValueRow> rows = {
      {"processor 8664",
       [](FakeSource& s) {
         s.info = SystemInfoRecord{4, 8664};
       },
       6, "AMD x86/64"},
      {"processor 586",
       [](FakeSource& s) {
         s.info = SystemInfoRecord{1, 586};
       },
       6, "Pentium Class"},
      {"unknown processor code leaves the value empty",
       [](FakeSource& s) {
         // The label still has its line; just the value is empty, so the positions of the later
         // lines do not move.
         s.info = SystemInfoRecord{2, 12345};
       },
       6, ""},
      {"cores from the same record",
       [](FakeSource& s) {
         // The cores come through although the processor code is 0, so the count does not depend
         // on a known processor.
         s.info = SystemInfoRecord{64, 0};
       },
       7, "64"},
      {"keyboard code 0 is special", [](FakeSource& s) { s.kb = 0; }, 10, "Special keyboard"},
      {"keyboard code 7 is special", [](FakeSource& s) { s.kb = 7; }, 10, "Special keyboard"},
      {"keyboard code 1", [](FakeSource& s) { s.kb = 1; }, 10, "PC 83 key keyboard"},
      {"keyboard code 3", [](FakeSource& s) { s.kb = 3; }, 10, "AT 84 key keyboard"},
      {"no keyboard known: empty", [](FakeSource& s) { s.kb.reset(); }, 10, ""},
      {"no function key count known: empty", [](FakeSource& s) { s.fkeys.reset(); }, 11, ""},
      {"Windows 9x family",
       [](FakeSource& s) {
         s.ver = OsVersionRecord{4, 0, 950, 1, ""};
       },
       5, "Windows9x   [4.0 Build 950]"},
      {"NT family, build cut to 16 bits",
       [](FakeSource& s) {
         // The sum is 84581, which does not fit in 16 bits; its low 16 bits are 19045. The name in
         // the record is not shown for this platform, which has a text of its own.
         s.ver = OsVersionRecord{10, 0, 0x10000u + 19045u, 2, "ignored"};
       },
       5, "Windows NT   [10.0 Build 19045]"},
      {"unknown platform without a name: no prefix",
       [](FakeSource& s) {
         s.ver = OsVersionRecord{5, 2, 7, 9, ""};
       },
       5, "[5.2 Build 7]"},
      {"memory above 4 GB with the locale's separator",
       [](FakeSource& s) {
         // 0x180000000 is 6442450944 bytes, and divided by 1048576 that is 6144 MB. The value
         // needs more than 32 bits, so a cut to the low half would show 2048 instead.
         s.mem = MemoryRecord{0x180000000ull, 0};
         s.sep = ".";
       },
       8, "6.144 MB"},
      {"no memory figures: empty", [](FakeSource& s) { s.mem.reset(); }, 9, ""},
      {"long folder cut to 255 characters", [](FakeSource& s) { s.win = std::string(300, 'a'); }, 2,
       std::string(255, 'a')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new source for each row keeps one row's change out of the next.
    FakeSource source;
    row.setup(source);
    SysinfoM module(source);
    const auto lines = module.infoLines();
    ASSERT_LT(row.line, lines.size());
    EXPECT_EQ(lines[row.line].Value, row.value);
  }
}

// Two lists cause two memory queries: nothing is kept from the first list, and the total and free
// lines of one list share a single query.
TEST(SysinfoLines, EveryPaintQueriesAfresh) {
  FakeSource source;
  SysinfoM module(source);
  EXPECT_EQ(module.infoLines()[9].Value, "8,192 MB");
  source.mem = MemoryRecord{17179869184ull, 1048576ull * 1000};
  EXPECT_EQ(module.infoLines()[9].Value, "1,000 MB");
  EXPECT_EQ(source.memoryCalls, 2);
}

// The halves are joined as high * 4294967296 + low, with both read as unsigned. One step of the
// high half is 4096 MB, so high = 4 gives 16384 MB and high = 256 gives 1048576 MB.
TEST(SysinfoFormats, Megabytes) {
  struct Row {
    const char* name;
    std::int32_t high;
    std::int32_t low;
    const char* sep;
    const char* text;
  };
  // Exact halves go to the even neighbour: 2621440 bytes are 2.5 MB and 1572864 bytes are 1.5 MB,
  // and both show as 2 MB. Plain rounding up would show 3 for the first.
  const Row rows[] = {
      {"zero shows one digit", 0, 0, ",", "0 MB"},
      {"below a thousand has no separator", 0, 512 * 1048576, ",", "512 MB"},
      {"low half with its top bit set reads unsigned", 0, static_cast<std::int32_t>(0x80000000u), ",", "2,048 MB"},
      {"16 GiB", 4, 0, ",", "16,384 MB"},
      {"1 TiB groups twice", 256, 0, ",", "1,048,576 MB"},
      {"high half with its top bit set", static_cast<std::int32_t>(0x80000000u), 0, ",", "8,796,093,022,208 MB"},
      {"half a megabyte rounds to even (down)", 0, 2621440, ",", "2 MB"},
      {"one and a half rounds to even (up)", 0, 1572864, ",", "2 MB"},
      {"German separator", 4, 0, ".", "16.384 MB"},
      {"narrow no-break space separator", 4, 0, "\u202f", "16\u202f384 MB"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(megabytesText(row.high, row.low, row.sep), row.text);
  }
  // The overload for a whole 64-bit count must agree with the halves 4 and 0 from the table.
  EXPECT_EQ(megabytesText(std::uint64_t{17179869184ull}, ","), "16,384 MB");
}

// The signed 32-bit value keeps its bits and is read as unsigned: -1 becomes 4294967295, while
// values from 0 up stay as they are.
TEST(SysinfoFormats, UnsignedAndPrintZonesAndCentring) {
  EXPECT_EQ(fntUnsigned(-1), 4294967295.0);
  EXPECT_EQ(fntUnsigned(static_cast<std::int32_t>(0x80000000u)), 2147483648.0);
  EXPECT_EQ(fntUnsigned(12), 12.0);

  struct Zone {
    const char* name;
    int x;
    int zone;
    int next;
  };
  // The next position is the first zone start strictly after x. With zones of 98, x = 158 gives
  // 196, but x = 196 already lies on a start and gives 294.
  const Zone zones[] = {
      {"line start goes to the second zone", 0, 98, 98},
      {"label inside the second zone: value at the third", 98 + 60, 98, 196},
      {"text ending on a zone start moves one zone on", 196, 98, 294},
      {"text longer than a zone skips to the zone after it", 98 + 120, 98, 294},
  };
  for (const auto& z : zones) {
    SCOPED_TRACE(z.name);
    EXPECT_EQ(nextPrintZone(z.x, z.zone), z.next);
  }

  struct Centre {
    const char* name;
    double screen;
    double window;
    int pos;
  };
  // Half the difference is cut toward zero: 12361 / 2 = 6180.5 gives 6180, and -15 / 2 = -7.5
  // gives -7, where rounding down would give -8.
  const Centre centres[] = {
      {"even difference", 15360, 3000, 6180},
      {"odd difference drops the remainder", 15361, 3000, 6180},
      {"window larger than the screen rounds toward zero", 3000, 3015, -7},
  };
  for (const auto& c : centres) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(centredPos(c.screen, c.window), c.pos);
  }
}

// The parsers take text as an argument, so they are checked here without reading the machine's own
// files.
TEST(SysinfoLinux, Parsers) {
  const auto mem = LinuxSystemSource::parseMeminfo(
      "MemTotal:       16318084 kB\nMemFree:         1000 kB\nMemAvailable:   9000000 kB\n");
  ASSERT_TRUE(mem.has_value());
  EXPECT_EQ(mem->TotalPhys, 16318084ull * 1024);
  // The available figure comes from MemAvailable, not from the much smaller MemFree in the same
  // text. The kB values are multiplied by 1024.
  EXPECT_EQ(mem->AvailPhys, 9000000ull * 1024);
  EXPECT_EQ(LinuxSystemSource::parseMeminfo("garbage").has_value(), false);

  struct Machine {
    const char* machine;
    std::uint32_t code;
  };
  // The "i?86" names give the class by their digit, with i686 counted as 586.
  for (const Machine& m : {Machine{"x86_64", 8664}, Machine{"i686", 586}, Machine{"i486", 486}, Machine{"aarch64", 0},
                           Machine{"mips64", 4000}}) {
    SCOPED_TRACE(m.machine);
    EXPECT_EQ(LinuxSystemSource::processorCode(m.machine), m.code);
  }

  // The third number of the release becomes the build, and what follows it is dropped:
  // "6.1.0-18-amd64" gives build 0, not 18.
  const OsVersionRecord v = LinuxSystemSource::parseRelease("Linux", "6.1.0-18-amd64");
  EXPECT_EQ(versionText(v), "Linux   [6.1 Build 0]");
  EXPECT_EQ(versionText(LinuxSystemSource::parseRelease("Linux", "5.15.123")), "Linux   [5.15 Build 123]");

  struct Model {
    const char* model;
    std::optional<int> code;
    std::optional<int> fkeys;
  };
  // Code 0 and no code are different results. "macintosh" is a known model of a special kind
  // without a key count, while an empty model gives neither figure.
  for (const Model& m : {Model{"pc105", 4, 12}, Model{"pc104", 4, 12}, Model{"jp106", 7, 12},
                         Model{"macintosh", 0, std::nullopt}, Model{"", std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(m.model);
    EXPECT_EQ(LinuxSystemSource::keyboardCode(m.model), m.code);
    EXPECT_EQ(LinuxSystemSource::functionKeys(LinuxSystemSource::keyboardCode(m.model)), m.fkeys);
  }
  // The quotes are removed and the comment and the other settings are passed over. Without an
  // XKBMODEL line the result is empty, which keyboardCode turns into no code.
  EXPECT_EQ(LinuxSystemSource::modelFromDefaults("# c\nXKBMODEL=\"pc105\"\nXKBLAYOUT=\"de\"\n"), "pc105");
  EXPECT_EQ(LinuxSystemSource::modelFromDefaults("XKBLAYOUT=us\n"), "");
}

// The keyboard model is passed in, so the last two lines are fixed. The other values depend on the
// machine and are checked for a fragment or a prefix.
TEST(SysinfoLinux, RealSourceOnThisMachine) {
  LinuxSystemSource source([] { return std::string("pc105"); });
  SysinfoM module(source);
  const auto lines = module.infoLines();
  // Depends on the name of the test binary: renaming it in the build makes this check fail.
  EXPECT_NE(lines[4].Value.find("windows_logic_tests"), std::string::npos) << lines[4].Value;
  EXPECT_EQ(lines[5].Value.rfind("Linux   [", 0), 0u) << lines[5].Value;
  EXPECT_NE(lines[8].Value.find(" MB"), std::string::npos) << lines[8].Value;
  EXPECT_NE(lines[7].Value, "0");
  EXPECT_EQ(lines[10].Value, "Enhanced 101 or 102 key keyboard");
  EXPECT_EQ(lines[11].Value, "12");
}

// The locales are built explicitly, so the result does not follow the settings of the machine that
// runs the test.
TEST(SysinfoLinux, GroupSeparatorFollowsTheLocale) {
  struct Row {
    const char* name;
    QLocale locale;
    const char* sep;
  };
  const Row rows[] = {
      {"C locale", QLocale::c(), ","},
      {"German", QLocale(QLocale::German, QLocale::Germany), "."},
      {"English", QLocale(QLocale::English, QLocale::UnitedStates), ","},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LinuxSystemSource::groupSeparatorOf(row.locale), row.sep);
    EXPECT_EQ(megabytesText(std::uint64_t{17179869184ull}, LinuxSystemSource::groupSeparatorOf(row.locale)),
              std::string("16") + row.sep + "384 MB");
  }
}

}  // namespace
}  // namespace velmora
