// What the program asks of its user and shows them: boxes, questions, tray balloons, file dialogs,
// the progress window of a file call, and the wait while a call the user asked for runs. The public
// calls log their line to corvane.ui and hand over to the do* hooks, so every implementation logs the
// same way; tests give their own. No widget header: windows and the tray icon are only pointers.
#pragma once

#include "AppLog.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class QSystemTrayIcon;
class QWidget;
class TCallStop;

// What a file call shows while it runs.
class IProgressView {
  public:
    virtual ~IProgressView() = default;
    virtual void SetProgress(int64_t transferred, int64_t total) = 0;
};

// The user's answer to a question: its yes button, its no button, or neither (Escape or the window's
// close button): what the user was doing is not to go on.
enum class TAnswer { Yes, No, Cancel };

class UserInterface {
  public:
    virtual ~UserInterface() = default;

    // Where the run's own boxes show (the main window) and its balloons (the main window's tray icon).
    void SetMainWindow(QWidget* window);
    void SetTray(QSystemTrayIcon* tray);
    // Whether the desktop has a system tray now (one that shows the tray icon and its menu).
    bool TrayAvailable() const { return doTrayAvailable(); }

    // "box: TEXT". parent: the window the box shows over; none for the main window.
    void Message(QWidget* parent, const QString& text);
    // "ask: CAPTION: TEXT". Empty button texts mean the standard Yes/No; defaultYes: Enter answers yes.
    TAnswer Question(QWidget* parent, const QString& caption, const QString& text,
                     const QString& yesText = {}, const QString& noText = {}, bool defaultYes = false);
    // "balloon: TITLE: TEXT", on the tray icon.
    void Balloon(const QString& title, const QString& text, int msecs);
    // An open dialog of several files; what was picked (callers may ignore it).
    QStringList OpenFiles(QWidget* parent, const QString& title, const QString& folder);
    // A plain open dialog of one file, starting in folder (empty: the dialog's own); the full name
    // picked, empty when cancelled.
    QString OpenFile(QWidget* parent, const QString& folder);
    // A save dialog (filter as for QFileDialog, default suffix without the dot); the chosen file name,
    // empty when cancelled.
    QString SaveFile(QWidget* parent, const QString& title, const QString& filter,
                     const QString& defaultSuffix);
    // The progress window of a file call, saying text (the file and the peer), shown until it goes;
    // its 取消 calls cancel. None shows nothing.
    std::unique_ptr<IProgressView> ShowProgress(const QString& text, std::function<void()> cancel);
    // Runs work on a worker while the windows wait without taking the user's input (RunOffGuiThread);
    // false when the program left its event loop meanwhile (stop was signalled and work awaited).
    bool RunWhileWindowsWait(const std::function<void()>& work, TCallStop& stop);

  protected:
    virtual void doMessage(QWidget* parent, const QString& text) = 0;
    virtual TAnswer doQuestion(QWidget* parent, const QString& caption, const QString& text,
                               const QString& yesText, const QString& noText, bool defaultYes) = 0;
    virtual void doBalloon(QSystemTrayIcon* tray, const QString& title, const QString& text, int msecs) = 0;
    virtual QStringList doOpenFiles(QWidget* parent, const QString& title, const QString& folder) = 0;
    virtual QString doOpenFile(QWidget*, const QString&) { return {}; }
    virtual QString doSaveFile(QWidget*, const QString&, const QString&, const QString&) { return {}; }
    virtual bool doTrayAvailable() const { return true; }
    // The program's progress window (Tfprogress).
    virtual std::unique_ptr<IProgressView> doShowProgress(const QString& text, std::function<void()> cancel);
    // The program's modal wait (RunOffGuiThread).
    virtual bool doRunWhileWindowsWait(const std::function<void()>& work, TCallStop& stop);

  private:
    QWidget* parentOr(QWidget* parent) const;

    QPointer<QObject> mainWindow_;
    QPointer<QObject> tray_;
};

// Shows nothing: logs, then answers every question with its default button.
class LoggingUserInterface : public UserInterface {
  protected:
    void doMessage(QWidget*, const QString&) override {}
    TAnswer doQuestion(QWidget*, const QString&, const QString&, const QString&, const QString&,
                       bool defaultYes) override {
        return defaultYes ? TAnswer::Yes : TAnswer::No;
    }
    void doBalloon(QSystemTrayIcon*, const QString&, const QString&, int) override {}
    QStringList doOpenFiles(QWidget*, const QString&, const QString&) override { return {}; }
};

// A failure's text for a box: a text of the program's own (Chinese) as it is, one of the system's
// after the Chinese sentence "操作失败: ".
QString FailureText(const QString& detail);

// fn wrapped so that no exception leaves a Qt slot: what it raises is logged and shown in a box over
// parent (FailureText; an exception that is no std::exception has no text to show: it is only logged).
std::function<void()> Guarded(UserInterface& ui, QWidget* parent, std::function<void()> fn);
