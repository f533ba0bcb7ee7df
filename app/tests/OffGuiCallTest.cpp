// A call the user asks for, run off the GUI thread (RunOffGuiThread): the work on a worker while the
// event loop goes on, the user's input kept from the windows that were there but not from a box opened
// meanwhile, and the end of the event loop during the call.
#include "OffGuiCall.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include <poll.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// Work that runs until released (or stopped), noting where it ran.
struct HeldWork {
    TCallStop release;
    std::atomic<bool> onGuiThread{true}, stopped{false};
    std::function<void()> work(TCallStop& stop) {
        return [this, &stop] {
            onGuiThread = OnGuiThread();
            pollfd p[2] = {{release.Fd(), POLLIN, 0}, {stop.Fd(), POLLIN, 0}};
            ::poll(p, 2, 10000);
            stopped = p[1].revents != 0;
        };
    }
};

} // namespace

TEST(TCallStop, ASignalIsSeenUntilItIsReset) {
    TCallStop stop;
    ASSERT_GE(stop.Fd(), 0);
    EXPECT_FALSE(readable(stop.Fd()));
    stop.Signal();
    EXPECT_TRUE(readable(stop.Fd()));
    stop.Reset();
    EXPECT_FALSE(readable(stop.Fd()));
}

// The work runs on a worker; queued events and timers run on the GUI thread meanwhile.
TEST(RunOffGuiThread, TheWorkRunsOnAWorkerWhileTheEventLoopGoesOn) {
    EXPECT_TRUE(OnGuiThread());
    HeldWork held;
    TCallStop stop;
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (++ticks == 5)
            held.release.Signal();
    });
    tick.start(10);
    bool queuedRan = false;
    QMetaObject::invokeMethod(
        qApp, [&] { queuedRan = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(RunOffGuiThread(held.work(stop), stop));
    EXPECT_FALSE(held.onGuiThread);
    EXPECT_FALSE(held.stopped);
    EXPECT_TRUE(queuedRan);
    EXPECT_GE(ticks, 5);
}

// Windows that were there take no mouse and no keys during the call; a box opened meanwhile does.
TEST(RunOffGuiThread, TheUsersInputReachesOnlyWhatOpenedDuringTheCallOrAsksForIt) {
    QWidget window;
    auto* button = new QPushButton("x", &window);
    auto* edit = new QLineEdit(&window);
    edit->move(0, 40);
    window.show();
    // A window that takes the user's input during a call (the progress window's 取消).
    QWidget answering;
    answering.setProperty(kAnswersDuringCall, true);
    auto* cancel = new QPushButton("取消", &answering);
    answering.show();
    int clicks = 0, boxClicks = 0, cancels = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    QObject::connect(cancel, &QPushButton::clicked, [&] { ++cancels; });
    HeldWork held;
    TCallStop stop;
    QTimer::singleShot(20, [&] {
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClicks(edit, "typed");
        QTest::mouseClick(cancel, Qt::LeftButton);
        QDialog box; // a question of the program, during the call
        auto* ok = new QPushButton("ok", &box);
        QObject::connect(ok, &QPushButton::clicked, [&] {
            ++boxClicks;
            box.accept();
        });
        QTimer::singleShot(20, ok, [ok] { QTest::mouseClick(ok, Qt::LeftButton); });
        box.exec();
        held.release.Signal();
    });
    EXPECT_TRUE(RunOffGuiThread(held.work(stop), stop));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(edit->text(), "");
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(boxClicks, 1);
    // After the call the window takes input again.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

// The program leaves its event loop during the call: the call is told to stop, awaited, and reported
// as not finished; the stop is cleared for the next call.
TEST(RunOffGuiThread, LeavingTheEventLoopStopsTheCallAndAwaitsIt) {
    HeldWork held;
    TCallStop stop;
    QTimer::singleShot(20, [] { QCoreApplication::exit(0); });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(RunOffGuiThread(held.work(stop), stop));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "not held until the work's own end";
    EXPECT_TRUE(held.stopped);
    EXPECT_FALSE(readable(stop.Fd()));
    // The application's own loop, run once, takes back its leave for the tests after this one.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
}

// What the work raises ends the work, not the program.
TEST(RunOffGuiThread, WhatTheWorkRaisesEndsItQuietly) {
    TCallStop stop;
    EXPECT_TRUE(RunOffGuiThread([] { throw std::runtime_error("broken"); }, stop));
    EXPECT_TRUE(RunOffGuiThread([] { throw 42; }, stop));
}
