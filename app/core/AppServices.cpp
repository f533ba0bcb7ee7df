/*
 * Supplies the real, system-backed side of the outside world: the own address from Qt's interface
 * list, raw `ifconfig` output from a child process, and program or file starts through QProcess
 * and QDesktopServices. GetMachineId joins a NetEnv's output to MachineIdFromIfconfig and falls
 * back to the address itself. Defaults wires these together with the wall clock, CaptureScreen and
 * the program's folder, and leaves the configuration at its defaults.
 */
#include "AppServices.h"

#include "Presence.h"
#include "QtUserInterface.h"
#include "ScreenShotForm.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QNetworkInterface>
#include <QProcess>
#include <QUrl>

std::string SystemNetEnv::LocalAddress() {
    // Both flags must be set: the test below compares the masked flags to the whole mask, so an
    // interface that is up but not running is skipped.
    const auto want = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
    for (const QNetworkInterface& nif : QNetworkInterface::allInterfaces()) {
        if ((nif.flags() & want) != want || (nif.flags() & QNetworkInterface::IsLoopBack))
            continue;
        // Only IPv4 entries count, so an interface that has only IPv6 addresses falls through to
        // the next interface.
        for (const QNetworkAddressEntry& e : nif.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return e.ip().toString().toStdString();
    }
    return "127.0.0.1";
}

std::optional<std::string> SystemNetEnv::IfconfigOutput() {
    QProcess p;
    // Standard error is kept apart so that only standard output is returned, and input comes from
    // the null device so the child cannot block waiting for it.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral("ifconfig"), QStringList());
    if (!p.waitForStarted(timeoutMs_))
        return std::nullopt;
    // On a time-out the child is killed and given up to one more second to end, so the QProcess is
    // not destroyed while it still runs.
    if (!p.waitForFinished(timeoutMs_)) {
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    QByteArray out = p.readAllStandardOutput();
    return out.toStdString();
}

std::string GetMachineId(const std::string& ip, NetEnv& net) {
    auto out = net.IfconfigOutput();
    return out ? MachineIdFromIfconfig(ip, *out) : ip;
}

bool SystemLauncher::StartDetached(const QString& program, const QStringList& args) {
    return QProcess::startDetached(program, args);
}

bool SystemLauncher::OpenFile(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

AppServices AppServices::Defaults() {
    AppServices s;
    s.world.ui = std::make_shared<QtUserInterface>();
    s.world.net = std::make_shared<SystemNetEnv>();
    s.world.launcher = std::make_shared<SystemLauncher>();
    s.world.clock = [] { return QDateTime::currentDateTime(); };
    s.world.screen = CaptureScreen;
    // Without an application object, as in tests, the current directory stands in for the program
    // folder.
    const QString dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    // The trailing "/" lets callers append names such as "chatlog/" directly.
    s.world.programFolder = QDir(dir).absolutePath() + "/";
    return s;
}
