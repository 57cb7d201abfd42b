// Entry point: the "--" options that end the program at once, then start-up.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <cstdio>

#include "app/CmdWords.hpp"

int main(int argc, char** argv) {
  using namespace velmora;
  const auto words = fntSplitCmdWords(fntCommandLine(argc, argv));
  const OptionsResult parsed = fntParseOptions(words);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    return 2;
  }
  if (parsed.options.help) {
    std::fputs(fntUsageText().c_str(), stdout);
    return 0;
  }
  if (parsed.options.version) {
    std::fputs(fntVersionText().c_str(), stdout);
    return 0;
  }
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle("TransImpedance Amplifier Control");
  window.setCentralWidget(new QLabel("Velmora"));
  window.show();
  return app.exec();
}
