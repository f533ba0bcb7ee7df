#include "ProgramCopy.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

const QString kHostTool = QStringLiteral(CORVANE_SOURCE_DIR "/tools/netns-host.sh");
const QString kLeakSuppressions = QStringLiteral(CORVANE_SOURCE_DIR "/testsupport/lsan.supp");

// Whether a /proc/PID/net/{udp,tcp} table holds a local socket on port in the given state.
bool socketTableHas(const QString& table, quint16 port, const char* state) {
    QFile f(table);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() > 3 && cols[1].endsWith(local) && cols[3] == state)
            return true;
    }
    return false;
}

QStringList environmentFor(const QString& tmp, const XServer* x) {
    QStringList env;
    for (const QString& v : QProcess::systemEnvironment())
        if (!v.startsWith("QT_QPA_PLATFORM=") && !v.startsWith("DISPLAY=") && !v.startsWith("TMPDIR=") &&
            !v.startsWith("QT_LOGGING_RULES=") && !(x && v.startsWith("LSAN_OPTIONS=")))
            env << v;
    if (x) // a sanitizer build's leak check leaves out what the X11 platform's libraries keep
        env << "QT_QPA_PLATFORM=xcb"
            << "DISPLAY=" + x->display()
            << "LSAN_OPTIONS=suppressions=" + kLeakSuppressions + ":print_suppressions=0";
    else
        env << "QT_QPA_PLATFORM=offscreen";
    env << "TMPDIR=" + tmp << "QT_LOGGING_RULES=corvane.ui.info=true";
    return env;
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// ---- XServer -----------------------------------------------------------------------------

XServer::XServer() {
    // A display number of our own choosing: Xvfb then takes its lock file first and refuses a number
    // in use. (Left to choose, it probes sockets of its own network namespace only, and a server of
    // another namespace loses its socket file.)
    for (int attempt = 0; attempt < 30 && display_.isEmpty(); ++attempt) {
        const int n = 200 + int(QRandomGenerator::global()->bounded(700));
        if (QFile::exists(QString("/tmp/.X%1-lock").arg(n)))
            continue;
        xvfb_.setProcessChannelMode(QProcess::MergedChannels);
        // No reset when its last client leaves: a reset refuses the clients that connect meanwhile.
        xvfb_.start("Xvfb", {":" + QString::number(n), "-noreset", "-nolisten", "tcp", "-screen", "0",
                             "1280x1024x24"});
        if (!xvfb_.waitForStarted(5000)) {
            error_ = "Xvfb cannot be started";
            return;
        }
        display_ = ":" + QString::number(n);
        // The first key from xdotool's keyboard (XTEST) gives the server that device's key map, and
        // each client then binds its keys anew: a window manager drops its key grabs and takes them
        // again one by one, and a key that comes meanwhile passes it by (alt+F4 reaching the window
        // as a plain key). That key is pressed now, before any client, so the map stays as it is.
        if (!waitUntil([&] { return xvfb_.state() != QProcess::Running || xdotool({"getdisplaygeometry"}); },
                       std::chrono::seconds(10)) ||
            xvfb_.state() != QProcess::Running || !xdotool({"key", "shift"})) {
            error_ = "Xvfb " + display_ + ": " + QString::fromUtf8(xvfb_.readAll());
            display_.clear();
            xvfb_.kill();
            xvfb_.waitForFinished(3000);
        }
    }
}

XServer::~XServer() {
    if (xvfb_.state() != QProcess::NotRunning) {
        xvfb_.terminate();
        if (!xvfb_.waitForFinished(3000)) {
            xvfb_.kill();
            xvfb_.waitForFinished(3000);
        }
    }
}

bool XServer::xdotool(const QStringList& args, QByteArray* out, int timeoutMs, QByteArray* err) const {
    QProcess p;
    QStringList env = QProcess::systemEnvironment();
    env << "DISPLAY=" + display_;
    p.setEnvironment(env);
    p.start("xdotool", args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        if (err)
            *err = "timed out";
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QStringList XServer::windows(const QString& titlePattern) const {
    // A search that met a window going away under it (an X error ends xdotool) or that timed out
    // says nothing of the windows sought: it is asked again. Only a quiet failure means "none".
    for (int attempt = 1;; ++attempt) {
        QByteArray out, err;
        if (xdotool({"search", "--onlyvisible", "--name", titlePattern}, &out, 5000, &err))
            return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
        if (err.isEmpty() || attempt == 5)
            return {};
        QThread::msleep(100);
    }
}

bool XServer::pressKeys(const QString& titlePattern, const QStringList& keys) const {
    const QStringList ids = windows(titlePattern);
    if (ids.isEmpty())
        return false;
    // Without a window manager the focus is given directly; the keys then go through XTEST as
    // from a keyboard.
    return xdotool({"windowfocus", ids.first()}) && xdotool(QStringList{"key", "--delay", "50"} + keys);
}

bool XServer::doubleClick(const QString& titlePattern) const {
    const QStringList ids = windows(titlePattern);
    if (ids.isEmpty())
        return false;
    const QSize size = windowSize(ids.first());
    return !size.isEmpty() &&
           xdotool({"mousemove", "--window", ids.first(), QString::number(size.width() / 2),
                    QString::number(size.height() / 2), "click", "--repeat", "2", "--delay", "80", "1"});
}

QSize XServer::windowSize(const QString& id) const {
    QByteArray geometry;
    if (!xdotool({"getwindowgeometry", "--shell", id}, &geometry))
        return {};
    int w = 0, h = 0;
    for (const QByteArray& line : geometry.split('\n')) {
        if (line.startsWith("WIDTH="))
            w = line.mid(6).toInt();
        else if (line.startsWith("HEIGHT="))
            h = line.mid(7).toInt();
    }
    return {w, h};
}

// ---- ProgramCopy -------------------------------------------------------------------------

ProgramCopy::ProgramCopy(const QString& programPath, const TempProgramFolder& folder) {
    program_ = folder.file(QFileInfo(programPath).fileName());
    // A second copy in the same folder runs the same file.
    if (!QFile::exists(program_)) {
        QFile::copy(programPath, program_);
        QFile::setPermissions(program_, QFile::permissions(programPath));
    }
    proc_.setWorkingDirectory(folder.path());
    proc_.setProcessChannelMode(QProcess::MergedChannels);
}

ProgramCopy::~ProgramCopy() {
    if (proc_.state() != QProcess::NotRunning) {
        proc_.kill();
        proc_.waitForFinished(3000);
    }
}

bool ProgramCopy::start(const QStringList& args, bool waitReady) {
    proc_.setEnvironment(environmentFor(tempFolder(), display_));
    out_.clear();
    if (netns_.isEmpty())
        proc_.start(kHostTool, QStringList{program_} + args);
    else
        proc_.start("ip", QStringList{"netns", "exec", netns_, program_} + args);
    if (!proc_.waitForStarted(5000))
        return false;
    if (!waitReady)
        return true;
    return waitUntil([&] { return !running() || (udpBound(8000) && tcpListening(8002)); },
                     std::chrono::seconds(60)) &&
           running();
}

bool ProgramCopy::waitForExit(int ms) {
    bool done = proc_.state() == QProcess::NotRunning || proc_.waitForFinished(ms);
    out_ += proc_.readAll();
    return done;
}

void ProgramCopy::terminate() {
    if (proc_.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(proc_.processId()), SIGTERM);
}

void ProgramCopy::pause(bool paused) {
    if (proc_.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(proc_.processId()), paused ? SIGSTOP : SIGCONT);
}

QByteArray ProgramCopy::output() {
    out_ += proc_.readAll();
    return out_;
}

bool ProgramCopy::logged(const QString& text, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return log().contains(text); }, timeout);
}

QString ProgramCopy::namespaceFile() const {
    if (!netns_.isEmpty())
        return "/run/netns/" + netns_;
    return QString("/proc/%1/ns/net").arg(proc_.processId());
}

bool ProgramCopy::udpBound(quint16 port) {
    return running() && socketTableHas(QString("/proc/%1/net/udp").arg(proc_.processId()), port, "07");
}

bool ProgramCopy::tcpListening(quint16 port) {
    return running() && socketTableHas(QString("/proc/%1/net/tcp").arg(proc_.processId()), port, "0A");
}

bool ProgramCopy::inNamespace(const std::function<void()>& fn) {
    if (!running() && netns_.isEmpty())
        return false;
    NetnsScope in(namespaceFile());
    if (!in.entered())
        return false;
    fn();
    return true;
}

// ---- NetnsScope --------------------------------------------------------------------------

NetnsScope::NetnsScope(const QString& namespaceFile) {
    own_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    Fd target{::open(QFile::encodeName(namespaceFile).constData(), O_RDONLY | O_CLOEXEC)};
    entered_ = own_ >= 0 && target.fd >= 0 && ::setns(target.fd, CLONE_NEWNET) == 0;
}

NetnsScope::~NetnsScope() {
    if (entered_)
        ::setns(own_, CLONE_NEWNET);
    if (own_ >= 0)
        ::close(own_);
}

// ---- Raw requests ------------------------------------------------------------------------

std::optional<RawReply> rawExchange(const QString& host, quint16 port, const QByteArray& request,
                                    int timeoutMs) {
    Fd s{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (s.fd < 0 || ::inet_pton(AF_INET, host.toLatin1().constData(), &addr.sin_addr) != 1 ||
        ::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return std::nullopt;
    for (qsizetype done = 0; done < request.size();) {
        const ssize_t n =
            ::send(s.fd, request.constData() + done, size_t(request.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return std::nullopt;
        done += n;
    }
    QByteArray all;
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        pollfd p{s.fd, POLLIN, 0};
        const int left = int(deadline.remainingTime());
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            break;
        char buf[65536];
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        all.append(buf, n);
    }
    RawReply r;
    const qsizetype end = all.indexOf("\r\n\r\n");
    r.headers = end < 0 ? all : all.left(end);
    r.body = end < 0 ? QByteArray() : all.mid(end + 4);
    const QList<QByteArray> status = r.headers.left(r.headers.indexOf("\r\n")).split(' ');
    if (status.size() > 1 && status[0].startsWith("HTTP/"))
        r.status = status[1].toInt();
    return r;
}

QByteArray httpPost(const QString& path, const QByteArray& body) {
    return "POST " + path.toLatin1() + " HTTP/1.0\r\nContent-Type: application/binary\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace testsupport
