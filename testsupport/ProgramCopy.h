// Real program copies for tests, driven only from outside, as a user and a peer would.
//
// A ProgramCopy copies the built program into a TempProgramFolder and runs it with its real ports
// (UDP 8000, TCP 8002) and the real broadcast address in a network namespace of its own
// (tools/netns-host.sh: loopback, and eth0 10.99.0.1/24 with the default route, so the broadcast
// succeeds without leaving the namespace). Its temporary folder is its own unless setTempFolder
// shares one (the single-instance lock lives there). Its corvane.ui log (every box, question and
// balloon as one line) is on: logged() waits for a line.
//
//     TempProgramFolder folder;
//     ProgramCopy prog(CORVANE_BINARY, folder);
//     ASSERT_TRUE(prog.start());              // returns once UDP 8000 and TCP 8002 are open
//     prog.inNamespace([&] { ... });          // sockets made here live in the copy's namespace
//     ASSERT_TRUE(prog.logged("balloon: 消息提醒: amy向你发来信息!"));
//     prog.terminate();                       // SIGTERM; then waitForExit()
//
// Scripted peers run in the test process: inside inNamespace() they bind to kPeerAddress
// (10.99.0.2, a second address of the copy's eth0), send datagrams to the copy's port 8000 and
// listen on their own port 8002; connections to kProgramAddress reach the copy's server. rawExchange()
// sends raw request bytes and reads the reply.
//
// Two copies that see each other run in named namespaces joined by veth (tools/netns-pair.sh, see
// app/tests/TwoHosts.h): setNamespace(name) before start().
//
// Where the real program must answer a box or a question, give it an XServer (setDisplay): a
// private Xvfb in which the test answers with real key and mouse events (xdotool). Everywhere else
// the copy runs on Qt's offscreen platform, where a box would wait for ever: keep those tests free
// of boxes (a working broadcast, a nickname) and start an XServer only where one is asked.
// Needs the rights to make network namespaces (root, or the sandbox's user namespace).
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <optional>

namespace testsupport {

class TempProgramFolder;

// A private X server (Xvfb) for copies that must be answered with real input events.
class XServer {
  public:
    XServer(); // starts it on a free display; running() tells whether that worked
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool running() const { return !display_.isEmpty(); }
    QString display() const { return display_; } // ":N"
    QString error() const { return error_; }

    // Runs xdotool on this display; false when it failed or took longer than timeoutMs.
    bool xdotool(const QStringList& args, QByteArray* out = nullptr, int timeoutMs = 5000,
                 QByteArray* err = nullptr) const;
    // The visible windows whose title matches the regular expression.
    QStringList windows(const QString& titlePattern) const;
    // Gives the first visible window whose title matches the focus and types the keys (xdotool key
    // names: "Return", "Escape", "Tab", "alt+s"); false when there is no such window.
    bool pressKeys(const QString& titlePattern, const QStringList& keys) const;
    // A double click in the middle of the first visible window whose title matches.
    bool doubleClick(const QString& titlePattern) const;
    // The size of a window (by id); empty when it cannot be read.
    QSize windowSize(const QString& id) const;

  private:
    QProcess xvfb_;
    QString display_;
    QString error_;
};

// Moves the calling thread into a network namespace (a file such as /run/netns/NAME or
// /proc/PID/ns/net) and back when it goes. Sockets and threads made meanwhile stay in it: an
// in-process side of a two-host test (windows linked into the test) holds one for its whole run.
class NetnsScope {
  public:
    explicit NetnsScope(const QString& namespaceFile);
    ~NetnsScope();
    NetnsScope(const NetnsScope&) = delete;
    NetnsScope& operator=(const NetnsScope&) = delete;
    bool entered() const { return entered_; }

  private:
    int own_ = -1;
    bool entered_ = false;
};

class ProgramCopy {
  public:
    // The copy's own address in its namespace, and the second one that scripted peers take.
    static constexpr const char* kProgramAddress = "10.99.0.1";
    static constexpr const char* kPeerAddress = "10.99.0.2";

    // Copies the binary at programPath into folder, unless an earlier copy put it there.
    ProgramCopy(const QString& programPath, const TempProgramFolder& folder);
    ~ProgramCopy(); // kills a copy still running
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;

    // Before start: run in this named namespace (ip netns) instead of one of its own.
    void setNamespace(const QString& name) { netns_ = name; }
    // Before start: the temporary folder (TMPDIR) of the run, shared with another copy.
    void setTempFolder(const QString& path) { tmpOverride_ = path; }
    // Before start: show the windows on this X server instead of the offscreen platform.
    void setDisplay(const XServer* x) { display_ = x; }

    // Starts the copy and waits until it listens on UDP 8000 and TCP 8002 (waitReady), or only
    // until the process runs.
    bool start(const QStringList& args = {}, bool waitReady = true);
    // Waits for the process to end; false on time-out.
    bool waitForExit(int ms = 10000);
    void terminate(); // SIGTERM
    // Stops the copy (SIGSTOP) or lets it go on (SIGCONT); what it is sent meanwhile waits for it.
    void pause(bool paused);
    // Ended by itself with exit code 0.
    bool endedCleanly() const {
        return proc_.state() == QProcess::NotRunning && proc_.exitStatus() == QProcess::NormalExit &&
               proc_.exitCode() == 0;
    }
    int exitCode() const { return proc_.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return proc_.exitStatus(); }
    bool running() const { return proc_.state() != QProcess::NotRunning; }

    QByteArray output(); // stdout + stderr of this run so far
    QString log() { return QString::fromUtf8(output()); }
    // Waits until the output holds text.
    bool logged(const QString& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Whether the copy's namespace has a socket on the port: UDP bound, or TCP listening.
    bool udpBound(quint16 port);
    bool tcpListening(quint16 port);

    // Runs fn with the calling thread in the copy's network namespace; sockets made there stay in
    // it after fn returns. False (fn not run) when the namespace cannot be entered.
    bool inNamespace(const std::function<void()>& fn);

    // The namespace file of the running copy (for NetnsScope).
    QString namespaceFile() const;
    QString programPath() const { return program_; }
    QString tempFolder() const { return tmpOverride_.isEmpty() ? tmp_.path() : tmpOverride_; }
    QProcess& process() { return proc_; }

  private:
    QString program_;
    QString netns_;
    QString tmpOverride_;
    const XServer* display_ = nullptr;
    QTemporaryDir tmp_;
    QProcess proc_;
    QByteArray out_;
};

// The reply to raw request bytes sent over a new TCP connection, read until the peer closes (or
// the time-out passes): status code (0 when none was read), header lines and body.
struct RawReply {
    int status = 0;
    QByteArray headers;
    QByteArray body;
};
std::optional<RawReply> rawExchange(const QString& host, quint16 port, const QByteArray& request,
                                    int timeoutMs = 5000);
// An HTTP/1.0 POST of body to path with the content type of remote calls.
QByteArray httpPost(const QString& path, const QByteArray& body);

} // namespace testsupport
