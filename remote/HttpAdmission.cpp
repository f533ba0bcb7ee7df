/*
 * Decides how a new connection fares against the live ones. A source already at its share is
 * refused; under the total cap, and for a stranger under the strangers' cap, it is admitted.
 * Otherwise one evictable stranger's connection may be evicted: from the stranger source holding
 * the most, the slowest by bytes per second, the oldest on ties.
 */
#include "HttpAdmission.h"

#include <map>

namespace {

// Whether a has come slower than b since each was accepted, by bytes a second; the older first.
bool slower(const HttpLiveConnection& a, const HttpLiveConnection& b,
            std::chrono::steady_clock::time_point now) {
    const auto ageA = std::chrono::duration<long double>(now - a.accepted).count();
    const auto ageB = std::chrono::duration<long double>(now - b.accepted).count();
    // A connection of age 0 uses its received bytes as its rate.
    const long double rateA = ageA > 0 ? (long double)a.received / ageA : (long double)a.received;
    const long double rateB = ageB > 0 ? (long double)b.received / ageB : (long double)b.received;
    if (rateA != rateB)
        return rateA < rateB;
    return a.accepted < b.accepted;
}

} // namespace

HttpAdmission AdmitHttpConnection(std::span<const HttpLiveConnection> live, uint32_t source, bool fromFriend,
                                  const HttpAdmissionBounds& bounds,
                                  std::chrono::steady_clock::time_point now) {
    std::map<uint32_t, size_t> held, heldByStrangers;
    size_t strangers = 0;
    for (const auto& c : live) {
        ++held[c.source];
        if (!c.fromFriend) {
            ++heldByStrangers[c.source];
            ++strangers;
        }
    }
    // held counts friends' connections too, so the share bounds every source.
    const size_t mine = held[source];
    if (mine >= bounds.share)
        return {HttpAdmission::OverShare};
    const bool strangersFull = !fromFriend && strangers >= bounds.strangers;
    if (live.size() < bounds.cap && !strangersFull)
        return {HttpAdmission::Admit};
    // Only a stranger's connection gives way: for a friend's, that of the stranger holding the most.
    size_t most = 0;
    for (const auto& c : live)
        if (c.evictable && !c.fromFriend && heldByStrangers[c.source] > most)
            most = heldByStrangers[c.source];
    // A stranger evicts only from a source holding more than it does: holding 2 against a top
    // stranger source also at 2, it is refused.
    if (most == 0 || (!fromFriend && most <= mine))
        return {live.size() >= bounds.cap ? HttpAdmission::Full : HttpAdmission::StrangersFull};
    const HttpLiveConnection* victim = nullptr;
    for (const auto& c : live)
        if (c.evictable && !c.fromFriend && heldByStrangers[c.source] == most &&
            (!victim || slower(c, *victim, now)))
            victim = &c;
    // The victim is reported by its index in live.
    return {HttpAdmission::Evict, size_t(victim - live.data())};
}
