/*
 * Checks the helpers of text/StringM.hpp with GoogleTest: finding characters, converting and
 * rounding numbers, cutting input into lines, and building the paths of the program's files. Many
 * tests walk a table of rows and put the row's name into SCOPED_TRACE, so that a failure tells
 * which row it came from. The path tests hand PathRule functions that stand for the program file
 * and the home folder, and the UserFolders fixture backs them with real folders whose modes decide
 * what can be written. The test of a replaced program starts the separate probe program, since
 * that program has to remove its own file while it runs.
 */
#include "text/StringM.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace velmora;

namespace {

// Both searches run on the same text and characters: first is the result wanted from fntFindAny,
// last the one from fntFindLastAny. Positions count from 1, so that 0 is free to mean that nothing
// was found.
struct FindRow {
  const char* name;
  std::string text;
  std::string chars;
  int first;
  int last;
};

TEST(FindAny, FirstAndLastOfAnyCharacter) {
  // The characters are a set, not a word to look for. In "KEY = 1, 2" the first blank is character
  // 4; the comma is character 8, but the blank after it at 9 is the last match.
  const std::vector<FindRow> rows = {
      {"blank after the key word", "KEY = 1, 2", ", ", 4, 9},
      {"empty text", "", ",", 0, 0},
      {"empty characters", "abc", "", 0, 0},
      {"no character occurs", "abc", "xyz", 0, 0},
      {"case matters", "abc", "B", 0, 0},
      {"earliest of several characters", "a=b,c", ",=", 2, 4},
      {"three slashes give the third", "/usr/local/bin/x", "/", 1, 15},
      {"character at the very end", "abc.", ".", 4, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fntFindAny(row.text, row.chars), row.first);
    EXPECT_EQ(fntFindLastAny(row.text, row.chars), row.last);
  }
}

TEST(FindAny, TextOver32767CharactersIsAnOverflowFailure) {
  // The longest text accepted has 32767 characters. One more throws although no "b" occurs in it,
  // so the length counts and not the position that would be returned.
  const std::string longest(32767, 'a');
  EXPECT_EQ(fntFindAny(longest, "b"), 0);
  EXPECT_THROW(fntFindAny(longest + "a", "b"), TextOverflow);
  EXPECT_THROW(fntFindLastAny(longest + "a", "b"), TextOverflow);
  std::array<double, 17> values{};
  // The length of the whole line counts: "A = " and the text make 32771 characters, while the part
  // after the equals alone would still be within the limit.
  EXPECT_THROW(fntParseValues("A = " + longest, values, 16), TextOverflow);
}

TEST(Hex8, EightUpperCaseDigits) {
  // Negative values show their two's complement bits, so -1 gives eight F; small values are filled
  // with zeros on the left to eight digits.
  const std::vector<std::pair<std::int32_t, std::string>> rows = {
      {255, "000000FF"}, {-1, "FFFFFFFF"}, {0x4036001, "04036001"}, {0, "00000000"}, {INT32_MIN, "80000000"}};
  for (const auto& [value, text] : rows) {
    SCOPED_TRACE(value);
    EXPECT_EQ(fntHex8(value), text);
  }
  // This value is above INT32_MAX. Passed as unsigned it keeps all 32 bits and gets no sign.
  EXPECT_EQ(fntHex8(std::uint32_t{0xABCDEF01}), "ABCDEF01");
}

// The token goes to numericValue as it stands. A text without a number is no failure there: its
// expected value is 0.
struct NumberRow {
  const char* name;
  std::string token;
  double value;
};

// The longest start that makes a number counts, and the rest is dropped. "&O19" stops at the 9 and
// gives octal 1, "&HFF" gives 15 * 16 + 15 = 255, and "1\t2.\t5" loses its tabs first and then
// reads as 12.5.
const std::vector<NumberRow> kNumberRows = {
    {"plain integer", "12", 12},
    {"fraction", "1.5", 1.5},
    {"no leading digits", ".5", 0.5},
    {"trailing point", "3.", 3},
    {"negative", "-0.25", -0.25},
    {"explicit plus", "+7", 7},
    {"exponent", "1E6", 1000000},
    {"lower-case exponent with sign", "2.5e-3", 0.0025},
    {"incomplete exponent is cut", "4E", 4},
    {"exponent sign without digits is cut", "4e+", 4},
    {"letters after the number are cut", "12abc", 12},
    {"no number at all", "abc", 0},
    {"sign alone", "-", 0},
    {"point alone", ".", 0},
    {"hexadecimal", "&HFF", 255},
    {"hexadecimal lower case", "&hff", 255},
    {"octal", "&O17", 15},
    {"octal stops at a non-octal digit", "&O19", 1},
    {"ampersand alone", "&", 0},
    {"tabs inside are skipped", "1\t2.\t5", 12.5},
    {"leading tab skipped", "\t3", 3},
    {"second point ends the number", "1.2.3", 1.2},
    {"tiny exponent reads 0", "1E-999", 0},
};

TEST(NumericValue, LongestLeadingDecimalNumber) {
  for (const auto& row : kNumberRows) {
    SCOPED_TRACE(row.name);
    EXPECT_DOUBLE_EQ(numericValue(row.token), row.value);
  }
}

// 1E999 is beyond the largest double, about 1.8E308, and throws; the table above has the opposite
// end, where 1E-999 quietly reads 0.
TEST(NumericValue, HugeExponentIsAnOverflowFailure) { EXPECT_THROW(numericValue("1E999"), TextOverflow); }

// A comma-decimal locale must not change how "." is read.
TEST(NumericValue, PointIsTheSeparatorInACommaDecimalLocale) {
  // A null locale only asks for the present setting and changes nothing.
  const char* before = std::setlocale(LC_NUMERIC, nullptr);
  // Copied into a string, because the next setlocale call may overwrite the text the pointer
  // refers to.
  const std::string saved = before ? before : "C";
  // A failed setlocale leaves the locale as it was, so the skip has nothing to put back.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  EXPECT_DOUBLE_EQ(numericValue("1.5"), 1.5);
  // Under this locale the C library would take the comma as the decimal sign and read 1.5; here
  // the comma has to end the number after the 1.
  EXPECT_DOUBLE_EQ(numericValue("1,5"), 1.0);
  std::array<double, 17> values{};
  EXPECT_EQ(fntParseValues("UA = 0.01", values, 16), 1);
  EXPECT_DOUBLE_EQ(values[1], 0.01);
  // The locale belongs to the whole process, so tests that run later would otherwise get the comma
  // locale too.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// count is the most values the call may read, found the number it has to return. The expected
// values count from 0 here, while fntParseValues fills its array from index 1.
struct ParseRow {
  const char* name;
  std::string line;
  int count;
  int found;
  std::vector<double> values;  // values[1..found]
};

TEST(ParseValues, NumbersAfterTheFirstEquals) {
  // Only the first equals sign splits the line: in "A = 1=2, 3" the tokens are "1=2", read as 1,
  // and "3". Without an equals sign reading starts at the beginning, so "1ST 10" gives 1 and 10. A
  // run of commas and blanks counts as one separator and leaves no empty value.
  const std::vector<ParseRow> rows = {
      {"serial line", "USB = 0, 12345678", 16, 2, {0, 12345678}},
      {"nothing after the equals", "UA =", 16, 0, {}},
      {"blanks only after the equals", "UA =   ", 16, 0, {}},
      {"no equals reads the key word", "1ST 10", 16, 2, {1, 10}},
      {"count limits the values", "TIA = 1E6, 5", 1, 1, {1000000}},
      {"blanks separate", "A = 1 2", 16, 2, {1, 2}},
      {"comma runs separate", "A = 1,,2", 16, 2, {1, 2}},
      {"leading comma skipped", "A = ,1, 2", 16, 2, {1, 2}},
      {"mixed runs of commas and blanks", "HelpF = 1 , , 1320 ,3000", 16, 3, {1, 1320, 3000}},
      {"second equals is part of a token", "A = 1=2, 3", 16, 2, {1, 3}},
      {"word tokens read 0", "A = x, 4", 16, 2, {0, 4}},
      {"more than count values", "A = 1 2 3 4", 3, 3, {1, 2, 3}},
      {"count 0 reads nothing", "A = 1", 0, 0, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Room for indexes 1 to 16, the largest count in the table, and the index 0 that is left out.
    std::array<double, 17> values;
    // No row expects -99, so an element that still holds it was not written.
    values.fill(-99);
    EXPECT_EQ(fntParseValues(row.line, values, row.count), row.found);
    for (int i = 1; i <= row.found; ++i) EXPECT_DOUBLE_EQ(values[i], row.values[i - 1]) << "value " << i;
    // Elements after the last one found keep what they held.
    for (int i = row.found + 1; i < 17; ++i) EXPECT_EQ(values[i], -99) << "value " << i;
  }
}

TEST(Rounding, HalvesGoToTheEvenNeighbour) {
  // Only an exact half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4, while 2.4999 and
  // 2.5001 go to the nearer whole number. The halves in the table are exact in binary, so no
  // rounding error decides them.
  const std::vector<std::pair<double, double>> rows = {{0.5, 0},   {1.5, 2},   {2.5, 2},    {3.5, 4},    {-0.5, 0},
                                                       {-1.5, -2}, {-2.5, -2}, {2.4999, 2}, {2.5001, 3}, {7, 7}};
  for (const auto& [x, r] : rows) {
    SCOPED_TRACE(x);
    EXPECT_EQ(roundHalfEven(x), r);
  }
}

TEST(Rounding, SixteenBitRange) {
  // The range is checked after rounding. 32767.4 rounds to 32767 and fits, 32767.5 rounds to the
  // even 32768 and throws, and -32768.5 rounds to the even -32768 and still fits.
  EXPECT_EQ(toInt16(32767.4), 32767);
  EXPECT_EQ(toInt16(-32768.5), -32768);
  EXPECT_THROW(toInt16(32767.5), TextOverflow);
  EXPECT_THROW(toInt16(-32769), TextOverflow);
  EXPECT_THROW(toInt16(40000), TextOverflow);
}

TEST(CrLines, CarriageReturnEndsALine) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  // A carriage return ends a line and does not separate two, so "a\rb\r" gives two lines and no
  // empty third. Just one line feed after it is swallowed: the second one in "a\r\n\nb\r" starts
  // the next line. The row with the NUL byte gives its length, since a string made from the bare
  // literal would stop at that byte.
  const std::vector<Row> rows = {
      {"carriage returns", "a\rb\r", {"a", "b"}},
      {"line feed after a carriage return belongs to it", "a\r\nb\r\n", {"a", "b"}},
      {"line feed alone does not end a line", "a\nb\nc", {"a\nb\nc"}},
      {"last line without its end", "a\rb", {"a", "b"}},
      {"empty lines", "\r\r", {"", ""}},
      {"empty input", "", {}},
      {"two line feeds keep the second", "a\r\n\nb\r", {"a", "\nb"}},
      {"NUL bytes are characters", std::string("a\0b\r", 4), {std::string("a\0b", 3)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::istringstream in(row.text);
    // Each row has a stream and a reader of its own, so nothing a reader may remember about a
    // carriage return reaches the next row.
    CrLineReader reader(in);
    std::vector<std::string> got;
    std::string line;
    while (reader.next(line)) got.push_back(line);
    // Comparing the whole vectors also catches a line too many, such as an empty one after the
    // last line end.
    EXPECT_EQ(got, row.lines);
  }
}

TEST(CrLines, LineFeedsEndLinesWhenAskedFor) {
  // All the line ends in one text: a line feed ends "a", the pair ends "b" just once, a lone
  // carriage return ends "c", and "d" ends with the input. A pair counted twice would put an empty
  // line between "b" and "c".
  std::istringstream in("a\nb\r\nc\rd");
  CrLineReader reader(in, CrLineReader::LineEnds::AlsoLineFeed);
  std::vector<std::string> got;
  std::string line;
  while (reader.next(line)) got.push_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(CrLines, OverlongLineIsAnOverflowFailure) {
  // The first line has exactly the permitted length without its end, the second is over it.
  std::istringstream in(std::string(32767, 'x') + "\r" + std::string(40000, 'y') + "\r");
  CrLineReader reader(in);
  std::string line;
  EXPECT_TRUE(reader.next(line));
  EXPECT_EQ(line.size(), 32767u);
  // The limit is applied line by line: the first line has already been delivered when the second
  // one throws.
  EXPECT_THROW(reader.next(line), TextOverflow);
}

// exe is what the rule is told about the running program. folder keeps its closing slash, or is
// empty if exe has none; base is the file name without its last extension; setup is the whole path
// built from the two.
struct PathRow {
  const char* name;
  std::string exe;
  std::string folder;
  std::string base;
  std::string setup;
};

TEST(PathRule, DataFilesBesideTheExecutable) {
  // Trace of "/opt/my.tool.exe": the folder ends at the last slash, the name is cut at its last
  // dot to "my.tool", and the setup file becomes "/opt/my.toolCfg/my.tool.stp". A dot before the
  // last slash, as in "v1.2", must not cut anything. A program called VB6.EXE gets a fixed folder
  // and base name instead of its own.
  const std::vector<PathRow> rows = {
      {"program in a folder", "/opt/tools/Velmora", "/opt/tools/", "Velmora", "/opt/tools/VelmoraCfg/Velmora.stp"},
      {"renamed program", "/opt/tools/Amp2", "/opt/tools/", "Amp2", "/opt/tools/Amp2Cfg/Amp2.stp"},
      {"extension dropped", "/opt/Velmora.exe", "/opt/", "Velmora", "/opt/VelmoraCfg/Velmora.stp"},
      {"last dot only", "/opt/my.tool.exe", "/opt/", "my.tool", "/opt/my.toolCfg/my.tool.stp"},
      {"dot in a folder name", "/opt/v1.2/Velmora", "/opt/v1.2/", "Velmora", "/opt/v1.2/VelmoraCfg/Velmora.stp"},
      {"no separator means the current folder", "Velmora", "", "Velmora", "VelmoraCfg/Velmora.stp"},
      {"development environment", "C:/Program Files/VB98/VB6.EXE", "D:/Velmora/_Current/Exe/", "Velmora",
       "D:/Velmora/_Current/Exe/VelmoraCfg/Velmora.stp"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The home folder given here does not exist, so no file of the user's can take the place of
    // the one beside the program.
    const PathRule rule([&] { return row.exe; }, [] { return std::string("/nonexistent-home"); });
    EXPECT_EQ(rule.AppFolder(), row.folder);
    EXPECT_EQ(rule.AppBase(), row.base);
    EXPECT_EQ(rule.fntSetupPath(), row.setup);
  }
  // The configuration and the help index share the Cfg folder, while the help page lies in the Hlp
  // folder next to it.
  const PathRule rule([] { return std::string("/a/Velmora"); });
  EXPECT_EQ(rule.fntCfgPath(), "/a/VelmoraCfg/Velmora.cfg");
  EXPECT_EQ(rule.fntHelpIndexPath(), "/a/VelmoraCfg/Velmora.hlp");
  EXPECT_EQ(rule.fntHelpPagePath(), "/a/VelmoraHlp/Velmora.htm");
}

TEST(InstrumentFolderName, OnlyLettersDigitsAndDashesReachThePath) {
  struct Row {
    const char* name;
    std::string serial;
    std::string folder;
  };
  // Every other byte becomes an underscore and its two hexadecimal digits. "A." therefore turns
  // into "A_2E"; a serial that already reads "A_2E" has its underscore escaped to "A_5F2E", so the
  // two stay apart. The work is done byte by byte, which gives the two-byte letter two escapes.
  const std::vector<Row> rows = {
      {"plain serial", "FT4ZX91B", "FT4ZX91B"},
      {"dash kept", "A-1", "A-1"},
      {"parent folder", "..", "_2E_2E"},
      {"a slash", "a/b", "a_2Fb"},
      {"an underscore is escaped too, so no two serials share a folder", "A_2E", "A_5F2E"},
      {"the escape of a dot differs from it", "A.", "A_2E"},
      {"high bytes", "\xC3\xA9", "_C3_A9"},
      {"empty", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(instrumentFolderName(row.serial), row.folder);
  }
}

TEST(PathRule, AppliedAfreshEachTime) {
  std::string exe = "/one/Velmora";
  // The lambda refers to exe itself, so the assignment below changes what the rule is told. A path
  // kept from the first call would still give "/one/".
  const PathRule rule([&] { return exe; });
  EXPECT_EQ(rule.AppFolder(), "/one/");
  exe = "/two/Velmora";
  EXPECT_EQ(rule.AppFolder(), "/two/");
}

// A folder of its own per test, standing for the program's folder and the
// user's home; removed with everything in it.
class UserFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The process number and the test's name keep runs side by side out of each other's folders.
    root_ = std::filesystem::temp_directory_path() / ("velmora-text-" + std::to_string(::getpid()) + "-" + name);
    // Clears what a run that broke off may have left under the same name.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "opt" / "VelmoraCfg");
    // The etc folder is left out on purpose: the tests that need the administrator's file make it
    // themselves.
    std::filesystem::create_directories(root_ / "home" / "Velmora");
  }
  void TearDown() override {
    // Write permission comes back before the removal, because entries of a folder can only be
    // deleted while the folder is writable. The check for existence is needed since one test
    // removes VelmoraCfg.
    for (const auto& p : {root_ / "opt", root_ / "opt" / "VelmoraCfg"}) {
      if (std::filesystem::exists(p)) std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }
    std::filesystem::remove_all(root_);
  }
  static void touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }
  static void readOnly(const std::filesystem::path& p) {
    // The execute bit stays: on a folder it is the right to reach the files inside, so reading
    // still works and just creating or removing entries fails.
    std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  std::filesystem::path root_;
  // The functions look at root_ when they are called, not when the rule is built, so it does not
  // matter that SetUp assigns root_ later. In order they stand for the program file, the home
  // folder with its closing slash, and the administrator's folder.
  PathRule rule{[this] { return (root_ / "opt" / "Velmora").string(); },
                [this] { return (root_ / "home").string() + "/"; }, [this] { return (root_ / "etc").string(); }};
};

// File modes bind an ordinary user only; the build runs these as one (see
// scripts/as-user.sh), and as root they cannot show anything.
#define SKIP_AS_ROOT() \
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: file modes do not stop writes"

TEST_F(UserFolders, BesideTheProgramWheneverItCanBeWritten) {
  const std::string beside = (root_ / "opt" / "VelmoraCfg").string() + "/";
  const std::string user = (root_ / "home" / "Velmora").string() + "/";
  // The user's files exist here to show that they do not win as long as the folder beside the
  // program can be written.
  touch(root_ / "home" / "Velmora" / "Velmora.stp");
  touch(root_ / "home" / "Velmora" / "Velmora.cfg");
  EXPECT_EQ(rule.userFolder(), user);
  EXPECT_TRUE(rule.besideWritable());
  EXPECT_EQ(rule.fntSetupPath(), beside + "Velmora.stp");
  EXPECT_EQ(rule.cfgLoadPath(), beside + "Velmora.cfg");
  EXPECT_EQ(rule.cfgSavePath(), beside + "Velmora.cfg");
}

TEST_F(UserFolders, UserFolderWhenTheSettingsFolderIsReadOnly) {
  SKIP_AS_ROOT();
  const std::string beside = (root_ / "opt" / "VelmoraCfg").string() + "/";
  const std::string user = (root_ / "home" / "Velmora").string() + "/";
  touch(root_ / "opt" / "VelmoraCfg" / "Velmora.stp");
  readOnly(root_ / "opt" / "VelmoraCfg");
  EXPECT_FALSE(rule.besideWritable());
  // Nothing of the user's yet: the shipped files are read, the save goes home.
  EXPECT_EQ(rule.fntSetupPath(), beside + "Velmora.stp");
  // Velmora.cfg exists in neither folder at this point. Loading falls back to the path beside the
  // program, while saving already goes to the user's folder, so the two paths can differ.
  EXPECT_EQ(rule.cfgLoadPath(), beside + "Velmora.cfg");
  EXPECT_EQ(rule.cfgSavePath(), user + "Velmora.cfg");
  touch(root_ / "home" / "Velmora" / "Velmora.stp");
  touch(root_ / "home" / "Velmora" / "Velmora.cfg");
  // Once the user's folder holds the files, they are read instead of the ones beside the program,
  // though nothing else has changed.
  EXPECT_EQ(rule.fntSetupPath(), user + "Velmora.stp");
  EXPECT_EQ(rule.cfgLoadPath(), user + "Velmora.cfg");
}

TEST_F(UserFolders, WritableFileInAReadOnlyFolderStaysBeside) {
  SKIP_AS_ROOT();
  const std::string beside = (root_ / "opt" / "VelmoraCfg").string() + "/";
  // Made before the folder loses its write permission. The file itself stays writable, and that is
  // enough to count as writable beside the program.
  touch(root_ / "opt" / "VelmoraCfg" / "Velmora.cfg");
  readOnly(root_ / "opt" / "VelmoraCfg");
  EXPECT_TRUE(rule.besideWritable());
  EXPECT_EQ(rule.cfgSavePath(), beside + "Velmora.cfg");
}

// An installed copy never writes beside itself, even where it could (root);
// the setup file is the user's, else the administrator's, else the shipped one.
TEST_F(UserFolders, InstalledCopyKeepsEverythingOfTheUsersInTheirFolder) {
  const std::string beside = (root_ / "opt" / "VelmoraCfg").string() + "/";
  const std::string user = (root_ / "home" / "Velmora").string() + "/";
  const std::string system = (root_ / "etc").string() + "/";
  touch(root_ / "opt" / "VelmoraCfg" / "Velmora.stp");
  touch(root_ / "opt" / "VelmoraCfg" / "Velmora.cfg");
  EXPECT_FALSE(rule.installed());
  // This marker file beside the program is what makes the copy an installed one; its folders keep
  // their modes, so the changes below come from the marker alone.
  touch(root_ / "opt" / "Velmora.installed");
  EXPECT_TRUE(rule.installed());
  EXPECT_FALSE(rule.besideWritable());
  EXPECT_EQ(rule.cfgSavePath(), user + "Velmora.cfg");
  // From here each step adds one file and the setup path moves on: beside the program, then etc,
  // then the user's folder.
  EXPECT_EQ(rule.fntSetupPath(), beside + "Velmora.stp");  // no administrator's file yet
  std::filesystem::create_directories(root_ / "etc");
  touch(root_ / "etc" / "Velmora.stp");
  EXPECT_EQ(rule.fntSetupPath(), system + "Velmora.stp");
  touch(root_ / "home" / "Velmora" / "Velmora.stp");
  touch(root_ / "home" / "Velmora" / "Velmora.cfg");
  EXPECT_EQ(rule.fntSetupPath(), user + "Velmora.stp");
  EXPECT_EQ(rule.cfgLoadPath(), user + "Velmora.cfg");
}

// A copy that is not installed never reads the administrator's file.
TEST_F(UserFolders, PortableCopyReadsNoSystemSetupFile) {
  std::filesystem::create_directories(root_ / "etc");
  // The same file wins in the test above; here the marker of an installed copy is absent, so it is
  // passed over.
  touch(root_ / "etc" / "Velmora.stp");
  EXPECT_EQ(rule.fntSetupPath(), (root_ / "opt" / "VelmoraCfg" / "Velmora.stp").string());
}

TEST_F(UserFolders, NoSettingsFolderBesideAReadOnlyProgram) {
  SKIP_AS_ROOT();
  // With the settings folder gone, the program's own folder decides whether writing beside the
  // program is possible.
  std::filesystem::remove_all(root_ / "opt" / "VelmoraCfg");
  // A writable program folder keeps the file beside it (its save reports the missing folder).
  EXPECT_TRUE(rule.besideWritable());
  readOnly(root_ / "opt");
  EXPECT_FALSE(rule.besideWritable());
  EXPECT_EQ(rule.cfgSavePath(), (root_ / "home" / "Velmora" / "Velmora.cfg").string());
}

TEST(UserConfigHome, FromTheEnvironment) {
  struct Row {
    const char* name;
    const char* xdg;
    const char* home;
    std::string want;
  };
  // A null xdg means that the variable is unset, which is not the same as empty, though both fall
  // back to HOME. The closing slash of "/home/u/" must not be doubled in the result.
  const std::vector<Row> rows = {
      {"XDG_CONFIG_HOME set", "/x/conf", "/home/u", "/x/conf"},
      {"relative XDG_CONFIG_HOME is ignored", "conf", "/home/u", "/home/u/.config"},
      {"empty XDG_CONFIG_HOME is ignored", "", "/home/u/", "/home/u/.config"},
      {"HOME only", nullptr, "/home/u", "/home/u/.config"},
  };
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  // Copied before the loop, because setenv may make the pointer from getenv invalid.
  const std::string keptXdg = savedXdg ? savedXdg : "";
  const char* savedHome = std::getenv("HOME");
  const std::string keptHome = savedHome ? savedHome : "";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.xdg) {
      ::setenv("XDG_CONFIG_HOME", row.xdg, 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    ::setenv("HOME", row.home, 1);
    EXPECT_EQ(userConfigHome(), row.want);
  }
  if (savedXdg) {
    ::setenv("XDG_CONFIG_HOME", keptXdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  if (savedHome) ::setenv("HOME", keptHome.c_str(), 1);
}

TEST(ExeName, DeletedSuffixIsDropped) {
  const auto folder = std::filesystem::temp_directory_path() / ("velmora-exe-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string named = (folder / "Velmora (deleted)").string();
  // Linux adds " (deleted)" to the path of a running program whose file has been removed. This
  // path does not exist, so the ending is taken off.
  EXPECT_EQ(liveExePath("/opt/v/Velmora (deleted)"), "/opt/v/Velmora");
  EXPECT_EQ(liveExePath("/opt/v/Velmora"), "/opt/v/Velmora");
  // One ending at most is removed, since the first of the two may belong to the name.
  EXPECT_EQ(liveExePath("/opt/v/Velmora (deleted) (deleted)"), "/opt/v/Velmora (deleted)");
  // A program really named so keeps its name.
  std::ofstream(named) << "x";
  EXPECT_EQ(liveExePath(named), named);
  std::filesystem::remove_all(folder);
}

// The real program file, copied under a long path and replaced while it runs.
TEST(ExeName, WholePathOfAReplacedProgram) {
  const auto base = std::filesystem::temp_directory_path() / ("velmora-exe-long-" + std::to_string(::getpid()));
  auto folder = base;
  // Six folder names of 60 characters each make the path over 360 characters long, while each name
  // stays below the usual limit of 255.
  for (int i = 0; i < 6; ++i) folder /= std::string(60, static_cast<char>('a' + i));
  std::filesystem::create_directories(folder);
  const auto exe = folder / "Velmora";
  ASSERT_GT(exe.string().size(), 300u);
  // A copy is used because "--replace" deletes the file it runs from.
  std::filesystem::copy_file(VELMORA_EXE_PROBE, exe);
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  struct Row {
    const char* name;
    const char* arg;
  };
  // The order matters: the second run leaves a text file in place of the program, which could not
  // be started again.
  for (const Row row : {Row{"in place", ""}, Row{"replaced while running", "--replace"}}) {
    SCOPED_TRACE(row.name);
    // The single quotes keep the shell from splitting the path should the temporary folder's name
    // hold a blank.
    const std::string command = "'" + exe.string() + "' " + row.arg;
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::array<char, 1024> buf{};
    std::string text;
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), out) != nullptr) text += buf.data();
    // The probe ends with 2 when it cannot remove its own file, so this also tells whether the
    // replacement took place.
    EXPECT_EQ(::pclose(out), 0);
    // Both runs have to print the same two lines: replacing the file must not change the path the
    // program finds.
    EXPECT_EQ(text, exe.string() + "\n" + folder.string() + "/VelmoraCfg/Velmora.cfg\n");
  }
  std::filesystem::remove_all(base);
}

TEST(ExeName, IsThisTestProgram) {
  const std::string exe = fntExeName();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  EXPECT_NE(exe.find("text_tests"), std::string::npos) << exe;
  // Tied to the name the build gives this test program: under another name this check and the one
  // above fail.
  EXPECT_EQ(PathRule().AppBase(), "text_tests");
}

}  // namespace

TEST_F(UserFolders, AnotherInstrumentHasAFolderOfItsOwn) {
  const std::string beside = (root_ / "opt" / "VelmoraCfg").string() + "/";
  // A copy of the fixture's rule, whose functions look at the same root_. The instrument is set on
  // the copy alone, so rule goes on standing for the setup file's own instrument.
  PathRule other = rule;
  other.setInstrument("BBBB0002");
  // Beside the program, whether or not its folder is there yet: the setup
  // file and the manual stay shared, the configuration file is its own.
  for (const bool made : {false, true}) {
    SCOPED_TRACE(made ? "folder made" : "no folder yet");
    if (made) std::filesystem::create_directories(root_ / "opt" / "VelmoraCfg" / "instruments" / "BBBB0002");
    EXPECT_TRUE(other.besideWritable());
    EXPECT_EQ(other.fntSetupPath(), beside + "Velmora.stp");
    EXPECT_EQ(other.fntCfgPath(), beside + "instruments/BBBB0002/Velmora.cfg");
    EXPECT_EQ(other.cfgLoadPath(), beside + "instruments/BBBB0002/Velmora.cfg");
    EXPECT_EQ(other.cfgSavePath(), beside + "instruments/BBBB0002/Velmora.cfg");
    EXPECT_EQ(other.fntHelpPagePath(), rule.fntHelpPagePath());
    // The setup file's own instrument is where it always was.
    EXPECT_EQ(rule.cfgSavePath(), beside + "Velmora.cfg");
  }
}

TEST_F(UserFolders, AnotherInstrumentInTheUserFolderWhenBesideIsReadOnly) {
  SKIP_AS_ROOT();
  const std::string user = (root_ / "home" / "Velmora").string() + "/";
  std::filesystem::create_directories(root_ / "opt" / "VelmoraCfg" / "instruments" / "BBBB0002");
  // Just the instrument's own folder loses its write permission and VelmoraCfg keeps it, so the
  // two rules have to disagree below.
  readOnly(root_ / "opt" / "VelmoraCfg" / "instruments" / "BBBB0002");
  PathRule other = rule;
  other.setInstrument("BBBB0002");
  EXPECT_FALSE(other.besideWritable());
  EXPECT_EQ(other.cfgSavePath(), user + "instruments/BBBB0002/Velmora.cfg");
  // The setup file's own instrument can still write beside the program.
  EXPECT_TRUE(rule.besideWritable());
  // TearDown gives back the permissions of opt and VelmoraCfg only, so this deeper folder gets its
  // own back here.
  std::filesystem::permissions(root_ / "opt" / "VelmoraCfg" / "instruments" / "BBBB0002",
                               std::filesystem::perms::owner_all);
}
