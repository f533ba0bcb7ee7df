/*
 * Supplies the real services behind AppServices. The UserInterface front logs a line for boxes,
 * questions and balloons, then calls the do* hooks, which here are Qt boxes, tray balloons and
 * file dialogs. SystemNetEnv reads the interfaces and runs ifconfig with a time-out, and
 * SystemLauncher starts detached processes. One process-wide AppServices, built by Defaults on
 * first use, is returned by Services and replaced whole by SetServices. OpenReceivedFiles and
 * Guarded read it.
 */
#include "AppServices.h"

#include "ChatRules.h"
#include "WindowFront.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>

void UserInterface::Message(QWidget* parent, const QString& text) {
    qCInfo(lcUi).noquote() << "box:" << text;
    doMessage(parent, text);
}

bool UserInterface::Question(QWidget* parent, const QString& caption, const QString& text,
                             const QString& yesText, const QString& noText, bool defaultYes) {
    qCInfo(lcUi).noquote() << "ask:" << caption + ":" << text;
    return doQuestion(parent, caption, text, yesText, noText, defaultYes);
}

void UserInterface::Balloon(QSystemTrayIcon* tray, const QString& title, const QString& text, int msecs) {
    qCInfo(lcUi).noquote() << "balloon:" << title + ":" << text;
    doBalloon(tray, title, text, msecs);
}

// The file dialogs, SaveFile included, log nothing. Only boxes, questions and balloons do.
QStringList UserInterface::OpenFiles(QWidget* parent, const QString& title, const QString& folder) {
    return doOpenFiles(parent, title, folder);
}

QString UserInterface::OpenFile(QWidget* parent, const QString& folder) {
    return doOpenFile(parent, folder);
}

namespace {
// A box wide enough for its caption, its buttons' texts in corvane.ui, then shown modally.
void execBox(QMessageBox& box) {
    FitCaption(box);
    QStringList texts;
    for (QAbstractButton* b : box.buttons())
        texts << b->text();
    // The button texts are logged before the box blocks, so the log shows what was offered.
    qCInfo(lcUi).noquote() << "buttons:" << texts.join(" / ");
    box.exec();
}
} // namespace

void QtUserInterface::doMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Corvane"), text, QMessageBox::Ok, parent);
    execBox(box);
}

bool QtUserInterface::doQuestion(QWidget* parent, const QString& caption, const QString& text,
                                 const QString& yesText, const QString& noText, bool defaultYes) {
    // Standard Yes/No buttons get the question icon; custom texts get none.
    QMessageBox box(yesText.isEmpty() ? QMessageBox::Question : QMessageBox::NoIcon, caption, text,
                    QMessageBox::NoButton, parent);
    QAbstractButton* yes;
    QAbstractButton* no;
    if (yesText.isEmpty()) {
        yes = box.addButton(QMessageBox::Yes);
        no = box.addButton(QMessageBox::No);
    } else {
        yes = box.addButton(yesText, QMessageBox::YesRole);
        no = box.addButton(noText, QMessageBox::NoRole);
    }
    // addButton makes QPushButtons, which setDefaultButton takes.
    box.setDefaultButton(static_cast<QPushButton*>(defaultYes ? yes : no));
    // Escape clicks no. A box closed any other way leaves clickedButton other than yes, so the
    // answer is false.
    box.setEscapeButton(no);
    execBox(box);
    return box.clickedButton() == yes;
}

void QtUserInterface::doBalloon(QSystemTrayIcon* tray, const QString& title, const QString& text, int msecs) {
    if (tray)
        tray->showMessage(title, text, QSystemTrayIcon::Information, msecs);
}

QStringList QtUserInterface::doOpenFiles(QWidget* parent, const QString& title, const QString& folder) {
    return QFileDialog::getOpenFileNames(parent, title, folder);
}

QString QtUserInterface::doOpenFile(QWidget* parent, const QString& folder) {
    return QFileDialog::getOpenFileName(parent, {}, folder);
}

QString UserInterface::SaveFile(QWidget* parent, const QString& title, const QString& filter,
                                const QString& defaultSuffix) {
    return doSaveFile(parent, title, filter, defaultSuffix);
}

QString QtUserInterface::doSaveFile(QWidget* parent, const QString& title, const QString& filter,
                                    const QString& defaultSuffix) {
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (!filter.isEmpty())
        dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(defaultSuffix);
    // A rejected dialog, or one accepted with no file, gives the empty name that callers read as
    // cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

std::string SystemNetEnv::LocalAddress() {
    const auto want = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
    for (const QNetworkInterface& nif : QNetworkInterface::allInterfaces()) {
        // An interface must be both up and running, so one that is up but not running is skipped.
        // Only the first IPv4 entry of the first matching interface counts; IPv6 entries are
        // passed over.
        if ((nif.flags() & want) != want || (nif.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& e : nif.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return e.ip().toString().toStdString();
    }
    // With no usable interface, the loopback address is returned, so callers get an address string
    // either way.
    return "127.0.0.1";
}

std::optional<std::string> SystemNetEnv::IfconfigOutput() {
    QProcess p;
    // stderr is kept apart, so only stdout is returned. stdin is the null device, so ifconfig
    // cannot wait on input.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStringLiteral("ifconfig"), QStringList());
    // timeoutMs_ bounds the start and the run separately, so the call can take up to twice it.
    if (!p.waitForStarted(timeoutMs_))
        return std::nullopt;
    if (!p.waitForFinished(timeoutMs_)) {
        // A run past its time is killed and awaited for up to a second more.
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    QByteArray out = p.readAllStandardOutput();
    return out.toStdString();
}

bool SystemLauncher::StartDetached(const QString& program, const QStringList& args) {
    return QProcess::startDetached(program, args);
}

namespace {

AppServices& current() {
    // The static is built from Defaults on first use, so even a first SetServices builds the
    // defaults and then overwrites them.
    static AppServices s = AppServices::Defaults();
    return s;
}

} // namespace

AppServices AppServices::Defaults() {
    AppServices s;
    s.ui = std::make_shared<QtUserInterface>();
    s.net = std::make_shared<SystemNetEnv>();
    s.launcher = std::make_shared<SystemLauncher>();
    s.clock = [] { return QDateTime::currentDateTime(); };
    // Without a QCoreApplication, the working directory is used in place of the program's
    // directory.
    QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    // absolutePath has no trailing slash except for the root; one is added here.
    s.programFolder = QDir(dir).absolutePath() + "/";
    return s;
}

QString OpenReceivedFiles() {
    const QString folder = Services().programFolder + kReceivedFilesFolder;
    // A failed mkpath is only logged, and the launch is still tried.
    if (!QDir().mkpath(folder))
        qCInfo(lcApp).noquote() << "cannot make" << folder;
    // A missing launcher counts as not started, so the folder is returned for the caller's own
    // dialog.
    if (Services().launcher && Services().launcher->StartDetached(QStringLiteral("peony"), {folder}))
        return {};
    return folder;
}

std::function<void()> Guarded(QWidget* parent, std::function<void()> fn) {
    return [parent, fn = std::move(fn)] {
        try {
            fn();
        } catch (const std::exception& e) {
            // what() is read as UTF-8 and shown over parent. Without a ui, the exception ends here
            // unshown.
            if (Services().ui)
                Services().ui->Message(parent, QString::fromUtf8(e.what()));
        }
    };
}

AppServices& Services() {
    return current();
}

void SetServices(AppServices services) {
    // The whole set is replaced in the same static, so references got from Services see the new
    // values.
    current() = std::move(services);
}
