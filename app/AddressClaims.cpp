/*
 * Keeps, per row id, the latest claim that a row moved, the old addresses with a call under way,
 * and the remembered "off" notices. Claimed decides whether to call, wait or refuse. Answered,
 * told the call's outcome, releases the claims on that address.
 */
#include "AddressClaims.h"

TAddressClaims::Verdict TAddressClaims::Claimed(const Claim& claim) {
    const auto off = off_.find(claim.mid);
    const bool saidOff = off != off_.end() && off->second == claim.oldIp;
    if (auto it = waiting_.find(claim.mid); it != waiting_.end()) {
        if (it->second.oldIp == claim.oldIp) {
            it->second = claim;
            return Verdict::Wait;
        }
        waiting_.erase(it); // the row moved meanwhile: that call no longer decides this claim
    }
    if (waiting_.size() >= kMaxWaitingClaims)
        return Verdict::Refuse;
    waiting_[claim.mid] = claim;
    // Only the first claim on an old address starts a call. A claim from another mid on the same
    // oldIp waits, and the same Answered releases it.
    if (!calling_.insert(claim.oldIp).second)
        return Verdict::Wait;
    return saidOff ? Verdict::CallFirst : Verdict::Call;
}

void TAddressClaims::Seen(const std::string& mid, const std::string& ip) {
    if (auto it = off_.find(mid); it != off_.end() && it->second == ip)
        off_.erase(it);
}

void TAddressClaims::SaidOff(const std::string& mid, const std::string& ip) {
    if (off_.size() >= kMaxSaidOff && !off_.count(mid))
        off_.erase(off_.begin());
    off_[mid] = ip;
}

std::vector<TAddressClaims::Claim> TAddressClaims::Answered(const std::string& oldIp, bool answered) {
    calling_.erase(oldIp);
    std::vector<Claim> moving;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->second.oldIp != oldIp) {
            ++it;
            continue;
        }
        if (!answered) {
            moving.push_back(std::move(it->second));
        } else if (auto off = off_.find(it->first); off != off_.end() && off->second == oldIp) {
            off_.erase(off); // still there: that "off" was not its own, or it came back
        }
        it = waiting_.erase(it);
    }
    return moving;
}
