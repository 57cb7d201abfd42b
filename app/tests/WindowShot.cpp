// Screenshots of a window for the X server tests, and the pixels two of them
// differ in per rectangle:
//   velmora_window_shot grab WINDOW_ID OUT.png
//   velmora_window_shot diff A.png B.png X,Y,W,H ...   (one count per line)
//   velmora_window_shot row A.png Y   (the picture's width, then "X RRGGBB" for each non-white pixel of row Y)
// Exit status 0, or 1 with a message.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc >= 4 && std::string_view(argv[1]) == "grab") {
    QGuiApplication app(argc, argv);
    const WId window = std::strtoull(argv[2], nullptr, 0);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(window);
    if (shot.isNull() || !shot.save(argv[3], "PNG")) {
      std::fprintf(stderr, "cannot grab window %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (argc >= 5 && std::string_view(argv[1]) == "diff") {
    const QImage a(argv[2]);
    const QImage b(argv[3]);
    if (a.isNull() || b.isNull() || a.size() != b.size()) {
      std::fprintf(stderr, "pictures missing or of different sizes\n");
      return 1;
    }
    for (int i = 4; i < argc; ++i) {
      const QStringList v = QString(argv[i]).split(',');
      if (v.size() != 4) return 1;
      int differing = 0;
      for (int y = v[1].toInt(); y < v[1].toInt() + v[3].toInt(); ++y)
        for (int x = v[0].toInt(); x < v[0].toInt() + v[2].toInt(); ++x)
          if (a.valid(x, y) && a.pixel(x, y) != b.pixel(x, y)) ++differing;
      std::printf("%d\n", differing);
    }
    return 0;
  }
  if (argc == 4 && std::string_view(argv[1]) == "row") {
    const QImage a(argv[2]);
    const int y = std::atoi(argv[3]);
    if (a.isNull() || y < 0 || y >= a.height()) {
      std::fprintf(stderr, "picture missing or row outside it\n");
      return 1;
    }
    std::printf("%d\n", a.width());
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y) & 0xffffff;
      if (p != 0xffffff) std::printf("%d %06x\n", x, p);
    }
    return 0;
  }
  std::fprintf(stderr,
               "usage: velmora_window_shot grab WINDOW_ID OUT.png | diff A.png B.png X,Y,W,H ... | row A.png Y\n");
  return 1;
}
