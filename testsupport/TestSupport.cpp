/*
 * Implements the temporary folder's file access and two polling helpers: waitUntil checks a
 * condition while running the event loop, and retryUntil repeats an action, each time using
 * waitUntil to wait for its effect.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <csignal>

namespace testsupport {

TempProgramFolder::TempProgramFolder() {
    dir_.setAutoRemove(true);
}

QString TempProgramFolder::path() const {
    return dir_.path() + "/";
}

void TempProgramFolder::write(const QString& name, const QByteArray& bytes) const {
    QFile f(file(name));
    // If the file cannot be opened, nothing is written and no error is reported.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QByteArray TempProgramFolder::read(const QString& name) const {
    QFile f(file(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!cond()) {
        // After the deadline, cond is checked once more, so it still counts if it came true during
        // the last sleep.
        if (deadline.hasExpired())
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

bool retryUntil(const std::function<bool()>& act, const std::function<bool()>& seen,
                std::chrono::milliseconds timeout, std::chrono::milliseconds each) {
    QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        const bool done = act();
        // If act fails, act is retried after 200 ms; if it succeeds, the wait is each, capped at
        // the time left (3 s each with 1 s left waits 1 s).
        if (waitUntil(seen, done ? std::min(each, std::chrono::milliseconds(deadline.remainingTime()))
                                 : std::chrono::milliseconds(200)))
            return true;
    }
    return seen();
}

} // namespace testsupport
