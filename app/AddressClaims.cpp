#include "AddressClaims.h"

TAddressClaims::Verdict TAddressClaims::Claimed(const Claim& claim) {
    if (auto it = off_.find(claim.mid); it != off_.end() && it->second == claim.oldIp) {
        off_.erase(it);
        return Verdict::Move;
    }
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
    return calling_.insert(claim.oldIp).second ? Verdict::Call : Verdict::Wait;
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
        if (!answered)
            moving.push_back(std::move(it->second));
        it = waiting_.erase(it);
    }
    return moving;
}
