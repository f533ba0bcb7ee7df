#include "AppServices.h"
#include "ChatRuntime.h"
#include "ExitFailures.h"
#include "ProgramUnits.h"
#include "QtTexts.h"
#include "ShutdownSignals.h"
#include "Unit1.h"
#include "uchatlist.h"
#include "uchatlog.h"
#include "ufile.h"
#include "uhelp.h"
#include "umessage.h"
#include "uprogress.h"
#include "uset.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QTimer>

#include <memory>
#include <vector>

int main(int argc, char** argv) {
    ProgramUnits units; // every unit's initialisation; the finalisations in reverse as main ends
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    InstallQtTranslation();
    SetServices(AppServices::Defaults());
    ShutdownSignals stop; // from here on a SIGTERM waits for the exit path

    // One copy per temporary folder. A second copy says so and ends, touching no file or socket.
    QLockFile instance(QDir::tempPath() + "/" +
                       QFileInfo(QCoreApplication::applicationFilePath()).fileName() + ".instance.lock");
    instance.setStaleLockTime(0);
    if (!instance.tryLock(0)) {
        Services().ui->Message(nullptr, QStringLiteral("程序已经在运行,请在系统托盘中打开界面!"));
        return 0;
    }

    // What the last exit could not save, told once the main window shows.
    const QString failed = TakeExitFailures(Services().programFolder);

    TChatRuntime chat; // the main window's HTTP server and the hand-over of what it receives
    TForm1::Hooks hooks;
    chat.PlugInto(hooks);
    auto form = std::make_unique<TForm1>(nullptr, hooks);
    chat.CreateClientModule();
    auto progress = std::make_unique<Tfprogress>(); // made in its place, though file calls make their own
    auto chatlist = std::make_unique<Tfrmchatlist>(*form);
    auto help = std::make_unique<Tfhelp>();
    auto settings = std::make_unique<Tfset>();
    auto about = std::make_unique<Tfabout>();
    ConnectWindows(*form, *chatlist); // every connection between the windows, here
    MessageLinks().showChatLog = [](Tfmessage& w) { ShowChatLog(&w); };
    QObject::connect(&stop, &ShutdownSignals::requested, form.get(),
                     [&form] { form->ExitWithoutQuestion(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, form.get(),
                     [&form](QSessionManager&) { form->ExitWithoutQuestion(); });
    form->show();
    form->activateWindow(); // the first showing activates it, with or without a window manager
    if (!failed.isEmpty())
        QTimer::singleShot(0, form.get(), [&form, failed] {
            Services().ui->Message(form.get(), QStringLiteral("上次退出时未能保存:\n") + failed);
        });
    int rc = app.exec();
    // The chat windows have no owner; the list refers to them.
    for (Tfmessage* w : std::vector<Tfmessage*>(form->chatwindows))
        delete w;
    chatlist.reset();
    progress.reset();
    form.reset();
    about.reset();
    settings.reset();
    help.reset();
    chat.StopServer();
    return rc;
}
