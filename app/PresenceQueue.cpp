#include "PresenceQueue.h"

// A source's entry in bySize_ follows what it holds (none: no entry).
void TPresenceQueue::counted(const std::string& ip, const Source& s, size_t before) {
    BySize& set = bySize_[s.listed ? 1 : 0];
    if (before)
        set.erase({before, ip});
    if (!s.waiting.empty())
        set.insert({s.waiting.size(), ip});
}

// ip by value: it is often the name in a bySize_ entry, which counted() erases.
void TPresenceQueue::dropOldestOf(std::string ip) {
    auto it = sources_.find(ip);
    Source& s = it->second;
    const size_t before = s.waiting.size();
    s.waiting.pop_front();
    --size_;
    ++dropped_;
    counted(ip, s, before);
    if (s.waiting.empty())
        sources_.erase(it); // its ring entry goes stale
}

void TPresenceQueue::Push(PresenceDatagram d, const Listed& listed) {
    auto it = sources_.find(d.ip);
    const bool fromListed = it != sources_.end() ? it->second.listed : listed && listed(d.ip);
    if (size_ >= limit_ && it != sources_.end() && !fromListed && !bySize_[0].empty() &&
        it->second.waiting.size() == bySize_[0].rbegin()->first) {
        // From an address that holds the most already (a flood's usual case): its own oldest goes,
        // and what each address holds stays as it is.
        it->second.waiting.pop_front();
        it->second.waiting.push_back(std::move(d));
        ++dropped_;
        return;
    }
    if (size_ >= limit_) {
        // The greediest address without a row gives way first; a listed one only to a listed one.
        const BySize& others = bySize_[0];
        if (!others.empty())
            dropOldestOf(others.rbegin()->second);
        else if (fromListed && !bySize_[1].empty())
            dropOldestOf(bySize_[1].rbegin()->second);
        else {
            ++dropped_;
            return;
        }
        it = sources_.find(d.ip);
    }
    if (it == sources_.end()) {
        it = sources_.emplace(d.ip, Source{{}, fromListed, ++turns_}).first;
        ring_.emplace_back(it->second.turn, d.ip);
    }
    Source& s = it->second;
    const size_t before = s.waiting.size();
    s.waiting.push_back(std::move(d));
    ++size_;
    counted(it->first, s, before);
    // Stale entries are skipped by Pop; past a bound the ring is made anew.
    if (ring_.size() > 4 * limit_ + 16) {
        std::deque<std::pair<uint64_t, std::string>> fresh;
        for (auto& [turn, ip] : ring_)
            if (auto s2 = sources_.find(ip); s2 != sources_.end() && s2->second.turn == turn)
                fresh.emplace_back(turn, std::move(ip));
        ring_ = std::move(fresh);
    }
}

std::optional<PresenceDatagram> TPresenceQueue::Pop() {
    while (!ring_.empty()) {
        auto [turn, ip] = std::move(ring_.front());
        ring_.pop_front();
        auto it = sources_.find(ip);
        if (it == sources_.end() || it->second.turn != turn)
            continue; // stale: that source was emptied by drops
        Source& s = it->second;
        const size_t before = s.waiting.size();
        PresenceDatagram d = std::move(s.waiting.front());
        s.waiting.pop_front();
        --size_;
        counted(ip, s, before);
        if (s.waiting.empty()) {
            sources_.erase(it);
        } else {
            s.turn = ++turns_;
            ring_.emplace_back(s.turn, std::move(ip));
        }
        return d;
    }
    return std::nullopt;
}
