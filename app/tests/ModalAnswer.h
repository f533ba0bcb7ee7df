// Answers a modal window of the program from the test: once a window of type T is the active modal
// window, act runs with it (inside the window's own event loop), once.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

template <class T> class OnModal {
  public:
    explicit OnModal(std::function<void(T&)> act) : act_(std::move(act)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
                timer_.stop();
                done_ = true;
                act_(*w);
            }
        });
        timer_.start(10);
    }
    bool done() const { return done_; }

  private:
    std::function<void(T&)> act_;
    QTimer timer_;
    bool done_ = false;
};

// A left button event of the kind type at pos of w, as a window system sends it.
inline void SendMouse(QWidget* w, QEvent::Type type, QPoint pos) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A drag with the left button from one point of w to another.
inline void Drag(QWidget* w, QPoint from, QPoint to) {
    SendMouse(w, QEvent::MouseButtonPress, from);
    SendMouse(w, QEvent::MouseMove, (from + to) / 2);
    SendMouse(w, QEvent::MouseMove, to);
    SendMouse(w, QEvent::MouseButtonRelease, to);
}
