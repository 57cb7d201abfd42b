#include "app/CmdWords.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmora;

namespace {

using Words = std::vector<std::string>;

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

TEST(CmdWords, CommandLineJoinsTheArgumentsAfterTheProgramName) {
  const char* argv[] = {"/opt/Velmora", "-usb", "", "x"};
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
  const std::vector<Row> rows = {
      {"nothing", {}, false, false, false, "", "", ""},
      {"plain words are left alone", {"-usb", "", "x"}, false, false, false, "", "", ""},
      {"help", {"--help"}, true, false, false, "", "", ""},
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
      {"file names with blanks stay whole", argumentList(6, kBlankArgv), false, false, true, "/tmp/a scene.txt",
       "/tmp/My Traces/t.bin", "/home/me/My Logs/r.csv"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const OptionsResult r = parseOptions(row.words);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Parsed.Help, row.help);
    EXPECT_EQ(r.Parsed.Version, row.version);
    EXPECT_EQ(r.Parsed.Simulate, row.simulate);
    EXPECT_EQ(r.Parsed.SceneFile, row.scene);
    EXPECT_EQ(r.Parsed.TraceFile, row.trace);
    EXPECT_EQ(r.Parsed.LogFile, row.log);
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
  const std::vector<Row> rows = {
      {{}, false, 5025},       {{"--scpi"}, true, 5025},        {{"--scpi=5100"}, true, 5100},
      {{"--scpi=1"}, true, 1}, {{"--scpi=65535"}, true, 65535}, {{"--simulate", "--scpi=05025"}, true, 5025},
  };
  for (const auto& row : rows) {
    const OptionsResult r = parseOptions(row.words);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Parsed.Scpi, row.scpi) << (row.words.empty() ? "" : row.words.back());
    EXPECT_EQ(r.Parsed.ScpiPort, row.port) << (row.words.empty() ? "" : row.words.back());
  }
}

TEST(Options, ErrorsNameTheWordAndTheKnownOptions) {
  struct Row {
    const char* name;
    Words words;
    std::string named;
  };
  const std::vector<Row> rows = {
      {"unknown option", {"--frobnicate"}, "--frobnicate"},
      {"unknown option after known ones", {"--simulate", "--Help"}, "--Help"},
      {"trace without a file", {"--trace"}, "--trace"},
      {"log followed by an option", {"--log", "--simulate"}, "--log"},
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
    EXPECT_NE(r.Error.find("--version"), std::string::npos) << r.Error;
  }
}

TEST(Options, UsageNamesEveryOption) {
  for (const char* word : {"-usb", "--simulate", "--trace", "--log", "--scpi", "--trend", "--help", "--version"}) {
    EXPECT_NE(usageText().find(word), std::string::npos) << word;
  }
  EXPECT_EQ(versionText().rfind("Velmora ", 0), 0u);
}

}  // namespace
