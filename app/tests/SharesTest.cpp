// What one host, or a few, can take of what all peers share: answer calls, the presence queue, the
// decode budget of pictures and the room of conversations. Under each attack a friend's answer call,
// text and picture still go through at once; each figure is printed.
#include "AnswerCalls.h"
#include "ChatHandOver.h"
#include "Conversation.h"
#include "ConversationBound.h"
#include "FakeServices.h"
#include "HostileContent.h"
#include "LoopbackPresence.h"
#include "MemoryTable.h"
#include "Messenger.h"
#include "PresenceSocket.h"
#include "ROchat_Impl.h"
#include "RecordingHandOver.h"
#include "ScopeExit.h"
#include "ScriptedPeer.h"
#include "SilentListener.h"
#include "TestSupport.h"
#include "Unicode.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the event loop until cond holds, as the program's own loop runs: waiting in the system for
// the next event, never sleeping past a datagram (waitUntil's pauses would let the kernel drop them).
bool spinUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    if (cond())
        return true;
    QEventLoop loop;
    QTimer poll, end;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cond())
            loop.quit();
    });
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(1);
    end.setSingleShot(true);
    end.start(timeout);
    loop.exec();
    return cond();
}

int64_t msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

using Listener = SilentListener;

class Shares : public LoopbackTest {
  protected:
    std::unique_ptr<TMessenger> core;
    std::unique_ptr<ScriptedPeer> bob; // the friend, at 127.0.0.5
    std::atomic<int> bobsAnswers{0};
    std::unique_ptr<TQueuedHandOver> handOver;
    std::shared_ptr<TROchatContext> context;

    void TearDown() override {
        context.reset();
        handOver.reset();
        core.reset();
        bob.reset();
    }
    // The run, with bob listed and answering; the chat service as the run's server serves calls.
    void create() {
        bob = std::make_unique<ScriptedPeer>("127.0.0.5");
        bob->onCall = [this](const std::string& op) {
            if (op == "getanswer")
                ++bobsAnswers;
        };
        fake.config.ports.peerPort = bob->port();
        core = std::make_unique<TMessenger>(fake.Build());
        core->Activated();
        handOver = std::make_unique<TQueuedHandOver>(TQueuedHandOver::Handlers{
            .message = [this](const TMsgData& d) { core->HandleQueuedMessage(d); },
            .answer = [this](const TMsgData& d) { core->HandleQueuedAnswer(d); },
            .picture = [this](const TMsgpic& p) { core->HandleQueuedPicture(p); },
        });
        context = std::make_shared<TROchatContext>();
        context->programFolder = fake.folder.path();
        context->handOver = handOver.get();
        context->conversations = core->SharedBound();
        context->pictures = core->SharedDecodeBudget();
        ASSERT_LT(friendsAnswerMs(), 10000) << "bob listed and answered";
        waitUntil([&] { return core->AnswerCalls().Pending() == 0; });
    }
    // A datagram from address to the run's presence socket.
    void send(const std::string& text, const std::string& from) {
        QUdpSocket s;
        s.bind(QHostAddress(QString::fromStdString(from)), 0);
        s.writeDatagram(QByteArray::fromStdString(text), QHostAddress("127.0.0.2"), listener.localPort());
    }
    // Bob's "on", and how long until the run's answer call reached him (10 s: never).
    int64_t friendsAnswerMs() {
        spinUntil([] { return false; }, 100ms); // his last call's end handled
        const int before = bobsAnswers;
        const auto t0 = Clock::now();
        send("on;bob;127.0.0.5;m5", "127.0.0.5");
        if (!spinUntil([&] { return bobsAnswers > before; }, 10s))
            return 10000;
        return msSince(t0);
    }
    // A text of bob's through the service and the hand-over: how long until it is in his conversation.
    int64_t friendsTextMs(const std::string& text) {
        const auto t0 = Clock::now();
        TROchat service(context, "127.0.0.5");
        try {
            service.getmessage(text, "bob", u"127.0.0.5", u"m5");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "bob's text refused: " << e.what();
            return 10000;
        }
        if (!spinUntil([&] { return shown(text); }, 10s))
            return 10000;
        return msSince(t0);
    }
    // A 64 x 64 picture of bob's: how long until it is in his conversation (-1: refused).
    int64_t friendsPictureMs() {
        static const QByteArray jpeg = EncodedPicture(64, 64, "JPEG");
        const auto t0 = Clock::now();
        TROchat service(context, "127.0.0.5");
        TROBinaryMemoryStream img(std::string_view(jpeg.constData(), size_t(jpeg.size())));
        const size_t before = pictures();
        try {
            service.sendimage(u"", &img, "bob", u"127.0.0.5", "m5");
        } catch (const std::exception&) {
            return -1;
        }
        if (!spinUntil([&] { return pictures() > before; }, 10s))
            return 10000;
        return msSince(t0);
    }
    bool shown(const std::string& text) {
        TConversation* c = core->Conversation("m5");
        if (!c)
            return false;
        for (auto& p : c->Contents().Document().Paragraphs)
            for (auto& b : p.Blocks)
                if (auto* t = std::get_if<TKMemoTextBlock>(&b); t && t->Text == "  " + text)
                    return true;
        return false;
    }
    size_t pictures() {
        TConversation* c = core->Conversation("m5");
        size_t n = 0;
        if (c)
            for (auto& p : c->Contents().Document().Paragraphs)
                for (auto& b : p.Blocks)
                    n += std::holds_alternative<TKMemoImageBlock>(b);
        return n;
    }
    // The friend's answer call, text and picture, each several times: the slowest, printed.
    void measureFriend(const char* attack) {
        int64_t answer = 0, text = 0, picture = 0;
        for (int i = 0; i < 4; ++i) {
            answer = std::max(answer, friendsAnswerMs());
            text = std::max(text, friendsTextMs("text " + std::to_string(i)));
            const int64_t p = friendsPictureMs();
            EXPECT_GE(p, 0) << attack << ": bob's picture refused";
            picture = std::max(picture, p);
        }
        std::printf(
            "[ measured ] %s: a friend's answer call %lld ms, text %lld ms, picture %lld ms (slowest of 4)\n",
            attack, (long long)answer, (long long)text, (long long)picture);
        EXPECT_LT(answer, 1000) << attack;
        EXPECT_LT(text, 1000) << attack;
        EXPECT_LT(picture, 1000) << attack;
    }
    static std::string address(int net, int i) {
        return "127.0." + std::to_string(net) + "." + std::to_string(i + 1);
    }
};

} // namespace

// "on" from 38 hosts that accept the answer call and never answer it, and from 214 addresses that
// nobody answers, each call holding a worker until its deadline: the friend's call goes first.
TEST_F(Shares, AFriendsAnswerCallGoesFirstPastHostsThatNeverAnswerOrDoNotExist) {
    create();
    std::vector<std::unique_ptr<Listener>> hosts;
    for (int i = 0; i < 38; ++i)
        hosts.push_back(std::make_unique<Listener>(address(1, i), bob->port(), 128, false));
    for (int i = 0; i < 214; ++i)
        hosts.push_back(std::make_unique<Listener>(address(2, i), bob->port(), 0, true));
    for (auto& h : hosts)
        ASSERT_TRUE(h->ok());
    auto attack = [&] {
        for (int i = 0; i < 38; ++i)
            LoopbackPresence::Receive(
                *core, "on;s" + std::to_string(i) + ";" + address(1, i) + ";s" + std::to_string(i),
                address(1, i).c_str());
        for (int i = 0; i < 214; ++i)
            LoopbackPresence::Receive(
                *core, "on;g" + std::to_string(i) + ";" + address(2, i) + ";g" + std::to_string(i),
                address(2, i).c_str());
    };
    attack();
    spinUntil([] { return false; }, 100ms);
    attack(); // the queue full again once the workers have taken their calls
    measureFriend("answer calls to silent and missing hosts");
    EXPECT_GT(core->AnswerCalls().Dropped(), 0u) << "calls to the others waited too long or found no room";
    // Their back-off over, they announce themselves again (never answering, they have no rows).
    waitUntil([] { return false; }, std::chrono::milliseconds(TAnswerBackoff::kAnswerBackoff) + 1s);
    attack();
    measureFriend("answer calls to silent and missing hosts, listed");
}

// 38 hosts flood the presence port with "on" at what a gigabit segment carries, a million datagrams
// a second (a sanitized build, whose reader is several times slower, at a tenth of it), from a
// process of their own as from other hosts: the friend's "on" still gets its turn and its answer.
// Each of his datagrams is handled; where one went when it was not (the system's buffer, or the
// queue) is printed.
TEST_F(Shares, AFriendIsAnsweredDuringAFloodOfAnnouncementsFromManyHosts) {
    create();
    int bobsHandled = 0;
    QObject::connect(core->presence, &TPresenceSocket::received, core.get(),
                     [&](const PresenceDatagram& d) { bobsHandled += d.ip == "127.0.0.5"; });
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // What a sanitized reader takes with a build beside it: about 56,000 a second.
    const QString rate = "30000";
#else
    const QString rate = "1000000";
#endif
    QProcess flooder;
    flooder.start(FLOODER, {"127.0.0.2", QString::number(listener.localPort()), rate, "60", "4",
                            QString::fromStdString(address(1, 0)), "38"});
    ASSERT_TRUE(flooder.waitForStarted(10000));
    const auto t0 = Clock::now();
    const uint64_t kernelBefore = core->presence->KernelDropped(), takenBefore = core->presence->Taken();
    spinUntil([] { return false; }, 1s);
    // the GUI thread busy a moment, as a repaint holds it: the queue full by now
    std::this_thread::sleep_for(50ms);
    const int handledBefore = bobsHandled;
    measureFriend("a flood of announcements from 38 hosts");
    const int bobsSent = 4;
    flooder.terminate();
    ASSERT_TRUE(flooder.waitForFinished(10000));
    const int64_t ms = std::max<int64_t>(1, msSince(t0));
    const long long sent = QString(flooder.readAllStandardOutput()).section(' ', 1).trimmed().toLongLong();
    std::printf("[ measured ] the flood: %lld datagrams a second sent, %lld taken, for %lld ms; %llu dropped "
                "from the queue, %llu by the system; the friend's datagrams handled: %d of %d\n",
                sent * 1000 / ms, (long long)((core->presence->Taken() - takenBefore) * 1000 / ms),
                (long long)ms, (unsigned long long)core->presence->Dropped(),
                (unsigned long long)(core->presence->KernelDropped() - kernelBefore),
                bobsHandled - handledBefore, bobsSent);
    EXPECT_GT(core->presence->Dropped(), 0u) << "the flood filled the queue";
    EXPECT_EQ(bobsHandled - handledBefore, bobsSent)
        << (core->presence->KernelDropped() > kernelBefore ? "the system's buffer overflowed"
                                                           : "dropped from the queue");
}

// An answer call to an address nobody answers (a host that does not exist) fails at its connect
// deadline, about a second, where it used to hold its worker for three.
TEST_F(Shares, AnAnswerCallToAHostThatDoesNotExistFailsWithinItsConnectDeadline) {
    create();
    Listener missing(address(2, 0), bob->port(), 0, true);
    ASSERT_TRUE(missing.ok());
    const auto t0 = Clock::now();
    LoopbackPresence::Receive(*core, "on;g;" + address(2, 0) + ";g0", address(2, 0).c_str());
    ASSERT_TRUE(waitUntil([&] { return core->AnswerCalls().Pending() == 0; }, 10s));
    const int64_t took = msSince(t0);
    std::printf("[ measured ] an answer call to a host that does not exist failed after %lld ms\n",
                (long long)took);
    EXPECT_GE(took, TAnswerCalls::kConnectTimeoutMs - 50);
    EXPECT_LT(took, 2500);
}

// Two hosts without a friend row send pictures that each declare 8192 x 8192 (256 MiB to decode),
// back to back: the friend's small pictures are never refused, where all 30 used to be.
TEST_F(Shares, PicturesOfTwoHostsTakeAtMostTheirShareOfTheDecodeBudget) {
    create();
    const QByteArray huge = LargeBlackPng(8192, 8192);
    std::atomic<bool> stop{false};
    std::atomic<int> decoded{0}, refused{0};
    std::vector<std::thread> attackers;
    for (const char* ip : {"127.0.0.6", "127.0.0.7"})
        attackers.emplace_back([&, ip] {
            while (!stop) {
                TROchat service(context, ip);
                TROBinaryMemoryStream img(std::string_view(huge.constData(), size_t(huge.size())));
                try {
                    service.sendimage(u"", &img, "x", UTF8Decode(ip), std::string("m") + ip);
                    ++decoded;
                } catch (const std::exception&) {
                    ++refused;
                }
            }
        });
    const int64_t quarter = kMaxDecodingPictureBytes / TPictureDecodeBudget::kSourceShares;
    ASSERT_TRUE(waitUntil(
        [&] {
            return core->DecodeBudget().HeldBy("127.0.0.6") > 0 &&
                   core->DecodeBudget().HeldBy("127.0.0.7") > 0;
        },
        20s));
    int64_t slowest = 0, mostHeld = 0;
    int friendRefused = 0;
    for (int i = 0; i < 30; ++i) {
        mostHeld = std::max(
            {mostHeld, core->DecodeBudget().HeldBy("127.0.0.6"), core->DecodeBudget().HeldBy("127.0.0.7")});
        const int64_t ms = friendsPictureMs();
        if (ms < 0)
            ++friendRefused;
        slowest = std::max(slowest, ms);
    }
    stop = true;
    for (auto& a : attackers)
        a.join();
    std::printf("[ measured ] two hosts' huge pictures (%d decoded, %d refused): the friend's 30 pictures "
                "%d refused, the slowest %lld ms\n",
                int(decoded), int(refused), friendRefused, (long long)slowest);
    EXPECT_EQ(friendRefused, 0);
    EXPECT_LT(slowest, 1000);
    EXPECT_LE(mostHeld, quarter);
    measureFriend("after two hosts' huge pictures");
}

// Seventeen friend rows of two hosts, each conversation sent texts until it is refused: the first
// host's conversations stop at its eighth of the total while the second's go on, and the friend's
// text and picture still go through, where they used to be refused once the hosts held the total.
TEST_F(Shares, OneHostsConversationsHoldAtMostAnEighthOfTheTotal) {
    fake.config.conversationBytes = int64_t(256) << 10;
    fake.config.allConversationsBytes = int64_t(4) << 20;
    const int64_t share = fake.config.allConversationsBytes / TConversationBound::kSourceShares;
    create();
    auto listed = [&](const std::string& ip, const std::string& mid) { // its answer call reached the run
        core->HandleQueuedAnswer({"", "x", ip, mid});
    };
    for (int i = 0; i < 16; ++i)
        listed("127.0.0.6", "a" + std::to_string(i));
    listed("127.0.0.7", "b0");
    const std::string text(16 << 10, 'x');
    // Texts to the conversation of mid from ip until one is refused; how many went.
    auto fill = [&](const std::string& ip, const std::string& mid) {
        int taken = 0;
        for (; taken < 1000; ++taken) {
            TROchat service(context, ip);
            try {
                service.getmessage(text, "x", UTF8Decode(ip), UTF8Decode(mid));
            } catch (const EROException&) {
                break;
            }
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        return taken;
    };
    int first = 0;
    for (int i = 0; i < 16; ++i)
        first += fill("127.0.0.6", "a" + std::to_string(i));
    EXPECT_LE(core->Bound().OfSource("127.0.0.6"), share);
    EXPECT_GT(core->Bound().OfSource("127.0.0.6"), share / 2);
    EXPECT_EQ(fill("127.0.0.6", "a0"), 0) << "past its share, its sends fail";
    EXPECT_GT(fill("127.0.0.7", "b0"), 0) << "the other host's still go";
    std::printf("[ measured ] one host's 16 conversations took %d texts of 16 KiB, %lld KiB\n", first,
                (long long)(core->Bound().OfSource("127.0.0.6") >> 10));
    measureFriend("two hosts' full conversations");
}

// Strangers from 40 addresses open 200 connections to the run's server and hold them: those past
// strangers' half of the connections are closed at once, and the friend's connection is served.
TEST_F(Shares, StrangersHoldAtMostHalfOfTheServersConnections) {
    create();
    const auto port = uint16_t(core->ServerPort());
    std::vector<int> held;
    ScopeExit closeHeld{[&] {
        for (int fd : held)
            ::close(fd);
    }};
    auto connectFrom = [&](const std::string& source) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from = Listener::at(source, 0), to = Listener::at("127.0.0.2", port);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << source;
        return fd;
    };
    for (int i = 0; i < 200; ++i)
        held.push_back(connectFrom(address(3, i % 40)));
    // Closed by the server: the peer reads the end of the stream (or a reset).
    auto closedNow = [](int fd) {
        char c;
        const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    };
    auto closedCount = [&] { return int(std::count_if(held.begin(), held.end(), closedNow)); };
    const int past = 200 - int(kMaxLiveConnections / kStrangersConnectionsDivisor);
    EXPECT_TRUE(waitUntil([&] { return closedCount() >= past; }, 5s)) << closedCount();
    EXPECT_EQ(closedCount(), past);
    const int friendly = connectFrom("127.0.0.5");
    held.push_back(friendly);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(closedNow(friendly)) << "the friend's connection is served";
    std::printf(
        "[ measured ] of 200 strangers' connections %d were closed at once; the friend's was served\n", past);
}
