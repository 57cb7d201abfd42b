// The yardstick of the desktop measurements: a bare Qt main window of the
// program's size with a menu bar and a 100 ms timer that does nothing, so that
// the program's own start-up and polling costs can be told from the toolkit's.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle("Bare Qt window");
  window.menuBar()->addMenu("&Exit");
  window.resize(537, 357);
  QTimer tick;
  tick.setInterval(100);
  tick.start();
  window.show();
  return app.exec();
}
