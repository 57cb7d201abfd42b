/*
 * Checks with table-driven googletest cases how a command line becomes words, options, error texts
 * and a decision on whether a display is needed. Most tests pass a list of words to parseOptions
 * and look at two parts of its result: Error, which is empty on success, and Parsed, which holds
 * the option values. Refused input is matched by a fragment of the error text, so the rest of the
 * wording may change freely. The tests share no state and may run in any order; only the SameFile
 * fixture touches the disk, in a folder of its own.
 */
#include "app/CmdWords.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace velmora;

namespace {

using Words = std::vector<std::string>;

// The rule is one cut per blank, so n blanks give n+1 words, some of them possibly empty: " a "
// has two blanks and gives "", "a", "". The empty line is the exception, giving no words instead
// of one empty word.
TEST(CmdWords, SplitAtEverySingleBlank) {
  struct Row {
    const char* name;
    std::string line;
    Words words;
  };
  const std::vector<Row> rows = {
      {"empty command line gives no words", "", {}},
      {"one word", "-usb", {"-usb"}},
      {"two blanks give an empty word", "a  b", {"a", "", "b"}},
      {"leading and trailing blanks are not trimmed", " a ", {"", "a", ""}},
      {"letter case kept", "-USB -usb", {"-USB", "-usb"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(splitCmdWords(row.line), row.words);
  }
}

// Joining puts one blank between arguments, so the empty argument shows up as two blanks in "-usb
// x", and splitting there restores it. This round trip holds only while no argument contains a
// blank: "a b" would come back as two words.
TEST(CmdWords, CommandLineJoinsTheArgumentsAfterTheProgramName) {
  const char* argv[] = {"/opt/Velmora", "-usb", "", "x"};
  // The count includes the program name, as in main, so 4 joins three arguments and 1 leaves
  // nothing to join.
  EXPECT_EQ(joinedCommandLine(4, argv), "-usb  x");
  EXPECT_EQ(joinedCommandLine(1, argv), "");
  EXPECT_EQ(splitCmdWords(joinedCommandLine(4, argv)), (Words{"-usb", "", "x"}));
}

// Arguments as the shell passes them for quoted file names.
const char* const kBlankArgv[] = {"/opt/Velmora", "--simulate=/tmp/a scene.txt", "--trace", "/tmp/My Traces/t.bin",
                                  "--log",        "/home/me/My Logs/r.csv"};

TEST(Options, KnownWords) {
  struct Row {
    const char* name;
    Words words;
    bool help, version, simulate;
    std::string scene, trace, log;
  };
  // An attached value is everything after the first '=', so "--log=a=b.csv" yields "a=b.csv" and
  // "--trace=--x" yields "--x", although a separate word starting with two dashes is not taken as
  // a file name. The row with blanks goes through argumentList, which keeps each argument whole
  // where joining and splitting would break it up.
  const std::vector<Row> rows = {
      {"nothing", {}, false, false, false, "", "", ""},
      {"plain words are left alone", {"-usb", "", "x"}, false, false, false, "", "", ""},
      {"help", {"--help"}, true, false, false, "", "", ""},
      {"-h is --help", {"-usb", "-h"}, true, false, false, "", "", ""},
      {"version", {"--version"}, false, true, false, "", "", ""},
      {"built-in scene", {"--simulate"}, false, false, true, "", "", ""},
      {"scene file", {"--simulate=scene.txt"}, false, false, true, "scene.txt", "", ""},
      {"trace and log take the next word",
       {"--trace", "t.bin", "-usb", "--log", "r.csv"},
       false,
       false,
       false,
       "",
       "t.bin",
       "r.csv"},
      {"every value after '=' as well",
       {"--simulate=s.scn", "--trace=t.bin", "--log=r.csv"},
       false,
       false,
       true,
       "s.scn",
       "t.bin",
       "r.csv"},
      {"scene file as the next word",
       {"-usb", "--simulate", "/tmp/s.scn", "-usb"},
       false,
       false,
       true,
       "/tmp/s.scn",
       "",
       ""},
      {"a value after '=' keeps its own '='",
       {"--log=a=b.csv", "--trace=--x"},
       false,
       false,
       false,
       "",
       "--x",
       "a=b.csv"},
      {"file names with blanks stay whole", argumentList(6, kBlankArgv), false, false, true, "/tmp/a scene.txt",
       "/tmp/My Traces/t.bin", "/home/me/My Logs/r.csv"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const OptionsResult r = parseOptions(row.words);
    // Checked first, since the parsed fields mean something only when no error was reported.
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Parsed.Help, row.help);
    EXPECT_EQ(r.Parsed.Version, row.version);
    EXPECT_EQ(r.Parsed.Simulate, row.simulate);
    EXPECT_EQ(r.Parsed.SceneFile, row.scene);
    EXPECT_EQ(r.Parsed.TraceFile, row.trace);
    EXPECT_EQ(r.Parsed.LogFile, row.log);
    // No row contains --trend, so the flag has no column here and gets its own call below the
    // loop.
    EXPECT_FALSE(r.Parsed.Trend);
  }
  const OptionsResult trend = parseOptions({"-usb", "--trend", "--simulate"});
  EXPECT_EQ(trend.Error, "");
  EXPECT_TRUE(trend.Parsed.Trend);
  EXPECT_TRUE(trend.Parsed.Simulate);
}

TEST(Options, RemoteControlPort) {
  struct Row {
    Words words;
    bool scpi;
    int port;
  };
  // The port reads 5025 even when --scpi is absent, so Scpi and not the port tells whether remote
  // control is on. Both ends of the range, 1 and 65535, are accepted. "05025" must give 5025: the
  // leading zero may not switch to octal, which would give 2581.
  const std::vector<Row> rows = {
      {{}, false, 5025},
      {{"--scpi"}, true, 5025},
      {{"--scpi=5100"}, true, 5100},
      {{"--scpi=1"}, true, 1},
      {{"--scpi=65535"}, true, 65535},
      {{"--simulate", "--scpi=05025"}, true, 5025},
      {{"--scpi", "17005"}, true, 17005},
      {{"--scpi", "5100", "--trend"}, true, 5100},
  };
  for (const auto& row : rows) {
    const OptionsResult r = parseOptions(row.words);
    EXPECT_EQ(r.Error, "");
    // The first row has no words, and back() on an empty vector is undefined, hence the check
    // before the word is added to the failure message.
    EXPECT_EQ(r.Parsed.Scpi, row.scpi) << (row.words.empty() ? "" : row.words.back());
    EXPECT_EQ(r.Parsed.ScpiPort, row.port) << (row.words.empty() ? "" : row.words.back());
    EXPECT_FALSE(r.Parsed.ScpiAnyUser);  // only this user's programs, unless asked
  }
  EXPECT_TRUE(parseOptions({"--scpi", "--scpi-any-user"}).Parsed.ScpiAnyUser);
  EXPECT_FALSE(parseOptions({"--scpi"}).Parsed.Fast);
  EXPECT_TRUE(parseOptions({"--trend", "--fast"}).Parsed.Fast);
  EXPECT_TRUE(parseOptions({"--high-resolution"}).Parsed.HighResolution);
  // The Prometheus page: the default port on loopback, or the address given.
  const OptionsResult bare = parseOptions({"--metrics"});
  EXPECT_TRUE(bare.Parsed.Metrics);
  // With no address given the host stays empty, so code using MetricsAt has to treat an empty host
  // as the default.
  EXPECT_EQ(bare.Parsed.MetricsAt.Host, "");
  EXPECT_EQ(bare.Parsed.MetricsAt.Port, scpi::kMetricsDefaultPort);
  const OptionsResult given = parseOptions({"--metrics=0.0.0.0:9100"});
  EXPECT_EQ(given.Parsed.MetricsAt.Host, "0.0.0.0");
  EXPECT_EQ(given.Parsed.MetricsAt.Port, 9100);
  EXPECT_FALSE(parseOptions({"--scpi"}).Parsed.Metrics);
  for (const char* wrong : {"--metrics=", "--metrics=host:9100", "--metrics=99999"}) {
    EXPECT_NE(parseOptions({wrong}).Error.find("option --metrics= needs PORT"), std::string::npos) << wrong;
  }
  EXPECT_FALSE(parseOptions({"--fast"}).Parsed.HighResolution);
  // The two modes exclude each other, whatever their order.
  for (const auto& words : {std::vector<std::string>{"--fast", "--high-resolution"},
                            std::vector<std::string>{"--high-resolution", "--trend", "--fast"}}) {
    EXPECT_NE(parseOptions(words).Error.find("exclude each other"), std::string::npos);
  }
  // The name "scpi" is a prefix of "scpi-any-user", so this also makes sure that the hint offers
  // the whole longer option and not just --scpi.
  EXPECT_EQ(parseOptions({"-scpi-any-user"}).Error.find("did you mean --scpi-any-user?") != std::string::npos, true)
      << parseOptions({"-scpi-any-user"}).Error;
}

TEST(Options, ErrorsNameTheWordAndTheKnownOptions) {
  struct Row {
    const char* name;
    Words words;
    std::string named;
  };
  // Option names are case-sensitive, so "--Help" is unknown. An option that needs a file does not
  // swallow a following "--" word: "--log --simulate" is an error, not a log file called
  // "--simulate". Ports are plain decimal digits, so a sign or a hexadecimal prefix is refused, as
  // are 0 and 65536, the values just outside the range.
  const std::vector<Row> rows = {
      {"unknown option", {"--frobnicate"}, "--frobnicate"},
      {"unknown option after known ones", {"--simulate", "--Help"}, "--Help"},
      {"trace without a file", {"--trace"}, "--trace"},
      {"log followed by an option", {"--log", "--simulate"}, "--log"},
      {"empty log file after '='", {"--log="}, "--log="},
      {"empty trace file after '='", {"--trace="}, "--trace="},
      {"empty scene file", {"--simulate="}, "--simulate="},
      {"port without a number", {"--scpi="}, "--scpi="},
      {"port zero", {"--scpi=0"}, "--scpi="},
      {"port above 65535", {"--scpi=65536"}, "--scpi="},
      {"port with a sign", {"--scpi=+5025"}, "--scpi="},
      {"port in hexadecimal", {"--scpi=0x13a1"}, "--scpi="},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const OptionsResult r = parseOptions(row.words);
    EXPECT_NE(r.Error.find(row.named), std::string::npos) << r.Error;
    // No row passes --version itself, so finding it shows that the message goes on to list the
    // known options.
    EXPECT_NE(r.Error.find("--version"), std::string::npos) << r.Error;
  }
}

// No byte of the text would act on a terminal: a line feed only where the
// message itself breaks before the list of options.
bool terminalSafe(const std::string& text) {
  for (const char c : text) {
    // Plain char may be signed, in which case a byte such as 0x9B would compare as negative; the
    // cast makes the limits below work on 0 to 255.
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are refused even in valid UTF-8, so this check suits only messages
    // expected to be pure ASCII. Tab and carriage return fail too.
    if ((byte < 0x20 && c != '\n') || byte == 0x7F || byte >= 0x80) return false;
  }
  return true;
}

TEST(Options, WordsThatWouldBeDroppedAreRefusedWithAHint) {
  struct Row {
    const char* name;
    Words words;
    std::string hint;
  };
  // The hint repeats a value attached with '=', as in "--scpi=5100", but shows a placeholder such
  // as FILE when the value would be the next word. A single-dash form of a known option wins over
  // the general hint: after --simulate, "-trend" suggests --trend, while "-scene.txt" suggests
  // --simulate=FILE. Only the exact "-usb" may follow a bare --simulate; "-USB" is refused there.
  const std::vector<Row> rows = {
      {"single-dash simulate", {"-simulate"}, "did you mean --simulate?"},
      {"single-dash scene file", {"-simulate=a.scn"}, "did you mean --simulate=a.scn?"},
      {"single-dash trace", {"-trace", "t.bin"}, "did you mean --trace FILE?"},
      {"single-dash log", {"-log", "r.csv"}, "did you mean --log FILE?"},
      {"single-dash scpi", {"-scpi"}, "did you mean --scpi?"},
      {"single-dash scpi port", {"-scpi=5100"}, "did you mean --scpi=5100?"},
      {"single-dash trend after -usb", {"-usb", "-trend"}, "did you mean --trend?"},
      {"single-dash headless", {"-headless"}, "did you mean --headless?"},
      {"single-dash fast", {"-fast"}, "did you mean --fast?"},
      {"single-dash high resolution", {"-high-resolution"}, "did you mean --high-resolution?"},
      {"single-dash help", {"-help"}, "did you mean --help?"},
      {"single-dash version", {"-version"}, "did you mean --version?"},
      {"single-dash form right after --simulate is named as such", {"--simulate", "-trend"}, "did you mean --trend?"},
      {"no port as the next word", {"--scpi", "x"}, "did you mean --scpi=PORT?"},
      {"port out of range as the next word", {"--scpi", "70000"}, "did you mean --scpi=PORT?"},
      {"a word with a dash is no scene file", {"--simulate", "-scene.txt"}, "did you mean --simulate=FILE?"},
      {"a word in another case than -usb", {"--simulate", "-USB"}, "did you mean --simulate=FILE?"},
      {"an empty word", {"--scpi", ""}, "did you mean --scpi=PORT?"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const OptionsResult r = parseOptions(row.words);
    EXPECT_NE(r.Error.find(row.hint), std::string::npos) << r.Error;
    EXPECT_NE(r.Error.find("Known options: --help"), std::string::npos) << r.Error;
  }
}

TEST(Options, PlainWordsStayAccepted) {
  struct Row {
    const char* name;
    Words words;
  };
  // These rows mark the other side of the refusals above. A single-dash word is refused only if it
  // matches a long option exactly, so "-simulat", "-tracex" and "-Help" pass. A stray word is
  // accepted when the option before it takes no value or already got one after '='. As the file of
  // --trace or --log, even "-log" or "-trace" is taken literally.
  const std::vector<Row> rows = {
      {"-usb after a bare --simulate keeps its meaning", {"--simulate", "-usb"}},
      {"-usb after a bare --scpi keeps its meaning", {"--scpi", "-usb", "--trend"}},
      {"-usb in another letter case", {"-USB", "-Usb"}},
      {"single-dash words that are no long option", {"-usbx", "-x", "-", "-simulat", "-tracex", "-Help"}},
      {"a word after an option that takes no value", {"--trend", "17005", "--headless", "x"}},
      {"a word after a scene file given with '='", {"--simulate=a.scn", "b"}},
      {"a word after a port given with '='", {"--scpi=5100", "17005"}},
      {"a trace file that looks like a single-dash option", {"--trace", "-log", "--log", "-trace"}},
      {"the toolkit's platform word", {"-platform", "offscreen"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parseOptions(row.words).Error, "");
  }
  EXPECT_TRUE(parseOptions({"--simulate", "-usb"}).Parsed.Simulate);
  // Shows that "-trace" was consumed as the file name; an empty error alone would not prove that.
  EXPECT_EQ(parseOptions({"--trace", "-log", "--log", "-trace"}).Parsed.LogFile, "-trace");
}

TEST(Options, ErrorsShowControlCharactersEscaped) {
  struct Row {
    const char* name;
    Words words;
    std::string shown;
  };
  // Some literals are split because a hexadecimal escape takes in every hex digit that follows:
  // "\x9b2J" in one piece would read 9b2 as a single character. The sequence C2 9B is valid UTF-8
  // for a control character, while 9B alone is invalid; both have to come out as visible escapes.
  const std::vector<Row> rows = {
      {"terminal title in an unknown option", {"--\x1b]0;title\a"}, "unknown option --\\x1B]0;title\\x07"},
      {"escape sequence in a single-dash form",
       {"-scpi=\x1b[2J"},
       "-scpi=\\x1B[2J is not an option: did you mean "
       "--scpi=\\x1B[2J?"},
      {"escape sequence in the word after --scpi", {"--scpi", "\x1b[31mred"}, "the word '\\x1B[31mred'"},
      {"C1 control sequence introducer",
       {"--\xc2\x9b"
        "2J"},
       "unknown option --\\xC2\\x9B2J"},
      {"invalid UTF-8",
       {"--\x9b"
        "2J"},
       "unknown option --\\x9B2J"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string error = parseOptions(row.words).Error;
    EXPECT_NE(error.find(row.shown), std::string::npos) << error;
    // Looks at the whole message, since a word can be quoted more than once, as in the hint for
    // "-scpi=", and each copy has to be escaped.
    EXPECT_TRUE(terminalSafe(error)) << error;
  }
}

TEST(Options, PrintableArgument) {
  struct Row {
    const char* name;
    std::string text, shown;
  };
  // Valid UTF-8 passes unless it encodes a control character: C2 9F is escaped, while C2 A0, just
  // past that range, is kept. Malformed input is escaped byte by byte, and only the bad bytes: E2
  // 82 followed by 'x' keeps the 'x'. C0 AF is an overlong '/', ED A0 80 would be U+D800 and F4 90
  // 80 80 would be U+110000. The text with a NUL needs its explicit length 3, as the string would
  // otherwise end after 'a'.
  const std::vector<Row> rows = {
      {"plain text and blanks unchanged", "/tmp/My Logs/r.csv", "/tmp/My Logs/r.csv"},
      {"tab, line feed, carriage return", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"bell, escape, delete, other controls", "\a\x1b\x7f\x01\x1f", "\\x07\\x1B\\x7F\\x01\\x1F"},
      {"a NUL inside the text", std::string("a\0b", 3), "a\\x00b"},
      {"a backslash is doubled, so that escapes read back", "a\\x1B", "a\\\\x1B"},
      {"valid UTF-8 passes", "Messreihe \xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xac \xc2\xa0",
       "Messreihe \xc3\xa9 "
       "\xe2\x82\xac "
       "\xf0\x9f\x94\xac "
       "\xc2\xa0"},
      {"C1 controls escaped byte by byte", "\xc2\x80\xc2\x9b\xc2\x9f", "\\xC2\\x80\\xC2\\x9B\\xC2\\x9F"},
      {"a lone continuation byte", "a\x9b[2J", "a\\x9B[2J"},
      {"a sequence cut short", "\xe2\x82", "\\xE2\\x82"},
      {"a sequence cut short by an ASCII byte", "\xe2\x82x", "\\xE2\\x82x"},
      {"an overlong form", "\xc0\xaf\xe0\x80\xaf", "\\xC0\\xAF\\xE0\\x80\\xAF"},
      {"a surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"bytes that never start a sequence", "\xf8\xff", "\\xF8\\xFF"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(printableArgument(row.text), row.shown);
  }
}

// Gives each test a fresh folder holding two files, t.bin and other.csv, and an empty folder sub.
// Paths not created here or in the test count as new files.
class SameFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("velmora-cmdwords-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left; a missing folder is not
    // an error.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "sub");
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the test starts.
    std::ofstream(dir_ / "t.bin") << "x";
    std::ofstream(dir_ / "other.csv") << "x";
  }
  // Symbolic links are removed themselves and not followed, so linked folders inside dir_ cause no
  // trouble.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(SameFile, TraceAndLogOnOneFileAreRefusedByAnySpelling) {
  std::filesystem::create_symlink(at("t.bin"), at("link.bin"));
  std::filesystem::create_hard_link(at("t.bin"), at("hard.bin"));
  std::filesystem::create_directory_symlink(at("sub"), at("sublink"));
  struct Row {
    const char* name;
    std::string trace, log;
    bool refused;
  };
  // Existing files can be compared by identity, which is the only way to catch the hard link,
  // whose path shares nothing with t.bin beyond the folder. New files have no identity yet, so
  // their paths must be resolved: "sublink/new.csv" and "sub/new.csv" meet once the folder link is
  // followed. Relative names count from the current folder. The last rows guard against refusing
  // too much, such as equal names in different folders.
  const std::vector<Row> rows = {
      {"one existing file", at("t.bin"), at("t.bin"), true},
      {"one new file", at("new.bin"), at("new.bin"), true},
      {"a dot and a step up", at("t.bin"), at("sub/../././t.bin"), true},
      {"a new file through a step up", at("sub/../new.csv"), at("new.csv"), true},
      {"a symbolic link", at("link.bin"), at("t.bin"), true},
      {"a hard link", at("hard.bin"), at("t.bin"), true},
      {"a new file in a linked folder", at("sublink/new.csv"), at("sub/new.csv"), true},
      {"relative and relative with a dot", "new-velmora.bin", "./new-velmora.bin", true},
      {"relative and absolute", "new-velmora.bin", (std::filesystem::current_path() / "new-velmora.bin").string(),
       true},
      {"two existing files", at("t.bin"), at("other.csv"), false},
      {"two new files", at("new.bin"), at("new.csv"), false},
      {"same name in two folders", at("t.bin"), at("sub/t.bin"), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const OptionsResult r = parseOptions({"--simulate", "--trace", row.trace, "--log", row.log});
    if (row.refused) {
      // The message is expected to quote both paths as the user typed them, not in resolved form.
      EXPECT_NE(r.Error.find("--trace " + row.trace + " and --log " + row.log + " are the same file"),
                std::string::npos)
          << r.Error;
    } else {
      EXPECT_EQ(r.Error, "");
    }
  }
  // Comparing the names must not create the files, neither in the current folder nor in the
  // fixture's.
  EXPECT_FALSE(std::filesystem::exists("new-velmora.bin"));
  EXPECT_FALSE(std::filesystem::exists(at("new.bin")));
}

TEST(Display, WindowSystemPlatforms) {
  struct Row {
    const char* name;
    // Null stands for an unset variable, the way getenv reports it, and is treated like an empty
    // one.
    const char* env;
    Words words;
    bool needed;
  };
  // In a list, one platform that works without a display is enough to need none: "wayland;xcb"
  // needs one, "xcb;offscreen" does not. Text after ':' is an argument and does not change the
  // platform. The -platform word beats the variable and the last one wins; without a name after
  // it, the variable's value stays in force.
  const std::vector<Row> rows = {
      {"unset: the default platform", nullptr, {}, true},
      {"empty: the default platform", "", {"-usb"}, true},
      {"X11", "xcb", {}, true},
      {"Wayland", "wayland", {}, true},
      {"Wayland with EGL", "wayland-egl", {}, true},
      {"a list of window systems", "wayland;xcb", {}, true},
      {"plugin arguments", "xcb:nomitshm", {}, true},
      {"the test platform", "offscreen", {}, false},
      {"minimal", "minimal", {}, false},
      {"a list that falls back to one without a display", "xcb;offscreen", {}, false},
      {"-platform overrides the variable", "xcb", {"-platform", "offscreen"}, false},
      {"-platform asks for X11", "offscreen", {"--simulate", "-platform", "xcb"}, true},
      {"the last -platform counts", nullptr, {"-platform", "xcb", "-platform", "minimal"}, false},
      {"-platform as the last word names nothing", "offscreen", {"-platform"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(needsWindowSystem(row.env, row.words), row.needed);
  }
}

TEST(Display, WaylandLossMessages) {
  EXPECT_TRUE(isWaylandLossMessage("The Wayland connection broke. Did the Wayland compositor die?"));
  EXPECT_TRUE(
      isWaylandLossMessage("The Wayland connection broke during blocking read event. Did the Wayland compositor die?"));
  EXPECT_TRUE(isWaylandLossMessage("The Wayland connection experienced a fatal error: Protocol error"));
  EXPECT_FALSE(isWaylandLossMessage("Wayland does not support QWindow::requestActivate()"));
  // The same phrase behind a category prefix is rejected, so a match has to begin at the start of
  // the message and not just occur somewhere in it.
  EXPECT_FALSE(isWaylandLossMessage("qt.qpa.wayland: The Wayland connection broke"));
}

TEST(Options, SerialNamesTheInstrument) {
  struct Row {
    const char* name;
    Words words;
    std::string serial;  // the serial taken, when accepted
    std::string error;   // a part of the error, when refused
  };
  // The length limit lies between the rows with 15 and 16 characters. Blanks, control characters
  // and non-ASCII bytes are refused, while punctuation is kept. Unlike "-simulate=a.scn", whose
  // hint repeats the value, "-serial=1234" is answered with the placeholder SERIAL.
  const std::vector<Row> rows = {
      {"none given", {"--simulate"}, "", ""},
      {"after '='", {"--serial=12345678"}, "12345678", ""},
      {"as the next word", {"--serial", "FT4ZX91B", "--headless"}, "FT4ZX91B", ""},
      {"the last one counts", {"--serial=A1", "--serial=B2"}, "B2", ""},
      {"fifteen characters", {"--serial=ABCDEFGHIJKLMNO"}, "ABCDEFGHIJKLMNO", ""},
      {"punctuation kept", {"--serial=A.b_c-1/"}, "A.b_c-1/", ""},
      {"empty after '='", {"--serial="}, "", "takes a serial number"},
      {"sixteen characters", {"--serial=ABCDEFGHIJKLMNOP"}, "", "takes a serial number"},
      {"a blank in it", {"--serial=AB 12"}, "", "not 'AB 12'"},
      {"a control character, escaped", {"--serial=AB\x1B"}, "", "not 'AB\\x1B'"},
      {"not UTF-8 safe", {"--serial=\xC3\xA9"}, "", "takes a serial number"},
      {"no word after it", {"--serial"}, "", "needs the instrument's serial number"},
      {"an option after it", {"--serial", "--headless"}, "", "needs the instrument's serial number"},
      {"one dash", {"-serial=1234"}, "", "did you mean --serial=SERIAL?"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const OptionsResult r = parseOptions(row.words);
    // An empty error column marks a row that must be accepted; only then is the serial compared.
    if (row.error.empty()) {
      EXPECT_EQ(r.Error, "");
      EXPECT_EQ(r.Parsed.Serial, row.serial);
    } else {
      EXPECT_NE(r.Error.find(row.error), std::string::npos) << r.Error;
    }
  }
}

// ScpiPort alone cannot tell a bare --scpi from "--scpi=5025", since both give 5025, so
// ScpiPortGiven records whether the user named the port. In the last row the next word is another
// option, so no port was named.
TEST(Options, OnlyANamedScpiPortIsFixed) {
  struct Row {
    Words words;
    bool given;
  };
  const std::vector<Row> rows = {
      {{"--scpi"}, false}, {{"--scpi=5100"}, true}, {{"--scpi", "5100"}, true}, {{"--scpi", "--serial=A"}, false}};
  for (const auto& row : rows) {
    const OptionsResult r = parseOptions(row.words);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Parsed.ScpiPortGiven, row.given) << row.words.back();
  }
}

TEST(Options, UsageNamesEveryOption) {
  // A new option has to be added to this list by hand, or its absence from the usage text goes
  // unnoticed.
  for (const char* word :
       {"-usb", "--simulate", "--trace", "--log", "--scpi", "--scpi-any-user", "--trend", "--headless", "--fast",
        "--high-resolution", "--metrics", "--serial", "--help", "--version"}) {
    EXPECT_NE(usageText().find(word), std::string::npos) << word;
  }
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(versionText().rfind("Velmora ", 0), 0u);
}

}  // namespace
