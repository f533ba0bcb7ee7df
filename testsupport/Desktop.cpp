/*
 * Starts openbox and, optionally, trayer on a test's Xvfb display and then answers questions about
 * what they show. The constructor runs its steps as one && chain, so the first failing step writes
 * error_ and the steps after it never run. startOne treats a program as up once the X selection it
 * announces has an owner. framesNewWindows then remaps a probe window until the window manager
 * frames it. Each query opens its own Xlib connection or runs xprop or xdotool, and none of them
 * changes error_.
 */
#include "Desktop.h"

#include "TestSupport.h"

#include <QRegularExpression>

#include <csignal>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport {

namespace {

// Copies the process environment with every DISPLAY entry replaced, so helper programs reach the
// test's server and not the user's own display.
QStringList displayEnvironment(const XServer& x) {
    QStringList env = QProcess::systemEnvironment();
    env.erase(
        std::remove_if(env.begin(), env.end(), [](const QString& v) { return v.startsWith("DISPLAY="); }),
        env.end());
    return env << "DISPLAY=" + x.display();
}

// Only stdout is read, and a helper that runs past 5 s is killed, so both a hang and a silent
// helper come back as an empty string.
QString run(const XServer& x, const QString& program, const QStringList& args) {
    QProcess p;
    p.setEnvironment(displayEnvironment(x));
    p.start(program, args);
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Sends SIGTERM and gives the process 3 s to exit before SIGKILL, with another 3 s wait after
// that.
void stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

} // namespace

Desktop::Desktop(const XServer& x, bool withTray) : x_(x) {
    if (!x.running()) {
        error_ = "no X server: " + x.error();
        return;
    }
    // Each announces itself by taking its selection: the window manager of screen 0, then the tray.
    if (startOne(wm_, "openbox", {"--sm-disable"}, "WM_S0") && framesNewWindows() && withTray)
        startOne(tray_, "trayer",
                 {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                  "--SetDockType", "true"},
                 "_NET_SYSTEM_TRAY_S0");
}

Desktop::~Desktop() {
    stop(tray_);
    // A stopped window manager keeps SIGTERM pending, so without this SIGCONT stop() would wait
    // the full 3 s and then kill it.
    pauseWindowManager(false);
    stop(wm_);
}

bool Desktop::startOne(QProcess& p, const QString& program, const QStringList& args,
                       const QString& selection) {
    p.setEnvironment(displayEnvironment(x_));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(5000)) {
        error_ = program + " cannot be started";
        return false;
    }
    // xdotool cannot read selections; the owner shows in a property neither sets, so ask X directly.
    Display* d = XOpenDisplay(x_.display().toLocal8Bit().constData());
    if (!d) {
        error_ = "cannot open " + x_.display();
        return false;
    }
    const Atom atom = XInternAtom(d, selection.toLatin1().constData(), False);
    // The wait also ends when the program exits. In that case ok is false and the program's merged
    // output explains the failure in error_.
    const bool owned =
        waitUntil([&] { return p.state() != QProcess::Running || XGetSelectionOwner(d, atom) != None; },
                  std::chrono::seconds(15));
    // The state is checked again here because waitUntil can return true just because the process
    // has ended.
    const bool ok = owned && p.state() == QProcess::Running && XGetSelectionOwner(d, atom) != None;
    XCloseDisplay(d);
    if (!ok)
        error_ = program + " did not start: " + QString::fromUtf8(p.readAll());
    return ok;
}

// The window manager takes its selection as it begins to start up; a window mapped before it has
// started up can stay unmapped for good, unframed. A window of the test's is mapped (again each
// second) until the window manager frames it.
bool Desktop::framesNewWindows() {
    Display* d = XOpenDisplay(x_.display().toLocal8Bit().constData());
    if (!d) {
        error_ = "cannot open " + x_.display();
        return false;
    }
    const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 16, 16, 0, 0, 0);
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    // The first lambda remaps the probe window and the second checks for it to carry WM_STATE of
    // type WM_STATE. Only that property, set when the window manager frames the window, ends the
    // loop before 30 s pass.
    const bool framed = retryUntil(
        [&] {
            XUnmapWindow(d, probe);
            XMapWindow(d, probe);
            XFlush(d);
            return true;
        },
        [&] {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            const bool has = XGetWindowProperty(d, probe, wmState, 0, 2, False, wmState, &type, &format,
                                                &items, &after, &data) == Success &&
                             type == wmState;
            if (data)
                XFree(data);
            return has;
        },
        std::chrono::seconds(30), std::chrono::seconds(1));
    XDestroyWindow(d, probe);
    XCloseDisplay(d);
    if (!framed)
        error_ = "the window manager frames no window: " + QString::fromUtf8(wm_.readAll());
    return framed;
}

QString Desktop::property(const QString& id, const QString& name) const {
    // The id "root" maps to xprop -root, and any other id is passed on as -id.
    return run(x_, "xprop", id == "root" ? QStringList{"-root", name} : QStringList{"-id", id, name});
}

QString Desktop::wmState(const QString& id) const {
    const QRegularExpressionMatch m =
        QRegularExpression("window state: (\\w+)").match(property(id, "WM_STATE"));
    return m.hasMatch() ? m.captured(1) : QString();
}

QRect Desktop::geometry(const QString& id) const {
    QByteArray out;
    if (!x_.xdotool({"getwindowgeometry", "--shell", id}, &out))
        return {};
    QRect r;
    for (const QByteArray& line : out.split('\n')) {
        // A line without '=' makes indexOf return -1, and mid(0) keeps the whole line, but only
        // the four known prefixes are used. moveLeft and moveTop keep the size and setWidth keeps
        // the left edge, so the order of the lines does not matter.
        const int v = line.mid(line.indexOf('=') + 1).toInt();
        if (line.startsWith("X="))
            r.moveLeft(v);
        else if (line.startsWith("Y="))
            r.moveTop(v);
        else if (line.startsWith("WIDTH="))
            r.setWidth(v);
        else if (line.startsWith("HEIGHT="))
            r.setHeight(v);
    }
    return r;
}

QString Desktop::activeWindow() const {
    const QRegularExpressionMatch m =
        QRegularExpression("window id # (0x[0-9a-f]+)").match(property("root", "_NET_ACTIVE_WINDOW"));
    bool ok = false;
    // The id is returned in decimal, the form xdotool prints. For example, 0x1a00007 becomes
    // "27262983".
    const qulonglong id = m.hasMatch() ? m.captured(1).toULongLong(&ok, 16) : 0;
    return ok ? QString::number(id) : QString();
}

QString Desktop::trayIcon(const QString& className) const {
    // The tray takes the icon's window into its own: the program's one mapped window that has no
    // WM_STATE, as no window manager frames it.
    QByteArray out;
    if (!x_.xdotool({"search", "--onlyvisible", "--classname", className}, &out))
        return {};
    for (const QString& id : QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts)) {
        const QSize size = x_.windowSize(id);
        // A candidate must be unframed (no WM_STATE), have a non-empty size and be at most 64 by
        // 64 pixels.
        if (wmState(id).isEmpty() && !size.isEmpty() && size.width() <= 64 && size.height() <= 64)
            return id;
    }
    return {};
}

QImage Desktop::grab() const {
    Display* d = XOpenDisplay(x_.display().toLocal8Bit().constData());
    if (!d)
        return {};
    const Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    QImage out;
    if (XGetWindowAttributes(d, root, &a)) {
        if (XImage* img = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap)) {
            out = QImage(a.width, a.height, QImage::Format_RGB32);
            for (int y = 0; y < a.height; ++y)
                for (int x = 0; x < a.width; ++x) {
                    const unsigned long p = XGetPixel(img, x, y);
                    // Red is taken from bits 16–23, green from 8–15 and blue from 0–7 of each
                    // 24-bit pixel of the Xvfb screen.
                    out.setPixel(x, y, qRgb((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
                }
            XDestroyImage(img);
        }
    }
    XCloseDisplay(d);
    return out;
}

void Desktop::pauseWindowManager(bool paused) {
    if (wm_.state() == QProcess::Running)
        ::kill(static_cast<pid_t>(wm_.processId()), paused ? SIGSTOP : SIGCONT);
}

int countPixels(const QImage& image, const QRect& rect, QRgb colour) {
    int n = 0;
    // Parts of rect outside the image are clipped away and count nothing. The 0xFFFFFF mask
    // ignores alpha on both sides of the comparison.
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

} // namespace testsupport
