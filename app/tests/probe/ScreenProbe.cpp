// Run on a real X server (DISPLAY set, platform xcb) by the capture test: shows a window of known
// colours, takes the capture window's picture of the screen and drags a selection over the window.
// Exit code 0 when the picture and the selection hold the window's colours; what failed on stderr.
#include "ScreenShotForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace {

// Red on its left half, blue on its right.
class Target : public QWidget {
  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width() / 2, height()), QColor(255, 0, 0));
        p.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), QColor(0, 0, 255));
    }
};

int failures = 0;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "screen probe: %s\n", what);
        ++failures;
    }
}

void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void mouse(QWidget* w, QEvent::Type type, QPoint pos) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

bool near(QRgb got, QColor want) {
    return std::abs(qRed(got) - want.red()) <= 24 && std::abs(qGreen(got) - want.green()) <= 24 &&
           std::abs(qBlue(got) - want.blue()) <= 24;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Target target;
    target.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    target.setGeometry(40, 30, 200, 100);
    target.show();
    QElapsedTimer t;
    t.start();
    while (!(target.windowHandle() && target.windowHandle()->isExposed()) && t.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    target.repaint();
    QGuiApplication::sync();
    spin(500);

    const ScreenPicture shot = CaptureScreen();
    check(shot.image.size() == QSize(640, 480), "the picture is not of the whole 640 x 480 screen");
    check(shot.geometry == QRect(0, 0, 640, 480), "the screen's geometry is not 0,0 640 x 480");
    if (shot.image.size() == QSize(640, 480)) {
        check(shot.image.pixel(60, 60) == qRgb(255, 0, 0), "the window's red half is not red");
        check(shot.image.pixel(200, 110) == qRgb(0, 0, 255), "the window's blue half is not blue");
        check(qRgb(0, 0, 0) == (shot.image.pixel(400, 300) & 0xffffff | 0xff000000), "the root is not black");
    }

    TfrmScreenShot w; // takes its own picture of the screen, the window above in it
    w.show();
    spin(300);
    mouse(&w, QEvent::MouseButtonPress, QPoint(40, 30));
    mouse(&w, QEvent::MouseMove, QPoint(100, 80));
    mouse(&w, QEvent::MouseMove, QPoint(240, 130));
    mouse(&w, QEvent::MouseButtonRelease, QPoint(240, 130));
    const QImage sel = QImage::fromData(w.jpeg, "JPEG");
    check(sel.size() == QSize(200, 100), "the selection is not 200 x 100");
    if (sel.size() == QSize(200, 100)) {
        check(near(sel.pixel(20, 50), Qt::red), "the selection's left is not red");
        check(near(sel.pixel(180, 50), Qt::blue), "the selection's right is not blue");
    }
    check(!w.isVisible(), "the capture window did not close at button up");
    if (failures == 0)
        std::printf("screen probe: ok\n");
    return failures == 0 ? 0 : 1;
}
