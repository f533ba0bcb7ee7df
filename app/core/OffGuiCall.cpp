#include "OffGuiCall.h"

#include "AppLog.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

TCallStop::TCallStop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0)
        qCWarning(lcApp).noquote() << "no eventfd, calls cannot be cancelled:" << std::strerror(errno);
}

TCallStop::~TCallStop() {
    if (fd_ >= 0)
        ::close(fd_);
}

void TCallStop::Signal() {
    const uint64_t one = 1;
    // EAGAIN: the counter is full, a stop is pending anyway.
    if (fd_ >= 0 && ::write(fd_, &one, sizeof one) < 0 && errno != EAGAIN)
        qCWarning(lcApp).noquote() << "a call's stop not signalled:" << std::strerror(errno);
}

void TCallStop::Reset() {
    uint64_t count = 0;
    // EAGAIN: no stop was pending.
    if (fd_ >= 0 && ::read(fd_, &count, sizeof count) < 0 && errno != EAGAIN)
        qCWarning(lcApp).noquote() << "a call's stop not reset:" << std::strerror(errno);
}

bool OnGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

namespace {

// Holds back the user's input to every window but menus, the tray icon (a window of Qt's own that
// the tray holds), windows that ask for it and modal windows opened since it was made (a box, a
// question).
class UserInputBlock : public QObject {
  public:
    UserInputBlock() {
        for (QWidget* w : QApplication::topLevelWidgets())
            before_.emplace_back(w);
        qApp->installEventFilter(this);
    }
    ~UserInputBlock() override { qApp->removeEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (!isUserInput(e) || !watched->isWidgetType())
            return false;
        QWidget* top = static_cast<QWidget*>(watched)->window();
        if (top->windowType() == Qt::Popup || top->inherits("QSystemTrayIconSys") ||
            top->property(kAnswersDuringCall).toBool() || (top->isModal() && !existedBefore(top)))
            return false;
        e->ignore(); // a close from the window manager is refused, not carried out
        return true;
    }

  private:
    bool existedBefore(const QWidget* top) const {
        return std::any_of(before_.begin(), before_.end(),
                           [top](const QPointer<QWidget>& w) { return w == top; });
    }
    static bool isUserInput(const QEvent* e) {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::Drop:
            return true;
        case QEvent::Close:
            return e->spontaneous();
        default:
            return false;
        }
    }

    std::vector<QPointer<QWidget>> before_;
};

} // namespace

bool RunOffGuiThread(const std::function<void()>& work, TCallStop& stop) {
    UserInputBlock block;
    QEventLoop loop;
    QObject ended; // receives the worker's end, on this thread
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            work(); // the call's own errors are its result; what else it raises ends it here
        } catch (const std::exception& e) {
            qCInfo(lcApp) << "call on its worker raised:" << e.what();
        } catch (...) {
            qCInfo(lcApp) << "call on its worker raised";
        }
        done = true;
        QMetaObject::invokeMethod(
            &ended, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    const bool finished = done;
    if (!finished)
        stop.Signal(); // the program is leaving: the call ends at its next wait
    worker.join();
    if (!finished)
        stop.Reset();
    return finished;
}
