// Saves a picture of the whole X screen named by DISPLAY to the file given:
// the tests' screenshot of the host's window, with nothing but Qt.
//   kvt_screen_grab FILE.png
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvt_screen_grab FILE.png\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 1;
  const QPixmap shot = screen->grabWindow(0);
  return !shot.isNull() && shot.save(argv[1], "PNG") ? 0 : 1;
}
