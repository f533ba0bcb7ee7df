// Run on a real X server (DISPLAY set, platform xcb) by the real-key test: shows a window "KeyProbe"
// with a combo holding "abc" (caret at its start, items "abc" and "xyz") and waits for one key from
// the X server. Writes "ready" once the window shows, then, after the key, one line
// "text=<combo text> presses=<OnKeyPress codes> lists=<pick lists opened>" and exits with 0; exit
// code 1 when no key came within 20 seconds.
#include "QVCommon.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <QWindow>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("KeyProbe");
    window.setGeometry(50, 50, 300, 100);
    TQVCombo combo(&window);
    combo.setGeometry(10, 10, 150, 23);
    TStringList items;
    items.Add("abc");
    items.Add("xyz");
    combo.SetItems(items);
    combo.SetText("abc");
    QString presses;
    int lists = 0;
    bool keyed = false;
    QObject::connect(&combo, &TQVControl::OnKeyPress, [&](TQVControl*, QChar& k) {
        presses += QString::number(k.unicode()) + ",";
        keyed = true;
    });
    QObject::connect(&combo, &TQVControl::OnChange, [&] { keyed = true; });
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* m = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ++lists;
            m->done(0);
        }
    });
    closer.start(5);
    window.show();
    combo.setFocus();
    combo.LineEditor()->setCursorPosition(0);
    QElapsedTimer t;
    t.start();
    bool ready = false;
    while (t.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!ready && window.windowHandle() && window.windowHandle()->isExposed()) {
            ready = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
        if (keyed && QApplication::activeModalWidget() == nullptr) {
            QElapsedTimer settle; // the release and anything the key set off
            settle.start();
            while (settle.elapsed() < 300)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            std::printf("text=%s presses=%s lists=%d\n", combo.Text().toUtf8().constData(),
                        presses.toUtf8().constData(), lists);
            std::fflush(stdout);
            return 0;
        }
    }
    std::printf("no key\n");
    return 1;
}
