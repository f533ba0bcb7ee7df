// A run's presence on loopback, for a test: the run's socket on 127.0.0.2 and its broadcasts sent to
// a listener on 127.0.0.1 that the test reads; datagrams of peers handed to the core as its socket
// hands them over.
#pragma once

#include "FakeServices.h"
#include "MemoryTable.h"
#include "Messenger.h"
#include "TestSupport.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <string>

class LoopbackPresence {
  public:
    // Points the services' presence socket and broadcasts at the listener, and gives the fake
    // network an `ifconfig` with a machine id.
    explicit LoopbackPresence(FakeServices& fake) {
        EXPECT_TRUE(listener.bind(QHostAddress("127.0.0.1"), 0));
        fake.net->ifconfig = kFakeIfconfig;
        fake.config.ports.presencePort = listener.localPort();
        fake.config.ports.bindAddress = QHostAddress("127.0.0.2"); // the run's own socket, apart
    }

    // Datagrams the run has broadcast so far.
    QStringList Sent() {
        QStringList out;
        testsupport::waitUntil([&] { return listener.hasPendingDatagrams(); },
                               std::chrono::milliseconds(300));
        while (listener.hasPendingDatagrams())
            out << QString::fromUtf8(listener.receiveDatagram().data());
        return out;
    }

    // One datagram from a peer at address from.
    static void Receive(TMessenger& core, const std::string& text, const char* from) {
        core.IdUDPServer1UDPRead(QByteArray::fromStdString(text), QHostAddress(from));
    }

    // Two friends: bob online with 2 unread, amy offline.
    static void BobUnreadAmyOffline(TMessenger& core) {
        Receive(core, "on;bob;127.0.0.5;m5", "127.0.0.5");
        Receive(core, "on;amy;127.0.0.6;m6", "127.0.0.6");
        Receive(core, "off;amy;127.0.0.6;m6", "127.0.0.6");
        core.kbmuser->First();
        core.kbmuser->Edit();
        core.kbmuser->FieldByName("count")->SetAsInteger(2);
        core.kbmuser->Post();
    }

    QUdpSocket listener;
};

// The fixture of tests of a run on loopback: its fake services, and the listener of its broadcasts.
class LoopbackTest : public ::testing::Test {
  protected:
    FakeServices fake;
    std::shared_ptr<RecorderUi>& ui = fake.ui;
    LoopbackPresence presence{fake};
    QUdpSocket& listener = presence.listener;

    QStringList sent() { return presence.Sent(); }
};
