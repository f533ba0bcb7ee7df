// The presence datagrams that wait for the GUI thread: bounded, and shared among the addresses
// they come from. They are handed out one address after another (each address's own in the order
// they came), so a flood from some addresses delays another's datagram by one of theirs each. When
// the queue is full, datagrams from friends' addresses are kept over those from other addresses,
// and what goes is the oldest of the address that holds the most (its own, when the newcomer is
// that address; of addresses that hold as many, the one that has held that many longest). Every
// step costs the same however many addresses send: the queue's room is made once, addresses are
// kept as numbers, and nothing is allocated per datagram. No sockets, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

// Small numbers (below a bound given at construction) by IPv4 address: open addressing with a
// multiplier drawn at random, so that no sender can choose addresses that fall on one place.
class TAddressIndex {
  public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // Room for `most` addresses at once.
    explicit TAddressIndex(size_t most);

    uint32_t Find(uint32_t address) const;
    // address must not be there yet, and fewer than `most` may be.
    void Insert(uint32_t address, uint32_t value);
    void Erase(uint32_t address);
    void Clear();

  private:
    struct Place {
        uint32_t address;
        uint32_t value; // kNone: free
    };
    size_t home(uint32_t address) const { return size_t((uint64_t(address) * multiplier_) >> shift_); }

    std::vector<Place> places_;
    uint64_t multiplier_;
    unsigned shift_;
};

class TPresenceQueue {
  public:
    // The longest datagram held as it came; the reader shortens a longer one to fit.
    static constexpr size_t kEntryBytes = 256;

    // A datagram as it came, from an IPv4 address (network byte order, as in sin_addr.s_addr).
    struct Entry {
        uint32_t from = 0;
        uint16_t size = 0;
        char bytes[kEntryBytes];

        std::string_view Bytes() const { return {bytes, size}; }
    };

    // Whether an address is a friend's; asked when a datagram comes from an address that has none
    // waiting.
    using Listed = std::function<bool(uint32_t from)>;

    explicit TPresenceQueue(size_t limit);

    // A datagram (its first kEntryBytes) from `from`. Past the limit one datagram is dropped (maybe
    // this one): counted.
    void Push(uint32_t from, std::string_view bytes, const Listed& listed);
    // The next datagram in turn into out; false when nothing waits.
    bool Pop(Entry& out);

    size_t Size() const { return size_; }
    uint64_t Dropped() const { return dropped_; }

  private:
    // The addresses with datagrams waiting; each in the turns (a ring), and among those of its
    // kind (friend or not) that hold as many as it does, in the order they came to hold that many.
    struct Source {
        uint32_t address;
        uint32_t first, last; // its datagrams, oldest first (entries' links)
        uint32_t count;
        uint32_t turnPrev, turnNext;
        uint32_t samePrev, sameNext;
        bool listed;
    };
    // Per kind: the sources by how many they hold (heads and tails of lists, by count), and the most.
    struct Kind {
        std::vector<uint32_t> head, tail;
        uint32_t most = 0;
    };
    static constexpr uint32_t kNone = TAddressIndex::kNone;

    uint32_t newSource(uint32_t address, bool listed);
    void freeSource(uint32_t s);
    void join(uint32_t s, uint32_t count);
    void leave(uint32_t s);
    void setCount(uint32_t s, uint32_t count);
    void append(uint32_t s, uint32_t entry);
    // The oldest of s unlinked and counted off (s itself freed once empty); its entry.
    uint32_t takeOldest(uint32_t s);
    void store(uint32_t entry, uint32_t from, std::string_view bytes);

    const size_t limit_;
    size_t size_ = 0;
    uint64_t dropped_ = 0;
    std::vector<Entry> entries_;
    std::vector<uint32_t> next_; // per entry: the next of its source, or the next free one
    uint32_t freeEntries_ = 0;
    std::vector<Source> sources_; // free ones linked through turnNext
    uint32_t freeSources_ = 0;
    TAddressIndex index_;
    uint32_t turn_ = kNone; // the source whose turn is next; the ring goes on from there
    Kind kinds_[2];         // [0] others, [1] friends
};
