// The program on one test host, a scripted peer on the other: what a hostile host on the segment can
// make the program do. Needs root; skipped without it.
#include "OnHost.h"
#include "Presence.h"
#include "TwoHosts.h"
#include "serverm.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

using namespace twohosts;

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// The peer announces itself, takes the program's answer call and trickles its reply a byte at a
// time, each byte well within the read time-out. The call ends at its deadline (5000 ms as stored):
// the program lists the peer, shows its balloon and ends on a SIGTERM sent during the call, all
// within the deadline, where it used to be held for as long as the peer kept trickling.
TEST(TwoHostHostilePeer, ATricklingPeerHoldsTheProgramNoLongerThanTheCallDeadline) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    HostPair net("cvtrk", "10.213.18");
    if (!net.up())
        GTEST_SKIP() << "no test hosts: " << net.error().constData();
    const QString ipA = net["NETNS_IP_1"], ipB = net["NETNS_IP_2"];
    Host a(net["NETNS_NS_1"], "alice");
    ASSERT_TRUE(a.start());

    std::atomic<bool> accepted{false}, closed{false}, stop{false};
    Clock::time_point acceptedAt, closedAt;
    OnHost peer(net["NETNS_NS_2"], [&] {
        int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at = addressOf(ipB, 8002);
        if (::bind(l, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(l, 4) != 0) {
            ADD_FAILURE() << "cannot listen on " << ipB.toStdString() << ":8002";
            return;
        }
        announce("on;mallory;" + ipB.toStdString() + ";0badc0ffee00", ipB, ipA);
        pollfd wait{l, POLLIN, 0};
        if (::poll(&wait, 1, 20000) != 1) {
            ADD_FAILURE() << "no answer call";
            ::close(l);
            return;
        }
        int c = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        acceptedAt = Clock::now();
        accepted = true;
        const std::string reply =
            "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'x');
        // One byte every 200 ms, for at most 60 s; any byte from the program ends its request.
        for (size_t i = 0;
             i < reply.size() && !stop && Clock::now() - acceptedAt < std::chrono::seconds(60);) {
            pollfd p{c, POLLIN | POLLRDHUP, 0};
            if (::poll(&p, 1, 200) == 1) {
                char sink[4096];
                ssize_t n = ::recv(c, sink, sizeof sink, 0);
                if (n <= 0)
                    break; // the program closed the connection
                continue;
            }
            if (::send(c, reply.data() + i++, 1, MSG_NOSIGNAL) != 1)
                break;
        }
        closedAt = Clock::now();
        closed = true;
        ::close(c);
        ::close(l);
    });

    ASSERT_TRUE(waitUntil([&] { return accepted.load(); }, std::chrono::seconds(20)))
        << a.log().toStdString();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const bool ended = a.stop();
    const auto exitedAt = Clock::now();
    stop = true;
    ASSERT_TRUE(waitUntil([&] { return closed.load(); }, std::chrono::seconds(70)));
    auto ms = [&](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - acceptedAt).count();
    };
    EXPECT_TRUE(ended) << a.log().toStdString();
    EXPECT_LT(ms(closedAt), 5000 + 1000) << "the call ended at its deadline";
    EXPECT_LT(ms(exitedAt), 5000 + 3000) << "the SIGTERM was handled once the call had ended";
    EXPECT_TRUE(a.log().contains("balloon: 消息提醒: mallory已经上线了")) << a.log().toStdString();
}

// The peer floods the program with announcements, each under a fresh machine id. The friend list
// stops at its limit for one address, the program keeps answering a SIGTERM during the flood, and
// what it saves holds no more than that limit.
TEST(TwoHostHostilePeer, AFloodOfFreshMachineIdsKeepsTheProgramResponsiveAndTheListBounded) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    HostPair net("cvfld", "10.213.19");
    if (!net.up())
        GTEST_SKIP() << "no test hosts: " << net.error().constData();
    const QString ipA = net["NETNS_IP_1"], ipB = net["NETNS_IP_2"];
    Host a(net["NETNS_NS_1"], "alice");
    ASSERT_TRUE(a.start());

    std::atomic<bool> flooding{true};
    std::atomic<int> sent{0};
    OnHost peer(net["NETNS_NS_2"], [&] {
        int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in src = addressOf(ipB, 0), dst = addressOf(ipA, 8000);
        ::bind(u, reinterpret_cast<sockaddr*>(&src), sizeof src);
        // At most 100000 datagrams in at most 30 s.
        const auto until = Clock::now() + std::chrono::seconds(30);
        for (int i = 0; i < 100000 && flooding && Clock::now() < until; ++i) {
            const std::string text = "on;x;" + ipB.toStdString() + ";fresh" + std::to_string(i);
            if (::sendto(u, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst) > 0)
                ++sent;
            if (i % 50 == 49)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(u);
    });
    // The limit reached while the flood goes on, then a SIGTERM in the middle of it.
    EXPECT_TRUE(waitUntil([&] { return a.log().count("已经上线了") >= int(kMaxFriendsPerAddress); },
                          std::chrono::seconds(20)))
        << a.log().toStdString();
    EXPECT_GT(sent, 0);
    const auto stopAt = Clock::now();
    const bool ended = a.stop();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopAt).count();
    const bool stillFlooding = flooding.exchange(false);
    EXPECT_TRUE(ended) << a.log().toStdString();
    EXPECT_TRUE(stillFlooding);
    EXPECT_LT(took, 3000) << "a SIGTERM during the flood";
    TMemoryTable saved;
    saved.LoadFromFile(a.file("friendlist.txt").toStdString());
    saved.Open();
    EXPECT_EQ(saved.RecordCount(), int64_t(kMaxFriendsPerAddress)) << a.log().toStdString();
    EXPECT_EQ(a.log().count("已经上线了"), int(kMaxFriendsPerAddress));
}

// Alice and Bob know each other; a stranger on a third host of the segment sends datagrams and calls
// in Bob's name, or naming Alice's own address. None of them changes Alice's friend list, shows a
// balloon or a window, or stores a file; what the stranger sends in its own name still arrives.
TEST(TwoHostHostilePeer, DatagramsAndCallsForgedInAFriendsNameChangeNothing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    HostPair net("cvfrg", "10.213.24", 3);
    if (!net.up())
        GTEST_SKIP() << "no test hosts: " << net.error().constData();
    const std::string ipA = net["NETNS_IP_1"].toStdString(), ipB = net["NETNS_IP_2"].toStdString(),
                      ipM = net["NETNS_IP_3"].toStdString();
    // Bob's machine id, which every datagram of his shows to the segment.
    const std::string midB = "02000000000b";
    ASSERT_EQ(QProcess::execute(
                  "ip", {"-n", net["NETNS_NS_2"], "link", "set", "eth0", "address", "02:00:00:00:00:0b"}),
              0);
    Host a(net["NETNS_NS_1"], "alice"), b(net["NETNS_NS_2"], "bob");
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob已经上线了")) << a.log().toStdString();

    const QString from = QString::fromStdString(ipM), to = QString::fromStdString(ipA);
    std::vector<std::string> results;
    auto stranger = [&](const std::function<void(TDataserverm&)>& body) {
        OnHost on(net["NETNS_NS_3"], [&] {
            TDataserverm client;
            client.MakeProgress = nullptr; // no window on this thread
            body(client);
        });
    };
    stranger([&](TDataserverm& client) {
        for (const std::string& forged : {
                 "off;bob;" + ipB + ";" + midB,                // Bob's leave, from another address
                 "on;bob;" + ipB + ";" + midB,                 // Bob's announcement, from another address
                 "on;alice;" + ipA + ";" + midB,               // Alice's own address
                 "on;bob;" + ipM + ";" + std::string(41, 'f'), // a machine id past its bound
                 "on;bob;" + ipM,                              // too few fields
             })
            announce(forged, from, to);
        TROBinaryMemoryStream file(std::string_view("forged"));
        results = {
            client.send_message("forged", "bob", ipB, midB, ipA),         // Bob's address
            client.send_file(&file, ipA, "forged.txt", "bob", ipB, midB), // Bob's address
            client.send_message("forged", "bob", ipM, midB, ipA),         // Bob's machine id
            client.get_answer("bob", ipB, midB, ipA),                     // Bob's address
        };
        // In its own name, after all of them: listed.
        announce("on;mallory;" + ipM + ";0badc0ffee00", from, to);
    });
    ASSERT_TRUE(a.logged("balloon: 消息提醒: mallory已经上线了")) << a.log().toStdString();
    stranger([&](TDataserverm& client) {
        results.push_back(client.send_message("own name", "mallory", ipM, "0badc0ffee00", ipA));
    });
    ASSERT_TRUE(a.logged("balloon: 消息提醒: mallory向你发来信息!")) << a.log().toStdString();
    EXPECT_EQ(results, (std::vector<std::string>{"error", "send file error", "", "error", ""}));
    ASSERT_TRUE(a.stop()) << a.log().toStdString();

    const QString log = a.log();
    EXPECT_FALSE(log.contains("bob已经下线了")) << log.toStdString();
    EXPECT_EQ(log.count("bob已经上线了"), 1) << log.toStdString();
    EXPECT_FALSE(log.contains("bob向你发来信息!")) << log.toStdString();
    EXPECT_FALSE(log.contains("box:")) << log.toStdString();
    auto fa = a.friends();
    EXPECT_EQ(fa.size(), 2u);
    EXPECT_EQ(fa["bob"], std::make_tuple(ipB, 1, midB));
    EXPECT_EQ(std::get<0>(fa["mallory"]), ipM);
    EXPECT_FALSE(QFile::exists(a.file("receivedfiles/forged.txt")));
    EXPECT_FALSE(QFile::exists(a.file("chatlog/bob"))) << "no conversation with bob";
    ASSERT_TRUE(b.stop());
}
