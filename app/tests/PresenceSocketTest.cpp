// The presence reader: what it screens out on the bytes alone is what the parse drops, a datagram
// too long for the queue reads as it came, and a friend's datagram outlasts a flood of strangers'
// that fills the queue while the GUI thread is busy.
#include "PresenceSocket.h"
#include "ForgedDatagrams.h"
#include "FriendAddresses.h"
#include "Presence.h"
#include "TestSupport.h"
#include "TimedSocket.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

#include <chrono>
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
    auto friends = std::make_shared<TFriendAddresses>();
    friends->SetDotted({"127.0.0.5"});
    TPresenceSocket presence;
    presence.friends = friends;
    presence.ownAddress = [] { return std::string("127.0.0.1"); };
    NetConfig ports;
    ports.presencePort = 0;
    ports.bindAddress = QHostAddress("127.0.0.2");
    ASSERT_TRUE(presence.Bind(ports).isEmpty());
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
