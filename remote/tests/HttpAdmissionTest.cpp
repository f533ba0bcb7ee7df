#include "HttpAdmission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// A live connection: its source (the last byte of 10.0.0.x), how long ago it was accepted, the
// bytes it sent since, and whether it is still reading its request.
struct Live {
    int source;
    std::chrono::milliseconds age;
    uint64_t received = 0;
    bool reading = true;
};

uint32_t addressOf(int last) {
    return uint32_t(10) | uint32_t(last) << 24; // 10.0.0.last in network order
}

std::vector<HttpLiveConnection> connections(const std::vector<Live>& live, Clock::time_point now) {
    std::vector<HttpLiveConnection> out;
    for (const Live& l : live)
        out.push_back({addressOf(l.source), now - l.age, l.received, l.reading});
    return out;
}

// n connections from source, each age old with received bytes.
std::vector<Live> many(int n, int source, std::chrono::milliseconds age = 1000ms, uint64_t received = 0) {
    return std::vector<Live>(size_t(n), Live{source, age, received});
}

std::vector<Live> operator+(std::vector<Live> a, const std::vector<Live>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(HttpAdmission, TheCapTheShareAndWhoGivesWay) {
    struct Case {
        const char* name;
        std::vector<Live> live;
        int source; // of the new connection
        size_t cap, share;
        HttpAdmission::Verdict verdict;
        int victim = -1; // index in live
    } cases[] = {
        {"nothing live", {}, 1, 4, 2, HttpAdmission::Admit},
        {"below the cap and the share", many(1, 1) + many(2, 2), 1, 4, 2, HttpAdmission::Admit},
        {"its source at its share, the cap not full", many(2, 1), 1, 4, 2, HttpAdmission::OverShare},
        {"its source at its share, the cap full", many(2, 1) + many(2, 2), 1, 4, 2, HttpAdmission::OverShare},
        {"the cap full, all from its own source", many(3, 1), 1, 3, 32, HttpAdmission::Full},
        {"the cap full, the others hold no more than its source", many(2, 1) + many(2, 2), 1, 4, 3,
         HttpAdmission::Full},
        {"the cap full by one source: its slowest gives way",
         {{2, 1000ms, 100000}, {2, 1000ms, 50}, {2, 1000ms, 5000}},
         1,
         3,
         32,
         HttpAdmission::Evict,
         1},
        {"idle ones give way oldest first",
         {{2, 500ms}, {2, 3000ms}, {2, 1000ms}},
         1,
         3,
         32,
         HttpAdmission::Evict,
         1},
        {"an idle one before an older one that sends",
         {{2, 9000ms, 64}, {2, 100ms, 0}, {2, 5000ms, 9000}},
         1,
         3,
         32,
         HttpAdmission::Evict,
         1},
        {"the source holding the most gives way, not the slowest of all",
         {{3, 9000ms, 0}, {2, 100ms, 100000}, {2, 100ms, 200000}},
         1,
         3,
         32,
         HttpAdmission::Evict,
         1},
        {"of two sources holding the most, the slowest connection",
         {{2, 1000ms, 9000}, {3, 1000ms, 10}, {2, 1000ms, 8000}, {3, 1000ms, 20000}},
         1,
         4,
         32,
         HttpAdmission::Evict,
         1},
        {"a connection in its handler never gives way",
         {{2, 9000ms, 0, false}, {2, 9000ms, 0, false}, {3, 100ms, 5000}},
         1,
         3,
         32,
         HttpAdmission::Evict,
         2},
        {"none reading: nothing gives way",
         {{2, 9000ms, 0, false}, {2, 9000ms, 0, false}},
         1,
         2,
         32,
         HttpAdmission::Full},
        {"a source holding one more still gives way", many(2, 2) + many(1, 1), 1, 3, 32, HttpAdmission::Evict,
         0},
        // Eight addresses of one host hold all 256: a friend's connection gets in at once.
        {"eight addresses at their share, the cap full",
         many(32, 2) + many(32, 3) + many(32, 4) + many(32, 5) + many(32, 6) + many(32, 7) + many(32, 8) +
             many(31, 9, 1000ms) + many(1, 9, 20000ms),
         1, 256, 32, HttpAdmission::Evict, 255},
        // The next address of that host finds only sources holding as many as its own (none).
        {"an address of the host holding the most is refused at its share", many(32, 2) + many(32, 3), 2, 64,
         32, HttpAdmission::OverShare},
    };
    const auto now = Clock::now();
    for (const Case& c : cases) {
        const auto live = connections(c.live, now);
        const HttpAdmission a = AdmitHttpConnection(live, addressOf(c.source), c.cap, c.share, now);
        EXPECT_EQ(a.verdict, c.verdict) << c.name;
        if (c.verdict == HttpAdmission::Evict)
            EXPECT_EQ(int(a.victim), c.victim) << c.name;
    }
}

// Whoever comes next, the one that gave way is no longer live: a host that keeps coming back from
// its eight addresses never takes the place of the friend's one connection that keeps sending.
TEST(HttpAdmission, AHostComingBackFromManyAddressesNeverTakesAFriendsPlace) {
    const auto now = Clock::now();
    std::vector<HttpLiveConnection> live;
    for (int a = 2; a < 10; ++a)
        for (int i = 0; i < 32; ++i)
            live.push_back({addressOf(a), now - 1000ms, 0, true});
    HttpAdmission friendly = AdmitHttpConnection(live, addressOf(1), 256, 32, now);
    ASSERT_EQ(friendly.verdict, HttpAdmission::Evict);
    live[friendly.victim] = {addressOf(1), now, 0, true};
    for (int round = 0; round < 1000; ++round) {
        const auto at = now + std::chrono::milliseconds(round);
        live[size_t(std::find_if(live.begin(), live.end(), [](auto& c) { return c.source == addressOf(1); }) -
                    live.begin())]
            .received = uint64_t(round + 1) * 65536;
        const uint32_t from = addressOf(2 + round % 8);
        const HttpAdmission a = AdmitHttpConnection(live, from, 256, 32, at);
        if (a.verdict != HttpAdmission::Evict)
            continue;
        ASSERT_NE(live[a.victim].source, addressOf(1)) << "round " << round;
        live[a.victim] = {from, at, 0, true};
    }
}
