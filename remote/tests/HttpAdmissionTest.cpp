/*
 * Checks AdmitHttpConnection, which takes the live connections, the newcomer's address, whether it
 * is a friend's, the bounds {cap, per-address share, strangers' part} and the current time. It
 * returns Admit, a refusal (OverShare, Full, StrangersFull), or Evict with the index of the
 * connection that gives way. Table cases turn compact Live rows into HttpLiveConnection lists
 * against one fixed now and check each decision alone. Two simulations instead feed each verdict
 * back into the list over thousands of arrivals, checking that a friend's connection never gives
 * way and that shares and the strangers' part hold.
 */
#include "HttpAdmission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
    // Set only by friendly() below; the newcomer's own friend flag is passed to
    // AdmitHttpConnection separately.
    bool fromFriend = false;
};

uint32_t addressOf(int last) {
    return uint32_t(10) | uint32_t(last) << 24; // 10.0.0.last in network order
}

// Turns each age into an accept time of now - age, so the same now must be passed to
// AdmitHttpConnection for the ages to hold.
std::vector<HttpLiveConnection> connections(const std::vector<Live>& live, Clock::time_point now) {
    std::vector<HttpLiveConnection> out;
    for (const Live& l : live)
        out.push_back({addressOf(l.source), now - l.age, l.received, l.reading, l.fromFriend});
    return out;
}

// n connections from source, each age old with received bytes.
std::vector<Live> many(int n, int source, std::chrono::milliseconds age = 1000ms, uint64_t received = 0) {
    // n equal copies, each still reading and not a friend's.
    return std::vector<Live>(size_t(n), Live{source, age, received});
}

// Concatenates in order, so a case's victim index counts across both parts: in many(2, 2) +
// many(1, 1), indices 0 and 1 are from source 2 and index 2 is from source 1.
std::vector<Live> operator+(std::vector<Live> a, const std::vector<Live>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// A full cap lets a newcomer in only in the place of a reading connection of a source holding more
// than its own. In the fourth Evict case, source 2 holds two connections and source 3 one, so
// source 2's connection with 100000 bytes gives way, though source 3's idle one is older.
TEST(HttpAdmission, TheCapTheShareAndWhoGivesWay) {
    struct Case {
        const char* name;
        std::vector<Live> live;
        int source; // of the new connection
        size_t cap, share;
        HttpAdmission::Verdict verdict;
        // Compared only when the expected verdict is Evict.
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
    // One instant for every case, so each age is measured from the same now the verdict is
    // computed at.
    const auto now = Clock::now();
    for (const Case& c : cases) {
        const auto live = connections(c.live, now);
        const HttpAdmission a =
            AdmitHttpConnection(live, addressOf(c.source), false, {c.cap, c.share, c.cap}, now);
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
    // Eight sources of 32 each fill the cap of 256, all reading and equally old.
    for (int a = 2; a < 10; ++a)
        for (int i = 0; i < 32; ++i)
            live.push_back({addressOf(a), now - 1000ms, 0, true});
    // Source 1 is not flagged a friend's here: it gets in only in the place of one of the 256.
    HttpAdmission friendly = AdmitHttpConnection(live, addressOf(1), false, {256, 32, 256}, now);
    ASSERT_EQ(friendly.verdict, HttpAdmission::Evict);
    // The newcomer takes the victim's slot, so the list stays at the cap.
    live[friendly.victim] = {addressOf(1), now, 0, true};
    for (int round = 0; round < 1000; ++round) {
        const auto at = now + std::chrono::milliseconds(round);
        // Source 1's connection keeps sending, 64 KiB more each round (65536 bytes after round 0).
        // It holds one connection while every other source holds 31 or 32, so it is never the
        // source holding the most.
        live[size_t(std::find_if(live.begin(), live.end(), [](auto& c) { return c.source == addressOf(1); }) -
                    live.begin())]
            .received = uint64_t(round + 1) * 65536;
        // Newcomers cycle through sources 2 to 9, so each source keeps coming back.
        const uint32_t from = addressOf(2 + round % 8);
        const HttpAdmission a = AdmitHttpConnection(live, from, false, {256, 32, 256}, at);
        // A refusal changes nothing; only an eviction replaces a connection.
        if (a.verdict != HttpAdmission::Evict)
            continue;
        ASSERT_NE(live[a.victim].source, addressOf(1)) << "round " << round;
        live[a.victim] = {from, at, 0, true};
    }
}

namespace {

// Source 1 flagged as a friend's; passing reading false puts it in its handler.
Live friendly(std::chrono::milliseconds age, uint64_t received = 0, bool reading = true) {
    return {1, age, received, reading, true};
}

} // namespace

TEST(HttpAdmission, AFriendsConnectionTakesAStrangersPlaceAndNeverGivesWay) {
    struct Case {
        const char* name;
        std::vector<Live> live;
        int source; // of the new connection; 1 is the friend
        // Bounds how many connections not flagged as a friend's may be live.
        size_t cap, share, strangers;
        HttpAdmission::Verdict verdict;
        int victim = -1;
    } cases[] = {
        {"a friend's, the cap full of strangers: the slowest of the stranger holding the most",
         {{2, 1000ms, 9000}, {2, 1000ms, 9000}, {3, 1000ms, 100}, {2, 1000ms, 10}, {4, 1000ms}},
         1,
         5,
         32,
         5,
         HttpAdmission::Evict,
         3},
        {"a friend's, the cap full of friends: the first ones hold",
         {friendly(1000ms), friendly(9000ms)},
         1,
         2,
         32,
         2,
         HttpAdmission::Full},
        {"a friend's, the cap full of friends and strangers in their handlers",
         {friendly(1000ms), Live{2, 1000ms, 0, false}},
         1,
         2,
         32,
         2,
         HttpAdmission::Full},
        {"a friend's at its own share",
         {friendly(1000ms), friendly(1000ms)},
         1,
         8,
         2,
         4,
         HttpAdmission::OverShare},
        {"a friend's while strangers hold their part: admitted", many(4, 2), 1, 8, 32, 4,
         HttpAdmission::Admit},
        {"a stranger's, strangers at their part, none holding more than its source", many(1, 2) + many(1, 3),
         2, 8, 32, 2, HttpAdmission::StrangersFull},
        {"a stranger's, strangers at their part: a stranger holding more gives way",
         many(2, 2) + std::vector<Live>{friendly(9000ms)}, 3, 8, 32, 2, HttpAdmission::Evict, 0},
        {"a stranger's never takes a friend's place, however slow the friend",
         {friendly(9000ms), friendly(9000ms), Live{2, 10ms, 1 << 20}},
         3,
         3,
         32,
         3,
         HttpAdmission::Evict,
         2},
        {"a stranger's, the cap full of friends",
         {friendly(9000ms), friendly(9000ms)},
         3,
         2,
         32,
         2,
         HttpAdmission::Full},
    };
    const auto now = Clock::now();
    for (const Case& c : cases) {
        const auto live = connections(c.live, now);
        const HttpAdmission a =
            AdmitHttpConnection(live, addressOf(c.source), c.source == 1, {c.cap, c.share, c.strangers}, now);
        EXPECT_EQ(a.verdict, c.verdict) << c.name;
        // The victim is compared only when the verdict is right, so a wrong verdict is reported
        // once and not again through a meaningless index.
        if (c.verdict == HttpAdmission::Evict && a.verdict == HttpAdmission::Evict)
            EXPECT_EQ(int(a.victim), c.victim) << c.name;
    }
}

// One friend against strangers from 4, 17 and 256 addresses that open a connection whenever one is
// taken, each faster than the friend's slow upload: strangers never hold more than their half, no
// stranger's address more than its share, and the friend's connection is admitted and never gives way.
TEST(HttpAdmission, OneFriendAgainstStrangersFromManyAddresses) {
    // A cap of 256, a share of 32 per address and a strangers' part of 128, half the cap.
    const HttpAdmissionBounds bounds{256, 32, 128};
    for (int sources : {4, 17, 256}) {
        const auto t0 = Clock::now();
        std::vector<HttpLiveConnection> live;
        // A newcomer as the server takes it; true when it is served.
        auto arrive = [&](uint32_t from, bool isFriend, Clock::time_point at) {
            const HttpAdmission a = AdmitHttpConnection(live, from, isFriend, bounds, at);
            // The victim's index refers to live as it was passed in, so it is erased before the
            // newcomer is appended.
            if (a.verdict == HttpAdmission::Evict)
                live.erase(live.begin() + long(a.victim));
            // OverShare, Full and StrangersFull leave the list as it was.
            if (a.verdict != HttpAdmission::Admit && a.verdict != HttpAdmission::Evict)
                return false;
            live.push_back({from, at, 0, true, isFriend});
            return true;
        };
        // Strangers' connections send a MiB a second each; the friend's 128 KiB a second.
        auto tick = [&](Clock::time_point at) {
            // Received bytes are recomputed from the accept time: 1024 bytes per millisecond for a
            // stranger, 128 for the friend. A friend accepted 1000 ms ago has sent 128000 bytes,
            // an eighth of a stranger's pace.
            for (auto& c : live)
                c.received =
                    uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(at - c.accepted).count()) *
                    (c.fromFriend ? 128 : 1024);
        };
        int round = 0;
        auto strangersCome = [&](int count) {
            // Each arrival comes a millisecond after the last, from the next of the sources
            // addresses in turn.
            for (int i = 0; i < count; ++i, ++round) {
                const auto at = t0 + std::chrono::milliseconds(round);
                tick(at);
                arrive(addressOf(2 + round % sources), false, at);
            }
        };
        // 2000 arrivals, far more than the strangers' part of 128, come before the friend.
        strangersCome(2000);
        const auto friendAt = t0 + std::chrono::milliseconds(round);
        tick(friendAt);
        ASSERT_TRUE(arrive(addressOf(1), true, friendAt)) << sources << " sources";
        // 4000 more strangers, each faster than the friend, then contend for places.
        strangersCome(4000);
        size_t strangers = 0, friends = 0;
        std::map<uint32_t, size_t> bySource;
        for (const auto& c : live) {
            (c.fromFriend ? friends : strangers) += 1;
            ++bySource[c.source];
        }
        // The friend's connection is the only one flagged, so a count of 1 means it never gave
        // way.
        EXPECT_EQ(friends, 1u) << sources << " sources: the friend's connection gave way";
        EXPECT_LE(strangers, bounds.strangers) << sources << " sources";
        // Every address, the friend's included, stays within its share. The equal-count check that
        // follows runs only for 4 addresses, where 128 / 4 gives 32 each, since 128 is no multiple
        // of 17 and 256 addresses cannot each hold one.
        for (const auto& [source, n] : bySource)
            EXPECT_LE(n, bounds.share) << sources << " sources";
        // Within their part, the strangers' addresses share alike.
        if (sources <= 4)
            for (const auto& [source, n] : bySource)
                if (source != addressOf(1))
                    EXPECT_EQ(n, std::min<size_t>(bounds.share, bounds.strangers / size_t(sources)))
                        << sources << " sources";
    }
}
