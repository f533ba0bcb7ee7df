// The presence reader: what it screens out on the bytes alone is what the parse drops, a datagram
// too long for the queue reads as it came, and a friend's datagram outlasts a flood of strangers'
// that fills the queue while the GUI thread is busy.
#include "PresenceSocket.h"
#include "ForgedDatagrams.h"
#include "FriendAddresses.h"
#include "Presence.h"
#include "TestSupport.h"
#include "TimedSocket.h"

#include <QFile>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <linux/sock_diag.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

uint32_t address(const char* dotted) {
    in_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET, dotted, &a), 1) << dotted;
    return a.s_addr;
}

// The presence socket on a port of the system's choice at `at`, as 127.0.0.1, with the friend 127.0.0.5.
bool bindWithAFriend(TPresenceSocket& presence, const QHostAddress& at) {
    auto friends = std::make_shared<TFriendAddresses>();
    friends->SetDotted({"127.0.0.5"});
    presence.friends = friends;
    presence.ownAddress = [] { return std::string("127.0.0.1"); };
    NetConfig ports;
    ports.presencePort = 0;
    ports.bindAddress = at;
    return presence.Bind(ports).isEmpty();
}

// Whether this network namespace has no interface but loopback, as the sandbox makes it: only there
// may a test broadcast.
bool onlyLoopback() {
    QFile dev("/proc/self/net/dev"); // this process's namespace (sysfs may show the machine's)
    if (!dev.open(QIODevice::ReadOnly))
        return false;
    QStringList interfaces;
    for (const QByteArray& line : dev.readAll().split('\n'))
        if (const int colon = line.indexOf(':'); colon > 0)
            interfaces << QString::fromLatin1(line.left(colon).trimmed());
    return interfaces == QStringList{"lo"};
}

bool sameDatagram(const std::optional<PresenceDatagram>& a, const std::optional<PresenceDatagram>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->kind == b->kind && a->nickname == b->nickname && a->ip == b->ip && a->mid == b->mid));
}

} // namespace

// Bytes made of the pieces a datagram has, and of what breaks them, from sources that are and are
// not the address they name: the screen keeps exactly what the parse keeps, with and without an own
// dotted address.
TEST(PresenceScreen, KeepsExactlyWhatTheParseKeeps) {
    const std::vector<std::string> tokens = {"on",
                                             "off",
                                             "ON",
                                             ";",
                                             ";",
                                             ";",
                                             "10.0.0.5",
                                             "10.0.0.1",
                                             "10.0.0.05",
                                             "10.0.0.256",
                                             "1",
                                             ".",
                                             "0",
                                             "255",
                                             "m",
                                             "0242ac11",
                                             "bob",
                                             "\xE5\xB0\x8F",
                                             "\x80",
                                             "",
                                             ":22",
                                             " ",
                                             std::string(40, 'f'),
                                             std::string(41, 'f'),
                                             std::string(300, 'n'),
                                             std::string(1, '\0')};
    const uint32_t sources[] = {address("10.0.0.5"), address("10.0.0.1"), address("10.0.0.6")};
    std::mt19937 random(102);
    int kept = 0;
    for (int i = 0; i < 40000; ++i) {
        std::string bytes;
        if (i % 2 == 0) {
            // A well-formed datagram with one piece changed.
            std::string pieces[4] = {i % 4 ? "on" : "off", "bob", "10.0.0.5", "m5"};
            pieces[random() % 4] = tokens[random() % tokens.size()];
            bytes = pieces[0] + ";" + pieces[1] + ";" + pieces[2] + ";" + pieces[3];
            if (random() % 4 == 0)
                bytes += tokens[random() % tokens.size()];
        } else {
            for (unsigned n = random() % 12; n > 0; --n)
                bytes += tokens[random() % tokens.size()];
        }
        const uint32_t source = sources[random() % 3];
        for (const char* own : {"10.0.0.1", "", "localhost"}) {
            const auto parsed = ParsePresenceDatagram(bytes, DottedAddress(source), own);
            const auto screened = ScreenPresenceDatagram(bytes, source, DottedIPv4Address(own));
            ASSERT_EQ(screened.has_value(), parsed.has_value()) << bytes << " from " << DottedAddress(source);
            kept += parsed.has_value();
        }
    }
    EXPECT_GT(kept, 1000) << "the datagrams reach every check";
    // Texts only: nothing is sent to them.
    for (const char* text : {"10.0.0.5", "0.0.0.0", "255.255.255.255", "10.0.0", "10.0.0.5.1", "10.0.0.256",
                             "010.0.0.5", "1..2.3", " 10.0.0.5", "1.2.3.-4", "1.2.3.4.", "", "1234.1.1.1"}) {
        const auto a = DottedIPv4Address(text);
        ASSERT_EQ(a.has_value(), IsDottedIPv4(text)) << text;
        if (a) {
            EXPECT_EQ(DottedAddress(*a), text);
        }
    }
}

// Datagrams longer than the queue holds (a long nickname, pieces after the machine id) are queued
// shortened and read as the parse reads them whole; refused ones are taken off the socket and not
// queued.
TEST(PresenceReader, ADatagramTooLongForTheQueueReadsAsItCame) {
    LoopbackReceiver socket(8 << 20);
    ASSERT_TRUE(socket.bound);
    TPresenceQueue queue(64);
    std::mutex m;
    TPresenceReader reader(queue, m, nullptr);
    reader.SetOwn(address("127.0.0.1"));
    const uint32_t from = address("127.0.0.5");
    const std::vector<std::string> texts = {
        "on;bob;127.0.0.5;m5",
        "on;" + std::string(60000, 'n') + ";127.0.0.5;m5",
        "off;" + std::string(39, 'n') + "\xE5\xB0\x8F" + std::string(1000, 'x') + ";127.0.0.5;" +
            std::string(40, 'f') + ";" + std::string(2000, 'z'),
        "on;" + std::string(300, '\x80') + ";127.0.0.5;m5;",
        "on;bob;127.0.0.6;m5",                           // not its source
        "on;me;127.0.0.1;m1",                            // the own address
        "on;" + std::string(60000, 'n') + ";127.0.0.5;", // no machine id
    };
    std::vector<std::pair<uint32_t, std::string>> datagrams;
    for (const std::string& t : texts)
        datagrams.emplace_back(t == texts[5] ? address("127.0.0.1") : from, t);
    ForgedDatagrams sender(socket.at, datagrams);
    ASSERT_TRUE(sender.ok());
    ASSERT_EQ(sender.Send(texts.size()), texts.size());
    for (int tries = 0; reader.Taken() < texts.size() && tries < 1000; ++tries)
        if (reader.Read(socket.fd).read == 0)
            std::this_thread::sleep_for(1ms);
    ASSERT_EQ(reader.Taken(), texts.size());
    std::vector<std::optional<PresenceDatagram>> want;
    for (const auto& [source, text] : datagrams)
        if (auto d = ParsePresenceDatagram(text, DottedAddress(source), "127.0.0.1"))
            want.push_back(d);
    ASSERT_EQ(want.size(), 4u);
    ASSERT_EQ(queue.Size(), want.size());
    for (const auto& w : want) {
        TPresenceQueue::Entry e;
        ASSERT_TRUE(queue.Pop(e));
        EXPECT_LE(e.size, TPresenceQueue::kEntryBytes);
        EXPECT_TRUE(sameDatagram(ParsePresenceDatagram(e.Bytes(), DottedAddress(e.from), "127.0.0.1"), w))
            << e.Bytes();
    }
}

// The GUI thread is busy while strangers from a hundred addresses send five times what the queue
// holds, the friend's datagram in the middle of it: the queue keeps the friend's datagram (and the
// newest of every stranger), and it is handled once the GUI thread is back.
TEST(PresenceSocket, AFriendsDatagramOutlastsAFloodOfStrangersWhileTheWindowsAreBusy) {
    TPresenceSocket presence;
    ASSERT_TRUE(bindWithAFriend(presence, QHostAddress("127.0.0.2")));
    std::vector<PresenceDatagram> handled;
    QObject::connect(&presence, &TPresenceSocket::received,
                     [&](const PresenceDatagram& d) { handled.push_back(d); });

    constexpr uint32_t kStrangers = 100;
    const size_t half = 5 * TPresenceSocket::kMaxWaitingDatagrams / 2;
    std::vector<std::pair<uint32_t, std::string>> flood;
    for (size_t i = 0; i < half; ++i) {
        const uint32_t a = ForgedDatagrams::Loopback(1 << 8, uint32_t(i) % kStrangers);
        flood.emplace_back(a, "on;s" + std::to_string(i) + ";" + ForgedDatagrams::Dotted(a) + ";s");
    }
    const sockaddr_in to = ForgedDatagrams::At("127.0.0.2", presence.server()->localPort());
    ForgedDatagrams strangers(to, flood), bob(to, {{address("127.0.0.5"), "on;bob;127.0.0.5;m5"}});
    // In steps the reader keeps up with, so that the system's buffer drops nothing.
    auto send = [&](ForgedDatagrams& from, size_t n) {
        for (size_t sent = 0; sent < n; sent += 256) {
            const uint64_t before = presence.Taken();
            const size_t k = std::min<size_t>(256, n - sent);
            ASSERT_EQ(from.Send(k), k);
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (presence.Taken() < before + k && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            ASSERT_EQ(presence.Taken(), before + k);
        }
    };
    send(strangers, half);
    send(bob, 1);
    send(strangers, half);
    EXPECT_EQ(presence.KernelDropped(), 0u);
    // What a reader has taken off the socket but not yet queued is in the count too, for a moment.
    const auto queued = std::chrono::steady_clock::now() + 10s;
    while (presence.Waiting() > TPresenceSocket::kMaxWaitingDatagrams && std::chrono::steady_clock::now() < queued)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(presence.Waiting(), TPresenceSocket::kMaxWaitingDatagrams);
    EXPECT_EQ(presence.Dropped(), 2 * half + 1 - TPresenceSocket::kMaxWaitingDatagrams);

    ASSERT_TRUE(testsupport::waitUntil([&] { return presence.Waiting() == 0; }, 10s));
    ASSERT_EQ(handled.size(), TPresenceSocket::kMaxWaitingDatagrams);
    EXPECT_EQ(
        std::count_if(handled.begin(), handled.end(), [](const auto& d) { return d.nickname == "bob"; }), 1);
    // Each stranger's newest is still there.
    for (size_t i = 2 * half - kStrangers; i < 2 * half; ++i) {
        const std::string name = "s" + std::to_string(i % half);
        EXPECT_TRUE(std::any_of(handled.begin(), handled.end(), [&](const auto& d) {
            return d.nickname == name;
        })) << name;
    }
    presence.Close();
}

namespace {

// What a socket holds now: source and text of each datagram.
std::vector<std::pair<std::string, std::string>> drain(int fd) {
    std::vector<std::pair<std::string, std::string>> got;
    char bytes[2048];
    for (;;) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n =
            ::recvfrom(fd, bytes, sizeof bytes, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0)
            return got;
        got.emplace_back(ForgedDatagrams::Dotted(from.sin_addr.s_addr), std::string(bytes, size_t(n)));
    }
}

// One datagram from a socket bound to `from`, to `to` (a broadcast address too).
void sendFrom(const char* from, const char* to, uint16_t port, const std::string& text) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in at = ForgedDatagrams::At(from, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0) << from;
    at = ForgedDatagrams::At(to, port);
    EXPECT_EQ(::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&at), sizeof at),
              ssize_t(text.size()))
        << std::strerror(errno);
    ::close(fd);
}

uint32_t drops(int fd) {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &size);
    return info[SK_MEMINFO_DROPS];
}

bool holds(const std::vector<std::pair<std::string, std::string>>& got, const std::string& from,
           const std::string& text) {
    return std::count(got.begin(), got.end(), std::make_pair(from, text)) == 1;
}

} // namespace

// The others' socket full of strangers' datagrams: a friend's, sent to this host or broadcast, still
// finds room on the friends' socket, and each socket holds only its own part. A friend no longer
// steered comes on the others' socket again.
TEST(FriendsLane, AFriendsDatagramFindsRoomWhileStrangersFillTheOtherSocket) {
    if (!onlyLoopback())
        GTEST_SKIP() << "broadcasts only in a network namespace of the test's own (make test's sandbox)";
    TFriendsLane lane;
    const int others = lane.Bind(INADDR_ANY, 0);
    ASSERT_GE(others, 0) << std::strerror(errno);
    ASSERT_GE(lane.Fd(), 0) << std::strerror(errno);
    sockaddr_in at{};
    socklen_t size = sizeof at;
    ASSERT_EQ(::getsockname(lane.Fd(), reinterpret_cast<sockaddr*>(&at), &size), 0);
    const uint16_t port = ntohs(at.sin_port);
    const int small = 4096;
    ASSERT_EQ(::setsockopt(others, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    ASSERT_TRUE(lane.Steer({address("127.0.0.5")}));

    std::vector<std::pair<uint32_t, std::string>> flood;
    for (uint32_t i = 0; i < 256; ++i)
        flood.emplace_back(ForgedDatagrams::Loopback(1 << 16, i), "on;s;x;s");
    ForgedDatagrams strangers(ForgedDatagrams::At("127.0.0.1", port), flood);
    ASSERT_TRUE(strangers.ok());
    ASSERT_EQ(strangers.Send(2000), 2000u);
    EXPECT_GT(drops(others), 0u) << "the others' socket is full";
    sendFrom("127.0.0.5", "127.0.0.1", port, "to this host");
    sendFrom("127.0.0.5", "127.255.255.255", port, "broadcast");
    sendFrom("127.0.0.9", "127.255.255.255", port, "a stranger's broadcast");
    auto got = drain(lane.Fd());
    EXPECT_EQ(got.size(), 2u);
    EXPECT_TRUE(holds(got, "127.0.0.5", "to this host"));
    EXPECT_TRUE(holds(got, "127.0.0.5", "broadcast"));

    // With room again: the strangers' datagrams come there, the friend's do not.
    drain(others);
    sendFrom("127.0.0.9", "127.255.255.255", port, "a stranger's broadcast");
    sendFrom("127.0.0.9", "127.0.0.1", port, "a stranger's");
    sendFrom("127.0.0.5", "127.0.0.1", port, "to this host");
    sendFrom("127.0.0.5", "127.255.255.255", port, "broadcast");
    got = drain(others);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_TRUE(holds(got, "127.0.0.9", "a stranger's broadcast"));
    EXPECT_TRUE(holds(got, "127.0.0.9", "a stranger's"));
    EXPECT_EQ(drain(lane.Fd()).size(), 2u);

    ASSERT_TRUE(lane.Steer({})) << std::strerror(errno);
    sendFrom("127.0.0.5", "127.0.0.1", port, "to this host");
    sendFrom("127.0.0.5", "127.255.255.255", port, "broadcast");
    got = drain(others);
    EXPECT_TRUE(holds(got, "127.0.0.5", "to this host"));
    EXPECT_TRUE(holds(got, "127.0.0.5", "broadcast"));
    EXPECT_TRUE(drain(lane.Fd()).empty());
    lane.Close();
    ::close(others);
}

// Friends over many blocks of the kernel's program, and those past what it holds: each steered
// friend comes on the friends' socket, every other address (its neighbours, the friends past the
// limit) on the others'.
TEST(FriendsLane, EachSteeredFriendAndNoOtherComesOnTheFriendsSocket) {
    TFriendsLane lane;
    const int others = lane.Bind(address("127.0.0.1"), 0);
    ASSERT_GE(lane.Fd(), 0) << std::strerror(errno);
    sockaddr_in at{};
    socklen_t size = sizeof at;
    ASSERT_EQ(::getsockname(lane.Fd(), reinterpret_cast<sockaddr*>(&at), &size), 0);
    const int room = 8 << 20;
    if (::setsockopt(others, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        ::setsockopt(others, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    // Every third address of 127.3.0.0 on, shuffled, past the limit by a few.
    std::vector<uint32_t> friends;
    for (uint32_t i = 0; i < TFriendsLane::kMaxAddresses + 7; ++i)
        friends.push_back(ForgedDatagrams::Loopback(3 << 16, 3 * i + 1));
    std::shuffle(friends.begin(), friends.end(), std::mt19937(7));
    ASSERT_TRUE(lane.Steer(friends));
    std::vector<std::pair<uint32_t, std::string>> datagrams;
    for (uint32_t n = 0; n <= 3 * (TFriendsLane::kMaxAddresses + 7); ++n) {
        const uint32_t a = ForgedDatagrams::Loopback(3 << 16, n);
        datagrams.emplace_back(a, ForgedDatagrams::Dotted(a));
    }
    ForgedDatagrams sender(ForgedDatagrams::At("127.0.0.1", ntohs(at.sin_port)), datagrams);
    ASSERT_EQ(sender.Send(datagrams.size()), datagrams.size());
    const auto steered = drain(lane.Fd()), rest = drain(others);
    ASSERT_EQ(steered.size() + rest.size(), datagrams.size());
    std::vector<std::string> want;
    for (uint32_t i = 0; i < TFriendsLane::kMaxAddresses; ++i)
        want.push_back(ForgedDatagrams::Dotted(ForgedDatagrams::Loopback(3 << 16, 3 * i + 1)));
    std::vector<std::string> came;
    for (const auto& d : steered)
        came.push_back(d.second);
    std::sort(want.begin(), want.end());
    std::sort(came.begin(), came.end());
    EXPECT_EQ(came, want);
    lane.Close();
    ::close(others);
}

// Broadcasts of a friend and of a stranger reach both sockets of the port: each is handled once, and
// the friend's copies that the strangers' socket refuses are no drop of the system's.
TEST(PresenceSocket, EachBroadcastIsHandledOnceAndAFriendsRefusedCopyIsNoDrop) {
    if (!onlyLoopback())
        GTEST_SKIP() << "broadcasts only in a network namespace of the test's own (make test's sandbox)";
    TPresenceSocket presence;
    ASSERT_TRUE(bindWithAFriend(presence, QHostAddress::AnyIPv4));
    ASSERT_TRUE(presence.FriendsLane());
    std::map<std::string, int> handled;
    QObject::connect(&presence, &TPresenceSocket::received, [&](const PresenceDatagram& d) { ++handled[d.ip]; });
    const uint16_t port = presence.server()->localPort();
    // A first datagram, so that the reader has told the kernel who the friends are.
    sendFrom("127.0.0.9", "127.0.0.1", port, "on;s;127.0.0.9;s9");
    ASSERT_TRUE(testsupport::waitUntil([&] { return handled["127.0.0.9"] == 1; }, 10s));
    constexpr int kEach = 20;
    for (int i = 0; i < kEach; ++i) {
        sendFrom("127.0.0.5", "127.255.255.255", port, "on;bob;127.0.0.5;m5");
        sendFrom("127.0.0.9", "127.255.255.255", port, "on;s;127.0.0.9;s9");
    }
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return handled["127.0.0.5"] >= kEach && handled["127.0.0.9"] >= kEach + 1; }, 10s));
    testsupport::waitUntil([] { return false; }, 200ms); // any copy handled twice comes meanwhile
    EXPECT_EQ(handled["127.0.0.5"], kEach);
    EXPECT_EQ(handled["127.0.0.9"], kEach + 1);
    EXPECT_EQ(presence.KernelDropped(), 0u);
    presence.Close();
}
