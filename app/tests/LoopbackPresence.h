// A run's presence on loopback, for a test: the run's socket on 127.0.0.2 and its broadcasts sent to
// a listener on 127.0.0.1 that the test reads; datagrams of peers handed to the core as its socket
// hands them over; every loopback address answers the run's answer calls, as the hosts that announce
// themselves on a segment do.
#pragma once

#include "AnswerCalls.h"
#include "FakeServices.h"
#include "MemoryTable.h"
#include "Messenger.h"
#include "ScriptedPeer.h"
#include "TestSupport.h"

#include <QCoreApplication>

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
        // A test that wants hosts that do not answer points the calls elsewhere.
        fake.config.ports.peerPort = segment.port();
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
    // Every answer call asked for so far has ended, and what it learnt has been handled.
    static bool Answered(TMessenger& core, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const bool ok = testsupport::waitUntil([&] { return core.AnswerCalls().Pending() == 0; }, timeout);
        QCoreApplication::processEvents();
        return ok;
    }
    // One datagram, and its answer call made and handled.
    static void ReceiveAnswered(TMessenger& core, const std::string& text, const char* from) {
        Receive(core, text, from);
        Answered(core);
    }

    // Two friends: bob online with 2 unread, amy offline.
    static void BobUnreadAmyOffline(TMessenger& core) {
        ReceiveAnswered(core, "on;bob;127.0.0.5;m5", "127.0.0.5");
        ReceiveAnswered(core, "on;amy;127.0.0.6;m6", "127.0.0.6");
        Receive(core, "off;amy;127.0.0.6;m6", "127.0.0.6");
        core.kbmuser->First();
        core.kbmuser->Edit();
        core.kbmuser->FieldByName("count")->SetAsInteger(2);
        core.kbmuser->Post();
    }

    ScriptedPeer segment{"0.0.0.0"}; // answers for every loopback address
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
