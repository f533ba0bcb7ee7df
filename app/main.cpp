#include "AppLog.h"
#include "AppServices.h"
#include "ProgramUnits.h"
#include "QtTexts.h"
#include "Run.h"
#include "ShownScripts.h"
#include "ShutdownSignals.h"
#include "Unit1.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLocale>
#include <QLockFile>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

// A second copy on a desktop without a tray asks the running one to show its main window, which
// waits minimised where no tray icon could bring it back; its box follows as on any desktop.
constexpr char kShowRequest[] = "show\n";
constexpr char kShown[] = "shown\n";
constexpr qint64 kShowRequestBytes = sizeof kShowRequest - 1;
constexpr int kShowWaitMs = 1000; // each step of the request, on either side

// Asks the copy listening at name to show its main window; true when it did.
bool askToShow(const QString& name) {
    QLocalSocket s;
    s.connectToServer(name);
    if (!s.waitForConnected(kShowWaitMs))
        return false;
    s.write(kShowRequest, kShowRequestBytes);
    if (!s.waitForBytesWritten(kShowWaitMs))
        return false;
    while (s.bytesAvailable() < qint64(sizeof kShown - 1))
        if (!s.waitForReadyRead(kShowWaitMs))
            return false;
    return s.read(sizeof kShown - 1) == kShown;
}

// Serves the requests of later copies of the same user: each connection may ask once, and goes
// after kShowWaitMs whatever it sent.
void serveShowRequests(QLocalServer& server, const QString& name, TForm1& form) {
    server.setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(name); // a socket left by a copy that crashed: the lock is ours
    if (!server.listen(name)) {
        qCWarning(lcApp).noquote() << "a second copy cannot ask for the main window:" << server.errorString();
        return;
    }
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server, &form] {
        while (QLocalSocket* c = server.nextPendingConnection()) {
            QTimer::singleShot(kShowWaitMs, c, [c] { c->abort(); });
            QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
            QObject::connect(c, &QLocalSocket::readyRead, c, [c, &form] {
                if (c->bytesAvailable() < kShowRequestBytes)
                    return;
                if (c->read(kShowRequestBytes) == QByteArray(kShowRequest, kShowRequestBytes)) {
                    form.MenushowClick();
                    c->write(kShown, sizeof kShown - 1);
                }
                c->disconnectFromServer();
            });
        }
    });
}

} // namespace

int main(int argc, char** argv) {
    ProgramUnits units; // every unit's initialisation; the finalisations in reverse as main ends
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(ProgramIcon()); // every window's, a second copy's box too
    InstallChineseLocale();
    InstallQtTranslation();
    AppServices services = AppServices::Defaults();
    ShutdownSignals stop; // from here on a SIGTERM waits for the exit path

    // One copy per program file and temporary folder (the lock is named after the program file). A
    // second copy says so and ends, touching no file; without a tray it first asks the running copy,
    // over a socket of the same user beside the lock, to show its main window.
    const QString instanceName =
        QDir::tempPath() + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName() + ".instance";
    QLockFile instance(instanceName + ".lock");
    instance.setStaleLockTime(0);
    if (!instance.tryLock(0)) {
        // With a tray the running copy's icon brings its window back; without one it is asked to.
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            askToShow(instanceName);
        // A SIGTERM meanwhile ends the box and the copy.
        QObject::connect(&stop, &ShutdownSignals::requested, &app, [] { QCoreApplication::exit(0); });
        services.world.ui->Message(nullptr, QStringLiteral("程序已经在运行,请在系统托盘中打开界面!"));
        return 0;
    }

    TShownScripts scripts; // what the fonts show, learnt beside the start-up
    TRun run(std::move(services));
    QObject::connect(&stop, &ShutdownSignals::requested, &run.core,
                     [&run] { run.core.ExitWithoutQuestion(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &run.core,
                     [&run](QSessionManager&) { run.core.ExitWithoutQuestion(); });
    QObject::connect(&run, &TRun::ended, &app, [] { QCoreApplication::exit(0); });
    QLocalServer showRequests;
    serveShowRequests(showRequests, instanceName, run.form);
    run.Start();
    return app.exec();
}
