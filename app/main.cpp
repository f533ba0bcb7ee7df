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
#include <QLocale>
#include <QLockFile>
#include <QSessionManager>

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
    // second copy says so and ends, touching no file or socket.
    QLockFile instance(QDir::tempPath() + "/" +
                       QFileInfo(QCoreApplication::applicationFilePath()).fileName() + ".instance.lock");
    instance.setStaleLockTime(0);
    if (!instance.tryLock(0)) {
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
    run.Start();
    return app.exec();
}
