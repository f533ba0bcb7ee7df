#include "ShownPeers.h"

#include <algorithm>

bool TShownPeers::Shows(const std::string& mid, const std::string& ip) const {
    std::shared_ptr<const Pairs> peers;
    {
        std::lock_guard l(m_);
        peers = peers_;
    }
    // Asked once per text or picture: a look through a few thousand pairs at most.
    const auto it = std::find_if(peers->begin(), peers->end(), [&](const auto& p) { return p.first == mid; });
    return it != peers->end() && it->second == ip;
}

void TShownPeers::Set(Pairs peers) {
    auto made = std::make_shared<const Pairs>(std::move(peers));
    std::lock_guard l(m_);
    peers_ = std::move(made);
}
