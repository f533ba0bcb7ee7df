// Helpers of the control tests: pixels as colour values, mouse events as the window system sends them.
#pragma once

#include "QVVirtual.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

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

// Runs a script inside the modal window that the next call opens. The script ends by closing the
// window as a user does (a key, a click); a window still open after its script, or open past the
// deadline, fails the test and is closed, so the call that opened it returns instead of hanging.
class ModalScript {
  public:
    explicit ModalScript(std::function<void(QDialog*)> script, int deadlineMs = 10000)
        : script_(std::move(script)), deadlineMs_(deadlineMs) {
        started_.start();
        QObject::connect(&poll_, &QTimer::timeout, [this] { tick(); });
        poll_.start(5);
    }
    bool ran() const { return ran_; }

  private:
    void tick() {
        auto* m = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!m)
            return;
        if (!ran_) {
            ran_ = true;
            QPointer<QDialog> open(m);
            script_(m);
            if (open && open->isVisible()) {
                ADD_FAILURE() << "the window " << open->objectName().toStdString()
                              << " stayed open after its script";
                open->done(0);
            }
        } else if (started_.elapsed() > deadlineMs_) {
            ADD_FAILURE() << "the window " << m->objectName().toStdString() << " stayed open past "
                          << deadlineMs_ << " ms";
            m->done(0);
        }
    }
    std::function<void(QDialog*)> script_;
    int deadlineMs_;
    QElapsedTimer started_;
    QTimer poll_;
    bool ran_ = false;
};

// Any modal window left open for long (a fault that keeps a form or message box open where no test
// script closes it) fails the running test and is closed, so the suite goes on.
class ModalWatchdog : public ::testing::Environment {
  public:
    static constexpr int kLimitMs = 15000;
    void SetUp() override {
        timer_ = std::make_unique<QTimer>();
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { check(); });
        timer_->start(100);
    }
    void TearDown() override { timer_.reset(); }

  private:
    void check() {
        QWidget* m = QApplication::activeModalWidget();
        if (m != seen_) {
            seen_ = m;
            since_.start();
            return;
        }
        if (m && since_.elapsed() > kLimitMs) {
            ADD_FAILURE() << "the modal window " << m->objectName().toStdString() << " stayed open past "
                          << kLimitMs << " ms";
            if (auto* d = qobject_cast<QDialog*>(m))
                d->done(0);
            else
                m->close();
        }
    }
    std::unique_ptr<QTimer> timer_;
    QPointer<QWidget> seen_;
    QElapsedTimer since_;
};

inline const bool kModalWatchdogInstalled = (::testing::AddGlobalTestEnvironment(new ModalWatchdog), true);

// A key pressed and released on the widget that has the keyboard focus, as a keyboard does.
inline void KeyToFocus(Qt::Key key, const QString& text = {}) {
    QWidget* w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr) << "no widget has the focus";
    XKeyClick(w, key, text);
}

// A double click as an X server delivers it to a widget: press, release, double click, release
// (QTest's double click alone is no double click to an item view, which saw no press before it).
inline void DoubleClick(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mousePress(w, button, {}, at);
    QTest::mouseRelease(w, button, {}, at);
    QTest::mouseDClick(w, button, {}, at);
    QTest::mouseRelease(w, button, {}, at);
}

// Mouse sequences a user makes on a control.
enum class Clicks { Left, Right, Middle, LeftReleasedOutside, ReleaseOnly, Double };

inline void MouseSequence(QWidget* w, Clicks c, QPoint at = {3, 3}) {
    QPoint outside(w->width() + 50, at.y());
    switch (c) {
    case Clicks::Left:
        QTest::mouseClick(w, Qt::LeftButton, {}, at);
        break;
    case Clicks::Right:
        QTest::mouseClick(w, Qt::RightButton, {}, at);
        break;
    case Clicks::Middle:
        QTest::mouseClick(w, Qt::MiddleButton, {}, at);
        break;
    case Clicks::LeftReleasedOutside:
        QTest::mousePress(w, Qt::LeftButton, {}, at);
        QTest::mouseRelease(w, Qt::LeftButton, {}, outside);
        break;
    case Clicks::ReleaseOnly:
        QTest::mouseRelease(w, Qt::LeftButton, {}, at);
        break;
    case Clicks::Double:
        DoubleClick(w, at);
        break;
    }
}

// The smallest rectangle of the image within `area` that holds every pixel differing from
// `background` (empty: none).
inline QRect InkRect(const QImage& img, const QRect& area, TColor background) {
    QRect ink;
    QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (QColorToColor(img.pixelColor(x, y)) != background)
                ink |= QRect(x, y, 1, 1);
    return ink;
}

// Pixels of exactly the colour within `area`.
inline int CountColour(const QImage& img, const QRect& area, TColor colour) {
    int n = 0;
    QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += QColorToColor(img.pixelColor(x, y)) == colour;
    return n;
}

// The text box (top-left at `at`, the text's width and height in the font) with a pixel of room
// for the glyphs' side bearings.
inline QRect TextBox(QPoint at, const QFont& font, const QString& text) {
    return QRect(at, QSize(FontTextWidth(font, text), FontTextHeight(font, text))).adjusted(-1, -1, 1, 1);
}

} // namespace controltest
