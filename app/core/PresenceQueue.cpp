/*
 * A bounded queue of received datagrams kept fair between sender addresses. TAddressIndex maps an
 * address to its source slot by open addressing with linear probing; TPresenceQueue keeps fixed
 * arrays of entries and sources, each source a FIFO of entry indexes chained through next_, a
 * place in a circular ring of turns that Pop serves round-robin, and a place in per-count lists
 * split into unlisted and listed kinds. When full, Push takes room from the source holding the
 * most entries, unlisted ones first, so a flooding address mostly loses its own oldest datagrams.
 */
#include "PresenceQueue.h"

#include <algorithm>
#include <cstring>
#include <random>

TAddressIndex::TAddressIndex(size_t most) {
    size_t room = 8;
    shift_ = 61;
    // room becomes the smallest power of two, at least 8, that is at least twice most, so the
    // table is at most half full while it holds most addresses; shift_ falls by one per doubling,
    // so most 16 gives room 32 and shift_ 59.
    while (room < 2 * most) {
        room *= 2;
        --shift_;
    }
    places_.assign(room, {0, kNone});
    std::random_device random;
    // Two random draws form a 64-bit multiplier; the | 1 makes it odd.
    multiplier_ = ((uint64_t(random()) << 32) ^ random()) | 1;
}

uint32_t TAddressIndex::Find(uint32_t address) const {
    const size_t mask = places_.size() - 1;
    // Probing ends at the first free place with kNone, a place that exists while fewer than room
    // addresses are held.
    for (size_t i = home(address);; i = (i + 1) & mask) {
        const Place& p = places_[i];
        if (p.value == kNone || p.address == address)
            return p.value;
    }
}

void TAddressIndex::Insert(uint32_t address, uint32_t value) {
    const size_t mask = places_.size() - 1;
    size_t i = home(address);
    // No duplicate check: newSource inserts an address only after Find gave kNone for it.
    while (places_[i].value != kNone)
        i = (i + 1) & mask;
    places_[i] = {address, value};
}

// The places after the freed one move back where their home allows, so that no search stops short.
void TAddressIndex::Erase(uint32_t address) {
    const size_t mask = places_.size() - 1;
    size_t i = home(address);
    while (places_[i].value != kNone && places_[i].address != address)
        i = (i + 1) & mask;
    if (places_[i].value == kNone)
        return;
    places_[i].value = kNone;
    // Backward shift: each later place up to the next free one moves into the gap unless its home
    // lies cyclically after the gap and at or before it.
    for (size_t j = (i + 1) & mask; places_[j].value != kNone; j = (j + 1) & mask) {
        const size_t h = home(places_[j].address);
        // Example with 8 places: gap i 6, entry at j 1 with home 7 stays, as 7 lies in the wrapped
        // range 7..1; with home 5 it moves to 6 and place 1 becomes the gap.
        const bool staysAfterTheGap = i <= j ? (i < h && h <= j) : (i < h || h <= j);
        if (staysAfterTheGap)
            continue;
        places_[i] = places_[j];
        places_[j].value = kNone;
        i = j;
    }
}

void TAddressIndex::Clear() {
    std::fill(places_.begin(), places_.end(), Place{0, kNone});
}

TPresenceQueue::TPresenceQueue(size_t limit)
    : limit_(std::max<size_t>(limit, 1)), entries_(limit_), next_(limit_), sources_(limit_), index_(limit_) {
    // Every entry and every source starts free, each chained to the next index through next_ and
    // turnNext.
    for (uint32_t i = 0; i < limit_; ++i) {
        next_[i] = i + 1 < limit_ ? i + 1 : kNone;
        sources_[i].turnNext = i + 1 < limit_ ? i + 1 : kNone;
    }
    for (Kind& k : kinds_) {
        // Lists exist for counts 0..limit_, since one source may hold every entry.
        k.head.assign(limit_ + 1, kNone);
        k.tail.assign(limit_ + 1, kNone);
    }
}

uint32_t TPresenceQueue::newSource(uint32_t address, bool listed) {
    // A free slot exists here: each live source holds at least one entry, and Push makes a source
    // only after room for its entry is found.
    const uint32_t s = freeSources_;
    Source& x = sources_[s];
    freeSources_ = x.turnNext;
    x = {address, kNone, kNone, 0, kNone, kNone, kNone, kNone, listed};
    index_.Insert(address, s);
    // Last in the turns: just before the one whose turn is next.
    if (turn_ == kNone) {
        x.turnPrev = x.turnNext = s;
        turn_ = s;
    } else {
        const uint32_t prev = sources_[turn_].turnPrev;
        x.turnPrev = prev;
        x.turnNext = turn_;
        sources_[prev].turnNext = s;
        sources_[turn_].turnPrev = s;
    }
    return s;
}

void TPresenceQueue::freeSource(uint32_t s) {
    Source& x = sources_[s];
    // The source was the only one in the ring.
    if (x.turnNext == s) {
        turn_ = kNone;
    } else {
        sources_[x.turnPrev].turnNext = x.turnNext;
        sources_[x.turnNext].turnPrev = x.turnPrev;
        if (turn_ == s)
            turn_ = x.turnNext;
    }
    index_.Erase(x.address);
    x.turnNext = freeSources_;
    freeSources_ = s;
}

// s last among those of its kind that hold count.
void TPresenceQueue::join(uint32_t s, uint32_t count) {
    Source& x = sources_[s];
    Kind& k = kinds_[x.listed ? 1 : 0];
    x.count = count;
    x.samePrev = k.tail[count];
    x.sameNext = kNone;
    if (k.tail[count] != kNone)
        sources_[k.tail[count]].sameNext = s;
    else
        k.head[count] = s;
    k.tail[count] = s;
    // most only grows here; setCount lowers it.
    k.most = std::max(k.most, count);
}

void TPresenceQueue::leave(uint32_t s) {
    Source& x = sources_[s];
    Kind& k = kinds_[x.listed ? 1 : 0];
    if (x.samePrev != kNone)
        sources_[x.samePrev].sameNext = x.sameNext;
    else
        k.head[x.count] = x.sameNext;
    if (x.sameNext != kNone)
        sources_[x.sameNext].samePrev = x.samePrev;
    else
        k.tail[x.count] = x.samePrev;
    // A count of 0 marks the source as in no count list, which setCount tests.
    x.count = 0;
}

// Counts change by one at a time, so the most moves by at most one step each.
void TPresenceQueue::setCount(uint32_t s, uint32_t count) {
    if (sources_[s].count)
        leave(s);
    if (count)
        join(s, count);
    Kind& k = kinds_[sources_[s].listed ? 1 : 0];
    while (k.most && k.head[k.most] == kNone)
        --k.most;
}

void TPresenceQueue::append(uint32_t s, uint32_t entry) {
    Source& x = sources_[s];
    next_[entry] = kNone;
    if (x.last == kNone)
        x.first = entry;
    else
        next_[x.last] = entry;
    x.last = entry;
}

uint32_t TPresenceQueue::takeOldest(uint32_t s) {
    Source& x = sources_[s];
    const uint32_t e = x.first;
    x.first = next_[e];
    if (x.first == kNone)
        x.last = kNone;
    --size_;
    // At zero the source leaves the index and the ring, so a later datagram from its address makes
    // a new source, and listed is asked again.
    setCount(s, x.count - 1);
    if (x.count == 0)
        freeSource(s);
    return e;
}

void TPresenceQueue::store(uint32_t entry, uint32_t from, std::string_view bytes) {
    Entry& e = entries_[entry];
    e.from = from;
    // Longer datagrams are cut to kEntryBytes.
    e.size = uint16_t(std::min(bytes.size(), kEntryBytes));
    std::memcpy(e.bytes, bytes.data(), e.size);
}

void TPresenceQueue::Push(uint32_t from, std::string_view bytes, const Listed& listed) {
    uint32_t s = index_.Find(from);
    // listed is asked only for an address without a source; an existing source keeps the kind it
    // got when made.
    const bool fromListed = s != kNone ? sources_[s].listed : listed && listed(from);
    uint32_t e;
    if (size_ >= limit_) {
        // The greediest address without a row gives way first; a listed one only to a listed one.
        const int giving = kinds_[0].most ? 0 : fromListed ? 1 : -1;
        // dropped_ counts every push made while full, those that take room from another source
        // included.
        ++dropped_;
        if (giving < 0)
            return;
        const Kind& k = kinds_[giving];
        if (s != kNone && sources_[s].listed == (giving == 1) && sources_[s].count == k.most) {
            // From an address that holds the most already (a flood's usual case): its own oldest
            // goes, and what each address holds stays as it is.
            Source& x = sources_[s];
            e = x.first;
            x.first = next_[e];
            if (x.first == kNone)
                x.last = kNone;
            store(e, from, bytes);
            append(s, e);
            return;
        }
        // The head of the highest count reached that count first; example with limit 4, unlisted A
        // holding 3 and listed B holding 1: B pushes, A gives its oldest and both hold 2.
        e = takeOldest(k.head[k.most]);
    } else {
        e = freeEntries_;
        freeEntries_ = next_[e];
    }
    store(e, from, bytes);
    // In the full case takeOldest has lowered size_, so the increment below brings it back to
    // limit_.
    if (s == kNone)
        s = newSource(from, fromListed);
    append(s, e);
    setCount(s, sources_[s].count + 1);
    ++size_;
}

bool TPresenceQueue::Pop(Entry& out) {
    if (turn_ == kNone)
        return false;
    const uint32_t s = turn_, after = sources_[s].turnNext;
    // If s is freed by the take, freeSource has already passed the turn to its successor, or to
    // none when it was alone.
    const bool stays = sources_[s].count > 1;
    const uint32_t e = takeOldest(s);
    if (stays)
        turn_ = after; // s is last in the turns now
    out = entries_[e];
    // The entry is copied out before its slot rejoins the free list.
    next_[e] = freeEntries_;
    freeEntries_ = e;
    return true;
}
