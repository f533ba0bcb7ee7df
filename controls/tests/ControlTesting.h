// Helpers of the control tests: pixels as colour values, mouse events as the window system sends them.
#pragma once

#include "QVVirtual.h"

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace controltest {

// A parameterised case's name as gtest takes it.
inline std::string CaseName(std::string n) {
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}

// The colour ($00BBGGRR) at a pixel of what the widget draws, children included.
inline TColor Pixel(QWidget* w, int x, int y) {
    QImage img = w->grab().toImage();
    return QColorToColor(img.pixelColor(x, y));
}

inline TColor PaletteColor(QWidget* w, QPalette::ColorRole role) {
    return QColorToColor(w->palette().color(role));
}

// The mouse enters w (its parents see the child enter first) or leaves it.
inline void Enter(QWidget* w, QPoint at = {1, 1}) {
    QEnterEvent e(at, w->mapTo(w->window(), at), w->mapToGlobal(at));
    QApplication::sendEvent(w, &e);
}

inline void Leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

inline void Move(QWidget* w, QPoint at) {
    QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A key as an X server delivers it: press and release both carry the key's text, which is "\x7f" for
// Delete, "\b" for Backspace and "\r" for Return (QTest's key clicks carry none for these).
inline void XKeyClick(QWidget* w, Qt::Key key, const QString& text, Qt::KeyboardModifiers mods = {}) {
    QPointer<QWidget> target(w);
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    if (target)
        QApplication::sendEvent(w, &release);
}

// Closes every modal window that opens while it lives and counts them.
struct ModalCounter {
    int opened = 0;
    QTimer probe;
    ModalCounter() {
        QObject::connect(&probe, &QTimer::timeout, [this] {
            if (auto* m = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ++opened;
                m->done(0);
            }
        });
        probe.start(1);
    }
};

// A shown top-level window for controls that need one.
struct Host {
    QWidget window;
    explicit Host(QSize size = {400, 300}, QPoint at = {100, 100}) {
        window.setWindowFlags(Qt::FramelessWindowHint);
        window.setGeometry(QRect(at, size));
    }
    void show() {
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        (void)QTest::qWaitForWindowActive(&window);
    }
};

// Makes w the active window and waits until it stays so (activations arrive late on the offscreen
// platform).
inline bool MakeActive(QWidget* w) {
    for (int i = 0; i < 50; ++i) {
        if (!w->isActiveWindow())
            w->activateWindow();
        QTest::qWait(10);
        if (w->isActiveWindow() && i >= 2)
            return true;
    }
    return w->isActiveWindow();
}

// Runs f once the modal loop that the next call starts is running (the pick lists).
inline void WhenModal(std::function<void(QWidget* modal)> f) {
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [f, poll] {
        if (QWidget* m = QApplication::activeModalWidget()) {
            f(m);
            *poll = nullptr;
        } else {
            QTimer::singleShot(5, *poll);
        }
    };
    QTimer::singleShot(0, *poll);
}

} // namespace controltest
