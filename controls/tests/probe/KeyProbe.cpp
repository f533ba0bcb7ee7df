// Run on a real X server (DISPLAY set, platform xcb) by the real-key test: shows a window "KeyProbe"
// with a combo and waits for what the X server delivers. Writes "ready" once the window shows.
//
// Without arguments the combo holds "abc" (caret at its start, items "abc" and "xyz"), every pick list
// is closed at once, and after one key the probe writes "text=<combo text> presses=<OnKeyPress codes>
// lists=<pick lists opened>".
//
// With the argument "picklist" the combo is empty with the items "item00" to "item29"; the pick list
// a typed key opens stays open for the test's keys and clicks. Once it shows the probe writes
// "open middle=<item at the middle of the form>", once it is closed "text=<combo text>
// lists=<pick lists opened>".
//
// Exits with 0 after its last line, with 1 when nothing came within 20 seconds.
#include "QVCommon.h"
#include "udropdown.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstring>

namespace {
void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool pickList = argc > 1 && std::strcmp(argv[1], "picklist") == 0;
    QWidget window;
    window.setWindowTitle("KeyProbe");
    window.setGeometry(50, 50, 300, 100);
    TQVCombo combo(&window);
    combo.setGeometry(10, 10, 150, 23);
    TStringList items;
    if (pickList) {
        for (int i = 0; i < 30; ++i)
            items.Add(QString("item%1").arg(i, 2, 10, QChar('0')).toStdString());
    } else {
        items.Add("abc");
        items.Add("xyz");
        combo.SetText("abc");
    }
    combo.SetItems(items);
    QString presses;
    int lists = 0;
    bool keyed = false;
    QObject::connect(&combo, &TQVControl::OnKeyPress, [&](TQVControl*, QChar& k) {
        presses += QString::number(k.unicode()) + ",";
        keyed = true;
    });
    QObject::connect(&combo, &TQVControl::OnChange, [&] { keyed = true; });
    QTimer watcher;
    QPointer<QDialog> seen;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* m = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!m || m == seen)
            return;
        if (!pickList) {
            ++lists;
            m->done(0);
            return;
        }
        auto* f = qobject_cast<Tfdropdown*>(m);
        if (!f || !f->windowHandle() || !f->windowHandle()->isExposed() || !f->Edit1->hasFocus())
            return;
        seen = m;
        ++lists;
        QPoint middle = f->ListBox1->viewport()->mapFrom(f, f->rect().center());
        QListWidgetItem* item = f->ListBox1->itemAt(middle);
        say("open middle=" + (item ? item->text() : QString()));
    });
    watcher.start(5);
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
            say("ready");
        }
        if (keyed && QApplication::activeModalWidget() == nullptr) {
            QElapsedTimer settle; // the release and anything the key set off
            settle.start();
            while (settle.elapsed() < 300)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            if (pickList)
                say(QString("text=%1 lists=%2").arg(combo.Text()).arg(lists));
            else
                say(QString("text=%1 presses=%2 lists=%3").arg(combo.Text(), presses).arg(lists));
            return 0;
        }
    }
    say(QApplication::activeModalWidget() ? "still open" : "no key");
    return 1;
}
