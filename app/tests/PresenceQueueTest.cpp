// The presence datagrams waiting for the GUI thread: handed out one address after another, bounded,
// and when full the greediest address without a friend row gives way first.
#include "PresenceQueue.h"
#include "TimedSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

uint32_t address(const std::string& dotted) {
    in_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET, dotted.c_str(), &a), 1) << dotted;
    return a.s_addr;
}

std::string datagram(const std::string& ip, int n) {
    return "on;n" + std::to_string(n) + ";" + ip + ";m" + ip;
}

void push(TPresenceQueue& q, const std::string& ip, int n, const TPresenceQueue::Listed& listed) {
    q.Push(address(ip), datagram(ip, n), listed);
}

// What comes out, as "ip#n" each, until nothing waits.
std::vector<std::string> drain(TPresenceQueue& q) {
    std::vector<std::string> out;
    TPresenceQueue::Entry e;
    while (q.Pop(e)) {
        const std::string_view b = e.Bytes();
        const size_t nick = b.find(';') + 2, end = b.find(';', nick);
        out.push_back(DottedAddress(e.from) + "#" + std::string(b.substr(nick, end - nick)));
    }
    return out;
}

} // namespace

TEST(PresenceQueue, AddressesTakeTurnsEachInTheOrderItsDatagramsCame) {
    TPresenceQueue q(100);
    for (int i = 0; i < 5; ++i)
        push(q, "10.0.0.6", i, {});
    push(q, "10.0.0.5", 0, {});
    push(q, "10.0.0.7", 0, {});
    push(q, "10.0.0.6", 5, {});
    EXPECT_EQ(drain(q), (std::vector<std::string>{"10.0.0.6#0", "10.0.0.5#0", "10.0.0.7#0", "10.0.0.6#1",
                                                  "10.0.0.6#2", "10.0.0.6#3", "10.0.0.6#4", "10.0.0.6#5"}));
    EXPECT_EQ(q.Size(), 0u);
}

// Full: a datagram takes the place of the oldest of the address without a friend row that holds the
// most; an address with a row gives way only to another with a row; a datagram from an address
// without a row finds no place among those with one.
TEST(PresenceQueue, WhenFullTheGreediestAddressWithoutARowGivesWayFirst) {
    const std::set<uint32_t> rows = {address("10.0.0.5"), address("10.0.0.8")};
    int asked = 0;
    const TPresenceQueue::Listed listed = [&](uint32_t from) {
        ++asked;
        return rows.count(from) > 0;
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
        {"OfEquallyGreedyAddressesTheOneThatHeldAsManyLongestGivesWay",
         {{"10.0.0.6", 2}, {"10.0.0.7", 2}, {"10.0.0.8", 2}},
         "10.0.0.9",
         {"10.0.0.6#1", "10.0.0.7#0", "10.0.0.8#0", "10.0.0.9#9", "10.0.0.7#1", "10.0.0.8#1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPresenceQueue q(6);
        for (const auto& [ip, n] : c.before)
            for (int i = 0; i < n; ++i)
                push(q, ip, i, listed);
        push(q, c.comes, 9, listed);
        EXPECT_EQ(q.Size(), 6u);
        EXPECT_EQ(q.Dropped(), 1u);
        EXPECT_EQ(drain(q), c.out);
    }
    asked = 0;
    TPresenceQueue q(6);
    for (int i = 0; i < 4; ++i)
        push(q, "10.0.0.6", i, listed);
    EXPECT_EQ(asked, 1) << "asked once while the address has datagrams waiting";
}

// A flood from many addresses of a full queue's worth each leaves a friend's datagram its turn: it
// comes out after at most one datagram of each other address.
TEST(PresenceQueue, AFloodFromManyAddressesDelaysAFriendByOneTurnOfEach) {
    TPresenceQueue q(1024);
    const uint32_t friendAddress = address("10.0.0.5");
    const TPresenceQueue::Listed listed = [&](uint32_t from) { return from == friendAddress; };
    auto flood = [&](int rounds) {
        for (int r = 0; r < rounds; ++r)
            for (int a = 0; a < 38; ++a)
                push(q, "10.0.1." + std::to_string(a + 1), r, listed);
    };
    flood(100);
    push(q, "10.0.0.5", 0, listed);
    flood(100);
    int before = 0;
    for (TPresenceQueue::Entry e;; ++before) {
        ASSERT_TRUE(q.Pop(e));
        if (e.from == friendAddress)
            break;
    }
    EXPECT_LE(before, 38);
    EXPECT_EQ(q.Size() + q.Dropped() + size_t(before) + 1, 200u * 38 + 1);
}

// The queue against the rules written plainly (every address searched at every step), over long
// random runs of datagrams and turns from a few addresses, some of them friends': the same
// datagrams come out in the same order, and the same number is dropped.
TEST(PresenceQueue, KeepsAndDropsWhatThePlainRulesKeepAndDrop) {
    struct Plain {
        struct Source {
            uint32_t from;
            bool listed;
            std::deque<std::string> waiting;
            uint64_t since; // when it came to hold as many as it holds
        };
        size_t limit = 0, size = 0;
        uint64_t dropped = 0, clock = 0;
        std::deque<Source> turns; // the next in turn first

        Source* find(uint32_t from) {
            for (Source& s : turns)
                if (s.from == from)
                    return &s;
            return nullptr;
        }
        void push(uint32_t from, const std::string& bytes, bool isListed) {
            Source* s = find(from);
            const bool fromListed = s ? s->listed : isListed;
            if (size >= limit) {
                ++dropped;
                bool anyOther = false;
                for (const Source& o : turns)
                    anyOther = anyOther || !o.listed;
                if (!anyOther && !fromListed)
                    return;
                const bool giving = !anyOther;
                size_t most = 0;
                for (const Source& o : turns)
                    if (o.listed == giving)
                        most = std::max(most, o.waiting.size());
                if (s && s->listed == giving && s->waiting.size() == most) {
                    s->waiting.pop_front();
                    s->waiting.push_back(bytes);
                    return;
                }
                auto victim = turns.end();
                for (auto it = turns.begin(); it != turns.end(); ++it)
                    if (it->listed == giving && it->waiting.size() == most &&
                        (victim == turns.end() || it->since < victim->since))
                        victim = it;
                victim->waiting.pop_front();
                victim->since = ++clock;
                --size;
                if (victim->waiting.empty())
                    turns.erase(victim);
                s = find(from);
            }
            if (!s) {
                turns.push_back({from, fromListed, {}, 0});
                s = &turns.back();
            }
            s->waiting.push_back(bytes);
            s->since = ++clock;
            ++size;
        }
        bool pop(uint32_t& from, std::string& bytes) {
            if (turns.empty())
                return false;
            Source s = std::move(turns.front());
            turns.pop_front();
            from = s.from;
            bytes = s.waiting.front();
            s.waiting.pop_front();
            s.since = ++clock;
            --size;
            if (!s.waiting.empty())
                turns.push_back(std::move(s));
            return true;
        }
    };
    std::mt19937 random(47);
    for (int run = 0; run < 120; ++run) {
        const size_t limit = 1 + random() % 24;
        const uint32_t addresses = 1 + random() % 40;
        std::set<uint32_t> friends;
        for (uint32_t a = 0; a < addresses; ++a)
            if (random() % 4 == 0)
                friends.insert(a);
        const TPresenceQueue::Listed listed = [&](uint32_t from) { return friends.count(from) > 0; };
        TPresenceQueue q(limit);
        Plain plain;
        plain.limit = limit;
        const unsigned popsIn8 = random() % 8; // how often a turn comes, against datagrams
        for (int step = 0; step < 2000; ++step) {
            SCOPED_TRACE(::testing::Message() << "run " << run << " step " << step);
            if (random() % 8 < popsIn8) {
                uint32_t from = 0;
                std::string bytes;
                TPresenceQueue::Entry e;
                const bool popped = q.Pop(e);
                ASSERT_EQ(popped, plain.pop(from, bytes));
                if (popped) {
                    ASSERT_EQ(e.from, from);
                    ASSERT_EQ(e.Bytes(), bytes);
                }
            } else {
                // A few addresses send most, as in a flood.
                const uint32_t from =
                    random() % 2 ? random() % std::min<uint32_t>(addresses, 3) : random() % addresses;
                const std::string bytes = "d" + std::to_string(step);
                q.Push(from, bytes, listed);
                plain.push(from, bytes, friends.count(from) > 0);
            }
            ASSERT_EQ(q.Size(), plain.size);
            ASSERT_EQ(q.Dropped(), plain.dropped);
        }
    }
}

// The numbers kept for addresses, through many insertions and removals in any order.
TEST(AddressIndex, FindsWhatIsThereAndNothingElse) {
    std::mt19937 random(7);
    TAddressIndex index(64);
    std::map<uint32_t, uint32_t> there;
    for (int step = 0; step < 20000; ++step) {
        // Addresses close together, as a flood's, and a few far apart.
        const uint32_t a = random() % 4 ? random() % 200 : uint32_t(random());
        const auto it = there.find(a);
        if (it != there.end()) {
            ASSERT_EQ(index.Find(a), it->second);
            if (random() % 2) {
                index.Erase(a);
                there.erase(it);
            }
        } else {
            ASSERT_EQ(index.Find(a), TAddressIndex::kNone);
            if (there.size() < 64) {
                index.Insert(a, uint32_t(step));
                there[a] = uint32_t(step);
            }
        }
    }
    for (const auto& [a, v] : there)
        EXPECT_EQ(index.Find(a), v);
}
