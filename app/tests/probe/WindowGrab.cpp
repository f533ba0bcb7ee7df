// Run on a real X server by the tests that read what a window shows: writes the picture of one
// window (its X id) to a PNG file. Exit code 0 once the file is written.
#include <QApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    bool ok = false;
    const WId id = QByteArray(argv[1]).toULongLong(&ok);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!ok || !screen)
        return 2;
    const QPixmap picture = screen->grabWindow(id);
    return !picture.isNull() && picture.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
