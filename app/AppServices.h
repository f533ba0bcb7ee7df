// What the windows ask of the world, injected so tests can run them headless and deterministic:
// message boxes, questions, balloons and file dialogs; the clock; the program folder; the local
// address and `ifconfig` output; the external launcher; ports; what the chat window opens. Real
// implementations are the defaults.
#pragma once

#include "AppLog.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;
class QSystemTrayIcon;

// Boxes, questions, balloons and file dialogs. The public calls log their line to corvane.ui and
// hand over to the do* hooks, so every implementation logs the same way.
class UserInterface {
  public:
    virtual ~UserInterface() = default;
    // "box: TEXT"
    void Message(QWidget* parent, const QString& text);
    // "ask: CAPTION: TEXT"; true for the yes button. Empty button texts mean the standard Yes/No.
    bool Question(QWidget* parent, const QString& caption, const QString& text, const QString& yesText = {},
                  const QString& noText = {}, bool defaultYes = false);
    // "balloon: TITLE: TEXT"
    void Balloon(QSystemTrayIcon* tray, const QString& title, const QString& text, int msecs);
    // An open dialog of several files; what was picked (callers may ignore it).
    QStringList OpenFiles(QWidget* parent, const QString& title, const QString& folder);
    // A plain open dialog of one file, starting in folder (empty: the dialog's own); the full name
    // picked, empty when cancelled.
    QString OpenFile(QWidget* parent, const QString& folder);
    // A save dialog (filter as for QFileDialog, default suffix without the dot); the chosen file name,
    // empty when cancelled.
    QString SaveFile(QWidget* parent, const QString& title, const QString& filter,
                     const QString& defaultSuffix);

  protected:
    virtual void doMessage(QWidget* parent, const QString& text) = 0;
    virtual bool doQuestion(QWidget* parent, const QString& caption, const QString& text,
                            const QString& yesText, const QString& noText, bool defaultYes) = 0;
    virtual void doBalloon(QSystemTrayIcon* tray, const QString& title, const QString& text, int msecs) = 0;
    virtual QStringList doOpenFiles(QWidget* parent, const QString& title, const QString& folder) = 0;
    virtual QString doOpenFile(QWidget*, const QString&) { return {}; }
    virtual QString doSaveFile(QWidget*, const QString&, const QString&, const QString&) { return {}; }
};

// QMessageBox, QSystemTrayIcon::showMessage, QFileDialog.
class QtUserInterface : public UserInterface {
  protected:
    void doMessage(QWidget* parent, const QString& text) override;
    bool doQuestion(QWidget* parent, const QString& caption, const QString& text, const QString& yesText,
                    const QString& noText, bool defaultYes) override;
    void doBalloon(QSystemTrayIcon* tray, const QString& title, const QString& text, int msecs) override;
    QStringList doOpenFiles(QWidget* parent, const QString& title, const QString& folder) override;
    QString doOpenFile(QWidget* parent, const QString& folder) override;
    QString doSaveFile(QWidget* parent, const QString& title, const QString& filter,
                       const QString& defaultSuffix) override;
};

// Shows nothing: logs, then answers every question with its default button. Used by tests.
class LoggingUserInterface : public UserInterface {
  protected:
    void doMessage(QWidget*, const QString&) override {}
    bool doQuestion(QWidget*, const QString&, const QString&, const QString&, const QString&,
                    bool defaultYes) override {
        return defaultYes;
    }
    void doBalloon(QSystemTrayIcon*, const QString&, const QString&, int) override {}
    QStringList doOpenFiles(QWidget*, const QString&, const QString&) override { return {}; }
};

// The own network identity's sources.
class NetEnv {
  public:
    virtual ~NetEnv() = default;
    // The first IPv4 address of the first interface that is up, running and not loopback;
    // "127.0.0.1" when there is none.
    virtual std::string LocalAddress() = 0;
    // All standard output of `ifconfig` (found on PATH, started without a shell); nullopt when it
    // cannot be started, fails (exit status other than 0) or takes longer than the time-out (5 s).
    virtual std::optional<std::string> IfconfigOutput() = 0;
};

class SystemNetEnv : public NetEnv {
  public:
    explicit SystemNetEnv(int ifconfigTimeoutMs = 5000) : timeoutMs_(ifconfigTimeoutMs) {}
    std::string LocalAddress() override;
    std::optional<std::string> IfconfigOutput() override;

  private:
    int timeoutMs_;
};

// Starts external programs with an argument list, never through a shell.
class Launcher {
  public:
    virtual ~Launcher() = default;
    // Starts without waiting; false when it cannot be started.
    virtual bool StartDetached(const QString& program, const QStringList& args) = 0;
};

class SystemLauncher : public Launcher {
  public:
    bool StartDetached(const QString& program, const QStringList& args) override;
};

// Ports and addresses of the presence protocol and the remote-call server.
struct NetConfig {
    quint16 presencePort = 8000; // UDP, listened on and sent to
    quint16 httpPort = 8002;     // TCP, the remote-call server
    QHostAddress broadcast{QStringLiteral("255.255.255.255")};
    QHostAddress bindAddress{QHostAddress::AnyIPv4};
};

class Tfmessage;

// What the chat window opens of other units; the real windows unless replaced (tests do).
struct TfmessageLinks {
    // The capture window, then the preview for the window's peer: the JPEG bytes that reached the
    // peer, empty otherwise.
    std::function<QByteArray(Tfmessage& window)> capture;
    // The picture viewer, modal.
    std::function<void(Tfmessage& window, const QImage& picture)> showPicture;
    // The chat-log viewer, modal.
    std::function<void(Tfmessage& window)> showChatLog;
    TfmessageLinks(); // the capture and the picture viewer (umessage.cpp)
};

// Everything the windows take from outside, in one place: tests set their own with SetServices.
struct AppServices {
    std::shared_ptr<UserInterface> ui;
    std::shared_ptr<NetEnv> net;
    std::shared_ptr<Launcher> launcher;
    std::function<QDateTime()> clock;
    QString programFolder; // ends in "/"
    NetConfig ports;
    TfmessageLinks messageLinks;

    // The real ones: Qt dialogs, the system's network and processes, the folder of the program file,
    // the ports and broadcast address of the protocol.
    static AppServices Defaults();
};

// The received-files folder of the run, made when missing, opened in the file manager (peony).
// Empty when that started; else the folder, for the caller's own dialog.
QString OpenReceivedFiles();

// fn wrapped so that no exception leaves a Qt slot: what it raises is shown in a box over parent.
std::function<void()> Guarded(QWidget* parent, std::function<void()> fn);

// The services of this run, set once by main (or a test) before any window is made.
AppServices& Services();
void SetServices(AppServices services);
