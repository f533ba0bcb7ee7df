// The addresses of a run's friends: the addresses of its friend rows, each made only once a host at
// that address answered. Every budget that peers share keeps the friends' part out of strangers'
// reach; the threads that keep those budgets (the server's connections, the presence reader, the
// service's calls) ask here. Written by the owner of the friend rows, read from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

class TFriendAddresses {
  public:
    // Addresses as in sin_addr.s_addr (network byte order), sorted, each once.
    using List = std::vector<uint32_t>;

    // Whether address is a friend's. Any thread.
    bool Has(uint32_t address) const { return Contains(*Snapshot(), address); }
    // The same for a dotted IPv4 address; false for any other text.
    bool Has(std::string_view dotted) const;
    // The friends' addresses now; a reader that asks often keeps it while Version() stays.
    std::shared_ptr<const List> Snapshot() const;
    uint64_t Version() const { return version_.load(std::memory_order_acquire); }
    size_t Count() const { return Snapshot()->size(); }

    // From now on these are the friends' addresses (in any order, repeats allowed).
    void Set(std::vector<uint32_t> addresses);
    // Dotted IPv4 addresses; other texts are left out.
    void SetDotted(const std::vector<std::string_view>& addresses);

    static bool Contains(const std::vector<uint32_t>& set, uint32_t address) {
        return std::binary_search(set.begin(), set.end(), address);
    }
    // The address of a dotted IPv4 text (four decimal numbers 0..255, no leading zeros), or false.
    static bool Parse(std::string_view dotted, uint32_t& address);

  private:
    mutable std::mutex m_;
    std::shared_ptr<const std::vector<uint32_t>> set_ = std::make_shared<const std::vector<uint32_t>>();
    std::atomic<uint64_t> version_{0};
};
