// Two program copies on two test hosts (network namespaces joined by a veth pair): presence over the
// real ports and broadcast address. Needs root; skipped without it.
#include "Desktop.h"
#include "InProcessHost.h"
#include "OnHost.h"
#include "PresenceSocket.h"
#include "TwoHosts.h"
#include "serverm.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace twohosts;

namespace {

// Starts the copy while a listener on UDP 8000 of host ns waits for its announcement: true once that
// has come (the copy announces itself once, when its window first shows).
bool startHeardOn(Host& copy, const QString& ns) {
    NetnsScope there("/run/netns/" + ns);
    const int u = there.entered() ? ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(8000);
    bool heard = false;
    if (u >= 0 && ::bind(u, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 && copy.start()) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!heard && copy.copy().running() && std::chrono::steady_clock::now() < until) {
            pollfd p{u, POLLIN, 0};
            char text[512];
            const ssize_t n = ::poll(&p, 1, 1000) == 1 ? ::recv(u, text, sizeof text, 0) : 0;
            heard = n > 0 && QByteArray(text, int(n)).startsWith("on;");
        }
    }
    if (u >= 0)
        ::close(u);
    return heard;
}

// The calls from address `from` that host ns has served: the source ports of its connections on TCP
// 8002 from there that it closed after its reply. The server closes first, so each call it answered
// stays in the host's socket table (TIME_WAIT) for a minute, after the program has gone too.
std::set<int> servedCalls(const QString& ns, const QString& from) {
    std::set<int> ports;
    const uint32_t peer = ::inet_addr(from.toLatin1().constData());
    {
        OnHost there(ns, [&] {
            QFile f("/proc/thread-self/net/tcp");
            if (!f.open(QIODevice::ReadOnly))
                return;
            for (const QByteArray& line : f.readAll().split('\n')) {
                const QList<QByteArray> cols = line.simplified().split(' ');
                if (cols.size() < 4 || !cols[1].endsWith(":1F42")) // local port 8002
                    continue;
                const QList<QByteArray> remote = cols[2].split(':');
                bool ok = false;
                // Closed by this side: FIN_WAIT1, FIN_WAIT2, TIME_WAIT, CLOSING.
                if (remote.size() == 2 && remote[0].toUInt(&ok, 16) == peer && ok &&
                    QList<QByteArray>{"04", "05", "06", "0B"}.contains(cols[3]))
                    ports.insert(remote[1].toInt(nullptr, 16));
            }
        });
    }
    return ports;
}

// Waits until host ns has served a call from address `from` that it had not served when `before`
// was taken.
bool servedANewCall(const QString& ns, const QString& from, const std::set<int>& before) {
    return testsupport::waitUntil(
        [&] {
            for (int port : servedCalls(ns, from))
                if (!before.count(port))
                    return true;
            return false;
        },
        std::chrono::seconds(20));
}

class TwoHostPresence : public TwoHostTest {};

} // namespace

TEST_F(TwoHostPresence, CopiesOnTwoHostsSeeEachOtherComeAndGo) {
    const QString ipA = ip(1), ipB = ip(2);
    // Alice's machine id, known to the test.
    const std::string midA = "02000000000a";
    ASSERT_EQ(QProcess::execute("ip", {"-n", ns(1), "link", "set", "eth0", "address", "02:00:00:00:00:0a"}),
              0);

    Host& a = program(1, "alice");
    Host& b = program(2, "bob");
    ASSERT_TRUE(startHeardOn(a, ns(2))) << a.log().toStdString();
    ASSERT_TRUE(b.start());
    // B's announcement reaches A, and A answers with its call: B lists A without having heard it.
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob已经上线了")) << a.log().toStdString();
    // A's answer has reached B once B takes a text in A's name from A's address: only a listed
    // friend's texts are shown.
    ASSERT_TRUE(retryUntil(
        [&] {
            OnHost alice(ns(1), [&] {
                TDataserverm client;
                client.send_message("is alice listed?", "alice", ipA.toStdString(), midA, ipB.toStdString());
            });
            return true;
        },
        [&] { return b.log().contains("balloon: 消息提醒: alice向你发来信息!"); }, std::chrono::seconds(30),
        std::chrono::seconds(1)))
        << b.log().toStdString();
    ASSERT_TRUE(b.stop()) << b.log().toStdString();
    EXPECT_FALSE(b.log().contains("alice已经上线了")) << b.log().toStdString();
    auto answered = b.friends();
    ASSERT_EQ(answered.count("alice"), 1u) << b.log().toStdString();
    EXPECT_EQ(std::get<0>(answered["alice"]), ipA.toStdString());
    EXPECT_EQ(std::get<1>(answered["alice"]), 1);
    EXPECT_EQ(std::get<2>(answered["alice"]), midA);
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob已经下线了")) << a.log().toStdString();
    // B comes back: A hears it and answers, and only once that answer has reached B does B list A
    // as online, so that A's leaving is news to B.
    const std::set<int> servedByB = servedCalls(ns(2), ipA);
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(waitUntil([&] { return a.log().count("bob已经上线了") == 2; }, std::chrono::seconds(20)))
        << a.log().toStdString();
    ASSERT_TRUE(servedANewCall(ns(2), ipA, servedByB)) << a.log().toStdString() << b.log().toStdString();
    // A leaves and comes back: B hears both (each start begins a fresh log), and answers.
    ASSERT_TRUE(a.stop()) << a.log().toStdString();
    ASSERT_TRUE(b.logged("balloon: 消息提醒: alice已经下线了")) << b.log().toStdString();
    const std::set<int> servedByA = servedCalls(ns(1), ipB);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.logged("balloon: 消息提醒: alice已经上线了")) << b.log().toStdString();
    ASSERT_TRUE(servedANewCall(ns(1), ipB, servedByA)) << a.log().toStdString() << b.log().toStdString();
    // B leaves: A hears it, and each saved list holds the other.
    ASSERT_TRUE(b.stop()) << b.log().toStdString();
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob已经下线了")) << a.log().toStdString();
    ASSERT_TRUE(a.stop());

    const QRegularExpression mac("^[0-9a-fA-F]{12}$");
    auto fa = a.friends();
    ASSERT_EQ(fa.count("bob"), 1u);
    EXPECT_EQ(std::get<0>(fa["bob"]), ipB.toStdString());
    EXPECT_EQ(std::get<1>(fa["bob"]), 0);
    EXPECT_TRUE(mac.match(QString::fromStdString(std::get<2>(fa["bob"]))).hasMatch())
        << std::get<2>(fa["bob"]);
    auto fb = b.friends();
    ASSERT_EQ(fb.count("alice"), 1u);
    EXPECT_EQ(std::get<0>(fb["alice"]), ipA.toStdString());
    EXPECT_EQ(std::get<1>(fb["alice"]), 1); // online when B left
    EXPECT_TRUE(mac.match(QString::fromStdString(std::get<2>(fb["alice"]))).hasMatch());
    EXPECT_NE(std::get<2>(fa["bob"]), std::get<2>(fb["alice"]));
}

// Nicknames in Chinese travel whole, in the datagram as in the answer call, and a friend that was
// online already shows no balloon when it announces itself again, as each activation of its main
// window makes it; one going offline shows one. A nickname being typed is not replaced by the
// activation. The real program, under a window manager, on host 1; this process on host 2.
TEST_F(TwoHostPresence, ChineseNicknamesTravelWholeAndOnlyNewsShowsABalloon) {
    XServer x;
    ASSERT_TRUE(x.running()) << x.error().toStdString();
    Desktop desk(x);
    if (!desk.running())
        GTEST_SKIP() << desk.error().toStdString();
    InProcessHost& b = inProcess(2, "鲍勃");
    std::vector<PresenceDatagram> heard;
    QObject::connect(b.run.core.presence, &TPresenceSocket::received,
                     [&](const PresenceDatagram& d) { heard.push_back(d); });
    Host& a = program(1, "爱丽丝");
    a.copy().setDisplay(&x);
    ASSERT_TRUE(a.start()) << a.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return b.online("爱丽丝"); }, std::chrono::seconds(30)))
        << a.log().toStdString();
    auto balloons = [&](const QString& text) { return int(ui().lines.count("balloon: 消息提醒: " + text)); };
    EXPECT_EQ(balloons("爱丽丝已经上线了"), 1);
    ASSERT_TRUE(waitUntil([&] { return x.windows("^Corvane$").size() == 1; }, std::chrono::seconds(20)));
    const QString main = x.windows("^Corvane$").first();

    // Each activation announces her again, as a click from another of her windows back to her main
    // window makes it: heard, and no balloon.
    QStringList other;
    ASSERT_TRUE(retryUntil([&] { return x.doubleClick("^Corvane$"); },
                           [&] { return !(other = x.windows("^所有会话$")).isEmpty(); }));
    auto activate = [&] {
        const size_t before = heard.size();
        return x.xdotool({"windowactivate", "--sync", other.first()}) &&
               x.xdotool({"windowactivate", "--sync", main}) &&
               waitUntil([&] { return heard.size() > before; }, std::chrono::seconds(10));
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(activate()) << i;
    EXPECT_EQ(balloons("爱丽丝已经上线了"), 1) << ui().lines.join('\n').toStdString();
    for (const PresenceDatagram& d : heard)
        EXPECT_EQ(d.nickname, "爱丽丝");
    EXPECT_EQ(b.friendState("爱丽丝").first, 1);

    // Bob announces himself: Alice, who learnt him whole from his answer, keeps his name and shows
    // nothing new.
    ASSERT_TRUE(b.run.core.Broadcast("on"));
    // A nickname typed in her box stays through an activation, and goes out once saved.
    ASSERT_TRUE(x.xdotool({"windowactivate", "--sync", main}));
    ASSERT_TRUE(x.xdotool({"mousemove", "--window", main, "170", "47", "click", "1"})); // the nickname box
    ASSERT_TRUE(x.xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(x.xdotool({"type", "--delay", "60", "xiaoming"}));
    ASSERT_TRUE(activate());
    ASSERT_TRUE(x.xdotool({"key", "--delay", "100", "Tab", "space"})); // 保存
    ASSERT_TRUE(waitUntil([&] { return b.friendState("xiaoming").first == 1; }, std::chrono::seconds(10)))
        << "the typed nickname was saved and announced";
    EXPECT_EQ(balloons("xiaoming已经上线了"), 0) << "a new name of a friend online is no news";

    ASSERT_TRUE(a.stop()) << a.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return balloons("xiaoming已经下线了") == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(ui().lines.filter("下线").size(), 1) << ui().lines.join('\n').toStdString();
    EXPECT_FALSE(a.log().contains("已经上线了")) << a.log().toStdString();
    auto fa = a.friends();
    EXPECT_EQ(fa.count("鲍勃"), 1u) << a.log().toStdString();
    endInProcess();
}
