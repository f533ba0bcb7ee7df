// A user's desktop on a test's X server: a window manager (openbox) with a system tray (trayer), the
// window manager's view of a window (xprop), and the screen's pixels.
//
//     XServer x;
//     Desktop desk(x);
//     if (!desk.running())
//         GTEST_SKIP() << desk.error().toStdString();
//     prog.setDisplay(&x); ...
//     EXPECT_EQ(desk.wmState(id), "Normal");
#pragma once

#include "ProgramCopy.h"

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>

namespace testsupport {

class Desktop {
  public:
    // Starts openbox, then trayer (unless withTray is false), on the server; running() tells
    // whether they came up. The window manager has come up once it frames a window mapped then.
    explicit Desktop(const XServer& x, bool withTray = true);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool running() const { return error_.isEmpty(); }
    QString error() const { return error_; }

    // The output of xprop for a property of a window ("root" for the root window).
    QString property(const QString& id, const QString& name) const;
    // ICCCM's WM_STATE of a window: "Normal", "Iconic", "Withdrawn", or empty when it has none.
    QString wmState(const QString& id) const;
    // Where a window lies on the screen; empty when it cannot be read.
    QRect geometry(const QString& id) const;
    // The window that has the input focus as the window manager says (_NET_ACTIVE_WINDOW).
    QString activeWindow() const;
    // The icon that the tray holds for the program whose windows carry this WM_CLASS name; empty
    // when there is none (yet).
    QString trayIcon(const QString& className) const;
    // The screen as it is now; null when it cannot be read.
    QImage grab() const;
    // Stops the window manager (SIGSTOP) or lets it go on (SIGCONT); what it is sent meanwhile
    // waits for it.
    void pauseWindowManager(bool paused);

  private:
    bool startOne(QProcess& p, const QString& program, const QStringList& args, const QString& selection);
    bool framesNewWindows();

    const XServer& x_;
    QProcess wm_, tray_;
    QString error_;
};

// Pixels of exactly this colour inside rect of the image.
int countPixels(const QImage& image, const QRect& rect, QRgb colour);

} // namespace testsupport
