// The services of a run in a test, built in one place: the outside world faked (the user interface
// recorded, the network environment, the launcher, a fixed clock and screen, a temporary program
// folder) and ports of the system's choosing on loopback. A test changes the fields it needs, then
// builds.
#pragma once

#include "AppServices.h"
#include "RecorderUi.h"
#include "TestSupport.h"

#include <QColor>
#include <QPainter>

#include <memory>
#include <optional>
#include <string>

inline const std::string kFakeIfconfig =
    "eth0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
    "        inet 10.0.0.1  netmask 255.255.255.0  broadcast 10.0.0.255\n"
    "        ether 02:42:0a:00:00:01  txqueuelen 0  (Ethernet)\n";

// The own address and the output of `ifconfig`, as the test sets them.
class FakeNet : public NetEnv {
  public:
    std::string ip = "10.0.0.1";
    std::optional<std::string> ifconfig; // none: `ifconfig` cannot be started
    std::string LocalAddress() override { return ip; }
    std::optional<std::string> IfconfigOutput() override { return ifconfig; }
};

// A 640 x 480 screen: grey, with a red block at (100, 100)-(300, 250) and a blue one right of it.
inline ScreenPicture FakeScreen() {
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    QPainter p(&image);
    p.fillRect(QRect(100, 100, 200, 150), QColor(255, 0, 0));
    p.fillRect(QRect(300, 100, 100, 150), QColor(0, 0, 255));
    return {image, QRect(0, 0, 640, 480)};
}

struct FakeServices {
    testsupport::TempProgramFolder folder;
    std::shared_ptr<RecorderUi> ui = std::make_shared<RecorderUi>();
    std::shared_ptr<FakeNet> net = std::make_shared<FakeNet>();
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    QDateTime now{QDate(2026, 12, 14), QTime(9, 5, 7)};
    QString programFolder; // empty: folder
    // Loopback: the server and the presence socket on ports of their own, calls to peers on peerPort.
    TRunConfig config = [] {
        TRunConfig c;
        c.ports.presencePort = 0;
        c.ports.httpPort = 0;
        c.ports.peerPort = 0;
        c.ports.bindAddress = QHostAddress("127.0.0.1");
        c.ports.broadcast = QHostAddress("127.0.0.1");
        return c;
    }();

    AppServices Build() const {
        AppServices s;
        s.world.ui = ui;
        s.world.net = net;
        s.world.launcher = launcher;
        s.world.clock = [this] { return now; };
        s.world.screen = FakeScreen;
        s.world.programFolder = programFolder.isEmpty() ? folder.path() : programFolder;
        s.config = config;
        return s;
    }
    // A run on a test host of its own: the host's network and the protocol's ports, the real clock;
    // the user interface and the program folder of the test's.
    AppServices BuildOnHost() const {
        AppServices s = AppServices::Defaults();
        s.world.ui = ui;
        s.world.launcher = launcher;
        s.world.programFolder = programFolder.isEmpty() ? folder.path() : programFolder;
        return s;
    }
};
