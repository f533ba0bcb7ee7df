/*
 * Decides when a friend's row may leave its old address, and keeps announcements until their
 * address has answered. TAddressClaims holds one waiting claim per machine id, the set of old
 * addresses being called, the address each id last said "off" from, and the address pair last
 * reported per id. Claimed registers a claim and says whether to call, and Answered settles every
 * claim on one old address once that call ends. TAwaitingAnswers groups announcements by address
 * and keeps a running total in count_, so both bounds are checked without walking the map.
 */
#include "AddressClaims.h"

#include <algorithm>

TAddressClaims::Verdict TAddressClaims::Claimed(const Claim& claim) {
    const auto off = off_.find(claim.mid);
    // An "off" speeds up the call only when it came from the very address the claim would leave.
    const bool saidOff = off != off_.end() && off->second == claim.oldIp;
    if (auto it = waiting_.find(claim.mid); it != waiting_.end()) {
        // Same id and same old address: the newer claim replaces the older and waits on the call
        // already made for it.
        if (it->second.oldIp == claim.oldIp) {
            it->second = claim;
            return Verdict::Wait;
        }
        waiting_.erase(it); // the row moved meanwhile: that call no longer decides this claim
    }
    // Reached only when this id has no claim on the same old address, so refreshing a waiting
    // claim is never refused.
    if (waiting_.size() >= kMaxWaitingClaims)
        return Verdict::Refuse;
    waiting_[claim.mid] = claim;
    // The insert fails when another id's claim already started a call to this old address; that
    // one call then decides both claims.
    if (!calling_.insert(claim.oldIp).second)
        return Verdict::Wait;
    return saidOff ? Verdict::CallFirst : Verdict::Call;
}

void TAddressClaims::Seen(const std::string& mid, const std::string& ip) {
    if (auto it = off_.find(mid); it != off_.end() && it->second == ip)
        off_.erase(it);
}

void TAddressClaims::SaidOff(const std::string& mid, const std::string& ip) {
    // When full, the smallest id in map order is dropped, not the oldest; an id already present is
    // overwritten without dropping anything.
    if (off_.size() >= kMaxSaidOff && !off_.count(mid))
        off_.erase(off_.begin());
    off_[mid] = ip;
}

std::vector<TAddressClaims::Claim> TAddressClaims::Answered(const std::string& oldIp, bool answered,
                                                            std::vector<Claim>* refused) {
    // Every claim waiting on oldIp leaves waiting_ here. They all move together on failure, or are
    // all refused on an answer.
    calling_.erase(oldIp);
    std::vector<Claim> moving;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->second.oldIp != oldIp) {
            ++it;
            continue;
        }
        if (!answered) {
            moving.push_back(std::move(it->second));
        } else {
            if (auto off = off_.find(it->first); off != off_.end() && off->second == oldIp)
                off_.erase(off); // still there: that "off" was not its own, or it came back
            if (refused)
                refused->push_back(std::move(it->second));
        }
        it = waiting_.erase(it);
    }
    return moving;
}

bool TAddressClaims::FirstToldOfTwo(const std::string& mid, const std::string& a, const std::string& b) {
    // Ordering the pair makes (a,b) and (b,a) one key, so the user is told once, whichever host
    // spoke first.
    const auto pair = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
    if (auto it = told_.find(mid); it != told_.end()) {
        if (it->second == pair)
            return false;
        // A new pair for the same id replaces the old one, so going back to the earlier pair tells
        // the user again.
        it->second = pair;
        return true;
    }
    if (told_.size() >= kMaxToldTwice)
        told_.erase(told_.begin());
    told_.emplace(mid, pair);
    return true;
}

bool TAwaitingAnswers::Add(const std::string& ip, const std::string& mid, const std::string& nickname,
                           bool foundOnline) {
    std::vector<Announcement>& heard = byAddress_[ip];
    for (Announcement& a : heard)
        if (a.mid == mid) {
            a.nickname = nickname;
            // foundOnline stays true only while every hearing found the friend online; one hearing
            // that did not clears it for good.
            a.foundOnline = a.foundOnline && foundOnline;
            return true;
        }
    // Checked after the update loop, so a repeated announcement is accepted even when full.
    if (heard.size() >= kMaxPerAddress || count_ >= kMaxAwaiting) {
        // operator[] above made an empty entry; it is erased so a refused address leaves nothing
        // behind.
        if (heard.empty())
            byAddress_.erase(ip);
        return false;
    }
    heard.push_back({mid, nickname, foundOnline});
    ++count_;
    return true;
}

std::vector<TAwaitingAnswers::Announcement> TAwaitingAnswers::Take(const std::string& ip) {
    auto it = byAddress_.find(ip);
    if (it == byAddress_.end())
        return {};
    std::vector<Announcement> heard = std::move(it->second);
    byAddress_.erase(it);
    count_ -= heard.size();
    return heard;
}

void TAwaitingAnswers::Forget(const std::string& ip, const std::string& mid) {
    auto it = byAddress_.find(ip);
    if (it == byAddress_.end())
        return;
    auto& heard = it->second;
    const auto gone =
        std::remove_if(heard.begin(), heard.end(), [&](const Announcement& a) { return a.mid == mid; });
    // remove_if moves the matching entries to the tail, and its length is what count_ loses.
    count_ -= size_t(heard.end() - gone);
    heard.erase(gone, heard.end());
    if (heard.empty())
        byAddress_.erase(it);
}
