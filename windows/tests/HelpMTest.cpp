// Finding the start page through the help index, the file URL rule and the
// viewer's commands, each case in its own temporary program folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "windows/HelpM.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A program folder of its own: <tmp>/<unique>/Velmora with its Cfg and Hlp folders.
class ProgramFolder {
 public:
  // Random numbers in the root's name keep the cases apart from each other and from folders left
  // by earlier runs. The two subfolders are created empty: a case that needs an index or a start
  // page must write it itself.
  explicit ProgramFolder(const std::string& leaf = "prog") {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("velmora-help-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    folder_ = root_ / leaf;
    fs::create_directories(folder_ / "VelmoraCfg");
    fs::create_directories(folder_ / "VelmoraHlp");
  }
  // The error_code form reports a failed removal without throwing. An exception leaving a
  // destructor would end the whole test program.
  ~ProgramFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The executable path is captured by value, so the rule does not depend on this object after the
  // call. No such executable is created; just its path is given to the rule.
  PathRule rule() const {
    const std::string exe = (folder_ / "Velmora").string();
    return PathRule([exe] { return exe; });
  }
  std::string path(const std::string& rel) const { return (folder_ / rel).string(); }
  // An ofstream does not create missing folders, so the parents are made first. Binary mode keeps
  // carriage returns and line feeds exactly as the case wrote them, which the line-end cases
  // depend on.
  void write(const std::string& rel, const std::string& text) const {
    fs::create_directories(fs::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary) << text;
  }
  std::string index() const { return "VelmoraCfg/Velmora.hlp"; }
  std::string page() const { return "VelmoraHlp/Velmora.htm"; }
  // The temporary path is expected to be absolute, so its own leading slash becomes the third one
  // of the URL.
  std::string url(const std::string& rel) const { return "file://" + path(rel); }

 private:
  fs::path root_;
  fs::path folder_;
};

// A POSIX path brings the third slash with it, while a path that starts with a drive letter needs
// it added. Both therefore end up with three slashes after "file:".
TEST(HelpUrl, PathToUrl) {
  struct Row {
    const char* name;
    const char* path;
    const char* url;
  };
  const Row rows[] = {
      {"absolute POSIX path gets no fourth slash", "/home/lab/VelmoraHlp/Velmora.htm",
       "file:///home/lab/VelmoraHlp/Velmora.htm"},
      {"spaces stay unescaped", "/home/lab/my docs/Velmora.htm", "file:///home/lab/my docs/Velmora.htm"},
      {"Windows path: backslashes become slashes", "C:\\Apps\\VelmoraHlp\\Velmora.htm",
       "file:///C:/Apps/VelmoraHlp/Velmora.htm"},
      {"empty path gives empty URL", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fntPathToUrl(row.path), row.url);
  }
}

// The setup runs on an empty program folder before the index is read, and expectedRel is relative
// to that folder.
struct IndexRow {
  const char* name;
  std::function<void(const ProgramFolder&)> setup;
  std::string expectedRel;  // the page that must be chosen; empty: none
};

// Each row gets a fresh folder, reads the index once and compares the complete URL, so a right
// page in a wrong folder would fail too.
TEST(HelpIndex, StartPageChoice) {
  const auto withPage = [](const ProgramFolder& f) { f.write(f.page(), "<html>default</html>"); };
  const std::vector<IndexRow> rows = {
      {"no index, default page exists", withPage, "VelmoraHlp/Velmora.htm"},
      {"index names an existing page",
       [&](const ProgramFolder& f) {
         // The default page exists as well, so the result shows that the index takes precedence
         // over it. The lines end in a lone carriage return here.
         withPage(f);
         f.write("manual/start.htm", "x");
         f.write(f.index(), "[HELP]\rFILE = " + f.path("manual/start.htm") + "\r");
       },
       "manual/start.htm"},
      {"index names a missing page: default instead",
       [&](const ProgramFolder& f) {
         withPage(f);
         f.write(f.index(), "[HELP]\r\nFILE = " + f.path("manual/none.htm") + "\r\n");
       },
       "VelmoraHlp/Velmora.htm"},
      {"FILE line outside the help section is ignored",
       [&](const ProgramFolder& f) {
         withPage(f);
         // The page named outside the section really exists. Without it the default would be
         // chosen anyway and the row would say nothing about sections.
         f.write("other.htm", "x");
         f.write(f.index(), "FILE = " + f.path("other.htm") + "\r[HELP]\r");
       },
       "VelmoraHlp/Velmora.htm"},
      {"header of another section ends the help section",
       [&](const ProgramFolder& f) {
         withPage(f);
         // As in the row before, the named page exists, so the second header must be the reason
         // for ignoring it.
         f.write("other.htm", "x");
         f.write(f.index(), "[HELP]\r[MORE]\rFILE = " + f.path("other.htm") + "\r");
       },
       "VelmoraHlp/Velmora.htm"},
      {"last FILE line wins, any letter case, blanks around",
       [&](const ProgramFolder& f) {
         // Both pages exist and there is no default page. Taking the first FILE line would give
         // a.htm, and a parser that is strict about case, blanks or the text after the header
         // would give no page.
         f.write("a.htm", "x");
         f.write("b.htm", "x");
         f.write(f.index(),
                 "  [help] notes\r  file=" + f.path("a.htm") + "\r  File   =   " + f.path("b.htm") + "   \r");
       },
       "b.htm"},
      {"line-feed line ends are read too",
       [&](const ProgramFolder& f) {
         f.write("lf.htm", "x");
         f.write(f.index(), "[HELP]\nFILE = " + f.path("lf.htm") + "\n");
       },
       "lf.htm"},
      {"FILE naming a folder is not a page",
       [&](const ProgramFolder& f) {
         // The folder named in the index does exist, so a test for mere existence would accept it;
         // the entry has to be a file.
         withPage(f);
         f.write(f.index(), "[HELP]\rFILE = " + f.path("VelmoraHlp") + "\r");
       },
       "VelmoraHlp/Velmora.htm"},
      {"neither file exists: no page", [](const ProgramFolder&) {}, ""},
      {"index names a missing page and no default: no page",
       [](const ProgramFolder& f) { f.write(f.index(), "[HELP]\rFILE = /nonexistent/x.htm\r"); }, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ProgramFolder folder;
    row.setup(folder);
    HelpM help(folder.rule());
    help.sbrReadHelpIndex();
    // An expected "no page" is compared with an empty string directly, because url("") would give
    // the URL of the program folder.
    EXPECT_EQ(help.HelpUrl(), row.expectedRel.empty() ? std::string() : folder.url(row.expectedRel));
  }
}

// Complements the URL table by taking a blank through the whole lookup: program folder, default
// page and finished URL.
TEST(HelpIndex, FolderWithSpacesKeepsThemInTheUrl) {
  ProgramFolder folder("my program");
  folder.write(folder.page(), "x");
  HelpM help(folder.rule());
  help.sbrReadHelpIndex();
  EXPECT_EQ(help.HelpUrl(), "file://" + folder.path("VelmoraHlp/Velmora.htm"));
  EXPECT_NE(help.HelpUrl().find("my program/"), std::string::npos) << help.HelpUrl();
}

// The relative name is resolved against the working directory, which is the program folder just
// while the index is read. It is put back before HelpUrl is asked, so the URL has to have been
// made absolute during the read. Putting it back also keeps later cases from running inside a
// folder that has been removed.
TEST(HelpIndex, RelativeFileIsShownFromTheFolderItWasFoundIn) {
  ProgramFolder folder;
  folder.write("rel/page.htm", "x");
  folder.write(folder.index(), "[HELP]\rFILE = rel/page.htm\r");
  const fs::path before = fs::current_path();
  fs::current_path(folder.path(""));
  HelpM help(folder.rule());
  help.sbrReadHelpIndex();
  fs::current_path(before);
  EXPECT_EQ(help.HelpUrl(), "file://" + (fs::path(folder.path("")) / "rel/page.htm").string());
}

// A browser stand-in with a real history.
class FakeBrowser : public HelpView {
 public:
  std::vector<std::string> history;
  // Index of the shown entry in history; -1 means that nothing has been loaded yet.
  int at = -1;
  bool visible = false;
  bool unloaded = false;
  int backs = 0, forwards = 0;

  // Drops the entries after the current one before adding the new page, as a browser does. With
  // three entries and at = 0, the history is cut to one entry, grows to two, and at becomes 1.
  void navigate(const std::string& url) override {
    history.resize(static_cast<std::size_t>(at + 1));
    history.push_back(url);
    ++at;
  }
  // Counts the call even when there is nothing to go back to, so a test can tell a command that
  // was held back from one that had no effect.
  void goBack() override {
    ++backs;
    if (at > 0) --at;
  }
  void goForward() override {
    ++forwards;
    // Moves forward just while a later entry exists, so at stays a valid index into history.
    if (at + 1 < static_cast<int>(history.size())) ++at;
  }
  std::string locationUrl() const override { return at >= 0 ? history[static_cast<std::size_t>(at)] : ""; }
  void showForm() override { visible = true; }
  void hideForm() override { visible = false; }
  void refreshForm() override {}
  void unloadForm() override { unloaded = true; }
};

// The start values are the opposite of what is expected: the browser is visible and enabled is
// inverted. The checks can pass only if sbrInitHelp hides the viewer and reports the menu state
// itself, and the call count shows that it reports once.
TEST(HelpCommands, InitEnablesTheMenuOnlyWithAPage) {
  struct Row {
    const char* name;
    bool page;
    bool enabled;
    std::string location;
  };
  for (const Row& row : {Row{"page found: enabled and loaded hidden", true, true, "VelmoraHlp/Velmora.htm"},
                         Row{"no page: disabled, nothing loaded", false, false, ""}}) {
    SCOPED_TRACE(row.name);
    ProgramFolder folder;
    if (row.page) folder.write(folder.page(), "x");
    HelpM help(folder.rule());
    FakeBrowser browser;
    browser.visible = true;
    help.setView(&browser);
    int calls = 0;
    bool enabled = !row.enabled;
    help.setMenuEnabler([&](bool on) {
      ++calls;
      enabled = on;
    });
    help.sbrInitHelp();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(enabled, row.enabled);
    EXPECT_EQ(browser.visible, false);
    EXPECT_EQ(browser.locationUrl(), row.location.empty() ? "" : folder.url(row.location));
  }
}

// The steps share one browser history, so their order matters: each one starts from the page the
// step before left behind.
TEST(HelpCommands, BackForwardHomeAndOpen) {
  ProgramFolder folder;
  folder.write(folder.page(), "x");
  HelpM help(folder.rule());
  FakeBrowser browser;
  help.setView(&browser);

  help.openDocumentation();  // nothing shown yet: the start page first
  EXPECT_EQ(browser.visible, true);
  EXPECT_EQ(browser.locationUrl(), help.HelpUrl());

  help.onMenuBack();  // on the start page: does nothing
  EXPECT_EQ(browser.backs, 0);

  help.onMenuForward();  // no forward history: harmless
  // Unlike Back on the start page, Forward is passed on, and the browser decides that there is
  // nowhere to go.
  EXPECT_EQ(browser.forwards, 1);
  EXPECT_EQ(browser.locationUrl(), help.HelpUrl());

  browser.navigate("file:///elsewhere.htm");  // the user follows a link
  help.onMenuBack();
  EXPECT_EQ(browser.backs, 1);
  EXPECT_EQ(browser.locationUrl(), help.HelpUrl());

  help.onMenuForward();
  EXPECT_EQ(browser.locationUrl(), "file:///elsewhere.htm");

  browser.visible = false;  // closed on another page, opened again: that page stays
  help.openDocumentation();
  EXPECT_EQ(browser.locationUrl(), "file:///elsewhere.htm");

  // The start page is reached from another page without stepping through the history.
  help.onMenuHome();
  EXPECT_EQ(browser.locationUrl(), help.HelpUrl());

  help.sbrUnloadHelp();
  EXPECT_EQ(browser.unloaded, true);
}

}  // namespace
}  // namespace velmora
