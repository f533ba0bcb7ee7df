// What a run of the messenger takes from outside, in one place, the one seam: the outside world that
// tests replace (the user interface, the network environment, the launcher of external programs, the
// clock, the screen, the program folder) and the run's configuration (ports and addresses, the
// bounds of what peers may make it hold). The real ones are the defaults.
#pragma once

#include "Limits.h"
#include "UserInterface.h"

#include <QDateTime>
#include <QHostAddress>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

// The machine id of the own address ip (GetMachineId): from the output of `ifconfig`; ip itself when
// `ifconfig` fails or shows no address after ip.
std::string GetMachineId(const std::string& ip, NetEnv& net);

// Starts external programs with an argument list, never through a shell.
class Launcher {
  public:
    virtual ~Launcher() = default;
    // Starts without waiting; false when it cannot be started.
    virtual bool StartDetached(const QString& program, const QStringList& args) = 0;
    // Opens the file in the program the desktop has for it; false when none could be started.
    virtual bool OpenFile(const QString& path) = 0;
};

class SystemLauncher : public Launcher {
  public:
    bool StartDetached(const QString& program, const QStringList& args) override;
    bool OpenFile(const QString& path) override; // QDesktopServices
};

// A picture of a screen in device pixels, 32 bits per pixel, and where that screen lies on the desktop.
struct ScreenPicture {
    QImage image;
    QRect geometry; // logical coordinates
};
using ScreenSource = std::function<ScreenPicture()>;

// What the run meets outside itself.
struct TOutsideWorld {
    std::shared_ptr<UserInterface> ui;
    std::shared_ptr<NetEnv> net;
    std::shared_ptr<Launcher> launcher;
    std::function<QDateTime()> clock;
    ScreenSource screen;   // what a screen capture takes
    QString programFolder; // ends in "/"

    QDateTime Now() const { return clock ? clock() : QDateTime::currentDateTime(); }
};

// Ports and addresses of the presence protocol and the remote calls.
struct NetConfig {
    quint16 presencePort = 8000; // UDP, listened on and sent to
    quint16 httpPort = 8002;     // TCP, the own remote-call server
    quint16 peerPort = 8002;     // TCP, where peers are called
    QHostAddress broadcast{QStringLiteral("255.255.255.255")};
    QHostAddress bindAddress{QHostAddress::AnyIPv4};
};

// How the run is set up: where it listens and calls, and how much peers may make it hold.
struct TRunConfig {
    NetConfig ports;
    int64_t conversationBytes = kMaxConversationBytes;         // one conversation
    int64_t allConversationsBytes = kMaxAllConversationsBytes; // all of them together
    int64_t decodingPictureBytes = kMaxDecodingPictureBytes;   // received pictures being decoded
    // How long an exit by a signal or the end of the desktop session may save (the friend list
    // first, then the chat logs, smallest first): well within what a session's end waits for.
    int64_t signalExitSaveMs = 5000;
};

struct AppServices {
    TOutsideWorld world;
    TRunConfig config;

    // The real ones: Qt's dialogs and tray, the system's network and processes, the clock, the screen
    // under the mouse pointer, the folder of the program file; the protocol's ports and the limits.
    static AppServices Defaults();
};
