/*
 * The base UserInterface logs each public call and hands it to a virtual do* hook. A call without
 * a parent window gets the main window instead. The main window and the tray are held as QPointer,
 * so one that has been destroyed reads as null. The default progress and wait hooks use the
 * Tfprogress window and RunOffGuiThread. FailureText and Guarded turn an exception raised in a
 * slot into a log line and a box.
 */
#include "UserInterface.h"

#include "AppLog.h"
#include "OffGuiCall.h"
#include "uprogress.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>

namespace {

// The real progress window: shown, mapped by one pass of the event loop before the call starts
// (the modal wait of the call paints it and moves its bar), closed and freed when the call ends.
class ProgressWindow : public IProgressView {
  public:
    ProgressWindow(const QString& text, std::function<void()> cancel) {
        // cancel goes to the window, whose cancel button calls it.
        window_.SetTransfer(text, std::move(cancel));
        window_.show();
        // One pass without user input maps the window before the call blocks, and it handles no
        // clicks queued meanwhile.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // Closing on destruction means dropping the unique_ptr ends the window.
    ~ProgressWindow() override { window_.close(); }
    void SetProgress(int64_t transferred, int64_t total) override { window_.SetProgress(transferred, total); }

  private:
    Tfprogress window_;
};

} // namespace

void UserInterface::SetMainWindow(QWidget* window) {
    mainWindow_ = window;
}

void UserInterface::SetTray(QSystemTrayIcon* tray) {
    tray_ = tray;
}

QWidget* UserInterface::parentOr(QWidget* parent) const {
    // The stored QPointer<QObject> is cast back to a widget; it is null when no main window was
    // set or it has gone.
    return parent ? parent : static_cast<QWidget*>(mainWindow_.data());
}

void UserInterface::Message(QWidget* parent, const QString& text) {
    qCInfo(lcUi).noquote() << "box:" << text;
    doMessage(parentOr(parent), text);
}

TAnswer UserInterface::Question(QWidget* parent, const QString& caption, const QString& text,
                                const QString& yesText, const QString& noText, bool defaultYes) {
    qCInfo(lcUi).noquote() << "ask:" << caption + ":" << text;
    return doQuestion(parentOr(parent), caption, text, yesText, noText, defaultYes);
}

void UserInterface::Balloon(const QString& title, const QString& text, int msecs) {
    qCInfo(lcUi).noquote() << "balloon:" << title + ":" << text;
    // The tray is null when unset or destroyed, and doBalloon receives that null.
    doBalloon(static_cast<QSystemTrayIcon*>(tray_.data()), title, text, msecs);
}

QStringList UserInterface::OpenFiles(QWidget* parent, const QString& title, const QString& folder) {
    return doOpenFiles(parentOr(parent), title, folder);
}

QString UserInterface::OpenFile(QWidget* parent, const QString& folder) {
    return doOpenFile(parentOr(parent), folder);
}

QString UserInterface::SaveFile(QWidget* parent, const QString& title, const QString& filter,
                                const QString& defaultSuffix) {
    return doSaveFile(parentOr(parent), title, filter, defaultSuffix);
}

std::unique_ptr<IProgressView> UserInterface::ShowProgress(const QString& text,
                                                           std::function<void()> cancel) {
    return doShowProgress(text, std::move(cancel));
}

bool UserInterface::RunWhileWindowsWait(const std::function<void()>& work, TCallStop& stop) {
    return doRunWhileWindowsWait(work, stop);
}

std::unique_ptr<IProgressView> UserInterface::doShowProgress(const QString& text,
                                                             std::function<void()> cancel) {
    return std::make_unique<ProgressWindow>(text, std::move(cancel));
}

bool UserInterface::doRunWhileWindowsWait(const std::function<void()>& work, TCallStop& stop) {
    return RunOffGuiThread(work, stop);
}

QString FailureText(const QString& detail) {
    // The program's own texts are Chinese; what the system or a library says is not.
    const bool chinese = std::any_of(detail.begin(), detail.end(),
                                     [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
    return chinese ? detail : QStringLiteral("操作失败: ") + detail;
}

std::function<void()> Guarded(UserInterface& ui, QWidget* parent, std::function<void()> fn) {
    // ui is held by reference and must outlive the returned function. parent is held as a
    // QPointer, so a window closed before fn raises gives null, and Message then uses the main
    // window.
    return [&ui, parent = QPointer<QWidget>(parent), fn = std::move(fn)] {
        try {
            fn();
        } catch (const std::exception& e) {
            // Logged too: a run without a user interface shows no box. A window gone: the main
            // window's.
            qCWarning(lcApp).noquote() << "failed:" << e.what();
            ui.Message(parent.data(), FailureText(QString::fromUtf8(e.what())));
        } catch (...) {
            // No box here: there is no text to show.
            qCWarning(lcApp).noquote() << "failed: an exception that is no std::exception";
        }
    };
}
