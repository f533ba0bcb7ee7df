// The presence datagrams waiting for the GUI thread: handed out one address after another, bounded,
// and when full the greediest address without a friend row gives way first.
#include "PresenceQueue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

PresenceDatagram from(const std::string& ip, int n = 0) {
    return {"on", "n" + std::to_string(n), ip, "m" + ip};
}

// What comes out, as "ip#n" each, until nothing waits.
std::vector<std::string> drain(TPresenceQueue& q) {
    std::vector<std::string> out;
    while (auto d = q.Pop())
        out.push_back(d->ip + "#" + d->nickname.substr(1));
    return out;
}

} // namespace

TEST(PresenceQueue, AddressesTakeTurnsEachInTheOrderItsDatagramsCame) {
    TPresenceQueue q(100);
    for (int i = 0; i < 5; ++i)
        q.Push(from("10.0.0.6", i), {});
    q.Push(from("10.0.0.5"), {});
    q.Push(from("10.0.0.7"), {});
    q.Push(from("10.0.0.6", 5), {});
    EXPECT_EQ(drain(q), (std::vector<std::string>{"10.0.0.6#0", "10.0.0.5#0", "10.0.0.7#0", "10.0.0.6#1",
                                                  "10.0.0.6#2", "10.0.0.6#3", "10.0.0.6#4", "10.0.0.6#5"}));
    EXPECT_EQ(q.Size(), 0u);
}

// Full: a datagram takes the place of the oldest of the address without a friend row that holds the
// most; an address with a row gives way only to another with a row; a datagram from an address
// without a row finds no place among those with one.
TEST(PresenceQueue, WhenFullTheGreediestAddressWithoutARowGivesWayFirst) {
    const std::set<std::string> rows = {"10.0.0.5", "10.0.0.8"};
    int asked = 0;
    const TPresenceQueue::Listed listed = [&](const std::string& ip) {
        ++asked;
        return rows.count(ip) > 0;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> before; // address, datagrams; filling the queue of 6
        std::string comes;
        std::vector<std::string> out;
    } cases[] = {
        {"OneAddressLosesItsOldest",
         {{"10.0.0.6", 6}},
         "10.0.0.6",
         {"10.0.0.6#1", "10.0.0.6#2", "10.0.0.6#3", "10.0.0.6#4", "10.0.0.6#5", "10.0.0.6#9"}},
        {"AFriendTakesAStrangersPlace",
         {{"10.0.0.6", 4}, {"10.0.0.7", 2}},
         "10.0.0.5",
         {"10.0.0.6#1", "10.0.0.7#0", "10.0.0.5#9", "10.0.0.6#2", "10.0.0.7#1", "10.0.0.6#3"}},
        {"AStrangerTakesTheGreediestStrangersPlace",
         {{"10.0.0.5", 2}, {"10.0.0.6", 3}, {"10.0.0.7", 1}},
         "10.0.0.9",
         {"10.0.0.5#0", "10.0.0.6#1", "10.0.0.7#0", "10.0.0.9#9", "10.0.0.5#1", "10.0.0.6#2"}},
        {"AmongFriendsTheGreediestGivesWay",
         {{"10.0.0.5", 2}, {"10.0.0.8", 4}},
         "10.0.0.5",
         {"10.0.0.5#0", "10.0.0.8#1", "10.0.0.5#1", "10.0.0.8#2", "10.0.0.5#9", "10.0.0.8#3"}},
        {"NoPlaceForAStrangerAmongFriends",
         {{"10.0.0.5", 3}, {"10.0.0.8", 3}},
         "10.0.0.9",
         {"10.0.0.5#0", "10.0.0.8#0", "10.0.0.5#1", "10.0.0.8#1", "10.0.0.5#2", "10.0.0.8#2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPresenceQueue q(6);
        for (const auto& [ip, n] : c.before)
            for (int i = 0; i < n; ++i)
                q.Push(from(ip, i), listed);
        q.Push(from(c.comes, 9), listed);
        EXPECT_EQ(q.Size(), 6u);
        EXPECT_EQ(q.Dropped(), 1u);
        EXPECT_EQ(drain(q), c.out);
    }
    asked = 0;
    TPresenceQueue q(6);
    for (int i = 0; i < 4; ++i)
        q.Push(from("10.0.0.6", i), listed);
    EXPECT_EQ(asked, 1) << "asked once while the address has datagrams waiting";
}

// A flood from many addresses of a full queue's worth each leaves a friend's datagram its turn: it
// comes out after at most one datagram of each other address.
TEST(PresenceQueue, AFloodFromManyAddressesDelaysAFriendByOneTurnOfEach) {
    TPresenceQueue q(1024);
    const TPresenceQueue::Listed listed = [](const std::string& ip) { return ip == "10.0.0.5"; };
    auto flood = [&](int rounds) {
        for (int r = 0; r < rounds; ++r)
            for (int a = 0; a < 38; ++a)
                q.Push(from("10.0.1." + std::to_string(a + 1), r), listed);
    };
    flood(100);
    q.Push(from("10.0.0.5"), listed);
    flood(100);
    int before = 0;
    for (;; ++before) {
        auto d = q.Pop();
        ASSERT_TRUE(d);
        if (d->ip == "10.0.0.5")
            break;
    }
    EXPECT_LE(before, 38);
    EXPECT_EQ(q.Size() + q.Dropped() + size_t(before) + 1, 200u * 38 + 1);
}
