// The program on one test host, a scripted peer on the other: what a hostile host on the segment can
// make the program do. Needs root; skipped without it.
#include "FreeSpace.h"
#include "HostileContent.h"
#include "HttpServerCore.h"
#include "Limits.h"
#include "OnHost.h"
#include "Presence.h"
#include "ScriptedPeer.h"
#include "SilentListener.h"
#include "SmallDisk.h"
#include "TwoHosts.h"
#include "serverm.h"

#include <QDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace twohosts;

namespace {

using Clock = std::chrono::steady_clock;

// The peak of the process's resident memory (VmHWM), in bytes; -1 when unreadable.
int64_t peakMemory(qint64 pid) {
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

// The client module as a scripted host uses it: on a thread inside that host's namespace, with no
// progress window (none can show on that thread); returns when the calls are done.
void CallFromHost(const QString& ns, const std::function<void(TDataserverm&)>& body) {
    OnHost on(ns, [&] {
        TDataserverm client;
        body(client);
    });
}

// A scripted host at ip on host ns that answers the program's answer calls, as a host that announces
// itself does; it answers until it goes.
std::unique_ptr<ScriptedPeer> Answering(const QString& ns, const QString& ip) {
    std::unique_ptr<ScriptedPeer> peer;
    OnHost on(ns, [&] { peer = std::make_unique<ScriptedPeer>(ip.toStdString(), 8002); });
    return peer;
}

class TwoHostHostilePeer : public TwoHostTest {
  protected:
    // Bob's machine id, which every datagram of his shows to the segment.
    const std::string midB = "02000000000b";
    Host* alice = nullptr;
    Host* bob = nullptr;

    // Alice on host 1 and Bob on host 2, of machine id midB, started; Alice lists Bob.
    void startAliceAndBob() {
        ASSERT_EQ(
            QProcess::execute("ip", {"-n", ns(2), "link", "set", "eth0", "address", "02:00:00:00:00:0b"}), 0);
        alice = &program(1, "alice");
        bob = &program(2, "bob");
        ASSERT_TRUE(alice->start());
        ASSERT_TRUE(bob->start());
        ASSERT_TRUE(alice->logged("balloon: 消息提醒: bob已经上线了")) << alice->log().toStdString();
    }
};

} // namespace

// The peer announces itself, takes the program's answer call and trickles its reply a byte at a
// time, each byte well within the read time-out. The call ends at its deadline (5000 ms as stored):
// the program ends on a SIGTERM sent during the call, within the deadline, where it used to be held
// for as long as the peer kept trickling; a peer whose answer call failed is not listed.
TEST_F(TwoHostHostilePeer, ATricklingPeerHoldsTheProgramNoLongerThanTheCallDeadline) {
    const QString ipA = ip(1), ipB = ip(2);
    Host& a = program(1, "alice");
    ASSERT_TRUE(a.start());

    std::atomic<bool> accepted{false}, closed{false}, stop{false};
    Clock::time_point acceptedAt, closedAt;
    OnHost peer(ns(2), [&] {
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
    EXPECT_FALSE(a.log().contains("balloon: 消息提醒: mallory已经上线了")) << a.log().toStdString();
}

// The peer floods the program with announcements, each under a fresh machine id. The friend list
// stops at its limit for one address, the program keeps answering a SIGTERM during the flood, and
// what it saves holds no more than that limit.
TEST_F(TwoHostHostilePeer, AFloodOfFreshMachineIdsKeepsTheProgramResponsiveAndTheListBounded) {
    const QString ipA = ip(1), ipB = ip(2);
    Host& a = program(1, "alice");
    ASSERT_TRUE(a.start());
    const auto answers = Answering(ns(2), ipB);

    std::atomic<bool> flooding{true};
    std::atomic<int> sent{0};
    OnHost peer(ns(2), [&] {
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
TEST_F(TwoHostHostilePeer, DatagramsAndCallsForgedInAFriendsNameChangeNothing) {
    const std::string ipA = ip(1).toStdString(), ipB = ip(2).toStdString(), ipM = ip(3).toStdString();
    ASSERT_NO_FATAL_FAILURE(startAliceAndBob());
    Host &a = *alice, &b = *bob;

    const QString from = QString::fromStdString(ipM), to = QString::fromStdString(ipA);
    const auto answers = Answering(ns(3), from);
    std::vector<std::string> results;
    auto stranger = [&](const std::function<void(TDataserverm&)>& body) { CallFromHost(ns(3), body); };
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
    EXPECT_EQ(results, (std::vector<std::string>{"error", "send file error", "error", "error", ""}));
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

// The peer opens connection after connection to the program's server, each declaring a body of
// 1 GiB and sending one byte, and opens a new one whenever one is closed. It gets its share of the
// connections and no more, and those it holds are closed once their pace stays below the minimum;
// meanwhile every call from a third host succeeds at once.
TEST_F(TwoHostHostilePeer, OneHostHoldsNoMoreThanItsShareOfTheConnections) {
    const QString ipA = ip(1), ipB = ip(2);
    const std::string ipC = ip(3).toStdString();
    Host& a = program(1, "alice");
    ASSERT_TRUE(a.start());

    constexpr int kHeld = int(ROMaxLiveConnections); // the cap, all of which it tries to hold
    std::atomic<bool> holding{true};
    std::atomic<int> opened{0}, refusedAtOnce{0}, mostHeld{0};
    std::atomic<int64_t> longestHeldMs{0};
    std::vector<std::string> results;
    std::vector<int64_t> tookMs;
    {
        OnHost peer(ns(2), [&] {
            struct Held {
                int fd;
                Clock::time_point since;
                bool seen = false; // checked once already
            };
            std::vector<Held> held;
            const std::string head = "POST /bin HTTP/1.1\r\nHost: a\r\nContent-Length: 1073741824\r\n\r\nx";
            const auto until = Clock::now() + std::chrono::seconds(12);
            while (holding && Clock::now() < until && opened < 20000) {
                while (int(held.size()) < kHeld) {
                    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in src = addressOf(ipB, 0), dst = addressOf(ipA, 8002);
                    ::bind(c, reinterpret_cast<sockaddr*>(&src), sizeof src);
                    if (::connect(c, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 ||
                        ::send(c, head.data(), head.size(), MSG_NOSIGNAL) != ssize_t(head.size())) {
                        ::close(c);
                        break;
                    }
                    ++opened;
                    held.push_back({c, Clock::now()});
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                int live = 0;
                for (auto it = held.begin(); it != held.end();) {
                    pollfd p{it->fd, POLLIN | POLLRDHUP, 0};
                    if (::poll(&p, 1, 0) == 1) { // closed by the program
                        const auto ms =
                            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - it->since)
                                .count();
                        if (!it->seen)
                            ++refusedAtOnce;
                        longestHeldMs = std::max<int64_t>(longestHeldMs, ms);
                        ::close(it->fd);
                        it = held.erase(it);
                    } else {
                        it->seen = true;
                        // Open for a second: accepted and served, not waiting in the backlog.
                        if (Clock::now() - it->since > std::chrono::seconds(1))
                            ++live;
                        ++it;
                    }
                }
                mostHeld = std::max<int>(mostHeld, live);
            }
            for (const Held& h : held)
                ::close(h.fd);
        });

        std::this_thread::sleep_for(std::chrono::seconds(1));
        {
            CallFromHost(ns(3), [&](TDataserverm& client) {
                for (int i = 0; i < 8; ++i) { // over 8 s, while the peer keeps trying to hold the cap
                    const auto start = Clock::now();
                    results.push_back(client.get_answer("carol", ipC, "0c0c0c0c0c0c", ipA.toStdString()));
                    tookMs.push_back(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                }
            });
        } // joined
        holding = false;
    }

    EXPECT_EQ(results, std::vector<std::string>(8, "")) << a.log().toStdString();
    for (int64_t ms : tookMs)
        EXPECT_LT(ms, 1000) << "a call beside the held connections";
    EXPECT_LE(mostHeld, int(kMaxConnectionsPerAddress));
    EXPECT_GE(mostHeld, int(kMaxConnectionsPerAddress) - 2);
    EXPECT_GT(refusedAtOnce, kHeld - int(kMaxConnectionsPerAddress) - 10);
    EXPECT_LT(longestHeldMs, kBodyRateGraceMs + 2000) << "held connections closed for their pace";
    std::printf(
        "held at most %d, %d of %d closed at once, held for at most %lld ms; calls took at most %lld ms\n",
        mostHeld.load(), refusedAtOnce.load(), opened.load(), (long long)longestHeldMs.load(),
        (long long)*std::max_element(tookMs.begin(), tookMs.end()));
    EXPECT_TRUE(a.stop()) << a.log().toStdString();
}

using servertest::SmallDisk;

// A stranger sends file after file until the program refuses them: the disk keeps its margin.
// Then the disk is filled to the last byte by someone else, and a SIGTERM ends the program at once:
// the friend list cannot be saved, which the log says and the next start shows in a box.
TEST_F(TwoHostHostilePeer, FilesStopShortOfAFullDiskAndAFullDiskDoesNotHoldTheExit) {
    const std::string ipA = ip(1).toStdString(), ipB = ip(2).toStdString();
    TempProgramFolder folder;
    const int64_t diskBytes = QFileInfo(CORVANE_BINARY).size() + (int64_t(40) << 20);
    SmallDisk disk(QFile::encodeName(folder.path()).toStdString(), diskBytes);
    ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
    folder.write("myname.ini", "[talvik]\nmyname=alice\n");
    ProgramCopy a(CORVANE_BINARY, folder);
    a.setNamespace(ns(1));
    ASSERT_TRUE(a.start());

    std::vector<std::string> results;
    {
        CallFromHost(ns(2), [&](TDataserverm& client) {
            const std::string bytes(4 << 20, 'f');
            TROBinaryMemoryStream file{std::string_view(bytes)};
            for (int i = 0; i < 20; ++i) { // 80 MiB offered, twice the room
                results.push_back(
                    client.send_file(&file, ipA, "fill" + std::to_string(i), "mallory", ipB, "0badc0ffee00"));
                if (results.back() != "")
                    break;
            }
        });
    }
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), "error") << a.log().toStdString();
    EXPECT_GT(results.size(), 3u) << "files that fit are stored";
    const int64_t freeAfterFiles = disk.available();
    EXPECT_GE(freeAfterFiles, FreeSpaceMargin(diskBytes) - (int64_t(1) << 20));
    EXPECT_FALSE(QFile::exists(folder.file("receivedfiles/fill" + QString::number(results.size() - 1))));

    { // the rest of the disk, taken by something else
        QFile filler(folder.file("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(1 << 16, 'z');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        const QByteArray tail(512, 'z');
        while (filler.write(tail) == tail.size() && filler.flush()) {
        }
    }
    ASSERT_LT(disk.available(), 4096);
    const auto stopAt = Clock::now();
    a.terminate();
    ASSERT_TRUE(a.waitForExit(10000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopAt).count();
    EXPECT_LT(took, 2000) << a.log().toStdString();
    std::printf("%zu files stored, %lld bytes left free; SIGTERM on the full disk ended in %lld ms\n",
                results.size() - 1, (long long)freeAfterFiles, (long long)took);
    EXPECT_TRUE(a.endedCleanly()) << a.log().toStdString();
    EXPECT_TRUE(a.log().contains("at exit: friendlist.txt: ")) << a.log().toStdString();
    EXPECT_FALSE(a.log().contains("box:")) << a.log().toStdString();

    QFile::remove(folder.file("filler"));
    ProgramCopy again(CORVANE_BINARY, folder);
    again.setNamespace(ns(1));
    ASSERT_TRUE(again.start());
    EXPECT_TRUE(again.logged("box: 上次退出时未能保存:\nfriendlist.txt: ")) << again.log().toStdString();
    again.terminate();
    EXPECT_TRUE(again.waitForExit(10000));
}

// A stranger forges Bob's "off" from Bob's address, then at its own true address names Bob's machine
// id, by an answer call and by an announcement. While Bob's address answers, Alice's row of Bob
// stays (only offline) and the stranger is not listed. Once Bob's program is gone without a word,
// the same announcement from the new address moves the row: a friend whose address changed is still
// followed (the friend list keeps the address the row had before it moved).
TEST_F(TwoHostHostilePeer, AFriendsRowMovesOnlyWhenItsOldAddressNoLongerAnswers) {
    const std::string ipA = ip(1).toStdString(), ipB = ip(2).toStdString(), ipM = ip(3).toStdString();
    ASSERT_NO_FATAL_FAILURE(startAliceAndBob());
    Host &a = *alice, &b = *bob;

    const QString from = QString::fromStdString(ipM), to = QString::fromStdString(ipA);
    const auto answers = Answering(ns(3), from);
    std::string answer;
    auto stranger = [&](const std::function<void(TDataserverm&)>& body) { CallFromHost(ns(3), body); };
    // First Bob's "off", its source forged as his address.
    bool forged = false;
    stranger([&](TDataserverm&) {
        forged = announceForged("off;bob;" + ipB + ";" + midB, QString::fromStdString(ipB), to);
    });
    ASSERT_TRUE(forged);
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob已经下线了")) << a.log().toStdString();
    stranger([&](TDataserverm& client) {
        answer = client.get_answer("mallory", ipM, midB, ipA);
        announce("on;mallory;" + ipM + ";" + midB, from, to);
    });
    EXPECT_EQ(answer, "");
    // Time for the calls to Bob's address that decide it; then a text of Bob's still arrives.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string sent = "not sent";
    CallFromHost(
        ns(2), [&](TDataserverm& client) { sent = client.send_message("still me", "bob", ipB, midB, ipA); });
    EXPECT_EQ(sent, "");
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob向你发来信息!")) << a.log().toStdString();
    EXPECT_FALSE(a.log().contains("mallory")) << a.log().toStdString();

    b.copy().process().kill(); // gone without its "off"
    ASSERT_TRUE(b.copy().waitForExit(5000));
    stranger([&](TDataserverm&) { announce("on;bob;" + ipM + ";" + midB, from, to); });
    EXPECT_TRUE(waitUntil([&] { return a.log().count("bob已经上线了") == 2; }, std::chrono::seconds(15)))
        << a.log().toStdString();
    ASSERT_TRUE(a.stop()) << a.log().toStdString();
    auto fa = a.friends();
    EXPECT_EQ(fa.size(), 1u);
    EXPECT_EQ(fa["bob"], std::make_tuple(ipB, 1, midB));
}

// Three addresses of a stranger's host accept the answer calls and never answer them; an
// announcement forged from Bob's address under another machine id comes, and 2.5 s later the stranger
// names Bob's machine id, announcing itself and by an answer call. No call made to Bob's address
// failed: Alice keeps his row, his texts show and the stranger's in his name get an error, and she is
// told once that two hosts claim him.
TEST_F(TwoHostHostilePeer, AFriendsRowStaysWhileHostsThatNeverAnswerHoldTheAnswerCalls) {
    const std::string ipA = ip(1).toStdString(), ipB = ip(2).toStdString(), ipM = ip(3).toStdString();
    ASSERT_NO_FATAL_FAILURE(startAliceAndBob());
    Host &a = *alice, &b = *bob;
    const QString to = ip(1);
    const auto answers = Answering(ns(3), ip(3));
    QStringList silentAt;
    for (int i = 0; i < 3; ++i) {
        silentAt << ip(3).section('.', 0, 2) + "." + QString::number(101 + i);
        ASSERT_EQ(
            QProcess::execute("ip", {"-n", ns(3), "addr", "add", silentAt.back() + "/24", "dev", "eth0"}), 0);
    }
    std::vector<std::unique_ptr<SilentListener>> silent;
    bool forged = false;
    {
        OnHost stranger(ns(3), [&] {
            for (const QString& at : silentAt) {
                silent.push_back(std::make_unique<SilentListener>(at.toStdString(), 8002, 128, false));
                announce("on;s;" + at.toStdString() + ";5117e" + at.section('.', 3).toStdString(), at, to);
            }
            forged = announceForged("on;eve;" + ipB + ";0badc0ffee99", ip(2), to);
        });
    }
    for (const auto& s : silent)
        ASSERT_TRUE(s->ok());
    ASSERT_TRUE(forged);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    CallFromHost(ns(3), [&](TDataserverm& client) {
        announce("on;bob;" + ipM + ";" + midB, ip(3), to);
        client.get_answer("bob", ipM, midB, ipA);
    });
    const QString twoHosts = "balloon: 消息提醒: 两台主机都自称是bob: " + ip(2) + " 和 " + ip(3);
    ASSERT_TRUE(a.logged(twoHosts)) << a.log().toStdString();
    std::vector<std::string> sent;
    CallFromHost(ns(2),
                 [&](TDataserverm& c) { sent.push_back(c.send_message("still me", "bob", ipB, midB, ipA)); });
    CallFromHost(ns(3), [&](TDataserverm& c) {
        sent.push_back(c.send_message("in his name", "bob", ipM, midB, ipA));
    });
    EXPECT_EQ(sent, (std::vector<std::string>{"", "error"}));
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob向你发来信息!")) << a.log().toStdString();
    ASSERT_TRUE(a.stop()) << a.log().toStdString();
    const QString log = a.log();
    EXPECT_EQ(log.count("两台主机都自称是"), 1) << log.toStdString();
    EXPECT_EQ(log.count("bob已经上线了"), 1) << "his row never moved: " << log.toStdString();
    EXPECT_EQ(log.count("bob向你发来信息!"), 1) << log.toStdString();
    EXPECT_EQ(a.friends()["bob"], std::make_tuple(ipB, 1, midB));
    ASSERT_TRUE(b.stop());
}

// Bob restarts: his "off", a moment without his program, and a stranger on a third host names his
// machine id by an answer call and answers, so Alice's row of him moves there (a call made to his
// address failed). Back at his address, Bob has his row again, Alice is told once that two hosts
// claim him, his texts show and the stranger's in his name get an error; and so it stays after
// Alice's program restarts, whose friend list keeps Bob's address.
TEST_F(TwoHostHostilePeer, AFriendWhoRestartsGetsHisRowBackAlsoAfterTheProgramRestarts) {
    const std::string ipA = ip(1).toStdString(), ipB = ip(2).toStdString(), ipM = ip(3).toStdString();
    ASSERT_NO_FATAL_FAILURE(startAliceAndBob());
    Host &a = *alice, &b = *bob;
    const auto answers = Answering(ns(3), ip(3));
    auto claim = [&] { CallFromHost(ns(3), [&](TDataserverm& c) { c.get_answer("bob", ipM, midB, ipA); }); };
    auto texts = [&] {
        std::vector<std::string> sent;
        CallFromHost(ns(2), [&](TDataserverm& c) {
            sent.push_back(c.send_message("still me", "bob", ipB, midB, ipA));
        });
        CallFromHost(ns(3), [&](TDataserverm& c) {
            sent.push_back(c.send_message("in his name", "bob", ipM, midB, ipA));
        });
        return sent;
    };
    const QString twoHosts = "balloon: 消息提醒: 两台主机都自称是bob: " + ip(2) + " 和 " + ip(3);

    ASSERT_TRUE(b.stop());
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob已经下线了")) << a.log().toStdString();
    claim();
    ASSERT_TRUE(waitUntil([&] { return a.log().count("bob已经上线了") == 2; }, std::chrono::seconds(15)))
        << "moved: his address did not answer\n"
        << a.log().toStdString();
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(a.logged(twoHosts, std::chrono::seconds(30))) << a.log().toStdString();
    EXPECT_EQ(texts(), (std::vector<std::string>{"", "error"}));
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob向你发来信息!")) << a.log().toStdString();
    claim();
    ASSERT_TRUE(a.stop()) << a.log().toStdString();
    EXPECT_EQ(a.log().count("两台主机都自称是"), 1) << a.log().toStdString();
    EXPECT_EQ(a.friends()["bob"], std::make_tuple(ipB, 1, midB));

    ASSERT_TRUE(a.start()); // its announcement: Bob answers it
    claim();
    ASSERT_TRUE(a.logged(twoHosts)) << a.log().toStdString();
    EXPECT_EQ(texts(), (std::vector<std::string>{"", "error"}));
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob向你发来信息!")) << a.log().toStdString();
    ASSERT_TRUE(a.stop()) << a.log().toStdString();
    EXPECT_EQ(a.friends()["bob"], std::make_tuple(ipB, 1, midB));
    ASSERT_TRUE(b.stop());
}

// A listed peer sends 30 PNG pictures of 261 KB that each declare 8192 x 8192 (256 MiB of pixels):
// six at once, then the rest one by one. The program's memory peak stays under 512 MiB, where 23 of
// them used to take more than 6 GiB; pictures past the decode budget or the conversation's bound are
// refused with an exception reply, so the peer sees "error"; every picture it was not told of shows
// (a loaded machine may also show one whose call ended at the caller's time-out) and is in the chat
// log saved at exit, and the last ones, past the bound, are all refused.
TEST_F(TwoHostHostilePeer, ThirtyLargePicturesStayUnderTheMemoryBoundAndNoneIsLostSilently) {
    const QString ipA = ip(1), ipB = ip(2);
    Host& a = program(1, "alice", "savechatlog=1\n");
    ASSERT_TRUE(a.start());
    const auto answers = Answering(ns(2), ipB);
    const std::string mid = "0badc0ffee01";
    {
        OnHost hello(ns(2), [&] { announce("on;mallory;" + ipB.toStdString() + ";" + mid, ipB, ipA); });
    }
    ASSERT_TRUE(a.logged("balloon: 消息提醒: mallory已经上线了")) << a.log().toStdString();

    // The decoder's largest picture; a sanitized build decodes it many times slower than the
    // caller waits, so it sends a quarter of it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int kSide = 4096;
#else
    constexpr int kSide = 8192;
#endif
    const QByteArray png = LargeBlackPng(kSide, kSide);
    ASSERT_LT(png.size(), 300 * 1024);
    auto sendOne = [&] {
        TDataserverm client;
        TROBinaryMemoryStream img(std::string_view(png.constData(), size_t(png.size())));
        return client.send_image(ipA.toStdString(), &img, "mallory", ipB.toStdString(), mid);
    };
    std::vector<std::string> results(30);
    {
        std::vector<std::unique_ptr<OnHost>> atOnce;
        for (int i = 0; i < 6; ++i)
            atOnce.push_back(std::make_unique<OnHost>(ns(2), [&, i] { results[i] = sendOne(); }));
    }
    {
        OnHost oneByOne(ns(2), [&] {
            for (int i = 6; i < 30; ++i)
                results[i] = sendOne();
        });
    }
    const int shown = int(std::count(results.begin(), results.end(), ""));
    for (const std::string& r : results)
        EXPECT_TRUE(r.empty() || r == "error") << r;
    ASSERT_TRUE(
        waitUntil([&] { return a.log().count("mallory向你发来图片!") >= shown; }, std::chrono::seconds(20)))
        << a.log().toStdString();
    const int64_t peak = peakMemory(a.copy().process().processId());
    std::printf("[ measured ] memory peak %lld MiB, %d of 30 pictures taken\n", (long long)(peak >> 20),
                shown);
    EXPECT_GT(peak, 0);
    // A sanitized build keeps what was freed for a while (its quarantine, 256 MiB) beside the program's.
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(peak, int64_t(512 + 256) << 20);
#else
    EXPECT_LT(peak, int64_t(512) << 20);
#endif
    EXPECT_GE(shown, 2);
    EXPECT_EQ(results.back(), "error") << "past the conversation's bound";
    ASSERT_TRUE(a.stop()) << a.log().toStdString();
    // A picture whose caller gave up waiting may still have been shown: what arrived is counted
    // once the program has ended, and its chat log holds each of them.
    const int arrived = int(a.log().count("mallory向你发来图片!"));
    EXPECT_GE(arrived, shown);
    const QFileInfoList logs = QDir(a.file("chatlog/mallory")).entryInfoList({"*.rtf"});
    ASSERT_EQ(logs.size(), 1);
    QFile log(logs.first().filePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count("\\pngblip"), arrived);
}

// Alice has opened the conversation with a listed peer on a real X server; the peer sends texts of
// hostile shapes. Each shows in her open window, cut with its marker, and the program still handles
// the next datagram at once (it used to be held up to 168 s).
TEST_F(TwoHostHostilePeer, AHostileTextInAnOpenWindowHoldsTheProgramNoLonger) {
    XServer x;
    ASSERT_TRUE(x.running()) << x.error().toStdString();
    const QString ipA = ip(1), ipB = ip(2);
    Host& a = program(1, "alice");
    a.copy().setDisplay(&x);
    ASSERT_TRUE(a.start()) << a.log().toStdString();
    const auto answers = Answering(ns(2), ipB);
    const std::string ipM = ipB.toStdString(), mid = "0badc0ffee02";
    {
        OnHost hello(ns(2), [&] { announce("on;mallory;" + ipM + ";" + mid, ipB, ipA); });
    }
    ASSERT_TRUE(a.logged("balloon: 消息提醒: mallory已经上线了")) << a.log().toStdString();
    ASSERT_TRUE(retryUntil([&] { return x.doubleClick("^Corvane$"); },
                           [&] { return !x.windows("^所有会话$").isEmpty(); }))
        << a.log().toStdString();

    std::vector<HostileText> texts{{"short", "hello"}};
    texts.insert(texts.end(), HostileTexts().begin(), HostileTexts().end());
    int probe = 0;
    for (const auto& [name, text] : texts) {
        std::string sent;
        const QString probeName = "probe" + QString::number(++probe);
        Clock::time_point announced;
        {
            OnHost peer(ns(2), [&] {
                TDataserverm client;
                sent = client.send_message(text, "mallory", ipM, mid, ipA.toStdString());
                // A datagram from a new peer, handled on the GUI thread after the text.
                announced = Clock::now();
                announce("on;" + probeName.toStdString() + ";" + ipM + ";0badc0ffee" +
                             std::to_string(10 + probe),
                         ipB, ipA);
            });
        }
        qint64 held = -1;
        if (a.logged("balloon: 消息提醒: " + probeName + "已经上线了", std::chrono::seconds(60)))
            held = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - announced).count();
        EXPECT_EQ(sent, "") << name;
        std::printf("[ measured ] %s: next datagram handled after %lld ms\n", name, (long long)held);
        EXPECT_GE(held, 0) << name;
        EXPECT_LT(held, 1000) << name;
    }
    EXPECT_FALSE(a.log().contains("mallory向你发来信息!")) << "shown in the open window, no balloon";
    ASSERT_TRUE(a.stop()) << a.log().toStdString();
}
