/*
 * Parses dotted IPv4 text and keeps the friends' set as an immutable, sorted and deduplicated
 * vector, swapped under the mutex. Readers take a shared snapshot, and Version rises only when the
 * set really changes.
 */
#include "FriendAddresses.h"

#include <arpa/inet.h>

#include <string>

bool TFriendAddresses::Parse(std::string_view dotted, uint32_t& address) {
    // inet_pton takes exactly four decimal parts and refuses leading zeros.
    if (dotted.empty() || dotted.size() > 15 || dotted.find('\0') != std::string_view::npos)
        return false;
    // The copy supplies the terminating NUL that inet_pton needs; the embedded-NUL check above
    // keeps it from reading less text than was given.
    const std::string text(dotted);
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    address = a.s_addr;
    return true;
}

bool TFriendAddresses::Has(std::string_view dotted) const {
    uint32_t a = 0;
    return Parse(dotted, a) && Has(a);
}

std::shared_ptr<const TFriendAddresses::List> TFriendAddresses::Snapshot() const {
    std::lock_guard l(m_);
    return set_;
}

void TFriendAddresses::Set(std::vector<uint32_t> addresses) {
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    auto made = std::make_shared<const std::vector<uint32_t>>(std::move(addresses));
    {
        std::lock_guard l(m_);
        // An unchanged set keeps both the old snapshot and the version, so readers caching by
        // Version() need not fetch again.
        if (*made == *set_)
            return;
        set_ = std::move(made);
    }
    version_.fetch_add(1, std::memory_order_release);
}

void TFriendAddresses::SetDotted(const std::vector<std::string_view>& addresses) {
    std::vector<uint32_t> parsed;
    parsed.reserve(addresses.size());
    for (std::string_view d : addresses)
        if (uint32_t a = 0; Parse(d, a))
            parsed.push_back(a);
    Set(std::move(parsed));
}
