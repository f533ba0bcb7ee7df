// The parsed presence datagrams that wait for the GUI thread: bounded, and shared among the addresses
// they come from. They are handed out one address after another (each address's own in the order
// they came), so a flood from some addresses delays another's datagram by one of theirs each. When
// the queue is full, datagrams from addresses with a friend row are kept over those from other
// addresses, and what goes is the oldest of the address that holds the most. No sockets, no Qt.
#pragma once

#include "Presence.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

class TPresenceQueue {
  public:
    // Whether an address has a friend row; asked when a datagram comes from an address that has
    // none waiting.
    using Listed = std::function<bool(const std::string& ip)>;

    explicit TPresenceQueue(size_t limit) : limit_(limit) {}

    // The datagram d, from d.ip. Past the limit one datagram is dropped (maybe d itself): counted.
    void Push(PresenceDatagram d, const Listed& listed);
    // The next datagram in turn, none when nothing waits.
    std::optional<PresenceDatagram> Pop();

    size_t Size() const { return size_; }
    uint64_t Dropped() const { return dropped_; }

  private:
    struct Source {
        std::deque<PresenceDatagram> waiting;
        bool listed = false;
        uint64_t turn = 0; // its place in the turns: the ring's entry of the same number
    };
    // Sources by how much they hold, apart for addresses without (0) and with (1) a friend row.
    using BySize = std::set<std::pair<size_t, std::string>>;

    void dropOldestOf(std::string ip);
    void counted(const std::string& ip, const Source& s, size_t before);

    const size_t limit_;
    size_t size_ = 0;
    uint64_t dropped_ = 0;
    uint64_t turns_ = 0;
    std::unordered_map<std::string, Source> sources_;
    std::deque<std::pair<uint64_t, std::string>> ring_; // addresses in turn; stale entries skipped
    BySize bySize_[2];
};
